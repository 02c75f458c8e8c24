// The transport clock driving the real picture player on a file made by the
// ffmpeg program: pre-roll, play, end, step and seek. One fake clock runs
// both the player and the wall clock, and each display frame waits for the
// decoder, so the run does not depend on the machine's speed.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "media/picture_player.h"
#include "transport/transport_clock.h"

namespace tf::transport {
namespace {

// The player as the clock sees it.
struct PlayerPicture : Picture {
  explicit PlayerPicture(media::PicturePlayer& p) : player(p) {}
  media::PicturePlayer& player;
  bool loaded() const override { return player.info().has_value(); }
  bool paused() const override { return player.paused(); }
  bool seeking() const override { return player.seeking(); }
  bool ended() const override { return player.ended(); }
  bool enoughData() const override { return player.readiness() >= media::Readiness::EnoughData; }
  double currentTime() const override { return player.currentTime(); }
  void setCurrentTime(double s) override { player.setCurrentTime(s); }
  bool play() override { return player.play(); }
  void pause() override { player.pause(); }
  void setMuted(bool m) override { player.setMuted(m); }
  void setVolume(double v) override { player.setVolume(v); }
};

struct NoEngine : SoundEngine {
  std::optional<double> now() override { return std::nullopt; }
  bool ownsPictureSound() const override { return false; }
  void syncPicture(double) override {}
  void stopPicture() override {}
  bool musicLoaded() const override { return false; }
  double musicDuration() const override { return 0; }
  void syncMusic(double) override {}
  void stopMusic() override {}
};

struct Clicks : Metronome {
  void notifySeek() override {}
};

struct SharedClock : WallClock {
  std::atomic<double> seconds{10.0};
  double monotonicMs() override { return seconds * 1000; }
  double epochMs() override { return 1.7e12 + seconds * 1000; }
};

struct State : TransportState {
  double head = 0;
  bool isPlaying = false;
  double playhead() const override { return head; }
  void seek(double s) override { head = std::max(0.0, s); }
  bool playing() const override { return isPlaying; }
  void setPlaying(bool p) override { isPlaying = p; }
  void markScrub() override {}
  void cancelCountIn() override {}
  std::optional<LoopRegion> loopRegion() const override { return std::nullopt; }
  bool following() const override { return false; }
  std::optional<FollowReport> followTarget() const override { return std::nullopt; }
};

struct Quiet : Notices {
  int failures = 0;
  void flash(const std::string&, int) override {}
  void logError(const std::string&) override { ++failures; }
  void diagnostic(const std::string&) override {}
};

TEST(TransportWithRealPlayer, PreRollsPlaysToTheEndAndSteps) {
  std::string dir = (std::filesystem::temp_directory_path() / "tf-transport-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/reel.mov";
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=24 -t 2 "
      "-c:v libx264 -g 24 -pix_fmt yuv420p '" +
      path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  SharedClock wall;
  media::PicturePlayer player([&] { return wall.seconds.load(); });
  PlayerPicture picture(player);
  NoEngine engine;
  Clicks clicks;
  State state;
  Quiet notices;
  TransportClock clock(state, picture, engine, clicks, wall, notices);
  ASSERT_TRUE(player.load(path));
  ASSERT_TRUE(player.waitIdle());

  // Stopped at 1 s: the picture follows the playhead.
  state.head = 1.0;
  player.setCurrentTime(1.0);
  ASSERT_TRUE(player.waitIdle());

  state.isPlaying = true;
  clock.start();
  ASSERT_TRUE(clock.preRollWaiting());
  EXPECT_TRUE(player.muted());
  EXPECT_NEAR(player.currentTime(), 0.7, 1e-9);

  auto frame = [&] {
    wall.seconds = wall.seconds + 0.016;
    // The decoder keeps up with the display: wait for it, never for the clock.
    for (int i = 0;
         i < 5000 && (player.seeking() || player.readiness() < media::Readiness::EnoughData); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return clock.frame();
  };
  int waited = 0;
  while (clock.preRollWaiting() && waited < 200) {
    ASSERT_TRUE(frame());
    EXPECT_DOUBLE_EQ(state.head, 1.0);
    ++waited;
  }
  EXPECT_FALSE(clock.preRollWaiting());
  EXPECT_FALSE(player.muted());
  EXPECT_NEAR(waited, 0.3 / 0.016, 2);
  EXPECT_GE(player.currentTime(), 0.988 - 1e-9);

  // Rolling: the cursor follows the picture to its end, then the transport stops.
  int frames = 0;
  while (frame() && frames < 400) {
    ++frames;
    EXPECT_LT(std::abs(player.currentTime() - state.head), 0.05) << "at " << state.head;
    auto shown = player.frame();
    ASSERT_TRUE(shown);
    EXPECT_LE(shown->time, player.currentTime() + 1e-9);
    EXPECT_GT(shown->time + shown->duration, std::min(player.currentTime(), 2.0 - 1.0 / 24) - 1e-9);
  }
  EXPECT_FALSE(state.isPlaying);
  EXPECT_TRUE(player.ended());
  EXPECT_NEAR(state.head, 2.0, 0.02);
  EXPECT_EQ(notices.failures, 0);

  // Stepping back from the end shows the last frames, exactly.
  player.stepFrames(-1);
  ASSERT_TRUE(player.waitIdle());
  EXPECT_NEAR(player.frame()->time, 47 / 24.0, 1e-9);
  player.stepFrames(-1);
  ASSERT_TRUE(player.waitIdle());
  EXPECT_NEAR(player.frame()->time, 46 / 24.0, 1e-9);
  EXPECT_TRUE(player.frame()->exact);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tf::transport
