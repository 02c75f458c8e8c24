#include "timing/printed.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tf {
namespace {

HitPoint hitAt(const Cue& cue, std::int64_t frames, std::string id, bool important) {
  return makeHit(id, framesToTC(static_cast<double>(cueStartFrames(cue) + frames), cue.rate), id,
                 important);
}

Cue cueWithTempos(std::vector<TempoEvent> events) {
  Cue c = defaultCue();
  c.tempo.events = std::move(events);
  return c;
}

TEST(Printed, TempoRoundsAsTheMeterIsFelt) {
  struct Case {
    double tempo;
    TimeSignature meter;
    int beatUnit;
    PrintedPrecision precision;
    double printed;
  };
  const Case cases[] = {
      {103.6, {1, 4, 4}, 4, PrintedPrecision::Whole, 104},
      {103.5, {1, 4, 4}, 4, PrintedPrecision::Whole, 104},  // halves up
      {103.64, {1, 4, 4}, 4, PrintedPrecision::Tenths, 103.6},
      {120, {1, 4, 4}, 4, PrintedPrecision::Whole, 120},
      {313, {1, 6, 8}, 8, PrintedPrecision::Whole, 312},  // ♩.=104.3 prints ♩.=104
      {313, {1, 6, 8}, 4, PrintedPrecision::Whole, 313},  // counted in quarters: as written
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(printedTempo(c.tempo, c.meter, c.beatUnit, c.precision), c.printed, 1e-9)
        << c.tempo;
  }
}

TEST(Printed, WholeNumberTemposShowNoDifference) {
  Cue c = cueWithTempos({{1, 88, true, {}, {}}, {9, 120, false, {}, {}}, {13, 96, false, 3, {}}});
  for (std::int64_t f : {100, 333, 481, 777})
    c.hits.push_back(hitAt(c, f, std::to_string(f), true));
  const PrintedReport p = reportPrinted(c);
  EXPECT_EQ(p.map.events, sortedTempoEvents(c.tempo));
  ASSERT_EQ(p.landings.size(), 4u);
  for (const PrintedLanding& l : p.landings) {
    EXPECT_FALSE(l.differs) << l.hitId;
    EXPECT_EQ(l.printed, l.exact) << l.hitId;
  }
  EXPECT_FALSE(p.anyDifference);
  EXPECT_TRUE(p.warnings.empty());
}

// ♩=103.6 over 16 bars: the impact 890 frames in lands at bar 17 (+0.4f);
// printed as ♩=104 every beat comes early and the impact is 4 frames late.
TEST(Printed, RoundingThatPushesAMustLandHitOutIsFlaggedWithOneDecimal) {
  Cue c = cueWithTempos({{1, 103.6, false, {}, {}}});
  c.hits.push_back(hitAt(c, 890, "impact", true));
  c.hits.push_back(hitAt(c, 890, "swell", false));
  const PrintedReport p = reportPrinted(c);
  ASSERT_EQ(p.landings.size(), 2u);
  const PrintedLanding& impact = p.landings[0];
  EXPECT_EQ(impact.bar, 17);
  EXPECT_NEAR(impact.exact.exact, 0.425, 0.01);
  EXPECT_TRUE(impact.exact.withinTolerance);
  EXPECT_NEAR(impact.printed.exact, 3.846, 0.01);
  EXPECT_EQ(impact.printed.rounded, 4);
  EXPECT_FALSE(impact.printed.withinTolerance);
  EXPECT_TRUE(impact.differs);
  EXPECT_TRUE(p.landings[1].differs);  // differs too, but need not land

  ASSERT_EQ(p.warnings.size(), 1u);
  const PrintedWarning& w = p.warnings[0];
  EXPECT_EQ(w.bar, 1);
  EXPECT_EQ(w.printedTempo, 104);
  ASSERT_EQ(w.pushed.size(), 1u);
  EXPECT_EQ(w.pushed[0].hitId, "impact");
  ASSERT_TRUE(w.fix);
  EXPECT_EQ(w.fix->kind, PrintedFix::Kind::OneDecimal);
  EXPECT_NEAR(w.fix->tempo, 103.6, 1e-9);
  EXPECT_EQ(printedWarningText(c, w),
            "bar 1: ♩=103.6 prints as ♩=104 and puts “impact” 4 frames late. "
            "Print one decimal: ♩=103.6");

  // The timing sheet grades each sync point against its nearest downbeat
  // (bar 17 here too) under the printed map.
  const CueReport exact = reportCue(c);
  const auto sheet = printedDownbeats(c, exact, p);
  ASSERT_EQ(sheet.size(), 2u);
  EXPECT_EQ(sheet[0].printed, impact.printed);
  EXPECT_TRUE(sheet[0].differs);

  // Printed in tenths the mark is exact and nothing moves.
  const PrintedReport tenths = reportPrinted(c, PrintedPrecision::Tenths);
  EXPECT_FALSE(tenths.anyDifference);
  EXPECT_TRUE(tenths.warnings.empty());
  for (const PrintedDownbeat& d : printedDownbeats(c, exact, tenths)) EXPECT_FALSE(d.differs);

  // A pin makes a sync point must-land as well.
  c.hits[0].important = false;
  c.hits[1].lock = HitLock{17, 1};
  const PrintedReport pinned = reportPrinted(c);
  ASSERT_EQ(pinned.warnings.size(), 1u);
  EXPECT_EQ(pinned.warnings[0].pushed[0].hitId, "swell");
}

// With a half-frame tolerance neither ♩=101 nor ♩=101.4 lands the end at bar 13
// behind a ♩=120 from bar 9; ♩=102 with the next tempo re-solved to ♩=118 does.
TEST(Printed, WhenOneDecimalIsNotEnoughTheTempoIsNudgedAndTheNextReSolved) {
  Cue c = cueWithTempos({{1, 101.37, false, {}, {}}, {9, 120, false, {}, {}}});
  c.toleranceFrames = 0.5;
  c.hits.push_back(hitAt(c, 647, "end", true));
  const PrintedReport p = reportPrinted(c);
  ASSERT_EQ(p.landings.size(), 1u);
  EXPECT_EQ(p.landings[0].bar, 13);
  EXPECT_NEAR(p.landings[0].exact.exact, 0.43, 0.01);
  EXPECT_NEAR(p.landings[0].printed.exact, -1.24, 0.01);
  ASSERT_EQ(p.warnings.size(), 1u);
  const PrintedWarning& w = p.warnings[0];
  EXPECT_EQ(w.bar, 1);  // bar 9's ♩=120 prints as it is
  ASSERT_TRUE(w.fix);
  EXPECT_EQ(w.fix->kind, PrintedFix::Kind::Nudge);
  EXPECT_EQ(w.fix->tempo, 102);
  EXPECT_EQ(w.fix->nextBar, 9);
  EXPECT_EQ(w.fix->nextTempo, 118);
  EXPECT_EQ(printedWarningText(c, w),
            "bar 1: ♩=101.4 prints as ♩=101 and puts “end” 1 frame early. "
            "Print ♩=102 and re-solve bar 9 to ♩=118");
}

// ♩=103.6 then ♩=127.4 from bar 17, both printed whole: the landing at bar 25
// is out mostly through the first rounding, so once the first tempo prints
// with one decimal the second needs no fix of its own.
TEST(Printed, ALaterTempoIsCheckedWithTheEarlierFixesTaken) {
  Cue c = cueWithTempos({{1, 103.6, false, {}, {}}, {17, 127.4, false, {}, {}}});
  const double bar17 = 64 * 60 / 103.6;
  const double bar25 = bar17 + 32 * 60 / 127.4;
  c.hits.push_back(hitAt(c, std::llround(bar17 * 24), "impact", true));
  c.hits.push_back(hitAt(c, std::llround(bar25 * 24), "landing", true));
  const PrintedReport p = reportPrinted(c);
  ASSERT_EQ(p.landings.size(), 2u);
  EXPECT_FALSE(p.landings[1].printed.withinTolerance);  // as printed, the landing is out too
  ASSERT_EQ(p.warnings.size(), 1u);
  EXPECT_EQ(p.warnings[0].bar, 1);
  ASSERT_EQ(p.warnings[0].pushed.size(), 1u);
  EXPECT_EQ(p.warnings[0].pushed[0].hitId, "impact");
  ASSERT_TRUE(p.warnings[0].fix);
  EXPECT_EQ(p.warnings[0].fix->kind, PrintedFix::Kind::OneDecimal);
}

TEST(Printed, HitsAlreadyOutOfToleranceAreNotBlamedOnTheRounding) {
  Cue c = cueWithTempos({{1, 103.6, false, {}, {}}});
  c.hits.push_back(hitAt(c, 880, "early", true));  // 9.6 frames early already
  const PrintedReport p = reportPrinted(c);
  EXPECT_FALSE(p.landings[0].exact.withinTolerance);
  EXPECT_TRUE(p.warnings.empty());
}

}  // namespace
}  // namespace tf
