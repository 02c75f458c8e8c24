// Rendering the click track of a 10-minute cue at 120 in 4/4 with 100 hits,
// at 48 kHz: clicks, punches, count-off and 16-bit encoding.
#include <benchmark/benchmark.h>

#include "audio/click_events.h"
#include "files/click_track.h"

namespace {

tf::Cue tenMinuteCue() {
  tf::Cue cue = tf::defaultCue();
  const auto start = tf::cueStartFrames(cue);
  // 100 hits spread over ten minutes, a third of them off the beat.
  for (int i = 0; i < 100; ++i) {
    const double frames = 24.0 * (3 + i * 5.97) + (i % 3 == 0 ? 5 : 0);
    cue.hits.push_back(
        tf::makeHit("h" + std::to_string(i), tf::framesToTC(start + frames, cue.rate)));
  }
  return cue;
}

void BM_ClickTrackTenMinutes(benchmark::State& state) {
  const tf::Cue cue = tenMinuteCue();
  // Grid to ten minutes: 300 bars at 2 s.
  tf::CueReport report = tf::reportCue(cue);
  const auto segments = tf::compileCueTempo(cue);
  report.grid = tf::buildBeatGrid(cue, segments, 301);
  const auto events = tf::audio::buildClickEvents(cue, report, true);
  tf::files::ClickWavOpts opts;
  opts.sampleRate = 48000;
  opts.countOff = tf::audio::countOffEvents(cue, report);
  opts.bwfStartSeconds = 3600;
  size_t bytes = 0;
  for (auto _ : state) {
    auto wav = tf::files::renderClickWav(events, 1.0, opts);
    bytes = wav.size();
    benchmark::DoNotOptimize(wav.data());
  }
  state.counters["clicks"] = static_cast<double>(events.size());
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ClickTrackTenMinutes)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace
