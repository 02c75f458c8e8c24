/*
 * Checks the arithmetic between bars and beats: cleaning time signatures, finding downbeats,
 * turning a beat index back into a bar and beat, and listing beats. Beat indices start at 0 on bar
 * 1 and count beat units, not the signature's own denominators, so a 7/8 bar counted in quarters
 * is 3.5 beats long. The same signature list and beat unit must go into both directions for the
 * positions to agree.
 */
#include "timing/meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace tf {
namespace {

using Sigs = std::vector<TimeSignature>;

TEST(Meter, Normalising) {
  EXPECT_EQ(normalizeTimeSignatures({}), (Sigs{{1, 4, 4}}));
  EXPECT_EQ(normalizeTimeSignatures({{3, 3, 4}}), (Sigs{{1, 4, 4}, {3, 3, 4}}));
  // The list is sorted, the later of two signatures on bar 5 wins, and a zero numerator or a bar 0
  // is dropped.
  EXPECT_EQ(normalizeTimeSignatures({{5, 3, 4}, {1, 6, 8}, {5, 2, 4}, {2, 0, 4}, {0, 3, 4}}),
            (Sigs{{1, 6, 8}, {5, 2, 4}}));
  EXPECT_EQ(normalizeTimeSignatures({{1, 120, 4}, {2, 7, 128}}), (Sigs{{1, 99, 4}, {2, 7, 64}}));
  struct Case {
    double bar, num, den;
    std::optional<TimeSignature> out;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The bar is rounded before it is checked: 2.6 becomes bar 3, while 0.4 becomes bar 0 and is
  // refused. Oversized values are capped at 99 and 64, but those that are not finite are refused.
  const Case cases[] = {{2.6, 3, 4, TimeSignature{3, 3, 4}},
                        {inf, 3, 4, std::nullopt},
                        {1, 0, 4, std::nullopt},
                        {0.4, 3, 4, std::nullopt},
                        {1, 1e9, 4, TimeSignature{1, 99, 4}},
                        {1, 7, 128, TimeSignature{1, 7, 64}},
                        {1, 3, std::nan(""), std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(cleanTimeSignature(c.bar, c.num, c.den), c.out) << c.bar;
}

TEST(Meter, DownbeatsAndBarBeats) {
  const Sigs sigs{{1, 4, 4}, {5, 3, 4}};
  EXPECT_EQ(downbeatBeatIndex(1, sigs, 4), 0);
  EXPECT_EQ(downbeatBeatIndex(5, sigs, 4), 16);
  // Four bars of four and two of three: 16 + 6 = 22.
  EXPECT_EQ(downbeatBeatIndex(7, sigs, 4), 22);
  // Bars before the first continue backwards in bar 1's meter.
  EXPECT_EQ(downbeatBeatIndex(0, sigs, 4), -4);
  EXPECT_EQ(timeSignatureAtBar(sigs, 6), (TimeSignature{5, 3, 4}));
  EXPECT_EQ(timeSignatureAtBar(sigs, -3), (TimeSignature{1, 4, 4}));
  // 17.5 is 1.5 beats past bar 5's downbeat at 16. Beats count from 1, giving 2.5, and the last
  // field is the bar's length.
  const BarBeat bb = beatIndexToBarBeat(17.5, sigs, 4);
  EXPECT_EQ(bb, (BarBeat{5, 2.5, 3}));
  EXPECT_EQ(formatBarBeat(bb), "5:2.50");
  // A whole beat prints without decimals, but one that only rounds to a whole keeps them, as
  // 9:1.00 below.
  EXPECT_EQ(formatBarBeat({17, 1, 4}), "17:1");
  // Rounded to hundredths, a beat never passes the bar's last: a moment just
  // before a downbeat reads as the next bar's first beat.
  const std::pair<BarBeat, std::string> near[] = {
      {{5, 4.996, 4}, "6:1.00"},   {{5, 4.994, 4}, "5:4.99"},     {{5, 3.999, 4}, "5:4.00"},
      {{2, 4.497, 3.5}, "3:1.00"}, {{2, 4.49, 3.5}, "2:4.49"},    {{-1, 3.9999, 3}, "0:1.00"},
      {{9, 1.001, 4}, "9:1.00"},   {{7, 6.9999999, 6}, "8:1.00"},
  };
  // The limit is the bar's length plus one: in a bar of 3.5, 4.497 rounds to 4.50 and so moves to
  // the next bar, while 4.49 stays.
  for (const auto& [pos, text] : near) EXPECT_EQ(formatBarBeat(pos), text) << pos.beat;
  EXPECT_EQ(beatIndexToBarBeat(-1, sigs, 4), (BarBeat{0, 4, 4}));
  EXPECT_EQ(beatIndexToBarBeat(16 - 1e-9, sigs, 4).bar, 4);  // no snapping

  const Sigs sevenEight{{1, 7, 8}};
  EXPECT_EQ(downbeatBeatIndex(2, sevenEight, 4), 3.5);
  EXPECT_EQ(beatIndexToBarBeat(3.5, sevenEight, 4), (BarBeat{2, 1, 3.5}));
  EXPECT_EQ(beatsPerBar({1, 6, 8}, 8), 6);
  EXPECT_EQ(beatsPerBar({1, 6, 8}, 4), 3);
  // A list starting later is 4/4 up to its first signature.
  EXPECT_EQ(downbeatBeatIndex(4, {{3, 3, 4}}, 4), 11);
}

TEST(Meter, EnumeratingBeats) {
  // The first argument is the last bar, of which only the downbeat is listed.
  EXPECT_EQ(enumerateBeats(1, {}, 4), (std::vector<EnumeratedBeat>{{0, 1, 1, true}}));
  EXPECT_TRUE(enumerateBeats(0, {}, 4).empty());
  // 7/8 in quarters: beats 1 to 4, the fourth half a unit before the barline.
  EXPECT_EQ(enumerateBeats(2, {{1, 7, 8}}, 4), (std::vector<EnumeratedBeat>{{0, 1, 1, true},
                                                                            {1, 1, 2, false},
                                                                            {2, 1, 3, false},
                                                                            {3, 1, 4, false},
                                                                            {3.5, 2, 1, true}}));
  const std::vector<EnumeratedBeat> fiveEight = enumerateBeats(3, {{1, 5, 8}}, 4);
  // Each 5/8 bar is 2.5 quarters and lists three beats; two bars and the closing downbeat make
  // seven.
  ASSERT_EQ(fiveEight.size(), 7u);
  EXPECT_EQ(fiveEight[3], (EnumeratedBeat{2.5, 2, 1, true}));
  const std::vector<EnumeratedBeat> mixed = enumerateBeats(7, {{1, 4, 4}, {5, 3, 4}}, 4);
  EXPECT_EQ(mixed.size(), 16u + 6u + 1u);
  EXPECT_EQ(mixed.back(), (EnumeratedBeat{22, 7, 1, true}));
}

TEST(Meter, BeatUnitOutOfRangeFollowsBarOneDenominator) {
  // A beat unit of 0 or 1e8 would make empty or enormous bars.
  for (int bad : {0, -4, 65, 100000000}) {
    EXPECT_EQ(effectiveBeatUnit(bad, {{1, 6, 8}}), 8);
    EXPECT_EQ(downbeatBeatIndex(2, {{1, 6, 8}}, bad), 6) << bad;
    // Two bars of six eighths and the closing downbeat.
    EXPECT_EQ(enumerateBeats(3, {{1, 6, 8}}, bad).size(), 13u);
  }
  // A unit in range is kept even when it differs from the denominator.
  EXPECT_EQ(effectiveBeatUnit(2, {{1, 6, 8}}), 2);
  // Bars are bounded, however many are asked for.
  const std::vector<EnumeratedBeat> huge = enumerateBeats(1 << 30, {}, 4);
  EXPECT_EQ(huge.back().bar, MAX_BAR);
  // The densest possible meter stops at a downbeat within the beat bound.
  const std::vector<EnumeratedBeat> dense = enumerateBeats(MAX_BAR, {{1, 99, 1}}, 64);
  EXPECT_LE(dense.size(), 2u << 20);
  EXPECT_TRUE(dense.back().isDownbeat);
}

}  // namespace
}  // namespace tf
