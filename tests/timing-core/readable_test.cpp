/*
 * Checks how suggestions are rated for reading, by a note and a penalty, and how that rating
 * reorders a list. Printing rounds the tempo, so suggestions are grouped by how many frames the
 * printed tempo misses the target, and readableOrder swaps places only inside such a group.
 * Handmade suggestions pin exact results; lists from suggestSegment and suggestRegion check the
 * same rule on real output.
 */
#include "timing/readable.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tf {
namespace {

Suggestion sug(int num, int den, int bars, double tempo, std::optional<double> endTempo = {},
               int beatUnit = 4) {
  Suggestion s;
  s.numerator = num;
  s.denominator = den;
  s.bars = bars;
  s.landsBar = 1 + bars;
  s.kind = endTempo ? SuggestionKind::Ramp : SuggestionKind::Constant;
  s.denominatorTempo = tempo;
  s.beatUnitTempo = tempo * beatUnit / den;
  s.endDenominatorTempo = endTempo;
  if (endTempo) s.endBeatUnitTempo = *endTempo * beatUnit / den;
  s.label = std::to_string(num) + "/" + std::to_string(den) + " " + std::to_string(tempo);
  return s;
}

TEST(Readable, SegmentNotesAndPenalties) {
  const Cue c = defaultCue();  // 4/4 at ♩=120
  const SegmentTarget target{1, 0, 8.0};
  struct Case {
    Suggestion s;
    std::string note;
    int penalty;
  };
  // The expected penalties add up as one point each for a tempo that printing rounds, a meter
  // change, one-beat bars, and a new tempo after a single bar. So 3/4 at 103.6 costs 2.
  const Case cases[] = {
      {sug(4, 4, 4, 120), "prints as ♩=120 · no meter change", 0},
      {sug(4, 4, 4, 122), "prints as ♩=122 · no meter change", 0},
      {sug(3, 4, 4, 103.6), "prints as ♩=104 · meter change", 2},
      {sug(6, 8, 2, 312.4), "prints as ♩.=104 · meter change", 2},
      {sug(4, 4, 4, 120, 140.4), "prints as accel. ♩=120→140 · no meter change", 1},
      {sug(4, 4, 4, 130, 100), "prints as rit. ♩=130→100 · no meter change", 0},
      {sug(1, 4, 4, 120), "prints as ♩=120 · meter change · one-beat bars", 2},
      {sug(4, 4, 1, 121), "prints as ♩=121 · no meter change · new tempo after one bar", 1},
      {sug(4, 4, 1, 120), "prints as ♩=120 · no meter change", 0},  // no new tempo at all
  };
  for (const Case& k : cases) {
    const Readability r = segmentReadability(c, target, k.s);
    EXPECT_EQ(r.note(), k.note) << k.s.label;
    EXPECT_EQ(r.penalty(), k.penalty) << k.s.label;
  }
  // 12 beats at ♩=103.6 land at 6.950 s; printed ♩=104 lands 0.64 frames early.
  const SegmentTarget at{1, 0, 12 * 60 / 103.6};
  // The count has no sign: landing early still gives 1.
  EXPECT_EQ(segmentReadability(c, at, sug(3, 4, 4, 103.6)).printedFramesOff, 1);
  EXPECT_EQ(segmentReadability(c, target, sug(4, 4, 4, 120)).printedFramesOff, 0);
}

TEST(Readable, EqualLandersTradePlacesAndOthersKeepTheirSlots) {
  const Cue c = defaultCue();
  const SegmentTarget target{1, 0, 8.0};
  const Suggestion halfTime = sug(2, 2, 4, 60);     // lands, meter change
  const Suggestion wide = sug(3, 4, 6, 90);         // 96 frames off: a class of its own
  const Suggestion plain = sug(4, 4, 4, 120);       // lands, reads best
  const Suggestion fraction = sug(4, 4, 4, 120.4);  // prints ♩=120 and lands: same class
  // The three landers print to exactly 8 s and own slots 0, 2 and 3; wide lasts 18 * 60 / 90 = 12
  // s and keeps slot 1. halfTime and fraction have equal penalties, so they stay in input order.
  const auto out = readableOrder(c, target, {halfTime, wide, plain, fraction});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], plain);
  EXPECT_EQ(out[1], wide);
  EXPECT_EQ(out[2], halfTime);
  EXPECT_EQ(out[3], fraction);
}

TEST(Readable, ReadableOrderOfRealSuggestionsIsAPermutationSortedWithinClasses) {
  const Cue c = defaultCue();
  const SegmentTarget target{1, 0, 189.0 / 24};
  const std::vector<Suggestion> defaults = suggestSegment(c, target);
  const std::vector<Suggestion> readable = readableOrder(c, target, defaults);
  ASSERT_EQ(readable.size(), defaults.size());
  // This form reads as many defaults as there are readable entries, so the size assertion must
  // come first.
  EXPECT_TRUE(std::is_permutation(readable.begin(), readable.end(), defaults.begin(),
                                  [](const Suggestion& a, const Suggestion& b) { return a == b; }));
  // Every slot keeps its class, and within a class the penalties never fall.
  std::map<int, int> lastPenalty;
  for (std::size_t i = 0; i < readable.size(); ++i) {
    const Readability a = segmentReadability(c, target, defaults[i]);
    const Readability b = segmentReadability(c, target, readable[i]);
    EXPECT_EQ(a.printedFramesOff, b.printedFramesOff) << i;
    // emplace keeps an existing entry and returns it, so later members of a class are compared
    // with the previous penalty before replacing it.
    auto [it, fresh] = lastPenalty.emplace(b.printedFramesOff, b.penalty());
    if (!fresh) {
      EXPECT_LE(it->second, b.penalty()) << readable[i].label;
      it->second = b.penalty();
    }
  }
  // The default list leads with 4/4 then 2/2; readable keeps 4/4 first and
  // moves the meter change behind the other 4/4 landings.
  EXPECT_EQ(readable[0].label, defaults[0].label);
  EXPECT_EQ(readable[1].numerator, 4);
}

TEST(Readable, RegionNotesAndOrder) {
  const Cue c = defaultCue();
  // A 4/4 bar at 120 lasts 2 s, so the hits fall on the downbeats of bars 2, 3 and 4.
  RegionTarget target{1, 0, {2, 4, 6}, std::nullopt};
  const std::vector<RegionSuggestion> fits = suggestRegion(c, target);
  ASSERT_FALSE(fits.empty());
  EXPECT_EQ(regionReadability(c, target, fits[0]).note(), "prints as ♩=120 · no meter change");
  const auto readable = readableOrder(c, target, fits);
  ASSERT_EQ(readable.size(), fits.size());
  EXPECT_EQ(readable[0], fits[0]);
  for (std::size_t i = 0; i < fits.size(); ++i) {
    EXPECT_EQ(regionReadability(c, target, readable[i]).printedFramesOff,
              regionReadability(c, target, fits[i]).printedFramesOff);
  }
}

}  // namespace
}  // namespace tf
