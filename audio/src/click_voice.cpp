/*
 * Builds the short click sounds as small node chains in an AudioGraph. buildPunchBuffer makes a
 * fading noise burst that can be reused from hit to hit, and synthClick wires a new source and
 * gain envelope to the destination for each click, with a band-pass between them for hits.
 */
#include "audio/click_voice.h"

#include <cmath>
#include <random>

namespace tf::audio {

std::string_view clickKindName(ClickKind kind) {
  switch (kind) {
    case ClickKind::Down:
      return "down";
    case ClickKind::Hit:
      return "hit";
    case ClickKind::Beat:
      break;
  }
  return "beat";
}

std::shared_ptr<const AudioBuffer> buildPunchBuffer(const AudioGraph& graph,
                                                    std::optional<uint64_t> seed) {
  auto buffer = std::make_shared<AudioBuffer>();
  buffer->sampleRate = graph.sampleRate();
  const auto n = static_cast<size_t>(PUNCH_SECONDS * graph.sampleRate());
  std::mt19937_64 rng(seed ? *seed
                           : (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}());
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  buffer->samples.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // The fade is squared below: full level at the first sample, 0.25 halfway through.
    const double fade = 1.0 - static_cast<double>(i) / static_cast<double>(n);
    buffer->samples[i] = static_cast<float>(uniform(rng) * fade * fade);
  }
  return buffer;
}

std::shared_ptr<ScheduledSourceNode> synthClick(AudioGraph& graph,
                                                const std::shared_ptr<AudioNode>& destination,
                                                const std::shared_ptr<const AudioBuffer>& punch,
                                                double at, ClickKind kind) {
  auto gain = graph.createGain();
  // Lets the mixer drop the chain once it has finished, so clicks do not pile up in a long-running
  // graph.
  gain->setReleaseWhenDone(true);
  gain->connect(destination);
  // A hit without a punch buffer falls through to the ordinary beat tone.
  if (kind == ClickKind::Hit && punch) {
    auto filter = graph.createBandPass(PUNCH_CENTRE_HZ, PUNCH_Q);
    filter->setReleaseWhenDone(true);
    filter->connect(gain);
    gain->gain.setValueAtTime(HIT_PEAK, at);
    gain->gain.exponentialRampToValueAtTime(CLICK_FLOOR, at + 0.06);
    auto source = graph.createBufferSource(punch);
    source->connect(filter);
    source->start(at);
    source->stop(at + 0.07);
    return source;
  }
  const double peak = kind == ClickKind::Down ? DOWN_PEAK : BEAT_PEAK;
  auto osc = graph.createTriangle(kind == ClickKind::Down ? DOWN_HZ : BEAT_HZ);
  osc->connect(gain);
  // Gives the ramp its starting point; the floor must not be zero, because an exponential ramp
  // cannot start from or reach zero.
  gain->gain.setValueAtTime(CLICK_FLOOR, at);
  gain->gain.exponentialRampToValueAtTime(peak, at + 0.002);
  gain->gain.exponentialRampToValueAtTime(CLICK_FLOOR, at + 0.055);
  osc->start(at);
  osc->stop(at + 0.07);
  return osc;
}

}  // namespace tf::audio
