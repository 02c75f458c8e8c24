// The view window, lanes, cards and the tempo lane's scale.

#include "timeline/geometry.h"

#include <gtest/gtest.h>

#include "timeline_fixture.h"

namespace tf::timeline::test {
namespace {

using Geometry = TimelineFixture;

// The figures fit one rule: the latest of the grid, the sync points and the music, but at least 4
// s, plus 0.4 s and 4 % of that time. The empty cue gives 14 + 0.4 + 0.56 = 14.96; the short one
// is raised from 3.2 to 4 and gives 4.56.
TEST_F(Geometry, AnEmptyCueSpansItsGridAndAShortOneFourSeconds) {
  // 120 in 4/4: the 8-bar grid ends on bar 8's downbeat at 14 s.
  scene();
  EXPECT_NEAR(view.maxTime(), 14.96, 1e-9);
  EXPECT_NEAR(view.viewSpan(), 14.96, 1e-9);
  EXPECT_NEAR(cueExtent(3.2, {1.0, 2.5}, 0), 4.56, 1e-12);
  EXPECT_NEAR(cueExtent(3.2, {1.0, 20.0}, 0), 21.2, 1e-12);
  EXPECT_NEAR(cueExtent(3.2, {}, 30), 31.6, 1e-12);
}

TEST_F(Geometry, ZoomKeepsTheTimeUnderThePointerAndStopsAtItsLimits) {
  view.setExtent(100, 100);
  // The zoom builds up over the three positions. The last step would reach about 74 and is stopped
  // at 64, and the time under the pointer must hold there too.
  for (const double x : {100.0, 480.0, 900.0}) {
    const double t = view.timeAtX(x);
    view.zoomAt(1.4, x);
    EXPECT_NEAR(view.timeAtX(x), t, 1e-9) << x;
    view.zoomAt(3, x);
    EXPECT_NEAR(view.timeAtX(x), t, 1e-9) << x;
  }
  // Forty steps are far more than needed in either direction, so the view ends at its limits.
  // Fully zoomed out it also returns to the start.
  for (int i = 0; i < 40; ++i) view.zoomAt(1.4, 500);
  EXPECT_EQ(view.zoom(), 64);
  for (int i = 0; i < 40; ++i) view.zoomAt(1 / 1.4, 500);
  EXPECT_EQ(view.zoom(), 1);
  EXPECT_EQ(view.viewStart(), 0);
  // x and its inverse
  view.zoomAt(4, 300);
  for (const double t : {view.viewStart() + 1, view.viewStart() + 7.5})
    EXPECT_NEAR(view.timeAtX(view.x(t)), t, 1e-9);
  // A pointer under a scaled interface: half the on-screen width is half the strip.
  EXPECT_EQ(view.drawingX(360, 720), 480);
}

TEST_F(Geometry, ALongerMusicTrackCanBePannedToWhileFitShowsTheCue) {
  // The first figure is the cue's extent and the second the content's. Zoom counts from the cue,
  // so a zoom of 2 gives a span of 20 s, while panning may run on to 70.
  view.setExtent(40, 70);  // the music ends 30 s after the cue
  view.zoomAt(2, 22);
  for (int i = 0; i < 50; ++i) view.panBy(200);
  EXPECT_FALSE(view.autoScroll());  // panning by hand frees the view
  EXPECT_NEAR(view.viewStart() + view.viewSpan(), 70, 1e-9);
  EXPECT_NEAR(view.timeAtX(view.width()), 70, 1e-9);  // clamped to the content's end
  // Fit goes back to the 40 s of the cue, not to the 70 s of the content.
  view.fit();
  EXPECT_EQ(view.viewStart(), 0);
  EXPECT_EQ(view.viewSpan(), 40);
}

TEST_F(Geometry, AutoScrollSnapsAndPagesWithThePlayhead) {
  view.setExtent(100, 100);
  view.zoomAt(4, 22);  // span 25
  view.setAutoScroll(true, 30);
  EXPECT_NEAR(view.viewStart(), 25, 1e-9);  // 30 − 0.2 × 25
  // The view spans 25 to 50 s and turns the page at 25 + 0.95 × 25 = 48.75, so 48 leaves it alone
  // and 49 moves it, but only while playing.
  view.follow(48, true);
  EXPECT_NEAR(view.viewStart(), 25, 1e-9);  // before 95 % of the span
  view.follow(49, false);
  EXPECT_NEAR(view.viewStart(), 25, 1e-9);  // not playing
  view.follow(49, true);
  EXPECT_NEAR(view.viewStart(), 47.75, 1e-9);  // 49 − 0.05 × 25
  view.follow(10, true);                       // behind the view
  EXPECT_NEAR(view.viewStart(), 8.75, 1e-9);
  view.follow(99, true);  // never past the content's end
  // Paging would put the start at 99 - 1.25 = 97.75; it is held at 100 - 25 = 75 so that the view
  // stays full.
  EXPECT_NEAR(view.viewStart(), 75, 1e-9);
}

TEST_F(Geometry, AFrozenExtentHoldsTheRulerDuringADrag) {
  view.setExtent(20, 20);
  const double x = view.x(10);
  view.freeze();
  // The new extent is kept while frozen and takes effect on release, with no second call. Without
  // the freeze the ruler would shift under the pointer during the drag.
  view.setExtent(30, 30);
  EXPECT_EQ(view.x(10), x);
  view.unfreeze();
  EXPECT_NE(view.x(10), x);
}

TEST_F(Geometry, WheelZoomsWithTheModifierPansSidewaysAndLeavesPlainScrollsAlone) {
  view.setExtent(100, 100);
  // The return value tells whether the view used the wheel. A plain vertical scroll is refused, so
  // the caller can leave it to the page.
  EXPECT_FALSE(applyWheel(view, 0, 120, false, false, 300));
  EXPECT_EQ(view.zoom(), 1);
  EXPECT_TRUE(applyWheel(view, 0, -120, true, false, 300));
  // Wheel up is negative and zooms in: the factor is e to the power 1.44, about 4.2.
  EXPECT_NEAR(view.zoom(), std::exp(0.012 * 120), 1e-9);
  const double start = view.viewStart();
  // With no modifier, the view pans when the sideways part is the larger one. The last call pans
  // on a purely vertical wheel because its second flag is set.
  EXPECT_TRUE(applyWheel(view, 60, 10, false, false, 300));
  EXPECT_GT(view.viewStart(), start);
  const double after = view.viewStart();
  EXPECT_TRUE(applyWheel(view, 0, 60, false, true, 300));
  EXPECT_GT(view.viewStart(), after);
}

TEST(Cards, RowsAlternateOnlyWhereCardsWouldMeet) {
  // A card is compared with the one just before it: if they would meet it takes the other row,
  // otherwise it returns to row 0. Gaps of 50 switch rows, gaps of 140 do not, so in the third
  // list 290 is back on row 0 and 300 moves to row 1.
  EXPECT_EQ(cardRows({200, 250, 300}), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(cardRows({100, 240, 380}), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(cardRows({100, 150, 290, 300}), (std::vector<int>{0, 1, 0, 1}));
  // Kept inside the margins.
  EXPECT_EQ(cardLeft(30, 960), MARGIN);
  EXPECT_EQ(cardLeft(950, 960), 960 - MARGIN - CARD_WIDTH);
  // Away from the margins a card is centred on its point: 400 less half its width, 66, is 334.
  EXPECT_EQ(cardLeft(400, 960), 334);
}

TEST(Cards, NamesLongerThanFifteenCharactersAreCut) {
  struct Case {
    const char* label;
    const char* shown;
  };
  // The limit counts characters and not bytes: the German name has 15 characters but more bytes in
  // UTF-8, and must stay whole. A longer name keeps 14 characters and the ellipsis takes the
  // fifteenth place.
  for (const Case k : {Case{"", "sync point"}, Case{"door slam", "door slam"},
                       Case{"fifteen chars!!", "fifteen chars!!"},
                       Case{"sixteen chars!!!", "sixteen chars!\u2026"},
                       Case{"Tür öffnet sich", "Tür öffnet sich"},
                       Case{"Tür öffnet sich!", "Tür öffnet sic\u2026"}}) {
    EXPECT_EQ(cardName(k.label), k.shown) << k.label;
  }
}

TEST(Lanes, BandsStackFromTheLanesTop) {
  EXPECT_EQ(layoutLanes({}).height, BASE_HEIGHT);
  // The three flags switch film, music and score on, and the numbers are their heights in the same
  // order. Bands stack in that order from 224, and the total adds 8 to the base and the heights.
  const LaneLayout all = layoutLanes({true, true, true, 52, 64, 88});
  ASSERT_EQ(all.bands.size(), 3u);
  EXPECT_EQ(all.find(Lane::Film)->top, 224);
  EXPECT_EQ(all.find(Lane::Music)->top, 224 + 52);
  EXPECT_EQ(all.find(Lane::Score)->top, 224 + 52 + 64);
  EXPECT_EQ(all.height, 216 + 52 + 64 + 88 + 8);
  const LaneLayout music = layoutLanes({false, true, false, 52, 64, 88});
  // A lane that is off takes no room, so music moves up to the first place.
  EXPECT_EQ(music.find(Lane::Music)->top, 224);
  EXPECT_EQ(musicCentreY(*music.find(Lane::Music)), 224 + 10 + 21);
  EXPECT_EQ(musicAmplitude(*music.find(Lane::Music)), 19);
  EXPECT_EQ(musicAmplitude(LaneBand{Lane::Music, 0, 40, 8}), 10);
}

TEST(TempoLaneScale, FitsTheEventsWithAMargin) {
  const LaneScale none = laneScale({});
  EXPECT_EQ(none.low, 30);
  EXPECT_EQ(none.high, 210);
  // The range is widened by 10 on both sides, 118 to 108 and 122 to 132. The faster end maps to
  // LANE_FAST_Y, and tempoAtY must undo y so that a position can be read back as a tempo.
  const LaneScale narrow = laneScale({118, 122});
  EXPECT_EQ(narrow.low, 108);
  EXPECT_EQ(narrow.high, 132);
  EXPECT_EQ(narrow.y(132), LANE_FAST_Y);
  EXPECT_EQ(narrow.y(108), LANE_SLOW_Y);
  EXPECT_NEAR(narrow.tempoAtY(narrow.y(117.3)), 117.3, 1e-9);
  EXPECT_EQ(laneScale({20, 30}).low, 10);  // never below 10
}

TEST(Popover, StaysSixUnitsInsideTheStrip) {
  // The centre stays at least half the width plus 6 from the left edge: 140 + 6 = 146. On the
  // right the limit is 960 - 146 = 814. In a strip of 200 that limit would be 54, left of 146, so
  // the two conflict.
  EXPECT_EQ(popoverCentre(10, 280, 960), 146);
  EXPECT_EQ(popoverCentre(500, 280, 960), 500);
  EXPECT_EQ(popoverCentre(950, 280, 960), 814);
  EXPECT_EQ(popoverCentre(950, 280, 200), 146);  // too narrow: the left edge wins
}

}  // namespace
}  // namespace tf::timeline::test
