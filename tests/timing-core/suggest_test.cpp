/*
 * Checks the searches that propose meters and tempos: suggestSegment fits a stretch that must end
 * on one hit, and suggestRegion fits one tempo or ramp to several hits. Expected lists pin the
 * ranking and labels for a default cue, and loops over long lists check rules such as no repeats,
 * respected locks and exact ramp landings. Ramp results are checked against timeAtBeat, and the
 * last test compares the fast region search with a slower reference run on the same input.
 */
#include "timing/suggest.h"

#include <gtest/gtest.h>

#include <random>

namespace tf {
namespace {

SuggestOptions limitTo(int n) {
  SuggestOptions o;
  o.limit = n;
  return o;
}

std::vector<std::string> labels(const std::vector<Suggestion>& v, std::size_t n) {
  std::vector<std::string> out;
  // Stops at the shorter of n and the list, so a short result shows up as a failed comparison
  // rather than an invalid read.
  for (std::size_t i = 0; i < n && i < v.size(); ++i) out.push_back(v[i].label);
  return out;
}

TEST(SuggestSegment, DefaultCueToA189FrameHit) {
  const Cue c = defaultCue();
  // 189 frames are 7.875 s. Sixteen quarters there need 121.9, which becomes 122 and lands at
  // 7.8689 s, 0.1475 frames before the hit; a positive offset thus means the hit comes later. 3/4
  // at 160 fits exactly (21 * 60 / 160 = 7.875) yet ranks fourth, so the order doesn't follow the
  // error alone.
  const std::vector<Suggestion> v = suggestSegment(c, {1, 0, 189.0 / 24});
  ASSERT_EQ(v.size(), 24u);
  EXPECT_EQ(labels(v, 4),
            (std::vector<std::string>{
                "4/4 · ♩=122 · 4 bars → 5:1 (0f)", "2/2 · 𝅗𝅥=61 · 4 bars → 5:1 (0f)",
                "2/4 · ♩=122 · 8 bars → 9:1 (0f)", "3/4 · ♩=160 · 7 bars → 8:1 (0f)"}));
  EXPECT_NEAR(v[0].exactFramesOff, 0.1475, 0.001);
  EXPECT_EQ(v[0].kind, SuggestionKind::Constant);
  EXPECT_TRUE(v[0].isWhole);
  EXPECT_TRUE(v[0].withinTolerance);
  EXPECT_EQ(v[0].landsBar, 5);
  EXPECT_EQ(v[1].beatUnitTempo, 122);  // 61 half notes are 122 quarters
  // The best of each meter leads, then the rest; no meter, bar count and kind twice.
  std::set<std::tuple<int, int, int, SuggestionKind>> seen;
  for (const Suggestion& s : v)
    EXPECT_TRUE(seen.insert({s.numerator, s.denominator, s.bars, s.kind}).second) << s.label;
  // 4/4 already led the list at index 0, so meeting it again here shows that the round of leaders
  // is over.
  EXPECT_EQ(v[14].numerator, 4);
  EXPECT_EQ(v[14].denominator, 4);

  // A target at the anchor or before it leaves no time to fill and gives an empty list.
  EXPECT_TRUE(suggestSegment(c, {1, 5, 5}).empty());
  EXPECT_TRUE(suggestSegment(c, {1, 5, 4}).empty());
  EXPECT_EQ(suggestSegment(c, {1, 0, 7.875}, limitTo(3)).size(), 3u);
}

TEST(SuggestSegment, OddMetersAndRamps) {
  Cue c = defaultCue();
  SuggestOptions noOdd;
  noOdd.includeOdd = false;
  // The high limit keeps the list from being cut, so the loop sees more than the top entries.
  noOdd.limit = 1000;
  for (const Suggestion& s : suggestSegment(c, {1, 0, 7.875}, noOdd))
    EXPECT_TRUE(s.numerator != 5 && s.numerator != 7) << s.label;
  // The current meter is offered even when odd.
  c.timeSignatures = {{1, 7, 8}};
  c.beatUnit = 8;
  const std::vector<Suggestion> odd = suggestSegment(c, {1, 0, 7.0}, noOdd);
  ASSERT_FALSE(odd.empty());
  EXPECT_EQ(odd[0].numerator, 7);

  // A 40 BPM-ish stretch: ramps appear, only in the current meter, landing exactly.
  c = defaultCue();
  const std::vector<Suggestion> all = suggestSegment(c, {1, 0, 9.3}, limitTo(1000));
  int ramps = 0;
  for (const Suggestion& s : all) {
    if (s.kind != SuggestionKind::Ramp) continue;
    ++ramps;
    EXPECT_EQ(s.numerator, 4);
    EXPECT_EQ(s.denominator, 4);
    EXPECT_EQ(s.denominatorTempo, 120);
    EXPECT_EQ(s.exactFramesOff, 0);
    EXPECT_FALSE(s.isWhole);
    EXPECT_TRUE(s.endDenominatorTempo.has_value());
    EXPECT_NE(s.label.find(*s.endDenominatorTempo > 120 ? "accel. ♩=120→" : "rit. ♩=120→"),
              std::string::npos)
        << s.label;
    EXPECT_EQ(s.label.substr(s.label.size() - 4), "(0f)");
    // Rebuilds the ramp from the suggestion's own tempos and times its last beat, so the claimed
    // zero offset is confirmed independently of the stored value.
    const TempoSegments seg{{0, 4.0 * s.bars, s.denominatorTempo, *s.endDenominatorTempo}};
    EXPECT_NEAR(timeAtBeat(seg, 4.0 * s.bars), 9.3, 1e-8);
  }
  EXPECT_GT(ramps, 0);
  // 4 bars at a constant would be about 103: a ritardando; 5 bars about 129: an accelerando.
  for (const auto& [bars, prefix] : {std::pair<int, std::string>{4, "4/4 · rit. ♩=120→"},
                                     std::pair<int, std::string>{5, "4/4 · accel. ♩=120→"}}) {
    // The init-capture copies bars because C++17 lambdas can't capture a structured binding by
    // name alone.
    const auto ramp = std::find_if(all.begin(), all.end(), [bars = bars](const Suggestion& s) {
      return s.bars == bars && s.endDenominatorTempo;
    });
    ASSERT_NE(ramp, all.end());
    EXPECT_EQ(ramp->label.rfind(prefix, 0), 0u) << ramp->label;
  }
}

TEST(SuggestRegion, DefaultCueEvenHits) {
  const Cue c = defaultCue();
  // The hits are given out of order on purpose of the check below: perHit comes back in time
  // order, as bars 2, 3 and 4.
  const std::vector<RegionSuggestion> v = suggestRegion(c, {1, 0, {6, 2, 4}, {}});
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0].label, "4/4 · ♩=120");
  ASSERT_EQ(v[0].perHit.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(v[0].perHit[i].bar, 2 + i);
    EXPECT_EQ(v[0].perHit[i].exactFramesOff, 0);
  }
  EXPECT_TRUE(v[0].allWithinTolerance);
  std::set<std::pair<int, int>> meters;
  for (const RegionSuggestion& s : v)
    EXPECT_TRUE(meters.insert({s.numerator, s.denominator}).second);
  EXPECT_EQ(v[1].label, "3/4 · ♩=90");

  EXPECT_TRUE(suggestRegion(c, {1, 0, {}, {}}).empty());
  // Both hits lie before the anchor at 10 s, so nothing can be fitted.
  EXPECT_TRUE(suggestRegion(c, {1, 10, {2, 4}, {}}).empty());
}

TEST(SuggestRegion, LocksCollisionsAndRamps) {
  const Cue c = defaultCue();
  // Pinned to bar 5: 4/4 at 120 would land it on bar 4.
  RegionTarget pinned{1, 0, {2, 4, 6}, std::vector<std::optional<int>>{{}, {}, 5}};
  for (const RegionSuggestion& s : suggestRegion(c, pinned, limitTo(1000))) {
    EXPECT_EQ(s.perHit[2].bar, 5) << s.label;
    for (std::size_t i = 1; i < s.perHit.size(); ++i)
      EXPECT_LT(s.perHit[i - 1].bar, s.perHit[i].bar);
  }
  // An accelerando: bars at the times of a 90 -> 150 ramp over 8 bars.
  const TempoSegments accel{{0, 32, 90, 150}, constantTail(32, 150)};
  RegionTarget region{1, 0, {}, {}};
  // Bar 9 begins at beat 4 * 8 = 32, the very end of the ramp, so the four hits span its whole
  // length.
  for (int bar : {2, 4, 7, 9}) region.hitSecs.push_back(timeAtBeat(accel, 4.0 * (bar - 1)));
  const std::vector<RegionSuggestion> v = suggestRegion(c, region);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v[0].label, "4/4 · accel. ♩=90→150");
  EXPECT_EQ(v[0].worstFramesOff, 0);
  // No ramps when the first hit is within 0.3 s of the anchor.
  region.hitSecs[0] = 0.3;
  for (const RegionSuggestion& s : suggestRegion(c, region, limitTo(1000)))
    EXPECT_FALSE(s.endDenominatorTempo) << s.label;
}

TEST(SuggestRegion, FastSolverListsEqualPlainBisection) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> time(0.2, 60), tempo(50, 180);
  std::uniform_int_distribution<int> count(2, 6);
  int withRamps = 0;
  for (int trial = 0; trial < 25; ++trial) {
    Cue c = defaultCue();
    // Lists must be complete here: with a cut-off, a difference between the solvers further down
    // could go unseen.
    SuggestOptions o = limitTo(100000);
    if (trial % 3 == 1) {
      c.timeSignatures = {{1, 6, 8}};
      c.beatUnit = 8;
      o.minQuarterTempo = 20;
      o.maxQuarterTempo = 240;
    }
    RegionTarget t{1, 0, {}, {}};
    if (trial % 2) {
      // Hits near the bars of a random ramp, so ramp fits are plentiful.
      const TempoSegments ramp{{0, 32, tempo(rng), tempo(rng)}, constantTail(32, 120)};
      const int n = count(rng);
      // Integer division spreads the hits over whole bars: n = 3 gives 2, 5 and 8 bars after the
      // start. The extra 0.01 s keeps them from fitting perfectly.
      for (int i = 1; i <= n; ++i) t.hitSecs.push_back(timeAtBeat(ramp, 4.0 * (i * 8 / n)) + 0.01);
    } else {
      for (int i = count(rng); i > 0; --i) t.hitSecs.push_back(time(rng));
    }
    const std::vector<RegionSuggestion> fast = suggestRegion(c, t, o);
    // The final true selects the plain bisection reference.
    const std::vector<RegionSuggestion> plain = detail::suggestRegionUsing(c, t, o, true);
    ASSERT_EQ(fast.size(), plain.size()) << trial;
    for (std::size_t i = 0; i < fast.size(); ++i) ASSERT_EQ(fast[i], plain[i]) << trial << " " << i;
    for (const RegionSuggestion& s : fast) withRamps += s.endDenominatorTempo.has_value();
  }
  // Guards against a hollow pass in which no ramp was ever compared.
  EXPECT_GT(withRamps, 0);
}

}  // namespace
}  // namespace tf
