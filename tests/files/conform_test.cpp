// Conforming to a recut: ripple, respot and change lists.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "files/conform.h"

namespace tf::files {
namespace {

// The default rate matches the one frames() counts in, so a test that passes another rate has to
// convert its edit points itself.
Cue cueAt(Timecode start, std::vector<HitPoint> hits, RateKey rate = RateKey::Fps24) {
  Cue c = defaultCue();
  c.rate = rate;
  c.startTC = start;
  c.hits = std::move(hits);
  return c;
}

// Edit points are frame counts at 24 fps whatever the cue's own rate is: 1:00:30:00 becomes 3630 *
// 24 = 87120.
std::int64_t frames(Timecode tc) { return tcToFrames(tc, RateKey::Fps24); }

// The cue starts at 1:00:40, after the edit at 1:00:30, so start, hits and out point all slide by
// 24 frames, one second. The count of 2 covers the hits alone; the flag says that the cue as a
// whole moved.
TEST(Ripple, WholeCueAfterTheEditSlides) {
  Cue c = cueAt({1, 0, 40, 0}, {makeHit("a", {1, 0, 41, 0}), makeHit("b", {1, 0, 50, 0})});
  c.endTC = Timecode{1, 1, 0, 0};
  const Cue before = c;
  EXPECT_EQ(ripplePreview(c, frames({1, 0, 30, 0})), (RipplePreview{2, true}));
  // The preview has to report the same numbers as the ripple while leaving the cue as it was.
  EXPECT_EQ(c, before);
  EXPECT_EQ(rippleCue(c, frames({1, 0, 30, 0}), 24), (RippleResult{2, true}));
  EXPECT_EQ(c.startTC, (Timecode{1, 0, 41, 0}));
  EXPECT_EQ(c.hits[0].tc, (Timecode{1, 0, 42, 0}));
  EXPECT_EQ(c.hits[1].tc, (Timecode{1, 0, 51, 0}));
  EXPECT_EQ(c.endTC, (Timecode{1, 1, 1, 0}));
}

TEST(Ripple, EditInsideACueMovesOnlyLaterHitsAndTheOutPoint) {
  Cue c = cueAt({1, 0, 10, 0}, {makeHit("a", {1, 0, 20, 0}), makeHit("b", {1, 0, 35, 0})});
  c.endTC = Timecode{1, 0, 50, 0};
  EXPECT_EQ(ripplePreview(c, frames({1, 0, 30, 0})), (RipplePreview{1, false}));
  // Minus 48 frames is two seconds: hit b goes from 35 to 33 and the out point from 50 to 48,
  // while the start at 10 and hit a at 20 lie before the edit.
  EXPECT_EQ(rippleCue(c, frames({1, 0, 30, 0}), -48), (RippleResult{1, false}));
  EXPECT_EQ(c.startTC, (Timecode{1, 0, 10, 0}));
  EXPECT_EQ(c.hits[0].tc, (Timecode{1, 0, 20, 0}));
  EXPECT_EQ(c.hits[1].tc, (Timecode{1, 0, 33, 0}));
  EXPECT_EQ(c.endTC, (Timecode{1, 0, 48, 0}));
  // An out point before the edit stays.
  Cue early = cueAt({1, 0, 10, 0}, {makeHit("a", {1, 0, 35, 0})});
  // The hit at 35 is past the edit and the out point at 20 is not, so each is judged by its own
  // time and not by the cue's.
  early.endTC = Timecode{1, 0, 20, 0};
  rippleCue(early, frames({1, 0, 30, 0}), 24);
  EXPECT_EQ(early.endTC, (Timecode{1, 0, 20, 0}));
}

TEST(Ripple, CuesWithoutHitsAndTheZeroFloor) {
  Cue after = cueAt({1, 0, 40, 0}, {});
  // With no hits the count is 0 either way, and only the flag tells a moved cue from an untouched
  // one.
  EXPECT_EQ(rippleCue(after, frames({1, 0, 30, 0}), 24), (RippleResult{0, true}));
  EXPECT_EQ(after.startTC, (Timecode{1, 0, 41, 0}));
  Cue before = cueAt({1, 0, 10, 0}, {});
  const Cue untouched = before;
  EXPECT_EQ(rippleCue(before, frames({1, 0, 30, 0}), 24), (RippleResult{0, false}));
  EXPECT_EQ(before, untouched);
  Cue nearZero = cueAt({0, 0, 0, 10}, {makeHit("a", {0, 0, 1, 0})});
  // Start and hit stand at frames 10 and 24, so -1000 would take both below zero. Each stops at 0
  // separately, and the 14 frames between them are lost.
  EXPECT_EQ(rippleCue(nearZero, 0, -1000), (RippleResult{1, true}));
  EXPECT_EQ(nearZero.startTC, (Timecode{0, 0, 0, 0}));
  EXPECT_EQ(nearZero.hits[0].tc, (Timecode{0, 0, 0, 0}));
  // The smallest 64-bit value has no positive counterpart, so code that negates the shift would
  // overflow here.
  rippleCue(nearZero, 0, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(nearZero.startTC, (Timecode{0, 0, 0, 0}));
}

TEST(Respot, MovesAddsMissesAndAmbiguousNames) {
  Cue c = cueAt({1, 0, 0, 0},
                {makeHit("d", {1, 0, 10, 0}, "Door"), makeHit("c", {1, 0, 20, 0}, " car "),
                 makeHit("g", {1, 0, 30, 0}, "gun"), makeHit("u", {1, 0, 40, 0}, ""),
                 makeHit("k1", {1, 0, 50, 0}, "kiss"), makeHit("k2", {1, 0, 51, 0}, "Kiss")});
  // Names match without regard to case or outer spaces: " car " meets "CAR" at the same time and
  // counts as unchanged. The cue's unlabelled hit "u" is matched with nothing and is not reported
  // missing either.
  const std::vector<SpottedHit> incoming{{{1, 0, 11, 0}, "door"},
                                         {{1, 0, 20, 0}, "CAR"},
                                         {{1, 0, 5, 0}, "new one"},
                                         {{1, 0, 6, 0}, " "},
                                         {{1, 0, 52, 0}, "KISS"}};
  const RespotDiff diff = respotDiff(c, incoming, RateKey::Fps24);
  EXPECT_EQ(diff.moved, (std::vector<RespotMove>{{"d", "Door", {1, 0, 10, 0}, {1, 0, 11, 0}, 24}}));
  EXPECT_EQ(diff.unchanged, 1);
  // The blank name comes before the named one, which is neither list order nor time order. Ids are
  // later handed out in this order.
  EXPECT_EQ(diff.added, (std::vector<SpottedHit>{{{1, 0, 6, 0}, " "}, {{1, 0, 5, 0}, "new one"}}));
  EXPECT_EQ(diff.missing, (std::vector<RespotMissing>{{"g", "gun", {1, 0, 30, 0}}}));
  // Two hits in the cue share this name, so the incoming time could belong to either. The spelling
  // reported is the incoming one.
  EXPECT_EQ(diff.ambiguous, (std::vector<std::string>{"KISS"}));

  int next = 0;
  Cue applied = c;
  const auto counts =
      applyRespot(applied, diff, {true, true}, [&] { return "n" + std::to_string(++next); });
  // One hit moved, two were added and one was removed, which turns 6 hits into 7.
  EXPECT_EQ(counts, (RespotCountsApplied{1, 2, 1}));
  ASSERT_EQ(applied.hits.size(), 7u);
  EXPECT_EQ(applied.hits[0].tc, (Timecode{1, 0, 11, 0}));
  // New hits go to the end in the order of the diff, although their times are earlier than those
  // before them.
  EXPECT_EQ(applied.hits[5].id, "n1");
  EXPECT_EQ(applied.hits[6], makeHit("n2", {1, 0, 5, 0}, "new one"));
  EXPECT_EQ(applied.hits[4].tc, (Timecode{1, 0, 51, 0}));  // ambiguous names are left alone

  // With both options off the move is still made, but "gun" stays and nothing is added.
  Cue cautious = c;
  EXPECT_EQ(applyRespot(cautious, diff, {false, false}, [] { return std::string("x"); }),
            (RespotCountsApplied{1, 0, 0}));
  EXPECT_EQ(cautious.hits.size(), c.hits.size());
}

TEST(Respot, NameTwiceInTheListIsAmbiguousNotMissing) {
  Cue c = cueAt({1, 0, 0, 0}, {makeHit("d", {1, 0, 10, 0}, "Door")});
  const RespotDiff diff =
      respotDiff(c, {{{1, 0, 12, 0}, "door"}, {{1, 0, 14, 0}, "DOOR"}}, RateKey::Fps24);
  // Both incoming rows fold to one name, which is listed once in the spelling met first.
  EXPECT_EQ(diff.ambiguous, (std::vector<std::string>{"door"}));
  EXPECT_TRUE(diff.moved.empty() && diff.missing.empty() && diff.added.empty());
}

TEST(ChangeList, ShiftsByRegion) {
  // The new list is out of order and differs in case, yet pairs by name: 12 - 10 = 2 for A and 57
  // - 60 = -3 for B.
  const auto shifts = changeListShifts({{10, "A"}, {60, "B"}}, {{57, "b"}, {12, "A"}});
  EXPECT_EQ(shifts, (std::vector<ChangeShift>{{10, 2, "A"}, {60, -3, "B"}}));
  // A time before the first event takes that event's shift; from then on the last event at or
  // before the time decides, so 60 itself already gets -3.
  EXPECT_EQ(shiftForTime(shifts, 5), 2);
  EXPECT_EQ(shiftForTime(shifts, 30), 2);
  EXPECT_EQ(shiftForTime(shifts, 60), -3);
  EXPECT_EQ(shiftForTime(shifts, 70), -3);
  EXPECT_EQ(shiftForTime({}, 70), 0);
  // Unnamed events pair by position.
  EXPECT_EQ(changeListShifts({{1, ""}, {2, " "}, {3, ""}}, {{1.5, ""}, {2.5, ""}}),
            (std::vector<ChangeShift>{{1, 0.5, "event 1"}, {2, 0.5, "event 2"}}));
}

TEST(ChangeList, AnUnmatchedMarkerNeverTakesAnotherPartner) {
  // C exists only in the old list; it must not pair with B by position.
  const auto shifts =
      changeListShifts({{10, "A"}, {40, "C"}, {60, "B"}}, {{12, "A"}, {50, "B"}, {70, ""}});
  // C and the unnamed event at 70 both stay unpaired and give no shift.
  EXPECT_EQ(shifts, (std::vector<ChangeShift>{{10, 2, "A"}, {60, -10, "B"}}));
  EXPECT_EQ(shiftForTime(shifts, 70), -10);
  // A named new event is never taken by an unnamed old one.
  EXPECT_TRUE(changeListShifts({{5, ""}}, {{9, "X"}}).empty());
}

TEST(ChangeList, EventsFromParsedLists) {
  const auto events = changeEventsOf({{{0, 0, 1, 0}, "x"}}, RateKey::Fps23976);
  ASSERT_EQ(events.size(), 1u);
  // One second of timecode is 24 frames, which at 24000/1001 fps last 1.001 real seconds.
  EXPECT_DOUBLE_EQ(events[0].seconds, 24 * 1001.0 / 24000.0);
  EXPECT_EQ(events[0].label, "x");
}

}  // namespace
}  // namespace tf::files
