// Tap tempo: runs, the median reading, the tool's clearing on play and stop,
// setting the tempo at the run's first bar, and compound meters.

#include "stage/tap_tempo.h"

#include <gtest/gtest.h>

#include "session/session.h"
#include "timing/tempo.h"

namespace tf::stage {
namespace {

// Follows tapped times through to a written tempo. A TapRun groups the taps and gives the median
// gap as a tempo, tapTempo turns that reading into a felt beat and the value to store for the
// meter, and the tool joins both to a session and writes the result into its store. The tool takes
// tap times from its argument while stopped and from the playhead while playing, and a change
// between the two empties the run.
TEST(TapRun, RunsAndReadings) {
  struct Case {
    const char* name;
    std::vector<double> taps;
    std::optional<double> bpm;
    std::size_t kept;
  };
  // A reading needs at least three taps. Gaps of 0.5, 0.5 and 0.52 s have the median 0.5, so 60 /
  // 0.5 = 120. For the even count the sorted gaps are 0.4, 0.5, 0.6 and 0.7, and the upper of the
  // two middle ones, 0.6, gives 100.
  const Case cases[] = {
      {"steady taps read 120", {0, 0.5, 1.0, 1.52}, 120, 4},
      {"two taps give no reading", {0, 0.5}, std::nullopt, 2},
      {"a gap over 2.5 s starts a new run", {0, 0.5, 1.0, 1.52, 4.52, 5.02}, std::nullopt, 2},
      {"a gap of exactly 2.5 s stays in the run", {0, 2.5, 5.0}, 24, 3},
      {"taps 0.1 s apart restart the run each time", {0, 0.1, 0.2, 0.3}, std::nullopt, 1},
      {"the upper middle of an even count", {0, 0.4, 0.9, 1.5, 2.2}, 60 / 0.6, 5},
      {"fast taps clamp at 400", {0, 0.15, 0.3, 0.45}, 400, 4},
      {"slow taps clamp at 20", {0, 2.4, 4.8, 7.2}, 25, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TapRun run;
    // The first argument is the time the gaps are measured from, the second the place in the cue;
    // these cases need no difference between them.
    for (double t : c.taps) run.tap(t, t);
    EXPECT_EQ(run.taps().size(), c.kept);
    const auto got = run.reading();
    ASSERT_EQ(got.has_value(), c.bpm.has_value());
    if (c.bpm) {
      EXPECT_NEAR(*got, *c.bpm, 1e-9);
    }
  }
}

TEST(TapRun, TenthTapDropsTheFirstAndKeepsTheAnchor) {
  TapRun run;
  // The two arguments start at different values, 3 and 7, so the test can tell the kept taps from
  // the anchor. After ten taps the oldest kept one is the second, at 3.5.
  for (int i = 0; i < 10; ++i) run.tap(3 + 0.5 * i, 7 + 0.5 * i);
  ASSERT_EQ(run.taps().size(), TAP_KEEP);
  EXPECT_DOUBLE_EQ(run.taps().front(), 3.5);
  EXPECT_DOUBLE_EQ(run.anchor(), 7);  // where the run began, not its oldest kept tap
  EXPECT_NEAR(*run.reading(), 120, 1e-9);
}

TEST(TapTempoValue, CompoundMetersStoreThreeBeatUnitsPerFeltBeat) {
  struct Case {
    TimeSignature meter;
    int beatUnit;
    double reading;
    TapTempo want;
    const char* text;
  };
  // The expected value holds the felt tempo, its note sign and the tempo to store. The reading is
  // rounded first and then multiplied: 104.2 becomes 104, stored as 312. The factor of three
  // applies only when a compound meter is also counted in eighths; 6/8 in quarters and 3/8 keep
  // the felt figure.
  const Case cases[] = {
      {{1, 4, 4},
       4,
       119.6,
       {120, "\u2669", 120},
       "\u2669\u2248"
       "120"},
      {{1, 6, 8},
       8,
       104.2,
       {104, "\u2669.", 312},
       "\u2669.\u2248"
       "104"},
      {{1, 12, 8},
       8,
       70,
       {70, "\u2669.", 210},
       "\u2669.\u2248"
       "70"},
      {{1, 6, 8},
       4,
       104,
       {104, "\u2669", 104},
       "\u2669\u2248"
       "104"},  // counted in quarters
      {{1, 3, 8},
       8,
       150,
       {150, "\u266A", 150},
       "\u266A\u2248"
       "150"},  // felt in eighths
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TapTempo t = tapTempo(c.reading, c.meter, c.beatUnit);
    EXPECT_EQ(t, c.want);
    EXPECT_EQ(tapReadingText(t), c.text);
  }
}

// The tool works on the session, which works on the store, so the order of these members matters.
// The change counter is hooked up in SetUp, after everything is built.
struct ToolFixture : ::testing::Test {
  ManualScheduler clock;
  MemorySettingsStore settings;
  CountingIdSource ids;
  CueStore store{clock, ids};
  Session session{store, settings};
  TapTempoTool tool{session};
  int changes = 0;
  void SetUp() override {
    tool.setOnChange([this] { ++changes; });
  }
  void tapAt(std::initializer_list<double> times) {
    for (double t : times) tool.tap(t);
  }
  // Turns a bar into a beat position with four beats to the bar, so it is valid only while the cue
  // stays in 4/4.
  double tempoAtBar(int bar) { return tempoAtBeat(store.tempoSegments(), (bar - 1) * 4.0); }
};

TEST_F(ToolFixture, PlayAndStopClearTheTaps) {
  tapAt({100, 100.5, 101});
  EXPECT_TRUE(tool.current());
  session.setPlaying(true);
  EXPECT_TRUE(tool.run().empty());
  // While playing the taps are on the playhead, whatever the wall clock says.
  session.seek(4);
  // The argument is deliberately far off: the recorded tap must be the playhead's 4, not 999.
  tool.tap(999);
  EXPECT_EQ(tool.run().taps(), std::vector<double>{4});
  session.setPlaying(false);
  EXPECT_TRUE(tool.run().empty());
  // The seek in between moves the playhead but does not count as a change of the tool.
  EXPECT_EQ(changes, 6);  // three taps, the start, one tap, the stop
}

TEST_F(ToolFixture, SetWritesAConstantTempoAtTheBarWhereTheRunBegan) {
  // 4/4 at 120: bar 3 begins at 4 s. The run begins in bar 3 and ends in bar 4.
  session.setPlaying(true);
  // The taps lie 0.6 s apart on the playhead, which reads as 60 / 0.6 = 100.
  for (double t : {4.2, 4.8, 5.4, 6.0}) {
    session.seek(t);
    tool.tap(0);
  }
  ASSERT_TRUE(tool.current());
  EXPECT_EQ(tool.current()->felt, 100);
  EXPECT_EQ(tool.anchorDisplayBar(), 3);
  tool.set();
  // The change starts at the downbeat of bar 3, not at the first tap at 4.2 s; the bar before
  // keeps its tempo, and the new one still holds in bar 4.
  EXPECT_DOUBLE_EQ(tempoAtBar(2), 120);
  EXPECT_DOUBLE_EQ(tempoAtBar(3), 100);
  EXPECT_DOUBLE_EQ(tempoAtBar(4), 100);
  EXPECT_EQ(store.notice().value_or(""), "Set \u2669=100 from bar 3");
  // Setting uses up the run, so a second set cannot write the same taps again.
  EXPECT_TRUE(tool.run().empty());
}

TEST_F(ToolFixture, CompoundMeterTapsStoreEighths) {
  store.setMeterAtBar(1, 6, 8);
  store.setBeatUnit(8);
  // Taps at ♩.=104 felt.
  const double gap = 60.0 / 104;
  // The session is stopped, so these are wall-clock times and say nothing about the cue. The
  // anchor comes from the playhead, still at 0, which is why the notice names bar 1.
  tapAt({10, 10 + gap, 10 + 2 * gap, 10 + 3 * gap});
  ASSERT_TRUE(tool.current());
  EXPECT_EQ(tapReadingText(*tool.current()),
            "\u2669.\u2248"
            "104");
  tool.set();
  // Beats are eighths here: 104 felt beats of three eighths are stored as 312. Beat 0 is asked for
  // directly because tempoAtBar assumes 4/4.
  EXPECT_NEAR(tempoAtBeat(store.tempoSegments(), 0), 312, 1e-9);
  EXPECT_EQ(store.notice().value_or(""), "Set \u2669.=104 from bar 1");
}

}  // namespace
}  // namespace tf::stage
