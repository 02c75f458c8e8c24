// The device callback of the live engine: one 256-frame period at 48 kHz with
// the picture sound and the music playing, 20 clicks (downbeats, beats and
// punches) and a blip all sounding in it. The goal is under 5 % of the period
// (0.27 ms).
#include <benchmark/benchmark.h>

#include <memory>

#include "audio/live_engine.h"

namespace {

constexpr double SR = 48000;

std::shared_ptr<const tf::audio::DecodedAudio> sound(double seconds) {
  auto a = std::make_shared<tf::audio::DecodedAudio>();
  a->sampleRate = SR;
  const auto n = static_cast<size_t>(seconds * SR);
  a->left.resize(n);
  a->right.resize(n);
  for (size_t i = 0; i < n; ++i) {
    a->left[i] = static_cast<float>((i * 7919 % 2001) / 1000.0 - 1.0) * 0.3f;
    a->right[i] = -a->left[i];
  }
  return a;
}

void BM_RenderPeriodBothTracksTwentyClicksAndABlip(benchmark::State& state) {
  const auto picture = sound(10), music = sound(10);
  tf::audio::AudioGraph graph(SR);
  const auto punch = tf::audio::buildPunchBuffer(graph, 1);
  std::vector<float> out(2 * 256);
  for (auto _ : state) {
    state.PauseTiming();
    auto e = std::make_unique<tf::audio::LiveEngine>(SR);
    e->setGain(tf::audio::Bus::Click, 0.5f);
    // Everything already sounding: the period in the middle of it all.
    e->playBuffer(tf::audio::Bus::Picture, picture, 0, 48000);
    e->playBuffer(tf::audio::Bus::Music, music, 0, 96000);
    e->playBuffer(tf::audio::Bus::Picture, picture, 0, 24000, 6720);  // the blip
    for (int i = 0; i < 20; ++i) {
      const auto kind = i % 3 == 0   ? tf::audio::ClickKind::Hit
                        : i % 4 == 0 ? tf::audio::ClickKind::Down
                                     : tf::audio::ClickKind::Beat;
      e->playClick(kind, i * 0.0005, punch);
    }
    e->render(out.data(), 256);  // the voices start
    state.ResumeTiming();
    e->render(out.data(), 256);
    benchmark::DoNotOptimize(out.data());
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  state.counters["period_ms"] = 256 / SR * 1000;
}
BENCHMARK(BM_RenderPeriodBothTracksTwentyClicksAndABlip)->Unit(benchmark::kMicrosecond);

}  // namespace
