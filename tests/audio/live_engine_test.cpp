#include "audio/live_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "audio/graph.h"

namespace tf::audio {
namespace {

constexpr double SR = 48000;

// Renders `frames` frames of the engine in device periods of `period`; the
// left channel.
std::vector<float> pull(LiveEngine& e, int64_t frames, int period = 256) {
  std::vector<float> left;
  std::vector<float> buf(static_cast<size_t>(period) * 2);
  while (frames > 0) {
    const int n = static_cast<int>(std::min<int64_t>(period, frames));
    e.render(buf.data(), n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(buf[2 * i], buf[2 * i + 1]);
      left.push_back(buf[2 * i]);
    }
    frames -= n;
  }
  return left;
}

TEST(LiveEngine, ClicksEqualTheOfflineGraphSampleForSample) {
  // Clicks at awkward times, a period that splits them, and the master level
  // of the click-track file: the live voice must be the offline voice.
  const std::vector<std::pair<double, ClickKind>> clicks = {{0.0104, ClickKind::Down},
                                                            {0.2501, ClickKind::Beat},
                                                            {0.51234, ClickKind::Hit},
                                                            {0.75, ClickKind::Hit},
                                                            {0.99, ClickKind::Beat}};
  AudioGraph g(SR);
  auto master = g.createGain(0.9);
  master->connect(g.destination());
  auto punch = buildPunchBuffer(g, 11);
  for (auto [t, k] : clicks) synthClick(g, master, punch, t, k);
  const auto offline = renderOffline(g, 60000);

  for (int period : {256, 441, 1024, 3000}) {
    LiveEngine e(SR);
    e.setGain(Bus::Click, 0.9f);
    for (auto [t, k] : clicks) ASSERT_NE(e.playClick(k, t, punch), 0u);
    const auto live = pull(e, 60000, period);
    ASSERT_EQ(live.size(), offline.size());
    for (size_t i = 0; i < live.size(); ++i) {
      ASSERT_EQ(live[i], offline[i]) << "period " << period << " frame " << i;
    }
    e.collectEnds();
    EXPECT_EQ(e.liveVoices(), 0u) << "every click reported its end";
  }
}

std::shared_ptr<DecodedAudio> ramp(int64_t frames) {
  auto a = std::make_shared<DecodedAudio>();
  a->sampleRate = SR;
  for (int64_t i = 0; i < frames; ++i) {
    a->left.push_back(static_cast<float>(i));
    a->right.push_back(static_cast<float>(-i));
  }
  return a;
}

TEST(LiveEngine, BufferVoicesStartOnTheirFrameAndALateOneKeepsItsAnchor) {
  LiveEngine e(SR);
  auto a = ramp(1000);
  // Starts at frame 100 from buffer frame 10, 50 frames long.
  e.playBuffer(Bus::Music, a, 100 / SR, 10, 50);
  std::vector<float> out(2 * 300);
  e.render(out.data(), 300);
  for (int f = 0; f < 300; ++f) {
    const float want = f >= 100 && f < 150 ? static_cast<float>(10 + f - 100) : 0.0f;
    ASSERT_EQ(out[2 * f], want) << f;
    ASSERT_EQ(out[2 * f + 1], -want) << f;
  }
  // Asked to start at frame 250 when 300 are already rendered: it skips the
  // 50 frames it missed, so sample k still sounds on frame 250 + k.
  e.playBuffer(Bus::Picture, a, 250 / SR, 0);
  e.render(out.data(), 10);
  for (int f = 0; f < 10; ++f) ASSERT_EQ(out[2 * f], static_cast<float>(50 + f));
  // A click asked for the past sounds whole from now instead.
  std::vector<float> lateClick, onTime;
  {
    LiveEngine late(SR), fresh(SR);
    late.render(out.data(), 100);
    late.playClick(ClickKind::Beat, 10 / SR, nullptr);
    fresh.render(out.data(), 100);
    fresh.playClick(ClickKind::Beat, 100 / SR, nullptr);
    lateClick = pull(late, 4000);
    onTime = pull(fresh, 4000);
  }
  EXPECT_EQ(lateClick, onTime);
}

TEST(LiveEngine, StopGainAndEndNotices) {
  LiveEngine e(SR);
  auto a = std::make_shared<DecodedAudio>();
  a->sampleRate = SR;
  a->left.assign(1000, 0.5f);
  a->right.assign(1000, 0.25f);
  int ended = 0;
  const VoiceId v = e.playBuffer(Bus::Picture, a, 0, 0);
  e.onEnd(v, [&] { ++ended; });
  std::vector<float> out(2 * 100);
  e.render(out.data(), 100);
  EXPECT_EQ(out[0], 0.5f);
  e.setGain(Bus::Picture, 0.0f);  // muted at the next block, the voice runs on
  e.render(out.data(), 100);
  EXPECT_EQ(out[0], 0.0f);
  e.setGain(Bus::Picture, 1.0f);
  e.render(out.data(), 100);
  EXPECT_EQ(out[1], 0.25f);
  EXPECT_EQ(ended, 0);
  e.stop(v, 250 / SR);  // already rendered past: stops at once
  e.render(out.data(), 100);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(ended, 0) << "end notices arrive only through collectEnds";
  e.collectEnds();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(e.liveVoices(), 0u);
  e.stop(v);  // a voice that has ended: no error
  e.collectEnds();
  EXPECT_EQ(ended, 1);

  // A source that ends by itself reports once, and a voice stopped in the
  // future stops on its frame.
  const VoiceId w = e.playBuffer(Bus::Music, a, e.earliestStart(), 0);
  e.onEnd(w, [&] { ++ended; });
  const int64_t base = e.renderedFrames();
  e.stop(w, static_cast<double>(base + 30) / SR);
  e.render(out.data(), 100);
  EXPECT_EQ(out[2 * 29], 0.5f);
  EXPECT_EQ(out[2 * 30], 0.0f);
  e.collectEnds();
  EXPECT_EQ(ended, 2);
}

TEST(LiveEngine, AFullPoolRefusesVoicesAndReportsThemEnded) {
  LiveEngine e(SR);
  std::vector<VoiceId> ids;
  for (int i = 0; i < LiveEngine::MAX_VOICES + 10; ++i) {
    ids.push_back(e.playClick(ClickKind::Beat, 10.0, nullptr));
  }
  int ended = 0;
  for (VoiceId id : ids) e.onEnd(id, [&] { ++ended; });
  std::vector<float> out(2 * 64);
  e.render(out.data(), 64);
  e.collectEnds();
  EXPECT_EQ(ended, 10);
  for (VoiceId id : ids) e.stop(id, 0);
  e.render(out.data(), 64);
  e.collectEnds();
  EXPECT_EQ(ended, LiveEngine::MAX_VOICES + 10);
  EXPECT_EQ(e.liveVoices(), 0u);
}

TEST(LiveEngine, EngineClockIsTheHeardPosition) {
  LiveEngine e(SR);
  e.setLatencyFrames(3840);  // 80 ms
  std::vector<float> out(2 * 480);
  EXPECT_DOUBLE_EQ(e.now(), -0.08);
  for (int i = 0; i < 10; ++i) e.render(out.data(), 480);
  EXPECT_DOUBLE_EQ(e.now(), 0.1 - 0.08);
  EXPECT_DOUBLE_EQ(e.earliestStart(), 0.1);
}

// The interface thread schedules and collects while another thread renders,
// as with a real device (run under ThreadSanitizer too).
TEST(LiveEngine, SchedulingWhileADeviceThreadRenders) {
  LiveEngine e(SR);
  std::atomic<bool> done{false};
  std::thread device([&] {
    std::vector<float> out(2 * 128);
    while (!done.load()) e.render(out.data(), 128);
  });
  auto a = ramp(2000);
  int ended = 0;
  for (int i = 0; i < 2000; ++i) {
    const VoiceId id = i % 2 ? e.playBuffer(Bus::Music, a, e.earliestStart(), 0, 300)
                             : e.playClick(ClickKind::Down, e.earliestStart() + 0.001, nullptr);
    if (id) e.onEnd(id, [&] { ++ended; });
    if (i % 3 == 0 && id) e.stop(id, e.now());
    e.collectEnds();
  }
  while (e.liveVoices() > 0) {
    e.collectEnds();
    std::this_thread::yield();
  }
  done = true;
  device.join();
  EXPECT_GT(ended, 0);
}

}  // namespace
}  // namespace tf::audio

namespace tf::audio {
namespace {

// A stream that counts the frames it handed out, each of value 0.25.
struct CountingStream : StreamSource {
  std::atomic<int64_t> frames{0};
  void pull(float* left, float* right, int n, int64_t) noexcept override {
    for (int i = 0; i < n; ++i) {
      left[i] += 0.25f;
      right[i] += 0.25f;
    }
    frames.fetch_add(n);
  }
};

TEST(LiveEngine, AStreamIsMixedIntoItsBusUntilDetached) {
  LiveEngine e(SR);
  CountingStream s;
  e.attachStream(Bus::Picture, &s);
  e.setGain(Bus::Picture, 0.5f);
  e.setGain(Bus::Music, 0.0f);
  for (float x : pull(e, 1000)) ASSERT_FLOAT_EQ(x, 0.125f);
  EXPECT_EQ(s.frames.load(), 1000);
  // Moved to a muted bus, then detached: silent, and no longer read.
  e.attachStream(Bus::Music, &s);
  for (float x : pull(e, 300)) ASSERT_EQ(x, 0.0f);
  e.detachStream(&s);
  const int64_t read = s.frames.load();
  e.setGain(Bus::Music, 1.0f);
  for (float x : pull(e, 300)) ASSERT_EQ(x, 0.0f);
  EXPECT_EQ(s.frames.load(), read);
  e.detachStream(&s);  // a second detach is no error
}

TEST(LiveEngine, DetachingWhileADeviceThreadRendersNeverLeavesTheStreamInUse) {
  LiveEngine e(SR);
  std::atomic<bool> quit{false};
  std::thread device([&] {
    std::vector<float> buf(512);
    while (!quit.load()) e.render(buf.data(), 256);
  });
  for (int round = 0; round < 200; ++round) {
    auto s = std::make_unique<CountingStream>();
    e.attachStream(Bus::Picture, s.get());
    std::this_thread::yield();
    e.detachStream(s.get());
    // Freed at once: the device thread let go of it (TSan and ASan see a read after free
    // otherwise).
  }
  quit.store(true);
  device.join();
}

}  // namespace
}  // namespace tf::audio

namespace tf::audio {
namespace {

// A device that says when each buffer is heard, on a steady clock of the
// test's own: the engine clock runs on between reports, a stalled device
// loses sound but not time, and every voice rejoins at its own sample.
TEST(LiveEngine, TheHeardClockRunsThroughAStallAndTheSoundRejoinsInPlace) {
  LiveEngine e(SR);
  // A ramp whose sample value is its own index: what plays shows where it is.
  auto ramp = std::make_shared<DecodedAudio>();
  ramp->sampleRate = SR;
  for (int i = 0; i < 5 * 48000; ++i) {
    ramp->left.push_back(static_cast<float>(i) / 1e6f);
    ramp->right.push_back(static_cast<float>(i) / 1e6f);
  }
  constexpr double LATENCY = 0.1;
  constexpr int PERIOD = 480;
  double steady = 100;
  std::vector<float> buf(PERIOD * 2);
  auto period = [&] {
    const DeviceTiming t{steady, LATENCY};
    e.render(buf.data(), PERIOD, &t);
    steady += PERIOD / SR;
  };
  period();
  ASSERT_TRUE(e.timed());
  // Frame 0 is heard at 100.1: the clock reads 0 then, and runs with the steady clock.
  EXPECT_NEAR(e.nowAt(100.1), 0, 1e-9);
  EXPECT_NEAR(e.nowAt(100.35), 0.25, 1e-9);
  // The ramp from engine time 0.2 on.
  ASSERT_NE(e.playBuffer(Bus::Picture, ramp, 0.2, 0), 0u);
  for (int i = 0; i < 50; ++i) period();
  EXPECT_EQ(e.stalls(), 0u);
  EXPECT_NEAR(e.nowAt(steady), steady - 100.1, 1e-6) << "reports agree: no drift";

  // The device stalls for 700 ms: no buffer asked for. Time runs on meanwhile.
  const double before = e.nowAt(steady);
  steady += 0.7;
  EXPECT_NEAR(e.nowAt(steady) - before, 0.7, 1e-9);
  period();
  EXPECT_EQ(e.stalls(), 1u);
  EXPECT_NEAR(static_cast<double>(e.skippedFrames()), 0.7 * SR, 2);
  // The buffer just rendered is heard LATENCY from its report: it holds the
  // ramp's samples for that heard time, not those from before the stall.
  const double heardAt = e.nowAt(steady - PERIOD / SR + LATENCY);
  const double want = (heardAt - 0.2) * SR / 1e6;
  EXPECT_NEAR(buf[0], want, 3 / 1e6) << "the sound rejoined where it belongs";
  EXPECT_NEAR(e.nowAt(steady) - before, 0.7 + PERIOD / SR, 1e-3) << "the clock did not jump";

  // Small report jitter is followed, not skipped.
  for (int i = 0; i < 20; ++i) {
    const DeviceTiming t{steady, LATENCY + ((i % 2) ? 0.004 : -0.004)};
    e.render(buf.data(), PERIOD, &t);
    steady += PERIOD / SR;
  }
  EXPECT_EQ(e.stalls(), 1u);
}

// A click whose moment a stall skipped stays silent; a merely late one sounds whole.
TEST(LiveEngine, AClickLongPastItsMomentStaysSilent) {
  LiveEngine e(SR);
  pull(e, 48000);
  e.playClick(ClickKind::Beat, 0.5, nullptr);   // 500 ms late
  e.playClick(ClickKind::Beat, 0.99, nullptr);  // 10 ms late
  const auto out = pull(e, 4800);
  float loud = 0;
  for (float v : out) loud = std::max(loud, std::abs(v));
  EXPECT_GT(loud, 0.1f);
  LiveEngine quiet(SR);
  pull(quiet, 48000);
  quiet.playClick(ClickKind::Beat, 0.5, nullptr);
  const auto silent = pull(quiet, 4800);
  for (float v : silent) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace tf::audio
