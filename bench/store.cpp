// One undoable edit on the long reel cue (moving one sync point by a frame),
// including the recomputation of every derived value the timeline reads; and
// one playhead move with ten views listening, as the window has them.
#include <benchmark/benchmark.h>

#include <array>

#include "document/cue_store.h"
#include "files/store_logic.h"
#include "reel_cue.h"
#include "session/session.h"

namespace {

using namespace tf;

// The reel cue open in a store with its session, as the window holds them.
struct ReelSession {
  ManualScheduler clock;
  MemorySettingsStore settings;
  RandomIdSource ids;
  CueStore store{clock, ids, files::spottingParser()};
  Session session{store, settings};
  ReelSession() { store.loadCue(bench::reelCue(), std::nullopt); }
};

void BM_StoreMoveHitReel(benchmark::State& state) {
  ReelSession reel;
  CueStore& store = reel.store;
  Session& session = reel.session;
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
    benchmark::DoNotOptimize(session.playheadPos());
  }
  state.counters["beats"] = static_cast<double>(store.report().grid.beats.size());
}
BENCHMARK(BM_StoreMoveHitReel)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A view as the window's views are built: it keeps the revisions it last drew
// from, redraws its document part only when the document or the selection
// moved, and reads the playhead's bar and beat when the transport moved.
struct ListeningView {
  std::uint64_t document = 0;
  std::uint64_t selection = 0;
  std::uint64_t transport = 0;
  int documentRedraws = 0;
  BarBeat drawn;
};

void BM_SessionSeekTenViewsReel(benchmark::State& state) {
  ReelSession reel;
  CueStore& store = reel.store;
  Session& session = reel.session;
  (void)store.report();
  std::array<ListeningView, 10> views;
  std::vector<Subscription> subs;
  for (auto& v : views) {
    auto onChange = [&v, &store, &session] {
      const auto doc = store.revision(StoreChange::Document);
      const auto sel = store.revision(StoreChange::Selection);
      if (doc != v.document || sel != v.selection) {
        v.document = doc;
        v.selection = sel;
        ++v.documentRedraws;
        benchmark::DoNotOptimize(store.report().reports.size());
      }
      const auto tr = session.revision(SessionChange::Transport);
      if (tr != v.transport) {
        v.transport = tr;
        v.drawn = session.playheadPos();
      }
    };
    onChange();
    subs.push_back(store.subscribe(onChange));
    subs.push_back(session.subscribe(onChange));
  }
  const double end = store.report().grid.downbeatTimes.back();
  double t = 0;
  for (auto _ : state) {
    t += 1.0 / 60;
    if (t > end) t = 0;
    session.seek(t);
  }
  int redraws = 0;
  for (const auto& v : views) redraws += v.documentRedraws;
  state.counters["documentRedraws"] = redraws;  // 10: the first draw of each view only
  state.counters["bars"] = store.report().grid.maxBar;
}
BENCHMARK(BM_SessionSeekTenViewsReel)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One seek and the playhead's bar and beat read once (Arg 1), or the seek
// alone (Arg 0).
void BM_SessionSeekAloneReel(benchmark::State& state) {
  ReelSession reel;
  CueStore& store = reel.store;
  Session& session = reel.session;
  const double end = store.report().grid.downbeatTimes.back();
  double t = 0;
  const bool read = state.range(0) != 0;
  for (auto _ : state) {
    t += 1.0 / 60;
    if (t > end) t = 0;
    session.seek(t);
    if (read) benchmark::DoNotOptimize(session.playheadPos());
  }
}
BENCHMARK(BM_SessionSeekAloneReel)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
