// The live path without a window: the store's cue at ♩=120 from the
// picture's first frame, a picture made by the ffmpeg program, its sound held
// by the engine with a burst on every whole second (left channel only, so the
// click, on both channels, can be told apart), all on a hand-pulled output.
// The output renders a 5 ms period per step and the scheduler's timers fall
// due on the same fake clock; a display tick comes every third step.

#include "playback/live_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "document/cue_store.h"
#include "session/session.h"
#include "timing/timecode.h"

namespace tf::playback {
namespace {

constexpr double SR = 48000;
constexpr int PERIOD = 240;  // 5 ms
constexpr int64_t LATENCY = 4800;

struct Log : Notices {
  std::vector<std::string> lines;
  void flash(const std::string&, int) override {}
  void log(const std::string& line) override { lines.push_back(line); }
};

// One 4 s picture for the whole suite.
const std::string& picturePath() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "tf-playback-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return std::string();
    const std::string p = dir + "/reel.mov";
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=24 -t 4 "
        "-c:v libx264 -g 12 -pix_fmt yuv420p '" +
        p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

// The picture's sound: a 5 ms burst on the left channel at every whole second.
std::shared_ptr<const audio::DecodedAudio> burstsEverySecond(double seconds) {
  auto a = std::make_shared<audio::DecodedAudio>();
  a->sampleRate = SR;
  const auto n = static_cast<size_t>(seconds * SR);
  a->left.assign(n, 0.0f);
  a->right.assign(n, 0.0f);
  for (size_t s = 0; s < n; s += static_cast<size_t>(SR))
    for (size_t k = s; k < std::min(n, s + 240); ++k) a->left[k] = 0.8f;
  return a;
}

// First frames of sounds in `x` louder than `threshold`, 100 ms apart at least.
std::vector<int64_t> onsets(const std::vector<float>& x, float threshold) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::abs(x[i]) < threshold) continue;
    if (out.empty() || static_cast<int64_t>(i) - out.back() > SR / 10)
      out.push_back(static_cast<int64_t>(i));
  }
  return out;
}

struct Rig : ::testing::Test {
  audio::FakeOutputDevice device;
  audio::AudioOutput output{device};
  ManualScheduler scheduler;
  MemorySettingsStore settings;
  CountingIdSource ids;
  CueStore store{scheduler, ids};
  Session session{store, settings};
  Log notices;
  std::unique_ptr<LivePath> live;
  std::vector<float> left, right;
  int steps = 0;

  void SetUp() override {
    device.latencyFrames = LATENCY;
    live = std::make_unique<LivePath>(session, output, scheduler, notices);
    ASSERT_FALSE(picturePath().empty()) << "the ffmpeg program made no picture";
    ASSERT_TRUE(live->player().load(picturePath()));
    ASSERT_TRUE(live->player().waitIdle());
    live->pictureReloaded();
    ASSERT_TRUE(live->player().waitIdle());
    ASSERT_TRUE(output.ensure());
    ASSERT_TRUE(live->pictureTrack().setBuffer(burstsEverySecond(4)));
    live->setEngineOwnsPictureSound(true);
  }

  // One 5 ms period: the output renders, the timers fall due, every third
  // period the display ticks. The decoder is waited for, never the clock.
  void step() {
    const auto out = device.pull(PERIOD);
    for (int i = 0; i < PERIOD; ++i) {
      left.push_back(out[2 * static_cast<size_t>(i)]);
      right.push_back(out[2 * static_cast<size_t>(i) + 1]);
    }
    scheduler.advance(5);
    if (++steps % 3 == 0) {
      for (int i = 0; i < 5000 && live->player().seeking(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      live->tick();
    }
  }
  void run(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 200); ++i) step();
  }
  // The click's first sample that is not silence (the output is noise-free).
  std::vector<int64_t> clicks() const { return onsets(right, 1e-7f); }
  std::vector<int64_t> bursts() const {
    std::vector<float> d(left.size());
    for (size_t i = 0; i < d.size(); ++i) d[i] = left[i] - right[i];
    return onsets(d, 0.4f);
  }
  // The frame (of the picture's 24) the playhead names, and the one on screen.
  int64_t readoutFrame() const {
    return static_cast<int64_t>(
        std::floor((session.playheadSec() - live->videoStart()) * 24 + 1e-6));
  }
  int64_t frameOnScreen() const {
    const auto f = live->player().frame();
    return f ? static_cast<int64_t>(std::llround(f->time * 24)) : -1;
  }
};

TEST_F(Rig, ClicksAndPictureSoundShareOneTimelineFromTheFirstBeat) {
  live->metronome().setEnabled(true);
  run(0.2);
  const size_t before = left.size();
  live->play();
  run(3.2);
  live->stop();

  const auto c = clicks();
  const auto b = bursts();
  ASSERT_GE(c.size(), 6u);
  ASSERT_GE(b.size(), 3u);
  // Nothing sounds before Play.
  EXPECT_GE(c.front(), static_cast<int64_t>(before));
  // The first interval after Play and every later one is the tempo map's, to the sample.
  for (size_t i = 1; i < c.size(); ++i) EXPECT_NEAR(c[i] - c[i - 1], SR / 2, 1) << "gap " << i;
  // Every burst (each whole second of the picture) is heard with a beat.
  for (int64_t burst : b) {
    int64_t nearest = c.front();
    for (int64_t k : c)
      if (std::llabs(k - burst) < std::llabs(nearest - burst)) nearest = k;
    EXPECT_LE(std::llabs(nearest - burst), 2) << "burst at frame " << burst;
  }
  EXPECT_NEAR(c.front(), b.front(), 1) << "bar 1 and the picture's first frame";
}

TEST_F(Rig, ACountInsLastIntervalIsABeatAndBar1LandsWithThePicture) {
  live->metronome().setEnabled(true);
  run(0.2);
  live->startCountIn(
      {.beats = 4, .beatMs = 500}, [](int) {}, [] { return true; });
  run(4.0);
  ASSERT_TRUE(session.playing());
  const auto c = clicks();
  const auto b = bursts();
  ASSERT_GE(c.size(), 8u);
  // Four count clicks, then bar 1 and on: one even pulse throughout.
  for (size_t i = 1; i < c.size(); ++i) EXPECT_NEAR(c[i] - c[i - 1], SR / 2, 1) << "gap " << i;
  ASSERT_FALSE(b.empty());
  EXPECT_NEAR(b.front(), c[4], 1) << "bar 1's downbeat is the picture's first frame";
}

TEST_F(Rig, EveryStopShowsTheFrameTheReadoutNamesAndMarksIt) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> stepsBeforeStop(1, 60);
  for (int i = 0; i < 20; ++i) {
    if (session.playheadSec() > 3.0) live->locate(0.2);
    live->play();
    for (int k = stepsBeforeStop(random); k > 0; --k) step();
    live->stop();
    ASSERT_FALSE(session.playing());
    ASSERT_TRUE(live->player().waitIdle());
    EXPECT_EQ(frameOnScreen(), readoutFrame()) << "stop " << i << " at " << session.playheadSec();
    const std::string id = live->markFrameOnScreen();
    const auto& hits = store.cue().hits;
    const auto hit =
        std::find_if(hits.begin(), hits.end(), [&](const HitPoint& h) { return h.id == id; });
    ASSERT_NE(hit, hits.end());
    EXPECT_EQ(
        tcToFrames(hit->tc, store.cue().rate) - tcToFrames(store.cue().startTC, store.cue().rate),
        readoutFrame())
        << "stop " << i;
    store.undo();
  }
}

TEST_F(Rig, ALoopWrapsOnTheBeatWithoutAGap) {
  live->metronome().setEnabled(true);
  session.setLoopRegion(LoopRegion{1.0, 2.0});
  session.seek(0.5);
  run(0.2);
  live->play();
  run(3.6);
  const auto c = clicks();
  ASSERT_GE(c.size(), 7u);
  // Beats 0.5, 1.0, 1.5, then 1.0, 1.5, … across every wrap: an even pulse.
  for (size_t i = 1; i < c.size(); ++i) EXPECT_NEAR(c[i] - c[i - 1], SR / 2, 1) << "gap " << i;
  EXPECT_GE(session.playheadSec(), 1.0);
  EXPECT_LT(session.playheadSec(), 2.0);
}

// The stage reloads the picture from its scrub copy while the transport
// rolls: the reloaded picture joins the run at the transport's frame.
TEST_F(Rig, APictureReloadedWhileRollingJoinsTheRun) {
  live->play();
  run(0.5);
  ASSERT_TRUE(live->player().load(picturePath()));
  live->pictureReloaded();
  run(1.0);
  ASSERT_TRUE(session.playing());
  EXPECT_FALSE(live->player().paused());
  for (int i = 0; i < 5000 && live->player().seeking(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double behind =
      (live->transportNow().s - live->videoStart()) - live->player().currentTime();
  EXPECT_NEAR(behind, 0, 1.0 / 24) << "the picture runs with the transport";
}

TEST_F(Rig, ThePictureStopsTheTransportAtItsLastFrame) {
  session.seek(3.5);
  run(0.1);
  live->play();
  run(1.0);
  EXPECT_FALSE(session.playing());
  EXPECT_DOUBLE_EQ(session.playheadSec(), 4.0);
  // However far behind the decoder was, the last frame comes to the screen.
  for (int i = 0; i < 5000 && frameOnScreen() != 95; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(frameOnScreen(), 95);
}

}  // namespace
}  // namespace tf::playback
