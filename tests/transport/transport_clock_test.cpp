// The transport clock stepped frame by frame against fakes of the picture,
// the sound engine, the metronome, the clocks and the transport state.

#include "transport/transport_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "timing/timecode.h"

namespace tf::transport {
namespace {

struct FakePicture : Picture {
  bool isLoaded = true;
  bool isPaused = true;
  bool isSeeking = false;
  bool isEnded = false;
  bool enough = true;
  bool playWorks = true;
  bool muted = false;
  double volume = 0.5;
  double time = 0;
  double rate = 1;  // how fast the picture rolls against the wall clock
  double duration = 1e9;
  int plays = 0;
  std::vector<double> seeks;

  bool loaded() const override { return isLoaded; }
  bool paused() const override { return isPaused; }
  bool seeking() const override { return isSeeking; }
  bool ended() const override { return isEnded; }
  bool enoughData() const override { return enough; }
  double currentTime() const override { return time; }
  void setCurrentTime(double s) override {
    time = s;
    isEnded = false;
    seeks.push_back(s);
  }
  bool play() override {
    ++plays;
    if (playWorks) isPaused = false;
    return playWorks;
  }
  void pause() override { isPaused = true; }
  void setMuted(bool m) override { muted = m; }
  void setVolume(double v) override { volume = v; }
  void roll(double dt) {
    if (isPaused || isSeeking || isEnded) return;
    time += dt * rate;
    if (time >= duration) {
      time = duration;
      isEnded = true;
      isPaused = true;
    }
  }
};

struct FakeEngine : SoundEngine {
  std::optional<double> clock;  // running when set
  bool owns = false;
  bool music = false;
  double musicLength = 0;
  bool throwOnSync = false;
  std::vector<double> pictureSyncs, musicSyncs;
  int pictureStops = 0, musicStops = 0;

  std::optional<double> now() override { return clock; }
  bool ownsPictureSound() const override { return owns; }
  void syncPicture(double s) override {
    if (throwOnSync) throw std::runtime_error("boom");
    pictureSyncs.push_back(s);
  }
  void stopPicture() override { ++pictureStops; }
  bool musicLoaded() const override { return music; }
  double musicDuration() const override { return musicLength; }
  void syncMusic(double s) override { musicSyncs.push_back(s); }
  void stopMusic() override { ++musicStops; }
};

struct FakeMetronome : Metronome {
  int seeks = 0;
  void notifySeek() override { ++seeks; }
};

struct FakeWall : WallClock {
  double ms = 1000;
  double epoch = 1.7e12;
  double monotonicMs() override { return ms; }
  double epochMs() override { return epoch; }
};

struct FakeState : TransportState {
  double head = 0;
  bool isPlaying = false;
  int scrubs = 0;
  int countInCancels = 0;
  std::optional<LoopRegion> loop;
  bool isFollowing = false;
  std::optional<FollowReport> report;
  double playhead() const override { return head; }
  void seek(double s) override { head = std::max(0.0, s); }
  bool playing() const override { return isPlaying; }
  void setPlaying(bool p) override { isPlaying = p; }
  void markScrub() override { ++scrubs; }
  void cancelCountIn() override { ++countInCancels; }
  std::optional<LoopRegion> loopRegion() const override { return loop; }
  bool following() const override { return isFollowing; }
  std::optional<FollowReport> followTarget() const override { return report; }
};

struct FakeNotices : Notices {
  std::vector<std::string> flashes, logs, diagnostics;
  void flash(const std::string& text, int) override { flashes.push_back(text); }
  void logError(const std::string& line) override { logs.push_back(line); }
  void diagnostic(const std::string& line) override { diagnostics.push_back(line); }
};

// 4/4 at 120: two seconds a bar.
double barTime(int bar) { return (bar - 1) * 2.0; }

struct Rig {
  FakePicture picture;
  FakeEngine engine;
  FakeMetronome metronome;
  FakeWall wall;
  FakeState state;
  FakeNotices notices;
  TransportClock clock{state, picture, engine, metronome, wall, notices};

  void play(double at) {
    state.head = at;
    state.isPlaying = true;
    clock.start();
  }
  // One display frame `ms` after the previous one; the picture and the
  // engine's clock run on meanwhile.
  bool tick(double ms = 16) {
    wall.ms += ms;
    wall.epoch += ms;
    if (engine.clock) *engine.clock += ms / 1000;
    picture.roll(ms / 1000);
    return clock.frame();
  }
  void ticks(int n, double ms = 16) {
    for (int i = 0; i < n && clock.running(); ++i) tick(ms);
  }
};

TEST(Placement, VideoTimecodeOrStartBarPlacesThePicture) {
  Cue cue = defaultCue();
  cue.rate = RateKey::Fps24;
  cue.startTC = Timecode{1, 0, 0, 0};
  cue.videoTC = Timecode{0, 59, 52, 0};
  cue.videoStartBar = 3;
  EXPECT_DOUBLE_EQ(videoStartPlayhead(cue, barTime), -8.0);
  cue.videoTC.reset();
  EXPECT_DOUBLE_EQ(videoStartPlayhead(cue, barTime), 4.0);
  cue.musicStartBar = 2;
  cue.musicOffsetSec = 0.25;
  EXPECT_DOUBLE_EQ(musicStartSec(cue, barTime), 2.25);

  // At −8 s bar 1 shows the picture's frame at 8 s.
  Rig r;
  r.engine.owns = true;
  r.clock.setPlacement(-8, 0);
  r.picture.time = 0;
  r.play(0);
  r.tick();
  ASSERT_FALSE(r.picture.seeks.empty());
  EXPECT_NEAR(r.picture.seeks.front(), 8.0, 1e-9);
  EXPECT_FALSE(r.picture.isPaused);
}

TEST(Placement, RehearseSpanRunsTwoBarsBeforeThroughTheTargetBar) {
  EXPECT_EQ(rehearseSpan(9, 16.5, "door", barTime), (RehearseSpan{11.6, 17.6, "door"}));
  // A hit on the last beat of its bar gets a whole extra bar.
  EXPECT_EQ(rehearseSpan(9, 17.7, "", barTime), (RehearseSpan{11.6, 19.6, "sync point"}));
  EXPECT_EQ(rehearseSpan(1, 0.5, "a", barTime).start, 0.0);
  EXPECT_NEAR(rehearseSpan(2, 2.5, "a", barTime).start, 0.0, 1e-12);
}

TEST(TransportClock, PreRollStartsThePictureMutedAndReleasesAtTheSpot) {
  Rig r;
  r.picture.time = 5;
  r.play(5);
  EXPECT_TRUE(r.clock.preRollWaiting());
  EXPECT_TRUE(r.picture.muted);
  EXPECT_DOUBLE_EQ(r.picture.volume, 1);
  EXPECT_NEAR(r.picture.time, 4.7, 1e-12);
  EXPECT_FALSE(r.picture.isPaused);

  // The cursor waits at 5 s while the picture rolls up to 4.988 s.
  while (r.picture.time + 0.004 < 4.988) {
    r.tick(4);
    EXPECT_DOUBLE_EQ(r.state.head, 5.0);
    EXPECT_TRUE(r.picture.muted);
    ASSERT_TRUE(r.clock.preRollWaiting());
  }
  r.tick(4);
  EXPECT_FALSE(r.clock.preRollWaiting());
  EXPECT_FALSE(r.picture.muted);
  EXPECT_DOUBLE_EQ(r.state.head, 5.0);
  r.ticks(10);
  EXPECT_GT(r.state.head, 5.1);
  EXPECT_LT(std::abs(r.picture.time - r.state.head), 0.03);
}

TEST(TransportClock, PreRollFromNearTheStartAndItsReleaseWhenThePictureNeverRolls) {
  Rig r;
  r.picture.time = 0.1;
  r.play(0.1);
  EXPECT_DOUBLE_EQ(r.picture.time, 0.0);  // min(0.3, want)

  Rig stuck;
  stuck.picture.rate = 0;  // plays, but its time never moves
  stuck.picture.time = 5;
  stuck.play(5);
  stuck.ticks(93);  // 1488 ms
  EXPECT_TRUE(stuck.clock.preRollWaiting());
  stuck.tick();
  EXPECT_FALSE(stuck.clock.preRollWaiting());
  EXPECT_FALSE(stuck.picture.muted);
  stuck.ticks(5);
  EXPECT_GT(stuck.state.head, 5.05);  // the wall clock bridges
}

TEST(TransportClock, NoPreRollWhenTheEngineOwnsTheSoundOrBeforeThePicture) {
  Rig owns;
  owns.engine.owns = true;
  owns.play(5);
  EXPECT_FALSE(owns.clock.preRollWaiting());
  Rig pickup;
  pickup.clock.setPlacement(4, 0);
  pickup.play(1);
  EXPECT_FALSE(pickup.clock.preRollWaiting());
}

// A picture that plays its own sound, rolling at the given distance from the cursor.
struct DriftCase {
  double drift;
  double afterMs;   // playback time before the drift appears
  double wantStep;  // playhead movement over a 16 ms frame (or the snap)
  bool leap;
};

TEST(TransportClock, ARollingPictureDrivesTheCursor) {
  for (const DriftCase& c :
       {DriftCase{0.3, 0, 10.3 - 10, false},      // snaps forward at once
        DriftCase{0.2, 0, 0.016 * 1.06, false},   // bent by +6 %
        DriftCase{0.01, 0, 0.016 * 1.02, false},  // bent by 2 × drift
        DriftCase{-0.2, 0, 0.016 * 0.94, false},
        DriftCase{-0.6, 0, 0.016 * 0.94, false},  // behind in the first 1.2 s: bent
        DriftCase{-0.6, 1300, 0.016, true}}) {    // behind later: the picture leaps
    SCOPED_TRACE(c.drift);
    Rig r;
    r.picture.isPaused = false;  // already rolling: no pre-roll
    r.play(10);
    r.picture.time = 10;
    if (c.afterMs > 0) {
      r.ticks(int(c.afterMs / 16));
      r.state.head = 10;
      r.picture.time = 10;
    }
    r.tick();  // a first reading of the picture's time
    const double head = r.state.head;
    r.picture.time = head + c.drift - 0.016;  // rolls by 16 ms into the next frame
    const int metronomeBefore = r.metronome.seeks;
    const std::size_t seeksBefore = r.picture.seeks.size();
    r.tick();
    EXPECT_NEAR(r.state.head - head, c.wantStep, 1e-9);
    EXPECT_EQ(r.picture.seeks.size() - seeksBefore, c.leap ? 1u : 0u);
    if (c.leap) {
      EXPECT_NEAR(r.picture.seeks.back(), r.state.head + 0.15, 1e-9);
    }
    // The clock's own forward jumps requeue the click.
    EXPECT_EQ(r.metronome.seeks - metronomeBefore, c.leap || c.drift > 0.25 ? 1 : 0);
  }
}

TEST(TransportClock, ASecondStallWithinTheCatchUpIntervalIsBentNotLeapt) {
  Rig r;
  r.picture.isPaused = false;
  r.picture.time = 10;
  r.play(10);
  r.ticks(80);  // 1.28 s in
  auto stall = [&] {
    r.picture.time = r.state.head - 0.6 - 0.016;
    const double head = r.state.head;
    const std::size_t seeks = r.picture.seeks.size();
    r.tick();
    return std::pair{r.state.head - head, r.picture.seeks.size() - seeks};
  };
  auto [step1, leaps1] = stall();
  EXPECT_EQ(leaps1, 1u);
  EXPECT_NEAR(step1, 0.016, 1e-9);
  r.ticks(30);  // 0.48 s later
  r.picture.isSeeking = false;
  auto [step2, leaps2] = stall();
  EXPECT_EQ(leaps2, 0u);
  EXPECT_NEAR(step2, 0.016 * 0.94, 1e-9);
}

TEST(TransportClock, TheEngineClockDrivesAndTheStepIsCapped) {
  Rig r;
  r.engine.owns = true;
  r.engine.clock = 50.0;
  r.play(2);
  r.tick(16);  // the first engine reading: the wall step
  EXPECT_NEAR(r.state.head, 2.016, 1e-9);
  *r.engine.clock += 0.004;  // the engine ran 20 ms over a 16 ms frame
  r.tick(16);
  EXPECT_NEAR(r.state.head, 2.036, 1e-9);
  // Chased within 0.25 s: the picture was seeked once, at the start.
  EXPECT_EQ(r.picture.seeks.size(), 1u);
  r.tick(900);  // a stalled frame moves at most 0.25 s
  EXPECT_NEAR(r.state.head, 2.286, 1e-9);
  ASSERT_FALSE(r.engine.pictureSyncs.empty());
  EXPECT_NEAR(r.engine.pictureSyncs.back(), 2.036, 1e-9);
}

TEST(TransportClock, EndOfPictureStopsUnlessTheMusicRunsOn) {
  Rig r;
  r.picture.isPaused = false;
  r.picture.duration = 20;
  r.play(19.5);
  r.picture.time = 19.5;
  r.ticks(100);
  EXPECT_FALSE(r.state.isPlaying);
  EXPECT_FALSE(r.clock.running());
  EXPECT_GE(r.engine.pictureStops, 1);
  EXPECT_NEAR(r.state.head, 20, 0.05);

  Rig m;
  m.picture.isPaused = false;
  m.picture.duration = 20;
  m.engine.music = true;
  m.engine.musicLength = 28;
  m.clock.setPlacement(0, 2);  // music from 2 s to 30 s
  m.play(19.5);
  m.picture.time = 19.5;
  m.ticks(100);  // past the picture's end
  EXPECT_TRUE(m.state.isPlaying);
  EXPECT_TRUE(m.picture.isEnded);
  EXPECT_GT(m.state.head, 21);
  m.ticks(2000);
  EXPECT_FALSE(m.state.isPlaying);
  EXPECT_NEAR(m.state.head, 30, 0.02);
  EXPECT_NEAR(m.engine.musicSyncs.back(), 28, 0.02);
}

TEST(TransportClock, NoPictureStopsAtTheMusicsEnd) {
  Rig r;
  r.picture.isLoaded = false;
  r.engine.music = true;
  r.engine.musicLength = 1;
  r.play(0);
  r.ticks(200);
  EXPECT_FALSE(r.state.isPlaying);
  EXPECT_NEAR(r.state.head, 1, 0.02);
  EXPECT_EQ(r.picture.plays, 0);
}

TEST(TransportClock, PickupBarsPreWarmThePictureOnceThenHandOver) {
  Rig r;
  r.clock.setPlacement(4, 0);  // videoStartBar 3 in 4/4 at 120
  r.clock.setVideoMuted(false);
  r.play(0);
  std::vector<double> playedAt;
  int plays = 0;
  bool restoredPaused = false;
  while (r.state.head < 3.95) {
    r.tick();
    if (r.picture.plays != plays) {
      plays = r.picture.plays;
      playedAt.push_back(r.state.head);
      EXPECT_TRUE(r.picture.muted);
    }
    if (!playedAt.empty() && !r.clock.preWarmRunning() && !restoredPaused) {
      restoredPaused = true;
      EXPECT_TRUE(r.picture.isPaused);
      EXPECT_DOUBLE_EQ(r.picture.time, 0);
      EXPECT_FALSE(r.picture.muted);
      EXPECT_NEAR(r.state.head - playedAt.front(), 0.12, 0.017);
    }
  }
  ASSERT_EQ(playedAt.size(), 1u);
  EXPECT_GT(playedAt.front(), 2.8);
  EXPECT_LT(playedAt.front(), 3.8);
  EXPECT_TRUE(restoredPaused);
  // At the first frame the picture is started with the composer's mute and drives.
  r.ticks(10);
  EXPECT_FALSE(r.picture.isPaused);
  EXPECT_FALSE(r.picture.muted);
  EXPECT_GT(r.state.head, 4.0);
}

TEST(TransportClock, PreWarmThatCannotPlayRestoresTheMute) {
  Rig r;
  r.picture.playWorks = false;
  r.clock.setPlacement(4, 0);
  r.clock.setVideoMuted(true);
  r.play(2.9);
  r.tick();
  EXPECT_EQ(r.picture.plays, 1);
  EXPECT_FALSE(r.clock.preWarmRunning());
  EXPECT_TRUE(r.picture.muted);  // the composer's choice, not the warm-up's
  r.ticks(10);
  EXPECT_EQ(r.picture.plays, 1);
}

TEST(TransportClock, RehearseAndLoopWraps) {
  Rig r;
  r.engine.owns = true;
  r.clock.setPlacement(1, 0);
  r.clock.setRehearsing(true, RehearseSpan{11.6, 17.6, "door"});
  r.picture.time = 16.59;
  r.picture.isPaused = false;
  r.play(17.59);
  r.tick();
  r.tick();
  EXPECT_NEAR(r.state.head, 11.6 + 0.016, 1e-9);
  ASSERT_EQ(r.picture.seeks.size(), 1u);
  EXPECT_NEAR(r.picture.seeks.back(), 10.6, 1e-9);
  EXPECT_EQ(r.metronome.seeks, 0);  // the metronome sees the backward jump itself

  Rig ab;
  ab.clock.setPlacement(1, 0);
  ab.picture.isPaused = false;
  ab.state.loop = LoopRegion{3, 5};
  ab.play(4.99);
  ab.tick();
  ab.tick();
  EXPECT_LT(ab.state.head, 3.1);
  EXPECT_EQ(ab.metronome.seeks, 1);
  EXPECT_DOUBLE_EQ(ab.picture.seeks.back(), 2.0);

  // Without a span, rehearsing stays off.
  r.clock.setRehearsing(true, std::nullopt);
  EXPECT_FALSE(r.clock.rehearsing());
}

TEST(TransportClock, AFollowMasterDrivesAndAStaleReportCountsAsStopped) {
  Rig r;
  r.engine.owns = true;
  r.state.isFollowing = true;
  r.state.report = FollowReport{true, 10.0, r.wall.epoch};
  r.clock.followReport(*r.state.report);
  EXPECT_TRUE(r.state.isPlaying);
  EXPECT_DOUBLE_EQ(r.state.head, 10.0);
  EXPECT_EQ(r.state.countInCancels, 1);
  r.clock.start();

  // 0.3 s ahead of the cursor: jump there and requeue the click.
  r.state.report = FollowReport{true, 10.3 + 0.016, r.wall.epoch + 16};
  r.tick();
  EXPECT_NEAR(r.state.head, 10.316, 1e-9);
  EXPECT_EQ(r.metronome.seeks, 1);
  // 0.05 s ahead: bent by +6 % at most.
  r.state.report = FollowReport{true, r.state.head + 0.05 + 0.016, r.wall.epoch + 16};
  const double head = r.state.head;
  r.tick();
  EXPECT_NEAR(r.state.head - head, 0.016 * 1.06, 1e-9);
  EXPECT_EQ(r.metronome.seeks, 1);

  // The editor goes silent while playing: after a second it counts as stopped.
  r.ticks(60);
  EXPECT_TRUE(r.state.isPlaying);
  r.ticks(10);
  EXPECT_FALSE(r.state.isPlaying);
  EXPECT_FALSE(r.clock.running());

  // A stale "playing" report never starts playback.
  r.clock.followReport(FollowReport{true, 50, r.wall.epoch - 5000});
  EXPECT_FALSE(r.state.isPlaying);
}

TEST(TransportClock, FollowMirroringStopsAndScrubsWithTheMaster) {
  Rig r;
  r.state.isFollowing = true;
  r.clock.setRehearsing(true, RehearseSpan{1, 3, "x"});
  r.clock.followReport(FollowReport{true, 4.0, r.wall.epoch - 500});
  EXPECT_FALSE(r.clock.rehearsing());
  EXPECT_DOUBLE_EQ(r.state.head, 4.5);
  ASSERT_TRUE(r.state.isPlaying);

  r.clock.followReport(FollowReport{false, 6.25, r.wall.epoch});
  EXPECT_FALSE(r.state.isPlaying);
  EXPECT_DOUBLE_EQ(r.state.head, 6.25);
  EXPECT_EQ(r.state.scrubs, 1);

  // Idle master scrubbing: followed beyond 0.05 s only.
  r.clock.followReport(FollowReport{false, 6.28, r.wall.epoch});
  EXPECT_EQ(r.state.scrubs, 1);
  r.clock.followReport(FollowReport{false, 8.0, r.wall.epoch});
  EXPECT_DOUBLE_EQ(r.state.head, 8.0);
  EXPECT_EQ(r.state.scrubs, 2);

  // An idle master never stops local playback.
  r.state.isPlaying = true;
  r.clock.followReport(FollowReport{false, 1.0, r.wall.epoch});
  EXPECT_TRUE(r.state.isPlaying);
}

TEST(TransportClock, AThrowingTickIsReportedOncePerRunAndThePlayheadMovesOn) {
  Rig r;
  r.engine.owns = true;
  r.engine.throwOnSync = true;
  r.play(1);
  r.ticks(30);
  EXPECT_NEAR(r.state.head, 1 + 30 * 0.016, 1e-9);
  ASSERT_EQ(r.notices.flashes.size(), 1u);
  EXPECT_EQ(r.notices.flashes[0], "Playback glitch (recovered): tick: boom");
  ASSERT_EQ(r.notices.logs.size(), 1u);
  EXPECT_EQ(r.notices.diagnostics.size(), 1u);
  r.state.isPlaying = false;
  r.clock.stop();
  ASSERT_EQ(r.notices.logs.size(), 2u);
  EXPECT_EQ(r.notices.logs[1], "transport tick failed 30 times in one run: tick: boom");

  // A new run reports it again.
  r.play(1);
  r.tick();
  EXPECT_EQ(r.notices.flashes.size(), 2u);
}

TEST(TransportClock, StoppingGivesThePictureTheComposersMuteAndSilencesTheEngine) {
  Rig r;
  r.clock.setVideoMuted(false);
  r.picture.time = 5;
  r.play(5);
  ASSERT_TRUE(r.picture.muted);
  r.clock.stop();
  EXPECT_FALSE(r.picture.muted);
  EXPECT_TRUE(r.picture.isPaused);
  EXPECT_EQ(r.engine.pictureStops, 1);
  EXPECT_EQ(r.engine.musicStops, 1);
  EXPECT_FALSE(r.tick());
}

}  // namespace
}  // namespace tf::transport
