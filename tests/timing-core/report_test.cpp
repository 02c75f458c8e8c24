/*
 * Checks the path from a cue to its landing report: tempo and meter are laid out as a beat grid,
 * each hit is matched to its nearest beat and downbeat, and the distance is given in frames. A
 * hit's target is its nearest beat unless a lock names a place on the grid. The first tests cover
 * the rounding and search helpers that reportCue's results are expected to agree with, and later
 * ones cover whole cues, a substitute tempo map, random cues and the text notation.
 */
#include "timing/report.h"

#include <gtest/gtest.h>

#include <random>

#include "timing/format.h"

namespace tf {
namespace {

// A hit `frames` after the cue's start timecode.
HitPoint hitAt(const Cue& cue, std::int64_t frames, std::string id = "h") {
  // The offset goes through a timecode, so it is a whole number of frames. A negative one puts the
  // hit before the cue starts.
  return makeHit(std::move(id),
                 framesToTC(static_cast<double>(cueStartFrames(cue) + frames), cue.rate));
}

TEST(Report, FramesOffRoundsHalvesUpAndJudgesTheExactValue) {
  struct Case {
    double delta;  // seconds after the target
    double exact;
    int rounded;
    bool within;
  };
  // The tolerance of 2 frames is inclusive and applies to the exact value: 2.4 rounds to 2 yet
  // fails. Halves round upward, so 0.5 becomes 1 but -0.5 becomes 0.
  const Case cases[] = {{1.0 / 48, 0.5, 1, true},    {-1.0 / 48, -0.5, 0, true},
                        {2.4 / 24, 2.4, 2, false},   {2.0 / 24, 2.0, 2, true},
                        {-2.0 / 24, -2.0, -2, true}, {-2.6 / 24, -2.6, -3, false}};
  for (const Case& c : cases) {
    const FramesOff f = framesOff(c.delta, 0, RateKey::Fps24, 2);
    EXPECT_NEAR(f.exact, c.exact, 1e-9) << c.delta;
    EXPECT_EQ(f.rounded, c.rounded) << c.delta;
    EXPECT_EQ(f.withinTolerance, c.within) << c.delta;
  }
}

TEST(Report, NearestIndex) {
  const std::vector<double> v{0, 0.5, 1.0, 1.5};
  struct Case {
    double x;
    int index;
  };
  // A tie goes to the lower index, as 0.25 between 0 and 0.5 shows, and values outside the range
  // take the nearest end.
  for (const Case& c : {Case{-3, 0}, Case{0, 0}, Case{0.25, 0}, Case{0.26, 1}, Case{0.75, 1},
                        Case{1.0, 2}, Case{1.2, 2}, Case{9, 3}})
    EXPECT_EQ(nearestIndexByValue(v, c.x), c.index) << c.x;
  // With nothing to choose from the result is -1, which a caller must check before indexing.
  EXPECT_EQ(nearestIndexByValue({}, 1), -1);
}

TEST(Report, DefaultCueLandings) {
  Cue c = defaultCue();
  // Without hits the grid still covers eight bars.
  EXPECT_EQ(reportCue(c).maxBar, 8);
  EXPECT_EQ(reportCue(c).grid.downbeats.size(), 8u);
  EXPECT_TRUE(reportCue(c).reports.empty());

  c.hits = {hitAt(c, 18, "half"), hitAt(c, -72, "pre"), hitAt(c, 291, "last")};
  const CueReport r = reportCue(c);
  // The last hit is at 291 / 24 = 12.125 s, inside bar 7 of 2 s bars, and the grid runs four bars
  // beyond that.
  EXPECT_EQ(r.maxBar, 11);
  EXPECT_EQ(r.grid.beats.back().bar, 11);
  EXPECT_EQ(r.grid.downbeatTimes.size(), r.grid.downbeats.size());
  // Exactly between beats 2 (0.5 s) and 3 (1.0 s): the earlier one.
  const HitReport& half = r.reports[0];
  EXPECT_EQ(half.hitId, "half");
  EXPECT_EQ(half.nearestBeat.bar, 1);
  EXPECT_EQ(half.nearestBeat.beat, 2);
  EXPECT_NEAR(half.nearestBeat.framesOff.exact, 6, 1e-9);
  EXPECT_EQ(half.target, half.nearestBeat);
  EXPECT_FALSE(half.anchored);
  // Before bar 1: the downbeat of bar 1 for both, negative frames off.
  const HitReport& pre = r.reports[1];
  EXPECT_EQ(pre.relSeconds, -3);
  EXPECT_EQ(pre.nearestDownbeat.bar, 1);
  EXPECT_EQ(pre.nearestBeat.beatIndex, 0);
  EXPECT_EQ(pre.nearestDownbeat.framesOff.rounded, -72);
  EXPECT_EQ(landingPhrase(pre.target.framesOff), "72 frames early");
}

TEST(Report, ClosestHitPerBarPicksTheSmallestOffsetAndTheEarlierOnATie) {
  Cue c = defaultCue();  // 4/4, ♩=120, 24 fps: a bar is 48 frames
  // Bar 3's downbeat is at frame 96, so the offsets are +2, -1 and +1. early1 sounds inside bar 2
  // but counts for bar 3, which is why bar 2's slot stays null.
  c.hits = {hitAt(c, 98, "late2"), hitAt(c, 95, "early1"), hitAt(c, 97, "late1"),
            hitAt(c, -72, "pre")};
  const CueReport r = reportCue(c);
  const auto perBar = closestHitPerBar(r, &HitReport::nearestDownbeat);
  // The result is indexed by bar number, so slot 0 exists but stays null.
  ASSERT_EQ(perBar.size(), static_cast<std::size_t>(r.grid.maxBar) + 1);
  EXPECT_EQ(perBar[0], nullptr);
  ASSERT_NE(perBar[1], nullptr);
  EXPECT_EQ(perBar[1]->hitId, "pre");
  EXPECT_EQ(perBar[2], nullptr);
  ASSERT_NE(perBar[3], nullptr);
  EXPECT_EQ(perBar[3]->hitId, "early1");  // −1 and +1 tie: the earlier report
  EXPECT_EQ(closestHitPerBar(r, &HitReport::nearestBeat)[3]->hitId, "early1");
}

TEST(Report, PinnedHits) {
  Cue c = defaultCue();
  HitPoint h = hitAt(c, 8 * 24);  // bar 5's downbeat
  // Bar 3 starts at 4 s and the hit is at 8 s, so the pinned target is 4 * 24 = 96 frames away,
  // while the nearest downbeat is still found without regard to the lock.
  h.lock = HitLock{3, 1};
  c.hits = {h};
  const HitReport pinned = reportCue(c).reports[0];
  EXPECT_TRUE(pinned.anchored);
  EXPECT_EQ(pinned.target.bar, 3);
  EXPECT_EQ(pinned.target.framesOff.rounded, 96);
  EXPECT_FALSE(pinned.target.framesOff.withinTolerance);
  EXPECT_EQ(pinned.nearestDownbeat.bar, 5);

  // A lock doesn't stretch the grid: the hit in bar 5 gives 9 bars, bar 40 isn't among them, and
  // the target falls back to the nearest beat.
  c.hits[0].lock = HitLock{40, 1};
  const CueReport far = reportCue(c);
  EXPECT_EQ(far.maxBar, 9);
  EXPECT_FALSE(far.reports[0].anchored);
  EXPECT_EQ(far.reports[0].target, far.reports[0].nearestBeat);
}

TEST(Report, PreviewedMapAndRampLanding) {
  Cue c = defaultCue();
  // Going from 88, 64 beats in 32 s need an end tempo near 159. Those beats are 16 bars of 4/4, so
  // the hit meets the downbeat of bar 17.
  const double t1 = *solveRampT1(64, 88, 32);
  const TempoMap accel{{TempoEvent{1, 88, true, {}, {}}, TempoEvent{17, t1, false, {}, {}}}};
  c.hits = {hitAt(c, 32 * 24)};
  const CueReport r = reportCue(c, accel);
  EXPECT_EQ(r.reports[0].nearestDownbeat.bar, 17);
  EXPECT_EQ(r.reports[0].nearestDownbeat.framesOff.rounded, 0);
  EXPECT_NEAR(r.reports[0].nearestDownbeat.timeSec, 32, 1e-8);
  EXPECT_EQ(c.tempo, constantTempoMap(120));  // the cue is untouched
  c.tempo = accel;
  EXPECT_EQ(describeTempoMap(c), "accel. ♩=88→159 (bars 1–17), ♩=159 (bar 17+)");
}

TEST(Report, GridFollowsHoldsAndEqualsTimeAtBeatOnRandomCues) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> num(1, 13), denPick(0, 3), gap(1, 6), beatPick(1, 4);
  std::uniform_real_distribution<double> tempo(30, 300), bend(-1, 2), secs(0, 3);
  const int dens[] = {2, 4, 8, 16};
  for (int trial = 0; trial < 40; ++trial) {
    Cue c = defaultCue();
    c.beatUnit = dens[denPick(rng)];
    c.timeSignatures.clear();
    // Both lists start at bar 1 and advance by at least one bar, so there is a meter and a tempo
    // event at the first bar and no two entries share a bar.
    for (int bar = 1; bar < 60; bar += gap(rng))
      c.timeSignatures.push_back({bar, num(rng), dens[denPick(rng)]});
    c.tempo.events.clear();
    for (int bar = 1; bar < 60; bar += gap(rng)) {
      TempoEvent e{bar, tempo(rng), rng() % 2 == 0, {}, {}};
      if (rng() % 3 == 0) e.bend = bend(rng);
      if (rng() % 4 == 0) e.beat = beatPick(rng);
      c.tempo.events.push_back(e);
    }
    for (int i = 0; i < 6; ++i)
      c.holds.push_back({gap(rng) * 5, beatPick(rng), secs(rng),
                         rng() % 2 ? std::optional<HoldKind>{} : HoldKind::Caesura});
    const TempoSegments segs = compileCueTempo(c);
    const BeatGrid g = buildBeatGrid(c, segs, 64);
    ASSERT_EQ(g.maxBar, 64);
    for (std::size_t i = 0; i < g.beats.size(); ++i) {
      // The comparison is exact because both sides use the same compiled segments: the grid is
      // held to the very doubles that timeAtBeat gives, holds included.
      ASSERT_EQ(g.beats[i].timeSec, timeAtBeat(segs, g.beats[i].beatIndex)) << trial << " " << i;
      if (i) {
        ASSERT_GT(g.beatTimes[i], g.beatTimes[i - 1]);
      }
    }
  }
}

TEST(Report, Notation) {
  struct Glyph {
    int unit;
    const char* glyph;
  };
  for (const Glyph& g : {Glyph{1, "𝅝"}, Glyph{2, "𝅗𝅥"}, Glyph{4, "♩"}, Glyph{8, "♪"},
                         Glyph{16, "𝅘𝅥𝅯"}, Glyph{32, "1/32"}})
    EXPECT_EQ(noteGlyph(g.unit), g.glyph);
  struct Felt {
    TimeSignature sig;
    int group;
  };
  for (const Felt& f :
       {Felt{{1, 6, 8}, 3}, Felt{{1, 9, 8}, 3}, Felt{{1, 12, 8}, 3}, Felt{{1, 6, 16}, 3},
        Felt{{1, 3, 8}, 1}, Felt{{1, 6, 4}, 1}, Felt{{1, 9, 4}, 1}, Felt{{1, 7, 8}, 1}})
    EXPECT_EQ(feltGroup(f.sig), f.group) << f.sig.numerator << "/" << f.sig.denominator;
  // In 6/8 the felt beat is three eighths, so 312 / 3 = 104. When the beat unit is already a
  // quarter, as in the next case, the tempo passes through ungrouped.
  EXPECT_EQ(feltTempo(312, {1, 6, 8}, 8), (FeltTempo{104, "♩."}));
  EXPECT_EQ(feltTempo(156, {1, 6, 8}, 4), (FeltTempo{156, "♩"}));
  EXPECT_EQ(feltTempo(180, {1, 6, 16}, 16), (FeltTempo{60, "♪."}));

  Cue c = defaultCue();
  EXPECT_EQ(describeTempoMap(c), "♩=120");
  c.tempo = TempoMap{{TempoEvent{1, 90.25, false, {}, {}}, TempoEvent{5, 120, true, {}, {}},
                      TempoEvent{9, 100, false, {}, {}}}};
  // A range ends at the bar where the next event starts, so neighbours share bar 5. The true flag
  // makes an event glide to the next event's tempo.
  EXPECT_EQ(describeTempoMap(c), "♩=90.3 (bars 1–5), rit. ♩=120→100 (bars 5–9), ♩=100 (bar 9+)");
  // Tempos read in the unit of the meter in force: 4/4 counted in eighths
  // reads in quarters, 6/8 in eighths.
  c.beatUnit = 8;
  c.tempo = constantTempoMap(312);
  EXPECT_EQ(describeTempoMap(c), "♩=156");
  c.timeSignatures = {{1, 6, 8}};
  EXPECT_EQ(describeTempoMap(c), "♪=312");
}

}  // namespace
}  // namespace tf
