#include "audio/metronome.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tf::audio {
namespace {

constexpr double SR = 48000;
constexpr int STEP_MS = 5;  // the device renders 240 frames per 5 ms of fake time

// A transport and a device on one fake clock: every 5 ms the device renders a
// period and the scheduler's timers fall due; the playhead runs from where
// play was pressed at the engine clock's pace. The rendered left channel is
// kept so the clicks can be compared with clicks placed by hand.
struct Rig {
  FakeOutputDevice device;
  AudioOutput output{device};
  ManualScheduler scheduler;
  std::vector<ClickEvent> events;
  bool playing = false;
  double phAtPress = 0, clockAtPress = 0;
  double stopped = 0;
  std::vector<float> heard;
  Metronome metronome{output, scheduler, [this] { return playhead(); }, [this] { return events; }};

  double playhead() {
    return playing ? phAtPress + (output.engine()->now() - clockAtPress) : stopped;
  }
  void play(double from) {
    playing = true;
    phAtPress = from;
    clockAtPress = output.engine()->now();
  }
  // Moves the playhead without telling the metronome (a jump the tick must find).
  void jump(double to) { play(to); }
  void run(int ms) {
    for (int t = 0; t < ms; t += STEP_MS) {
      const auto l = device.pullLeft(240, 240);
      heard.insert(heard.end(), l.begin(), l.end());
      scheduler.advance(STEP_MS);
    }
  }
};

// The same clicks rendered from their engine times by hand. Times that went
// through the playhead map differ from these by rounding noise, so samples are
// compared to 1e-6 (a click a frame off differs by more than 1e-3).
std::vector<float> expected(const std::vector<std::pair<double, ClickKind>>& clicks, size_t frames,
                            double volume = DEFAULT_VOLUME) {
  FakeOutputDevice d;
  AudioOutput o(d);
  o.ensure();
  o.engine()->setGain(Bus::Click, static_cast<float>(volume));
  for (auto [t, k] : clicks) o.engine()->playClick(k, t, nullptr);
  return d.pullLeft(static_cast<int64_t>(frames), 240);
}

std::vector<std::pair<double, ClickKind>> beatsFrom(double t0, double first, double spacing,
                                                    int count, int downEvery = 4) {
  std::vector<std::pair<double, ClickKind>> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(
        {t0 + first + i * spacing, i % downEvery == 0 ? ClickKind::Down : ClickKind::Beat});
  }
  return out;
}

std::vector<ClickEvent> grid(double spacing, int count) {
  std::vector<ClickEvent> e;
  for (int i = 0; i < count; ++i)
    e.push_back({i * spacing, i % 4 == 0 ? ClickKind::Down : ClickKind::Beat});
  return e;
}

TEST(Metronome, PlayOnADownbeatSoundsItOnceAndRestartingNeverFlams) {
  Rig r;
  r.events = grid(0.5, 20);
  r.metronome.setEnabled(true);
  r.run(100);
  const double t0 = r.output.engine()->now();
  r.play(0.0);
  r.metronome.start();
  for (int frame = 0; frame < 140; ++frame) {  // 2.1 s of display frames at 15 ms
    r.run(15);
    r.metronome.start();
  }
  // Downbeat at the press, then one click per beat: exactly the hand-placed ones.
  const auto want = expected(beatsFrom(t0, 0, 0.5, 5), r.heard.size());
  ASSERT_EQ(r.heard.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(r.heard[i], want[i], 1e-6) << "frame " << i;
}

TEST(Metronome, JumpsBetweenTicksRevokeAndRescheduleFromTheNewPosition) {
  struct Case {
    const char* what;
    double tickPh;  // the playhead the first tick after the jump reads (25 ms on)
    bool notify;
    double firstAfter;  // the first beat that sounds after the jump
  };
  // Beats every 0.25 s. The jump happens right after the tick at playhead 1.2,
  // which queued the beats up to 1.5.
  for (Case c : {Case{"back 0.06", 1.14, false, 1.25}, Case{"forward 0.6", 1.8, false, 2.0},
                 Case{"a beat 0.03 behind sounds at once", 0.53, true, 0.5},
                 Case{"a beat 0.055 behind is dropped", 0.555, true, 0.75},
                 Case{"forward 0.3, told", 1.5, true, 1.5}}) {
    Rig r;
    r.events = grid(0.25, 40);
    r.metronome.setEnabled(true);
    r.run(50);
    const double t0 = r.output.engine()->now();
    r.play(0.0);
    r.metronome.start();
    r.run(1200);
    const double tickClock = r.output.engine()->now() + 0.025;
    ASSERT_NEAR(r.playhead(), 1.2, 1e-9);
    r.jump(c.tickPh - 0.025);
    if (c.notify) r.metronome.notifySeek();
    r.run(600);
    std::vector<std::pair<double, ClickKind>> clicks;
    for (const auto& e : r.events) {
      if (e.time < 1.2) clicks.push_back({t0 + e.time, e.kind});
    }
    for (const auto& e : r.events) {
      if (e.time < c.firstAfter - 1e-9) continue;
      // A beat inside the grace window sounds at once, the later ones on time.
      const double at = std::max(tickClock, tickClock + (e.time - c.tickPh));
      if (at > tickClock + 0.5) break;
      clicks.push_back({at, e.kind});
    }
    const auto want = expected(clicks, r.heard.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_NEAR(r.heard[i], want[i], 1e-6) << c.what << " frame " << i;
    }
  }
}

TEST(Metronome, AForwardHopOfAThirdOfASecondIsLeftToNotifySeek) {
  Rig r;
  r.events = grid(0.25, 40);
  r.metronome.setEnabled(true);
  r.run(50);
  r.play(0.0);
  r.metronome.start();
  r.run(1100);  // playhead 1.1, queued up to 1.4
  const size_t before = r.metronome.pendingClicks();
  r.jump(1.4);  // the tick does not see it: the clicks for 1.25 stay queued
  r.run(5);
  EXPECT_GE(r.metronome.pendingClicks(), before);
  r.metronome.notifySeek();
  EXPECT_EQ(r.metronome.pendingClicks(), 0u);
}

TEST(Metronome, ASecondMetronomeStopsTheFirst) {
  Rig r;
  r.events = grid(0.5, 20);
  Metronome second(
      r.output, r.scheduler, [&] { return r.playhead(); },
      [] {
        return std::vector<ClickEvent>{{0.25, ClickKind::Beat}};
      });
  r.metronome.setEnabled(true);
  second.setEnabled(true);
  r.run(50);
  const double t0 = r.output.engine()->now();
  r.play(0.0);
  r.metronome.start();
  r.run(200);  // the first metronome queued its downbeat at 0 and nothing else yet
  second.start();
  EXPECT_FALSE(r.metronome.running());
  EXPECT_TRUE(second.running());
  r.run(1000);
  const auto want = expected({{t0, ClickKind::Down}, {t0 + 0.25, ClickKind::Beat}}, r.heard.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(r.heard[i], want[i], 1e-6) << i;
  second.stop();
  EXPECT_FALSE(second.running());
  EXPECT_EQ(r.scheduler.pending(), 0u) << "a stopped metronome leaves no timer";
}

TEST(Metronome, StopRevokesQueuedClicksAndDisabledMetronomesDoNotStart) {
  Rig r;
  r.events = grid(0.1, 50);
  r.metronome.start();  // not enabled
  EXPECT_FALSE(r.metronome.running());
  r.metronome.setEnabled(true);
  r.run(20);
  const double t0 = r.output.engine()->now();
  r.play(0.0);
  r.metronome.start();
  r.run(50);
  r.metronome.stop();
  r.run(500);
  // The downbeat had sounded; the queued 0.1, 0.2, 0.3 are revoked.
  const auto want = expected({{t0, ClickKind::Down}}, r.heard.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(r.heard[i], want[i], 1e-6) << i;
}

TEST(Metronome, VolumeSinkAndCountClick) {
  Rig r;
  r.metronome.setVolume(2);
  EXPECT_EQ(r.metronome.volume(), 1);
  r.metronome.setVolume(-1);
  EXPECT_EQ(r.metronome.volume(), 0);
  r.metronome.setVolume(0.25);
  r.metronome.setSink("fake:1");
  EXPECT_FALSE(r.output.running()) << "nothing opens before it is needed";
  r.metronome.prime();
  EXPECT_FALSE(r.metronome.isWarm()) << "open, but nothing rendered yet";
  r.run(5);
  EXPECT_TRUE(r.metronome.isWarm());
  EXPECT_EQ(r.device.openedId(), "fake:1");
  r.metronome.setSink("gone");  // cannot be opened: back on the default
  EXPECT_TRUE(r.output.running());
  EXPECT_EQ(r.device.openedId(), "");
  r.run(10);
  const double t0 = r.output.engine()->now();
  r.metronome.countClick(ClickKind::Down);
  r.run(200);
  const auto want = expected({{t0 + 0.02, ClickKind::Down}}, r.heard.size(), 0.25);
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(r.heard[i], want[i], 1e-6) << i;
}

TEST(CountIn, FeltBarsAndClampedIntervals) {
  struct Case {
    TimeSignature meter;
    double tempo;
    int beatUnit;
    CountInPlan want;
  };
  for (Case c : {Case{{1, 4, 4}, 120, 4, {4, 500}}, Case{{1, 6, 8}, 180, 8, {2, 1000}},
                 Case{{1, 4, 4}, 20, 4, {4, 2500}}, Case{{1, 4, 4}, 500, 4, {4, 150}},
                 Case{{1, 3, 4}, 0, 4, {3, 2500}}, Case{{1, 1, 4}, 60, 4, {1, 1000}}}) {
    EXPECT_EQ(planCountIn(c.meter, c.tempo, c.beatUnit), c.want)
        << c.meter.numerator << "/" << c.meter.denominator << " at " << c.tempo;
  }
}

TEST(CountIn, ClicksFollowTheOutputAndTheTransportStartsInTimeForTheDownbeat) {
  for (bool warm : {true, false}) {
    for (bool clickOn : {true, false}) {
      Rig r;
      std::vector<std::pair<int64_t, int>> shown;
      int startedAt = -1;
      CountIn countIn(
          r.metronome, r.scheduler,
          {[&](int n) {
             shown.push_back({r.scheduler.nowMs(), n});
           },
           [&] { return clickOn; }, [&] { startedAt = static_cast<int>(r.scheduler.nowMs()); }});
      if (warm) r.metronome.prime();
      r.run(10);
      const int64_t press = r.scheduler.nowMs();
      const double t0 = r.output.running() ? r.output.engine()->now() : 0;
      countIn.start(planCountIn({1, 4, 4}, 120, 4));
      const double lead = warm ? 0.08 : 0.25;
      r.run(3000);
      // Asked for ahead of the downbeat by the output's start margin (20 ms
      // here) and the timer's own (30 ms), so its first sound is on the beat.
      EXPECT_EQ(startedAt - press, (warm ? 80 : 250) + 2000 - 50);
      EXPECT_EQ(shown, (std::vector<std::pair<int64_t, int>>{{press + (warm ? 80 : 250), 4},
                                                             {press + (warm ? 580 : 750), 3},
                                                             {press + (warm ? 1080 : 1250), 2},
                                                             {press + (warm ? 1580 : 1750), 1},
                                                             {press + (warm ? 2080 : 2250), 0}}));
      auto clicks = beatsFrom(warm ? t0 + lead : 0, warm ? 0 : 0, 0.5, 4, 1000);
      if (!warm) {
        // A cold output opened at the press: its clock starts there.
        clicks = beatsFrom(0, lead, 0.5, 4, 1000);
      }
      for (auto& c : clicks) c.second = ClickKind::Beat;
      // With the click off the downbeat still sounds, on its beat.
      if (!clickOn) clicks.push_back({clicks.front().first + 2.0, ClickKind::Down});
      // The rig's recording starts before a cold output opens: align on its clock.
      const size_t skip = r.heard.size() - static_cast<size_t>(r.output.engine()->renderedFrames());
      const auto want = expected(clicks, r.heard.size() - skip);
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_NEAR(r.heard[skip + i], want[i], 1e-6)
            << (warm ? "warm " : "cold ") << clickOn << " " << i;
      }
    }
  }
}

TEST(CountIn, CancellingStopsTheCountButNotItsClicks) {
  Rig r;
  int started = 0;
  std::vector<int> shown;
  CountIn countIn(r.metronome, r.scheduler,
                  {[&](int n) { shown.push_back(n); }, [] { return true; }, [&] { ++started; }});
  r.metronome.prime();
  r.run(10);
  const double t0 = r.output.engine()->now();
  countIn.start(planCountIn({1, 4, 4}, 120, 4));
  r.run(700);
  countIn.cancel();
  EXPECT_FALSE(countIn.active());
  r.run(3000);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(shown, (std::vector<int>{4, 3, 0}));
  auto clicks = beatsFrom(t0 + 0.08, 0, 0.5, 4, 1000);
  for (auto& c : clicks) c.second = ClickKind::Beat;
  const auto want = expected(clicks, r.heard.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(r.heard[i], want[i], 1e-6) << i;
}

TEST(Metronome, WithoutAnOutputNothingSoundsAndTheCountInRunsOnItsTimers) {
  Rig r;
  r.device.refuse = true;
  r.metronome.setEnabled(true);
  r.metronome.start();
  EXPECT_FALSE(r.metronome.running());
  EXPECT_FALSE(r.metronome.scheduleCountIn(4, 0.5));
  r.metronome.countClick();
  int startedAt = -1;
  CountIn countIn(
      r.metronome, r.scheduler,
      {nullptr, [] { return false; }, [&] { startedAt = static_cast<int>(r.scheduler.nowMs()); }});
  countIn.start(planCountIn({1, 4, 4}, 120, 4));
  r.scheduler.advance(3000);
  EXPECT_EQ(startedAt, 20 + 2000);
}

}  // namespace
}  // namespace tf::audio
