/*
 * Compares synthesized click sounds, sample by sample, with formulas worked out independently
 * here. Tonal clicks are checked against an enveloped triangle, and hits against a noise burst put
 * through a hand-written band-pass and a decaying gain. Each graph is rendered offline, so start
 * times map to exact frames.
 */
#include "audio/click_voice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tf::audio {
namespace {

// Phase counts periods and wraps to 0..1: the wave is 0 at 0, 1 at 0.25, 0 at 0.5 and -1 at 0.75.
double triangle(double phase) {
  phase -= std::floor(phase);
  return phase < 0.25 ? 4 * phase : (phase < 0.75 ? 2 - 4 * phase : 4 * phase - 4);
}

// The envelope of a down or beat click at time t after its start.
double clickGain(double t, double peak) {
  // An exponential ramp cannot start or end at zero, hence the 0.0001 floor. With peak 0.5, the
  // gain halfway up, at 1 ms, is about 0.007.
  if (t < 0.002) return 0.0001 * std::pow(peak / 0.0001, t / 0.002);
  if (t < 0.055) return peak * std::pow(0.0001 / peak, (t - 0.002) / 0.053);
  return 0.0001;
}

TEST(ClickVoice, DownAndBeatAreEnvelopedTrianglesOf70Ms) {
  struct Case {
    ClickKind kind;
    double hz, peak;
  };
  for (Case c : {Case{ClickKind::Down, 1500, 0.5}, Case{ClickKind::Beat, 1000, 0.32},
                 Case{ClickKind::Hit, 1000, 0.32}}) {  // a hit without punch sounds like a beat
    AudioGraph g(48000);
    synthClick(g, g.destination(), nullptr, 0.25, c.kind);
    auto out = renderOffline(g, 24000);
    const int start = 12000, end = 12000 + 3360;
    double maxAbs = 0;
    for (int i = 0; i < 24000; ++i) {
      const double t = (i - start) / 48000.0;
      const double expected = i < start || i >= end ? 0 : clickGain(t, c.peak) * triangle(c.hz * t);
      ASSERT_NEAR(out[i], expected, 1e-6) << clickKindName(c.kind) << " frame " << i;
      maxAbs = std::max(maxAbs, std::abs(double(out[i])));
    }
    // The envelope peaks at 2 ms, just where both tones cross zero (3 periods of 1500 Hz, 2 of
    // 1000 Hz). The next crest comes a quarter period later, slightly into the decay, so the full
    // peak is not reached.
    EXPECT_GT(maxAbs, c.peak * 0.9);
    EXPECT_LE(maxAbs, c.peak + 1e-6);
  }
}

TEST(ClickVoice, PunchBufferIsAFadingNoiseBurstAtTheGraphRate) {
  for (double sr : {48000.0, 44100.0}) {
    AudioGraph g(sr);
    auto a = buildPunchBuffer(g, 7), b = buildPunchBuffer(g, 7), c = buildPunchBuffer(g, 8);
    const size_t n = static_cast<size_t>(0.05 * sr);
    ASSERT_EQ(a->samples.size(), n);
    EXPECT_EQ(a->sampleRate, sr);
    EXPECT_EQ(a->samples, b->samples);
    EXPECT_NE(a->samples, c->samples);
    double sum = 0, energyEarly = 0, energyLate = 0;
    for (size_t i = 0; i < n; ++i) {
      const double env = 1 - double(i) / double(n);
      // The bound is the squared fade, 0.25 halfway through; the small slack allows for float
      // rounding.
      ASSERT_LE(std::abs(a->samples[i]), env * env + 1e-7);
      sum += a->samples[i];
      (i < n / 4 ? energyEarly : energyLate) += a->samples[i] * a->samples[i];
    }
    EXPECT_LT(std::abs(sum / n), 0.1);
    EXPECT_GT(energyEarly, energyLate);
  }
  AudioGraph g(48000);
  EXPECT_NE(buildPunchBuffer(g)->samples, buildPunchBuffer(g)->samples);  // fresh noise
}

TEST(ClickVoice, HitPlaysTheBandPassedPunchUnderItsEnvelope) {
  AudioGraph g(48000);
  auto punch = buildPunchBuffer(g, 3);
  auto src = synthClick(g, g.destination(), punch, 0.1, ClickKind::Hit);
  EXPECT_EQ(src->startTime(), 0.1);
  auto out = renderOffline(g, 12000);

  // The same chain computed by hand: cookbook band-pass, then the gain.
  const double w0 = 2 * M_PI * 2200 / 48000, alpha = std::sin(w0) / 2.4, a0 = 1 + alpha;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int i = 0; i < 12000; ++i) {
    const int k = i - 4800;
    // Input ends after 2400 frames, but the loop runs on because the filter still rings.
    const double x = k >= 0 && k < 2400 ? punch->samples[k] : 0;
    const double y = (alpha * x - alpha * x2 + 2 * std::cos(w0) * y1 - (1 - alpha) * y2) / a0;
    // The older values must be shifted before the newer ones are overwritten.
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    const double t = k / 48000.0;
    const double gain = k < 0 ? 1 : (t < 0.06 ? 0.7 * std::pow(0.0001 / 0.7, t / 0.06) : 0.0001);
    ASSERT_NEAR(out[i], y * gain, 1e-5) << i;
  }
  // A revoked click never sounds.
  AudioGraph h(48000);
  auto revoked = synthClick(h, h.destination(), nullptr, 0.1, ClickKind::Down);
  revoked->stop(0);
  for (float v : renderOffline(h, 12000)) ASSERT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace tf::audio
