// The session overlay's geometry: when entries are active, the streamer's
// sweep and its label, the punch's strength and ring, and the colours.

#include "stage/streamer_overlay.h"

#include <gtest/gtest.h>

#include "document/cue_store.h"

namespace tf::stage {
namespace {

// Checks which sync points are drawn over the picture at a given playhead, and where. Entries
// built by this helper, or derived from a store's hits, go into overlayScene with a playhead time
// and a picture size, and the marks that come back are compared with worked figures. A mark begins
// one streamer length before its hit, sweeps from left to right, and gives way to a punch that
// fades after the hit. The helper's defaults are a 2 s streamer and a hit at bar 5, beat 1.
OverlayEntry entry(double t, double length = DEFAULT_LEAD, std::string label = "door") {
  return OverlayEntry{"h", t, std::move(label), 5, 1, length, OVERLAY_TEXT};
}

TEST(StreamerOverlay, StreamerStartsOneLengthBeforeTheHit) {
  // Feet become seconds through 16 frames per foot at 24 fps: 3 feet are 48 frames or 2 s, and 5
  // feet are 80 frames or 10/3 s. A hit without its own length gets 2 s.
  HitPoint three = makeHit("a", {1, 0, 10, 0});
  three.streamerFeet = 3;
  HitPoint five = makeHit("b", {1, 0, 10, 0});
  five.streamerFeet = 5;
  struct Case {
    const char* name;
    double length;
    double start;
  };
  const Case cases[] = {{"3 feet", streamerLength(three), 2.0},
                        {"5 feet", streamerLength(five), 10.0 / 3},
                        {"default", streamerLength(makeHit("c", {1, 0, 10, 0})), 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OverlayEntry e = entry(10, c.length);
    // Here length is the computed value and start the expected one; they are compared first
    // because the rest of the loop builds on them.
    EXPECT_NEAR(c.length, c.start, 1e-12);
    // The first moment is inclusive: one microsecond earlier the entry is inactive, and exactly at
    // the start it is drawn at x = 0.
    EXPECT_FALSE(entryActive(e, 10 - c.length - 1e-6));
    EXPECT_TRUE(entryActive(e, 10 - c.length));
    const auto at = overlayScene({e}, 10 - c.length, 1000, 500);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_TRUE(at[0].hasStreamer);
    EXPECT_DOUBLE_EQ(at[0].streamer.x, 0);
    EXPECT_FALSE(at[0].hasPunch);
    // Half way through its length it is half way across.
    EXPECT_NEAR(overlayScene({e}, 10 - c.start / 2, 1000, 500)[0].streamer.x, 500, 1e-9);
  }
}

TEST(StreamerOverlay, PunchStrengthAndRing) {
  struct Case {
    double d;  // playhead − hit
    double strength;
    bool streamer;
    std::size_t marks;
  };
  // The punch rises from 0 at 40 ms before the hit to full at 20 ms before it, then fades evenly
  // to 0 at 0.28 s after: 0.14 s gives one half. The streamer is gone at the hit itself, and the
  // whole mark at 0.28 s.
  const Case cases[] = {
      {-0.04, 0, true, 1},   {-0.02, 1, true, 1}, {0, 1, false, 1},
      {0.14, 0.5, false, 1}, {0.28, 0, false, 0}, {0.3, 0, false, 0},
  };
  const double w = 1920, h = 1080;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_NEAR(punchStrength(c.d), c.strength, 1e-12);
    const auto marks = overlayScene({entry(10)}, 10 + c.d, w, h);
    ASSERT_EQ(marks.size(), c.marks);
    // Past the fade there is no mark, so marks[0] must not be read.
    if (marks.empty()) continue;
    EXPECT_EQ(marks[0].hasStreamer, c.streamer);
    EXPECT_EQ(marks[0].hasPunch, c.strength > 0);
    if (c.strength > 0) {
      EXPECT_NEAR(marks[0].punch.fillOpacity, c.strength * 0.5, 1e-12);
      EXPECT_NEAR(marks[0].punch.ringOpacity, c.strength, 1e-12);
      // The ring grows as the punch fades. At full strength the radius is 8; at one half it is 0.5
      // × 1920 × 0.45 + 8 = 440.
      EXPECT_NEAR(marks[0].punch.ringRadius, (1 - c.strength) * 1920 * 0.45 + 8, 1e-9);
    }
  }
  // 20 ms before the hit a 2 s streamer is at 99 % of the width beside the full punch.
  const auto before = overlayScene({entry(10)}, 9.98, w, h);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_NEAR(before[0].streamer.x, 0.99 * w, 1e-6);
  EXPECT_DOUBLE_EQ(before[0].punch.strength, 1);
}

TEST(StreamerOverlay, LabelIsHeldOffTheRightEdge) {
  const double w = 1000;
  struct Case {
    double playhead;
    double labelX;
  };
  // Hit at 10 s, 2 s streamer: x = (ph − 8) / 2 × w.
  const Case cases[] = {{8.5, 260}, {9.74, 880}, {9.76, 880}, {9.99, 880}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playhead);
    const auto m = overlayScene({entry(10)}, c.playhead, w, 600);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NEAR(m[0].streamer.labelX, c.labelX, 1e-9);
    EXPECT_EQ(m[0].streamer.label, "door");
    EXPECT_EQ(m[0].streamer.barBeat, "5:1");
  }
}

TEST(StreamerOverlay, EntriesFromTheStoreWithTheirColours) {
  ManualScheduler clock;
  CountingIdSource ids;
  CueStore store{clock, ids};
  // With the cue starting at 01:00:00:00, the hits below fall at 2, 4, 6 and 8 s of cue time.
  store.setStartTC({1, 0, 0, 0});
  const std::string plain = store.addHit({1, 0, 2, 0}, "");
  const std::string big = store.addHit({1, 0, 4, 0}, "door", true);
  const std::string red = store.addHit({1, 0, 6, 0}, "glass", true);
  const std::string green = store.addHit({1, 0, 8, 0}, "run");
  // Passing no length sets only the colour, which must win over the important flag. The next call
  // sets both, giving the 5-foot length checked below.
  store.setHitStreamer(red, std::nullopt, "red");
  store.setHitStreamer(green, std::optional<int>(5), "green");
  const auto entries = overlayEntries(store);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].label, "hit");
  EXPECT_EQ(entries[0].colour, (Rgb{0xe6, 0xe9, 0xec}));
  EXPECT_EQ(entries[1].colour, (Rgb{0xff, 0xb4, 0x54}));  // important, no colour of its own
  EXPECT_EQ(entries[2].colour, (Rgb{0xff, 0x5c, 0x40}));  // important but red
  EXPECT_EQ(entries[3].colour, (Rgb{0x5e, 0xe0, 0x8a}));
  EXPECT_NEAR(entries[3].length, 10.0 / 3, 1e-12);
  EXPECT_EQ(OVERLAY_YELLOW, (Rgb{0xff, 0xc0, 0x4d}));
  // 4/4 at 120: 4 s is bar 3's downbeat.
  EXPECT_DOUBLE_EQ(entries[1].t, 4);
  EXPECT_EQ(entries[1].bar, 3);
  EXPECT_EQ(entries[1].beat, 1);

  // Two entries active at once are both drawn, in report order.
  const auto marks = overlayScene(entries, 4.0, 800, 450);
  // At 4.0 s the second hit is struck and the third, at 6 s, has just begun its 2 s streamer. The
  // first faded out at 2.28 s, and the fourth does not begin until 8 - 10/3, about 4.67 s.
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].colour, entries[1].colour);
  EXPECT_TRUE(marks[0].hasPunch);
  EXPECT_EQ(marks[1].colour, entries[2].colour);
  EXPECT_TRUE(marks[1].hasStreamer);
}

}  // namespace
}  // namespace tf::stage
