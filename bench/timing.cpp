// Interactive-path timings of the timing core: the landing report after an
// edit, and the suggestion lists that feed the live preview.
#include <benchmark/benchmark.h>

#include "reel_cue.h"
#include "timing/report.h"
#include "timing/suggest.h"

namespace {

using namespace tf;
using tf::bench::reelCue;

void BM_ReportReel(benchmark::State& state) {
  const Cue c = reelCue();
  // The cue is built once before the loop, so each pass times a full report from the same
  // unchanged cue.
  for (auto _ : state) benchmark::DoNotOptimize(reportCue(c));
  // Runs the report once more after the timed loop, so reading the beat count adds nothing to the
  // measurement.
  state.counters["beats"] = static_cast<double>(reportCue(c).grid.beats.size());
}
BENCHMARK(BM_ReportReel)->Unit(benchmark::kMicrosecond);

void BM_SegmentSuggestionsReel(benchmark::State& state) {
  const Cue c = reelCue();
  const TempoSegments segs = compileCueTempo(c);
  // Both times come from the cue's own compiled tempo, but the end lies 0.137 s after bar 608's
  // present downbeat, so the present tempo misses the target.
  const SegmentTarget t{600, timeAtBeat(segs, downbeatBeatIndex(600, c.timeSignatures, 4)),
                        timeAtBeat(segs, downbeatBeatIndex(608, c.timeSignatures, 4)) + 0.137};
  for (auto _ : state) benchmark::DoNotOptimize(suggestSegment(c, t));
}
BENCHMARK(BM_SegmentSuggestionsReel)->Unit(benchmark::kMicrosecond);

void BM_RegionSuggestions(benchmark::State& state) {
  const Cue c = defaultCue();
  // The eight values rise by uneven gaps, from 6.4 (24.9 to 31.3) to 10.4 (40.6 to 51.0), so no
  // single even spacing fits them.
  const RegionTarget t{1, 0, {3.1, 9.8, 17.2, 24.9, 31.3, 40.6, 51.0, 60.0}, {}};
  for (auto _ : state) benchmark::DoNotOptimize(suggestRegion(c, t));
}
BENCHMARK(BM_RegionSuggestions)->Unit(benchmark::kMillisecond);

void BM_RegionSuggestionsPlainBisection(benchmark::State& state) {
  const Cue c = defaultCue();
  // Keep cue and target equal to those in BM_RegionSuggestions, or the two timings stop being
  // comparable.
  const RegionTarget t{1, 0, {3.1, 9.8, 17.2, 24.9, 31.3, 40.6, 51.0, 60.0}, {}};
  for (auto _ : state) benchmark::DoNotOptimize(detail::suggestRegionUsing(c, t, {}, true));
}
BENCHMARK(BM_RegionSuggestionsPlainBisection)->Unit(benchmark::kMillisecond);

}  // namespace
