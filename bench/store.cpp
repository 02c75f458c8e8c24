// One undoable edit on the long reel cue (moving one sync point by a frame),
// including the recomputation of every derived value the timeline reads.
#include <benchmark/benchmark.h>

#include "document/cue_store.h"
#include "files/store_logic.h"
#include "files/write_in.h"
#include "reel_cue.h"

namespace {

using namespace tf;

void BM_StoreMoveHitReel(benchmark::State& state) {
  ManualScheduler clock;
  MemorySettingsStore settings;
  RandomIdSource ids;
  CueStore store(clock, settings, ids, cueFileLogic());
  store.loadCue(bench::reelCue(), std::nullopt);
  const std::string id = store.cue().hits[150].id;
  const Timecode a = store.cue().hits[150].tc;
  const Timecode b =
      framesToTC(static_cast<double>(tcToFrames(a, store.cue().rate)) + 1, store.cue().rate);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    store.setHitTC(id, flip ? b : a);
    benchmark::DoNotOptimize(store.tempoSegments().size());
    benchmark::DoNotOptimize(store.report().reports.size());
    benchmark::DoNotOptimize(store.segments().size());
    benchmark::DoNotOptimize(store.writeInItems()->size());
    benchmark::DoNotOptimize(store.rampCandidates()->size());
    benchmark::DoNotOptimize(store.scoreEndSec());
    benchmark::DoNotOptimize(store.playheadPos());
  }
  state.counters["beats"] = static_cast<double>(store.report().grid.beats.size());
}
BENCHMARK(BM_StoreMoveHitReel)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
