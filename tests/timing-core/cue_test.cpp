/*
 * Checks a cue from its defaults to its held seconds. Tempo events and holds are written by bar
 * and beat; the meter turns those places into beat indices counted from 0, and compiling yields
 * segments that join end to end and finish in a constant tail. The tests read times back from the
 * segments at chosen beats, so a mistake in cleaning, beat counting or hold placement shows up as
 * a wrong time. Most expected numbers assume 4/4, where bar n starts at beat 4(n - 1); the 7/8
 * cases cover bars that end on half a beat.
 */
#include "timing/cue.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tf {
namespace {

// An empty beat places the event on the bar's downbeat, and an empty bend leaves a ramp straight.
TempoEvent ev(int bar, double tempo, bool ramp = false, std::optional<int> beat = {},
              std::optional<double> bend = {}) {
  return TempoEvent{bar, tempo, ramp, beat, bend};
}

TEST(Cue, DefaultCue) {
  const Cue c = defaultCue();
  EXPECT_EQ(c.name, "Untitled cue");
  EXPECT_EQ(c.rate, RateKey::Fps24);
  EXPECT_EQ(c.startTC, (Timecode{1, 0, 0, 0}));
  EXPECT_EQ(c.timeSignatures, std::vector<TimeSignature>{DEFAULT_TIME_SIGNATURE});
  EXPECT_EQ(c.beatUnit, 4);
  EXPECT_EQ(c.tempo, constantTempoMap(120));
  EXPECT_EQ(c.toleranceFrames, 2);
  EXPECT_TRUE(c.hits.empty() && c.holds.empty());
  EXPECT_FALSE(c.endTC || c.videoPath || c.videoTC || c.musicPath || c.lastSynced ||
               c.clickSwitches);
  EXPECT_EQ(c.musicStartBar, 1);
  EXPECT_TRUE(c.musicLocked);
  EXPECT_EQ(c.videoStartBar, 1);
  const HitPoint h = makeHit("a", {1, 0, 0, 5});
  EXPECT_EQ(h.label, "");
  EXPECT_FALSE(h.important || h.lock || h.note || h.streamerFeet || h.streamerColor);
  EXPECT_EQ(parseStreamerColor(streamerColorText(StreamerColor::Yellow)), StreamerColor::Yellow);
  EXPECT_EQ(parseHoldKind("caesura"), HoldKind::Caesura);
  EXPECT_EQ(parseHoldKind("pause"), std::nullopt);
}

TEST(Cue, CleaningTempoEvents) {
  struct Case {
    std::vector<TempoEvent> in;
    std::vector<TempoEvent> out;
  };
  // Events sort by bar, then beat, and of two at the same place the later in the list wins. An
  // explicit beat 1 must equal an event with no beat. Bar 0 and tempos that are zero, negative or
  // NaN drop the event, while a NaN bend drops only the bend and keeps the ramp.
  const Case cases[] = {
      {{}, {ev(1, 120)}},
      {{ev(3, 90)}, {ev(1, 120), ev(3, 90)}},
      {{ev(5, 90, false, 3), ev(1, 100), ev(5, 80)}, {ev(1, 100), ev(5, 80), ev(5, 90, false, 3)}},
      {{ev(1, 100), ev(5, 80), ev(5, 70, true)}, {ev(1, 100), ev(5, 70, true)}},
      {{ev(1, 100, false, 1), ev(2, 0), ev(0, 90), ev(3, -5), ev(4, NAN)}, {ev(1, 100)}},
      {{ev(1, 100, true, {}, NAN), ev(2, 90)}, {ev(1, 100, true), ev(2, 90)}},
  };
  for (const Case& c : cases) EXPECT_EQ(sortedTempoEvents(TempoMap{c.in}), c.out);
}

TEST(Cue, CompilingTheMap) {
  const std::vector<TimeSignature> four{{1, 4, 4}};
  // Empty map or a late first event: 120 from bar 1.
  EXPECT_EQ(compileTempo({}, four, 4), TempoSegments{constantTail(0, 120)});
  // Two bars of four come before bar 3, so the 120 runs over beats 0 to 8 and the 90 takes over
  // there.
  EXPECT_EQ(compileTempo(TempoMap{{ev(3, 90)}}, four, 4),
            (TempoSegments{{0, 8, 120, 120}, constantTail(8, 90)}));
  // A ramp into a mid-bar event, and a ramp that is the last event.
  EXPECT_EQ(compileTempo(TempoMap{{ev(1, 100, true), ev(2, 80, true, 3)}}, four, 4),
            (TempoSegments{{0, 6, 100, 80}, constantTail(6, 80)}));
  // An event on a beat past its bar's end is skipped rather than folding time back.
  EXPECT_EQ(compileTempo(TempoMap{{ev(1, 100), ev(1, 90, false, 9), ev(2, 80)}}, four, 4),
            (TempoSegments{{0, 4, 100, 100}, constantTail(4, 80)}));

  struct BendCase {
    double bend;
    int bars;  // span in 4/4 bars
    std::size_t pieces;
  };
  // The counts fit eight pieces a beat between a floor of 96 and a ceiling of 4096: 16 beats give
  // 128, 4 beats would give only 32, and 1000 beats would give 8000. A bend as near 0.5 as 0.5005
  // stays one straight segment.
  for (const BendCase& c : {BendCase{0.5005, 4, 1}, BendCase{0.6, 4, 128}, BendCase{0.6, 1, 96},
                            BendCase{0.6, 250, 4096}}) {
    const TempoSegments s =
        compileTempo(TempoMap{{ev(1, 80, true, {}, c.bend), ev(1 + c.bars, 140)}}, four, 4);
    // The extra segment is the constant tail. This has to stop the test on failure, because the
    // lines below index by the piece count.
    ASSERT_EQ(s.size(), c.pieces + 1) << c.bend << " " << c.bars;
    EXPECT_EQ(s.front().startTempo, 80);
    EXPECT_NEAR(s[c.pieces - 1].endTempo, 140, 1e-9);
    EXPECT_EQ(s[c.pieces - 1].endBeat, 4.0 * c.bars);
    // Exact equality, since a gap or overlap between pieces would lose or double time.
    for (std::size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i].startBeat, s[i - 1].endBeat);
  }
  // A ramp needs the flag on an event and a different tempo after it; a flag on the last event
  // leads nowhere.
  EXPECT_FALSE(isRamp(TempoMap{{ev(1, 80, true), ev(2, 80)}}));
  EXPECT_TRUE(isRamp(TempoMap{{ev(1, 80, true), ev(2, 81)}}));
  EXPECT_FALSE(isRamp(TempoMap{{ev(1, 80), ev(2, 81, true)}}));
}

TEST(Cue, StrongBendsStayAboveTheFloor) {
  // The bare quadratic dips to about -6.7 and -107 BPM here.
  struct Case {
    double t0, t1, bend;
  };
  for (const Case& c : {Case{20, 100, -1}, Case{400, 20, 2}, Case{20, 20.5, -3}}) {
    const TempoSegments s =
        compileTempo(TempoMap{{ev(1, c.t0, true, {}, c.bend), ev(9, c.t1)}}, {{1, 4, 4}}, 4);
    double prev = -1;
    for (const TempoSegment& p : s) {
      EXPECT_GE(p.startTempo, 20);
      EXPECT_GE(p.endTempo, 20);
    }
    // Bar 9 starts at beat 32, so the walk to 40 also crosses into the tail. A tempo at or below
    // zero would make the time infinite or run it backwards, which the two asserts catch.
    for (double b = 0.25; b <= 40; b += 0.25) {
      const double t = timeAtBeat(s, b);
      ASSERT_TRUE(std::isfinite(t)) << c.t0 << " " << b;
      ASSERT_GT(t, prev);
      prev = t;
    }
  }
}

TEST(Cue, CompilingHolds) {
  const std::vector<TimeSignature> four{{1, 4, 4}};
  // Bar 3 beat 2 is beat index 9. A hold without a kind counts as a fermata, so 2.0 and 1.5 merge
  // into 3.5, while the caesura there stays separate. The zero-length hold disappears, and bar 0
  // beat 0 is moved to the first beat.
  const std::vector<Hold> holds{{3, 2, 2.0, {}},
                                {3, 2, 1.5, HoldKind::Fermata},
                                {3, 2, 1.0, HoldKind::Caesura},
                                {1, 1, 0, {}},
                                {0, 0, 0.5, {}}};
  EXPECT_EQ(compileHolds(holds, four, 4),
            (std::vector<BeatHold>{{9, 3.5, false}, {9, 1.0, true}, {0, 0.5, false}}));
}

TEST(Cue, FermataOnTheLastBeatOfASevenEightBar) {
  Cue c = defaultCue();
  c.timeSignatures = {{1, 7, 8}};
  c.beatUnit = 4;
  c.tempo = TempoMap{{ev(1, 120), ev(2, 60)}};
  const TempoSegments plain = compileCueTempo(c);
  // The bar is 3.5 quarters long, so its beat 4 starts at index 3 and lasts half a beat. The whole
  // hold must be spent by 3.5, and later beats keep the 2 second shift.
  c.holds = {{1, 4, 2.0, {}}};
  const TempoSegments held = compileCueTempo(c);
  EXPECT_NEAR(timeAtBeat(held, 3), timeAtBeat(plain, 3), 1e-12);
  EXPECT_NEAR(timeAtBeat(held, 3.5) - timeAtBeat(plain, 3.5), 2.0, 1e-9);
  EXPECT_NEAR(timeAtBeat(held, 7) - timeAtBeat(plain, 7), 2.0, 1e-9);
  // Another map can be compiled against the cue's holds.
  const TempoSegments other = compileCueTempo(c, constantTempoMap(60));
  // Four beats at 60 take 4 seconds, plus the 2 held.
  EXPECT_NEAR(timeAtBeat(other, 4), 6.0, 1e-9);
}

TEST(Cue, ClickSwitchesAndHitTimes) {
  Cue c = defaultCue();
  // The click is on until the first switch, silent in bars 9 to 16, and back from 17. Bar 16, the
  // last silent one, is the warning bar.
  c.clickSwitches = std::vector<ClickSwitch>{{9, false}, {17, true}};
  for (int bar : {1, 8, 17, 30}) EXPECT_TRUE(clickOnAtBar(c, bar)) << bar;
  for (int bar : {9, 16}) EXPECT_FALSE(clickOnAtBar(c, bar)) << bar;
  EXPECT_TRUE(isWarningBar(c, 16));
  EXPECT_FALSE(isWarningBar(c, 15));
  EXPECT_FALSE(isWarningBar(c, 17));

  c.rate = RateKey::Fps25;
  // One second before the cue's one-hour start, so the offset is negative rather than held at
  // zero.
  const HitPoint early = makeHit("h", {0, 59, 59, 0});
  EXPECT_EQ(hitRelFrames(c, early), -25);
  EXPECT_DOUBLE_EQ(hitRelSeconds(c, early), -1.0);
  EXPECT_EQ(cueStartFrames(c), 90000);
}

TEST(Cue, HeldSecondsAreCountedOnTheCompiledMap) {
  Cue c = defaultCue();  // 4/4 at 120
  // Bar 2 starts at beat 4 and bar 3 at beat 8. From 4 to 8 that counts the 2 second fermata at
  // the start and the 0.5 caesura at the end, 2.5 in all; from 8 to 12 only the 1 second fermata
  // counts.
  c.holds = {Hold{2, 1, 2, std::nullopt}, Hold{3, 1, 1, std::nullopt},
             Hold{3, 1, 0.5, HoldKind::Caesura}, Hold{2, 1, 0.25, HoldKind::Caesura}};
  const HeldTime held(c);
  struct Case {
    double from, to, held;
  };
  // Fermatas on [from, to); caesuras on (from, to].
  for (const Case k :
       {Case{4, 8, 2.5}, Case{0, 4, 0.25}, Case{4, 9, 3.5}, Case{5, 8, 0.5}, Case{8, 12, 1}}) {
    SCOPED_TRACE(testing::Message() << k.from << ".." << k.to);
    EXPECT_NEAR(held.betweenBeats(k.from, k.to), k.held, 1e-9);
  }
  EXPECT_NEAR(heldSecondsBetweenBars(c, 2, 3), 2.5, 1e-9);

  // A caesura on bar 1's downbeat sounds after it, inside bar 1.
  c.holds = {Hold{1, 1, 1.0, HoldKind::Caesura}};
  EXPECT_NEAR(heldSecondsBetweenBars(c, 1, 2), 1.0, 1e-9);
  EXPECT_NEAR(heldSecondsBetweenBars(c, 2, 5), 0.0, 1e-9);

  // 7/8 counted in quarters: a fermata on the bar's last half beat is held
  // inside that half beat, wholly before the next downbeat, whether or not a
  // tempo change is written on that downbeat.
  c.timeSignatures = {TimeSignature{1, 7, 8}};
  c.holds = {Hold{1, 4, 1.0, std::nullopt}};
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change);
    c.tempo = constantTempoMap(120);
    if (change) c.tempo.events.push_back(TempoEvent{2, 90, false, std::nullopt, std::nullopt});
    EXPECT_NEAR(heldSecondsBetweenBars(c, 1, 2), 1.0, 1e-9);
    EXPECT_NEAR(heldSecondsBetweenBars(c, 2, 3), 0.0, 1e-9);
    // The hold spreads evenly over the half beat from 3 to 3.5, so half of that stretch holds half
    // a second.
    EXPECT_NEAR(HeldTime(c).betweenBeats(3, 3.25), 0.5, 1e-9);
  }
}

}  // namespace
}  // namespace tf
