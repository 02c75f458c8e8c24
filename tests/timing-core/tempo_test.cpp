#include "timing/tempo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tf {
namespace {

TempoSegments constant(double tempo) { return {constantTail(0, tempo)}; }

TEST(Tempo, ConstantTail) {
  const TempoSegments s = constant(120);
  EXPECT_DOUBLE_EQ(timeAtBeat(s, 4), 2.0);
  EXPECT_DOUBLE_EQ(beatAtTime(s, -1), -2.0);
  EXPECT_DOUBLE_EQ(timeAtBeat(s, -2), -1.0);
  EXPECT_DOUBLE_EQ(tempoAtBeat(s, 1e6), 120);
  EXPECT_TRUE(std::isnan(beatAtTime({}, 1)));
  EXPECT_TRUE(std::isnan(tempoAtBeat({}, 1)));
}

TEST(Tempo, AccelerandoLandsBeat64At32Seconds) {
  const std::optional<double> t1 = solveRampT1(64, 88, 32);
  ASSERT_TRUE(t1);
  EXPECT_NEAR(*t1, 158.951, 0.001);
  const TempoSegments s{{0, 64, 88, *t1}, constantTail(64, *t1)};
  EXPECT_NEAR(timeAtBeat(s, 16), 9.938, 0.001);
  EXPECT_NEAR(timeAtBeat(s, 48), 25.596, 0.001);
  EXPECT_NEAR(timeAtBeat(s, 64), 32.0, 1e-8);
  for (double t : {0.5, 9.938, 31.9, 32.0, 40.0})
    EXPECT_NEAR(timeAtBeat(s, beatAtTime(s, t)), t, 1e-9);
  // Past the ramp the tail tempo holds; the ramp is never extrapolated.
  EXPECT_NEAR(timeAtBeat(s, 74) - timeAtBeat(s, 64), 10 * 60 / *t1, 1e-9);
  EXPECT_NEAR(tempoAtBeat(s, 32), 88 + (*t1 - 88) / 2, 1e-9);
}

TEST(Tempo, NearlyConstantRampsMatchTheConstantLaw) {
  const TempoSegments flat{{0, 16, 100, 100 + 1e-13}, constantTail(16, 100)};
  EXPECT_DOUBLE_EQ(timeAtBeat(flat, 8), 4.8);
  const TempoSegments tiny{{0, 16, 100, 100 + 1e-9}, constantTail(16, 100)};
  EXPECT_NEAR(timeAtBeat(tiny, 16), 9.6, 1e-7);
  EXPECT_NEAR(beatAtTime(tiny, 9.6), 16, 1e-7);
  EXPECT_NEAR(timeForBeats(64, 88, 88 + 1e-9, 64), 60.0 * 64 / 88, 1e-6);
}

TEST(Tempo, TempoJumpAndBoundaries) {
  const TempoSegments s{{0, 8, 100, 100}, constantTail(8, 120)};
  EXPECT_EQ(tempoAtBeat(s, 8), 120);
  EXPECT_EQ(tempoAtBeat(s, 8 - 1e-9), 100);
  EXPECT_DOUBLE_EQ(timeAtBeat(s, 8), 4.8);
  EXPECT_DOUBLE_EQ(timeAtBeat(s, 10), 5.8);
  EXPECT_DOUBLE_EQ(beatAtTime(s, 4.8), 8);  // a boundary time resolves in the earlier piece
  // A list without a tail gives its total duration past the end.
  const TempoSegments finite{{0, 8, 120, 120}};
  EXPECT_DOUBLE_EQ(timeAtBeat(finite, 100), 4.0);
  EXPECT_EQ(tempoAtBeat(finite, 100), 120);
}

// The indexed search answers bit for bit what the linear one does: at
// segment boundaries (the earlier piece), inside ramps, before 0, past a
// list without a tail, and for NaN.
TEST(Tempo, IndexedBeatAtTimeEqualsTheLinearSearch) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> tempo(40, 200);
  TempoSegments s;
  double beat = 0;
  for (int i = 0; i < 40; ++i) {
    const double len = 1 + i % 7;
    const double a = tempo(rng);
    s.push_back({beat, beat + len, a, i % 3 == 0 ? tempo(rng) : a});
    beat += len;
  }
  const std::vector<double> ends = segmentEndTimes(s);
  std::vector<double> times{-3, 0, ends[0], ends[5], ends[39], ends[39] + 1, NAN};
  std::uniform_real_distribution<double> at(0, ends.back());
  for (int i = 0; i < 500; ++i) times.push_back(at(rng));
  for (const double t : times) {
    const double linear = beatAtTime(s, t);
    const double indexed = beatAtTime(s, ends, t);
    if (std::isnan(linear)) {
      EXPECT_TRUE(std::isnan(indexed)) << t;
    } else {
      EXPECT_EQ(indexed, linear) << t;
    }
  }
  s.push_back(constantTail(beat, 90));
  const std::vector<double> withTail = segmentEndTimes(s);
  EXPECT_EQ(beatAtTime(s, withTail, 1e6), beatAtTime(s, 1e6));
}

TEST(Tempo, Holds) {
  const TempoSegments s = constant(120);
  const TempoSegments fermata = insertHolds(s, {{4, 2.0, false}});
  EXPECT_NEAR(timeAtBeat(fermata, 4), 2.0, 1e-12);
  EXPECT_NEAR(timeAtBeat(fermata, 5), 4.5, 1e-12);
  EXPECT_NEAR(timeAtBeat(fermata, 40), 22.0, 1e-9);
  EXPECT_NEAR(beatAtTime(fermata, 3.0), 4.5, 0.001);
  EXPECT_EQ(s.size(), 1u);  // the input is untouched

  // Caesura on beat 0: the downbeat still sounds at 0 s, the time follows it.
  const TempoSegments caesura = insertHolds(s, {{0, 1.5, true}});
  EXPECT_NEAR(timeAtBeat(caesura, 0), 0, 1e-12);
  EXPECT_NEAR(timeAtBeat(caesura, 1), 2.0, 1e-9);
  // A caesura on beat 4 inserts before beat 4.
  const TempoSegments c4 = insertHolds(s, {{4, 1.0, true}});
  EXPECT_NEAR(timeAtBeat(c4, 3.99), 1.995, 1e-9);
  EXPECT_NEAR(timeAtBeat(c4, 4), 3.0, 1e-9);

  for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(insertHolds(s, {{4, bad, false}}), s);

  // Two holds; the later one sees the pieces the first one made.
  const TempoSegments two = insertHolds(s, {{8, 1.0, false}, {4, 2.0, false}});
  EXPECT_NEAR(timeAtBeat(two, 5), 4.5, 1e-9);
  EXPECT_NEAR(timeAtBeat(two, 9), 7.5, 1e-9);
}

TEST(Tempo, HoldAcrossAPieceBoundaryKeepsItsShareOnEachSide) {
  // A full beat's fermata ends half a beat after it; where a piece boundary
  // crosses its sliver (a tempo change at 3.5, or a bent ramp's cut), each
  // side keeps its share, as without the boundary: where a tempo change is
  // written never moves held time.
  const TempoSegments s{{0, 3.5, 120, 120}, constantTail(3.5, 60)};
  const TempoSegments plain{constantTail(0, 120)};
  const TempoSegments held = insertHolds(s, {{3, 2.0, false}});
  EXPECT_NEAR(timeAtBeat(held, 3), 1.5, 1e-9);
  EXPECT_NEAR(timeAtBeat(held, 3.5), 1.75 + 1.0, 1e-9);
  EXPECT_NEAR(timeAtBeat(held, 3.5), timeAtBeat(insertHolds(plain, {{3, 2.0, false}}), 3.5), 1e-9);
  EXPECT_NEAR(timeAtBeat(held, 4.5), 1.75 + 2.0 + 1.0, 1e-9);
  // Inside a ramp the hold also keeps its full time.
  const TempoSegments ramp{{0, 3.5, 100, 140}, constantTail(3.5, 140)};
  const TempoSegments heldRamp = insertHolds(ramp, {{3, 1.0, false}});
  EXPECT_NEAR(timeAtBeat(heldRamp, 4) - timeAtBeat(ramp, 4), 1.0, 1e-6);
  EXPECT_NEAR(timeAtBeat(heldRamp, 3.5) - timeAtBeat(ramp, 3.5), 0.5, 1e-6);
  // A beat cut short to half a beat holds its fermata inside itself.
  const TempoSegments shortBeat = insertHolds(s, {{3, 2.0, false, 0.5}});
  EXPECT_NEAR(timeAtBeat(shortBeat, 3.5), 1.75 + 2.0, 1e-9);
  EXPECT_NEAR(timeAtBeat(shortBeat, 3.25), 1.625 + 1.0, 1e-9);
}

TEST(Tempo, HoldsWovenPerPieceEqualTheSequentialWeave) {
  std::mt19937 rng(19);
  std::uniform_real_distribution<double> tempo(20, 400), secs(-0.5, 3);
  std::uniform_int_distribution<int> halfBeats(1, 16), beat(0, 60);
  for (int trial = 0; trial < 200; ++trial) {
    TempoSegments s;
    double b = 0;
    for (int i = 0; i < 8; ++i) {
      const double l = halfBeats(rng) * 0.5;  // boundaries on half beats, as odd meters make
      s.push_back({b, b + l, tempo(rng), tempo(rng)});
      b += l;
    }
    if (trial % 3) s.push_back(constantTail(b, tempo(rng)));
    std::vector<BeatHold> holds;
    for (int i = 0; i < 10; ++i) holds.push_back({beat(rng) * 0.5, secs(rng), rng() % 2 == 0});
    ASSERT_EQ(insertHolds(s, holds), detail::insertHoldsSequential(s, holds)) << trial;
  }
}

TEST(Tempo, RampSolvers) {
  EXPECT_FALSE(solveRampT1(64, 88, 1));     // even 400 BPM is too slow
  EXPECT_FALSE(solveRampT1(64, 88, 1000));  // even 20 BPM is too fast
  EXPECT_FALSE(solveRampBoth(16, 10, 64, 10));
  EXPECT_FALSE(solveRampBoth(16, 10, 16, 20));
  EXPECT_FALSE(solveRampBoth(0, 10, 16, 20));
  const std::optional<RampTempos> c = solveRampBoth(16, 8, 64, 32);
  ASSERT_TRUE(c);
  EXPECT_DOUBLE_EQ(c->t0, 120);
  EXPECT_DOUBLE_EQ(c->t1, 120);
  // A ritardando through two anchors.
  const TempoSegments rit{{0, 32, 140, 90}, constantTail(32, 90)};
  const std::optional<RampTempos> r = solveRampBoth(8, timeAtBeat(rit, 8), 32, timeAtBeat(rit, 32));
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->t0, 140, 1e-6);
  EXPECT_NEAR(r->t1, 90, 1e-6);
}

TEST(Tempo, FastTwoAnchorSolverAgreesWithBisection) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> beats(1, 200), frac(0.02, 0.98), ratio(0.3, 3.0);
  int solved = 0;
  for (int i = 0; i < 20000; ++i) {
    const double B2 = beats(rng);
    const double B1 = B2 * frac(rng);
    const double t2 = B2 * 60 / 120;
    const double t1 = t2 * std::min(0.999, std::max(0.001, B1 / B2 * ratio(rng)));
    const auto fast = solveRampBoth(B1, t1, B2, t2);
    const auto slow = solveRampBothBisection(B1, t1, B2, t2);
    ASSERT_EQ(fast.has_value(), slow.has_value()) << B1 << " " << t1 << " " << B2;
    if (!fast) continue;
    ++solved;
    EXPECT_NEAR(fast->t0, slow->t0, 1e-6 * slow->t0);
    EXPECT_NEAR(fast->t1, slow->t1, 1e-6 * slow->t1);
  }
  EXPECT_GT(solved, 10000);
}

TEST(Tempo, GridWalkEqualsTimeAtBeat) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> tempo(20, 400), len(0.25, 40);
  for (int trial = 0; trial < 50; ++trial) {
    TempoSegments s;
    double b = 0;
    for (int i = 0; i < 12; ++i) {
      const double l = len(rng);
      s.push_back({b, b + l, tempo(rng), tempo(rng)});
      b += l;
    }
    s.push_back(constantTail(b, tempo(rng)));
    if (trial % 2) s = insertHolds(s, {{3, 1.0, false}, {b / 2, 0.5, true}});
    std::vector<double> beats;
    for (double x = -2; x < b + 20; x += 0.5) beats.push_back(x);
    const std::vector<double> fast = timesAtBeats(s, beats);
    for (std::size_t i = 0; i < beats.size(); ++i) {
      const double expected = timeAtBeat(s, beats[i]);  // NaN far before a steep first ramp
      if (std::isnan(expected))
        ASSERT_TRUE(std::isnan(fast[i]));
      else
        ASSERT_EQ(fast[i], expected) << beats[i];
    }
  }
  EXPECT_EQ(timesAtBeats({}, {1.0}), std::vector<double>{0.0});
}

}  // namespace
}  // namespace tf
