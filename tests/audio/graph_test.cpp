#include "audio/graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace tf::audio {
namespace {

TEST(AudioParam, SetValueAndExponentialRampFollowTheirFormula) {
  AudioParam p(1.0);
  EXPECT_DOUBLE_EQ(p.valueAt(5), 1.0);  // no events: the intrinsic value
  p.setValueAtTime(0.0001, 1.0);
  p.exponentialRampToValueAtTime(0.5, 1.002);
  p.exponentialRampToValueAtTime(0.0001, 1.055);
  EXPECT_DOUBLE_EQ(p.valueAt(0.5), 1.0);  // before the first event
  EXPECT_DOUBLE_EQ(p.valueAt(1.0), 0.0001);
  EXPECT_NEAR(p.valueAt(1.001), 0.0001 * std::pow(0.5 / 0.0001, 0.5), 1e-12);
  EXPECT_DOUBLE_EQ(p.valueAt(1.002), 0.5);
  const double t = 1.03;
  EXPECT_NEAR(p.valueAt(t), 0.5 * std::pow(0.0001 / 0.5, (t - 1.002) / (1.055 - 1.002)), 1e-12);
  EXPECT_DOUBLE_EQ(p.valueAt(2.0), 0.0001);  // after the last event it holds

  // A ramp between values of different sign cannot be exponential: it holds
  // the earlier value until the ramp's time.
  AudioParam q(1.0);
  q.setValueAtTime(-1, 0);
  q.exponentialRampToValueAtTime(1, 1);
  EXPECT_DOUBLE_EQ(q.valueAt(0.5), -1);
  EXPECT_DOUBLE_EQ(q.valueAt(1.0), 1);

  // fill() samples the same function at frame times.
  float out[8];
  p.fill(48048, 8, 48000, out);
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(out[i], static_cast<float>(p.valueAt((48048 + i) / 48000.0)));
  }
}

TEST(AudioGraph, SourcesStartAndStopOnTheirFrames) {
  AudioGraph g(48000);
  auto osc = g.createTriangle(1000);
  osc->connect(g.destination());
  osc->start(0.5);
  osc->stop(0.5 + 0.07);
  auto out = renderOffline(g, 48000);
  const int64_t start = 24000, stop = 24000 + 3360;
  for (int64_t i = 0; i < start; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  for (int64_t i = stop; i < 48000; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  // Triangle of amplitude 1, rising from 0 at its start: 48 frames a period.
  const float expected[] = {0, 0.5f, 1, 0.5f, 0, -0.5f, -1, -0.5f};
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(out[start + 6 * k], expected[k], 1e-6) << k;
  EXPECT_EQ(g.currentFrame(), 48000);
}

TEST(AudioGraph, ASourceNeverStartedOrStoppedBeforeItStartsIsSilent) {
  AudioGraph g(1000);
  auto a = g.createTriangle(100);
  a->connect(g.destination());
  auto b = g.createTriangle(100);
  b->connect(g.destination());
  b->stop(0.1);
  b->start(0.2);
  for (float v : renderOffline(g, 1000)) ASSERT_EQ(v, 0.0f);
}

TEST(AudioGraph, BufferSourcePlaysItsSamplesAndInputsSum) {
  AudioGraph g(8000);
  auto buf = std::make_shared<AudioBuffer>();
  buf->sampleRate = 8000;
  buf->samples = {0.25f, -0.5f, 0.75f};
  auto mix = g.createGain(2.0);
  mix->connect(g.destination());
  for (double t : {10 / 8000.0, 11 / 8000.0}) {
    auto s = g.createBufferSource(buf);
    s->connect(mix);
    s->start(t);
  }
  auto out = renderOffline(g, 20);
  const float expected[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, -0.5f, 0.5f, 1.5f};
  for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;

  auto wrongRate = std::make_shared<AudioBuffer>();
  wrongRate->sampleRate = 44100;
  EXPECT_THROW(g.createBufferSource(wrongRate), std::invalid_argument);
}

TEST(AudioGraph, BandPassHasUnityGainAtItsCentreAndFallsAway) {
  const double sr = 48000;
  auto steadyGain = [&](double hz) {
    AudioGraph g(sr);
    auto bp = g.createBandPass(2200, 1.2);
    bp->connect(g.destination());
    auto osc = g.createTriangle(hz);  // fundamental dominates; measure by correlation
    osc->connect(bp);
    osc->start(0);
    auto out = renderOffline(g, 48000);
    // Correlate the last half second with sine and cosine at hz.
    double s = 0, c = 0;
    for (int i = 24000; i < 48000; ++i) {
      s += out[i] * std::sin(2 * std::numbers::pi * hz * i / sr);
      c += out[i] * std::cos(2 * std::numbers::pi * hz * i / sr);
    }
    const double amp = 2 * std::hypot(s, c) / 24000;
    return amp / (8 / (std::numbers::pi * std::numbers::pi));  // triangle fundamental 8/π²
  };
  EXPECT_NEAR(steadyGain(2200), 1.0, 0.01);
  // The cookbook magnitude at 220 Hz, a decade below: about 0.1 for Q 1.2.
  const double w = 2 * std::numbers::pi * 220 / sr, w0 = 2 * std::numbers::pi * 2200 / sr;
  const double alpha = std::sin(w0) / 2.4;
  const std::complex<double> z = std::polar(1.0, -w);
  const auto h =
      (alpha - alpha * z * z) / ((1 + alpha) - 2 * std::cos(w0) * z + (1 - alpha) * z * z);
  EXPECT_NEAR(steadyGain(220), std::abs(h), 0.01);
  EXPECT_LT(steadyGain(220), 0.15);
}

TEST(AudioGraph, OutputDoesNotDependOnTheBlockSizeAndFinishedVoicesAreReleased) {
  auto build = [](AudioGraph& g) {
    auto master = g.createGain(0.9);
    master->connect(g.destination());
    for (int k = 0; k < 20; ++k) {
      auto v = g.createGain();
      v->setReleaseWhenDone(true);
      v->connect(master);
      v->gain.setValueAtTime(0.0001, k * 0.0123);
      v->gain.exponentialRampToValueAtTime(0.5, k * 0.0123 + 0.002);
      auto bp = g.createBandPass(2200, 1.2);
      bp->setReleaseWhenDone(true);
      bp->connect(v);
      auto o = g.createTriangle(1000 + 37 * k);
      o->connect(bp);
      o->start(k * 0.0123 + 0.00001);
      o->stop(k * 0.0123 + 0.01);
    }
    return master;
  };
  AudioGraph a(48000), b(48000);
  auto ma = build(a);
  build(b);
  auto whole = renderOffline(a, 48000);
  std::vector<float> pieces(48000);
  for (int64_t i = 0; i < 48000; i += 7)
    b.renderBlock(pieces.data() + i, std::min<int64_t>(7, 48000 - i));
  for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(whole[i], pieces[i]) << i;
  // Voices leave once they have rung out; the last ones leave when the master
  // next sounds.
  EXPECT_LE(ma->inputCount(), 2u);
  EXPECT_EQ(a.destination()->inputCount(), 1u);  // the master stays
}

}  // namespace
}  // namespace tf::audio
