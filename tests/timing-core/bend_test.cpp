// Bent ramps: the control's limits, the exact halves of a split, the pinned
// solve, and the held seconds counted by beats.

#include "timing/bend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "timing/meter.h"
#include "timing/tempo.h"

namespace tf {
namespace {

double curveTempo(double t0, double tE, double c, double u) {
  return t0 + (tE - t0) * bendShape(c, u);
}

// Extreme tempos of the curve, sampled finely enough (1e-4 of the ramp) that
// the sampled extreme is within 1e-4 BPM of the true one for these spans.
std::pair<double, double> sampledRange(double t0, double tE, double c) {
  double lo = 1e9, hi = -1e9;
  for (int i = 0; i <= 10000; ++i) {
    const double t = curveTempo(t0, tE, c, i / 10000.0);
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  return {lo, hi};
}

TEST(Bend, LimitsHoldTheCurvesExtremeInsideTheTempoRange) {
  struct Case {
    double t0, tE;
  };
  for (const Case k : {Case{100, 350}, Case{30, 100}, Case{390, 30}, Case{60, 21}, Case{90, 120}}) {
    SCOPED_TRACE(testing::Message() << k.t0 << " -> " << k.tE);
    const BendLimits l = bendLimits(k.t0, k.tE);
    for (const double c : {l.min, l.max}) {
      const auto [lo, hi] = sampledRange(k.t0, k.tE, c);
      EXPECT_GE(lo, MIN_TEMPO - 1e-4);
      EXPECT_LE(hi, MAX_TEMPO + 1e-4);
      // A limit is either the control's own bound or where the extreme
      // touches the range's edge.
      const bool own = c == MIN_BEND || c == MAX_BEND;
      EXPECT_TRUE(own || std::abs(lo - MIN_TEMPO) < 1e-3 || std::abs(hi - MAX_TEMPO) < 1e-3) << c;
    }
    EXPECT_EQ(clampBend(k.t0, k.tE, 5), l.max);
    EXPECT_EQ(clampBend(k.t0, k.tE, -5), l.min);
    EXPECT_EQ(clampBend(k.t0, k.tE, 0.7), std::clamp(0.7, l.min, l.max));
  }
  // 100 -> 350: the overshoot past 350 may reach 400, so c < 2.
  EXPECT_NEAR(bendLimits(100, 350).max, 1.2 + std::sqrt(1.2 * 1.2 - 1.2), 1e-12);
  EXPECT_EQ(bendLimits(120, 120).max, MAX_BEND);
}

TEST(Bend, ASplitsHalvesAreTheExactRestrictionsOfTheCurve) {
  struct Case {
    double t0, tE, c, s;
  };
  for (const Case k : {Case{90, 120, 0.8, 0.5}, Case{90, 150, 0.2, 0.25}, Case{150, 60, 1.4, 0.7},
                       Case{80, 160, -0.6, 0.9}}) {
    SCOPED_TRACE(testing::Message() << k.t0 << "->" << k.tE << " c " << k.c << " s " << k.s);
    const SplitBend h = splitBend(k.t0, k.tE, k.c, k.s);
    EXPECT_NEAR(h.tempoAtCut, curveTempo(k.t0, k.tE, k.c, k.s), 1e-12);
    for (const double v : {0.1, 0.37, 0.5, 0.82}) {
      EXPECT_NEAR(curveTempo(k.t0, h.tempoAtCut, h.left, v), curveTempo(k.t0, k.tE, k.c, k.s * v),
                  1e-9);
      EXPECT_NEAR(curveTempo(h.tempoAtCut, k.tE, h.right, v),
                  curveTempo(k.t0, k.tE, k.c, k.s + (1 - k.s) * v), 1e-9);
    }
  }
  // A straight ramp splits into straight halves.
  const SplitBend straight = splitBend(90, 120, 0.5, 0.3);
  EXPECT_NEAR(straight.left, 0.5, 1e-12);
  EXPECT_NEAR(straight.right, 0.5, 1e-12);
}

TEST(Bend, SimpsonDurationMatchesTheClosedFormOfAStraightRamp) {
  // Straight ramp over 8 beats: 60·B/(t1 − t0)·ln(t1/t0).
  EXPECT_NEAR(bentRampSeconds(90, 120, 0.5, 8), 60 * 8 / 30.0 * std::log(120 / 90.0), 1e-9);
  EXPECT_NEAR(bentRampSeconds(100, 100, 0.8, 4), 2.4, 1e-12);
}

PinnedBendInput accel(double pointer, double t1 = 120) {
  PinnedBendInput in;
  in.t0 = 90;
  in.t1 = t1;
  in.u = 0.5;
  in.beats = 8;
  in.seconds = bentRampSeconds(90, t1, 0.5, 8);
  in.pointer = pointer;
  return in;
}

TEST(Bend, PinnedSolveKeepsTheRampsDuration) {
  // Pulled down the arrival tempo must rise, pulled up it must fall.
  for (const double pointer : {98.0, 100.0, 108.0}) {
    SCOPED_TRACE(pointer);
    const PinnedBend r = solvePinnedBend(accel(pointer));
    EXPECT_NE(r.endTempo, 120);
    // The search resolves the end tempo to 0.0625 BPM: over 8 beats near
    // 110 BPM that is well under a millisecond.
    EXPECT_LT(std::abs(r.error), 1e-3);
    EXPECT_NEAR(bentRampSeconds(90, r.endTempo, r.control, 8), accel(pointer).seconds, 1e-3);
    // The curve passes through the pointer at u.
    EXPECT_NEAR(curveTempo(90, r.endTempo, r.control, 0.5), pointer, 1e-9);
    EXPECT_EQ(r.endTempo > 120, pointer < 105);
  }
  // Pulled far up the control saturates at its limit: the curve falls short
  // of the pointer, but the duration still holds.
  const PinnedBend far = solvePinnedBend(accel(125));
  EXPECT_EQ(far.control, MAX_BEND);
  EXPECT_LT(std::abs(far.error), 1e-3);
}

TEST(Bend, PinnedSolveKeepsTheArrivalTempoWhenNothingLandsNearer) {
  // Grabbed where the curve already is: the current end tempo is exact, and
  // 121.3 lies on none of the search's steps.
  const double onCurve = curveTempo(90, 121.3, 0.5, 0.5);
  const PinnedBend r = solvePinnedBend(accel(onCurve, 121.3));
  EXPECT_EQ(r.endTempo, 121.3);
  EXPECT_NEAR(r.control, 0.5, 1e-12);
  // A pointer beyond the tempo range is held to it.
  const PinnedBend high = solvePinnedBend(accel(900));
  EXPECT_LE(curveTempo(90, high.endTempo, high.control, 0.5), MAX_TEMPO + 1e-9);
}

TEST(Meter, GridBeatsInABar) {
  struct Case {
    int numerator, denominator, beatUnit, beats;
  };
  for (const Case k : {Case{4, 4, 4, 4}, Case{6, 8, 4, 3}, Case{7, 8, 4, 4}, Case{2, 2, 4, 4},
                       Case{6, 8, 8, 6}, Case{1, 8, 4, 1}}) {
    SCOPED_TRACE(testing::Message() << k.numerator << "/" << k.denominator << " in " << k.beatUnit);
    const std::vector<TimeSignature> sigs{{1, 4, 4}, {2, k.numerator, k.denominator}};
    EXPECT_EQ(gridBeatsInBar(sigs, k.beatUnit, 2), k.beats);
  }
}

}  // namespace
}  // namespace tf
