// Interactive-path timings of the timing core: the landing report after an
// edit, and the suggestion lists that feed the live preview.
#include <benchmark/benchmark.h>

#include "timing/report.h"
#include "timing/suggest.h"

namespace {

using namespace tf;

// A long reel: 1200 bars of 4/4 with a 3/4 bar every 32 bars, 40 tempo
// events (10 ramps, 3 of them bent over about 100 beats), 20 fermatas and
// 300 sync points spread over it.
Cue reelCue() {
  Cue c = defaultCue();
  c.timeSignatures.clear();
  c.timeSignatures.push_back({1, 4, 4});
  for (int bar = 32; bar <= 1200; bar += 32) {
    c.timeSignatures.push_back({bar, 3, 4});
    c.timeSignatures.push_back({bar + 1, 4, 4});
  }
  c.tempo.events.clear();
  for (int i = 0; i < 40; ++i) {
    TempoEvent e;
    e.startBar = 1 + i * 30;
    e.tempo = 90 + (i * 37) % 60;
    e.ramp = i % 4 == 1;
    if (i == 1 || i == 13 || i == 25) {
      e.ramp = true;
      e.bend = i == 13 ? 0.2 : 0.8;
    }
    if (e.bend) {
      // Bent ramps span 25 bars (about 100 beats): the next event follows closely.
      c.tempo.events.push_back(e);
      TempoEvent next{e.startBar + 25, e.tempo + 30, false, {}, {}};
      c.tempo.events.push_back(next);
      continue;
    }
    c.tempo.events.push_back(e);
  }
  c.tempo.events.resize(40);
  for (int i = 0; i < 20; ++i) c.holds.push_back({25 + i * 60, 3, 1.5, {}});
  const double total = timeAtBeat(compileCueTempo(c), 4.0 * 1200);
  for (int i = 0; i < 300; ++i) {
    const double sec = total * (i + 0.37) / 300;
    c.hits.push_back(makeHit("h" + std::to_string(i),
                             framesToTC(cueStartFrames(c) + secondsToFrames(sec, c.rate), c.rate)));
  }
  return c;
}

void BM_ReportReel(benchmark::State& state) {
  const Cue c = reelCue();
  for (auto _ : state) benchmark::DoNotOptimize(reportCue(c));
  state.counters["beats"] = static_cast<double>(reportCue(c).grid.beats.size());
}
BENCHMARK(BM_ReportReel)->Unit(benchmark::kMicrosecond);

void BM_SegmentSuggestionsReel(benchmark::State& state) {
  const Cue c = reelCue();
  const TempoSegments segs = compileCueTempo(c);
  const SegmentTarget t{600, timeAtBeat(segs, downbeatBeatIndex(600, c.timeSignatures, 4)),
                        timeAtBeat(segs, downbeatBeatIndex(608, c.timeSignatures, 4)) + 0.137};
  for (auto _ : state) benchmark::DoNotOptimize(suggestSegment(c, t));
}
BENCHMARK(BM_SegmentSuggestionsReel)->Unit(benchmark::kMicrosecond);

void BM_RegionSuggestions(benchmark::State& state) {
  const Cue c = defaultCue();
  const RegionTarget t{1, 0, {3.1, 9.8, 17.2, 24.9, 31.3, 40.6, 51.0, 60.0}, {}};
  for (auto _ : state) benchmark::DoNotOptimize(suggestRegion(c, t));
}
BENCHMARK(BM_RegionSuggestions)->Unit(benchmark::kMillisecond);

void BM_RegionSuggestionsPlainBisection(benchmark::State& state) {
  const Cue c = defaultCue();
  const RegionTarget t{1, 0, {3.1, 9.8, 17.2, 24.9, 31.3, 40.6, 51.0, 60.0}, {}};
  for (auto _ : state) benchmark::DoNotOptimize(detail::suggestRegionUsing(c, t, {}, true));
}
BENCHMARK(BM_RegionSuggestionsPlainBisection)->Unit(benchmark::kMillisecond);

}  // namespace
