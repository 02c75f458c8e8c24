// The score view's aligned layout: bars in the timeline's mapping, status
// tints, the playing bar, the stretch cap and click-to-seek.

#include "timeline/score_layout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "timeline/geometry.h"

namespace tf::timeline::test {
namespace {

// ♩=60 in 4/4: a bar every 4 s.
ScoreLayoutInput steadyBars(int count, double width, double start, double span) {
  ScoreLayoutInput in;
  in.width = width;
  in.windowStart = start;
  in.windowSpan = span;
  // Bar numbers start at 1 while indexes start at 0, so bar n begins at 4(n − 1) s.
  for (int i = 0; i < count; ++i) {
    in.downbeats.push_back(4.0 * i);
    in.bars.push_back(i + 1);
  }
  // The last bar has no following downbeat to close it, so its end is passed separately.
  in.lastBarEnd = 4.0 * count;
  return in;
}

TEST(ScoreLayout, BarlinesStandWhereTheTimelineDrawsThemAtEveryZoom) {
  struct Case {
    double zoom;
    double panFraction;  // of the extent
  };
  for (const Case c : {Case{1, 0}, Case{8, 0.3}, Case{64, 0.5}}) {
    ViewWindow view;
    view.setWidth(1234);
    view.setExtent(160, 160);
    view.zoomAt(c.zoom, MARGIN);
    // The whole extent is innerWidth × zoom units wide, so the fraction becomes a distance in view
    // units: 0.3 at zoom 8 pans 48 s into the 160 s.
    view.panBy(c.panFraction * view.innerWidth() * c.zoom);
    const ScoreLayoutInput in = steadyBars(40, 1234, view.viewStart(), view.viewSpan());
    const ScoreLayout layout = layoutScore(in);
    // Without this, an empty layout would pass, since the loop below would check nothing.
    ASSERT_FALSE(layout.bars.empty()) << c.zoom;
    for (const ScoreBar& bar : layout.bars) {
      // A panned layout starts partway through the score, so the downbeat is looked up by the
      // bar's own index, not by its place in layout.bars.
      EXPECT_NEAR(bar.x, view.x(in.downbeats[bar.index]), 1e-9) << c.zoom << " bar " << bar.bar;
      EXPECT_NEAR(seekTimeAt(in, bar.x), in.downbeats[bar.index], 1e-9);
    }
  }
}

TEST(ScoreLayout, AViewInsideOneLongBarStillShowsThatBar) {
  // Zoom 64 on a 160 s cue: a 2.5 s window inside bar 6 (20 s .. 24 s).
  const ScoreLayoutInput in = steadyBars(40, 960, 21, 2.5);
  const ScoreLayout layout = layoutScore(in);
  ASSERT_EQ(layout.bars.size(), 1u);
  EXPECT_EQ(layout.bars[0].bar, 6);
  // No downbeat falls between 21 and 23.5 s, so choosing bars by a visible downbeat would find
  // none. The bar's edges are not clipped to the view either; they run past both sides.
  EXPECT_LT(layout.bars[0].x, MARGIN);
  EXPECT_GT(layout.bars[0].right, layout.innerRight);
}

TEST(ScoreLayout, OnlyBarsOverlappingTheViewAreLaidOutAndTheLastEndsAtTheEdge) {
  // 920 units over 16 s is 57.5 a second, so a 4 s bar is 230 wide. The range below is the window,
  // 8 to 24 s, widened by a tenth of its span on each side.
  const ScoreLayoutInput in = steadyBars(10, 964, 8, 16);  // inner width 920
  const ScoreLayout layout = layoutScore(in);
  // Visible range 6.4 .. 25.6 s: bars 2 (4..8) to 7 (24..28).
  ASSERT_EQ(layout.bars.size(), 6u);
  EXPECT_EQ(layout.bars.front().bar, 2);
  EXPECT_EQ(layout.bars.back().bar, 7);
  EXPECT_NEAR(layout.bars[1].x, MARGIN, 1e-9);
  EXPECT_NEAR(layout.bars[1].right, MARGIN + 230, 1e-9);

  const ScoreLayout whole = layoutScore(steadyBars(3, 964, 0, 12));
  EXPECT_NEAR(whole.bars.back().right, whole.innerRight, 1e-9);
  EXPECT_NEAR(scoreInnerWidth(100), MIN_INNER_WIDTH, 0);
}

TEST(ScoreLayout, BarsAreTintedByTheirSyncPointsAndThePlayingBarIsLit) {
  CueReport report;
  auto hit = [&](int bar, bool within) {
    HitReport h;
    h.target.bar = bar;
    h.target.framesOff.withinTolerance = within;
    report.reports.push_back(h);
  };
  hit(2, true);
  hit(3, false);
  hit(3, true);  // a miss in a bar stays a miss
  // The same pair as in bar 3 in the opposite order: a miss wins whichever report comes first.
  hit(5, true);
  hit(5, false);
  const std::vector<BarStatus> status = barStatuses(report);
  ScoreLayoutInput in = steadyBars(6, 960, 0, 24);
  in.status = status;
  // 12 s is both bar 3's end and bar 4's start. Only bar 4 may light, so a bar's end is exclusive,
  // except for the last bar's, checked below.
  in.playheadSec = 12.0;  // bar 4's downbeat
  const ScoreLayout layout = layoutScore(in);
  ASSERT_EQ(layout.bars.size(), 6u);
  const BarStatus want[] = {BarStatus::None, BarStatus::Good, BarStatus::Warn,
                            BarStatus::None, BarStatus::Warn, BarStatus::None};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(layout.bars[i].status, want[i]) << i;
    EXPECT_EQ(layout.bars[i].playing, i == 3) << i;
  }
  in.playheadSec = 24.0;  // the end of the last bar still lights it
  EXPECT_TRUE(layoutScore(in).bars.back().playing);
  in.playheadSec = -1;
  for (const ScoreBar& bar : layoutScore(in).bars) EXPECT_FALSE(bar.playing);
}

TEST(ScoreLayout, EngravedBarsStretchAtMostTenPercentAndStaffLinesContinue) {
  // Nominal box 100 px at 200 (content from 190, 130 wide: a tie reaches out).
  const EngravedBarBox box{200, 100, 190, 130};
  struct Case {
    double span;
    double shown;
    bool continues;
  };
  // The cap is 100 × 0.9 × 1.1 = 99 px.
  for (const Case c :
       {Case{50, 50, false}, Case{99, 99, false}, Case{99.8, 99, false}, Case{200, 99, true}}) {
    const auto fit = fitBar(box, 300, 300 + c.span);
    ASSERT_TRUE(fit) << c.span;
    EXPECT_NEAR(fit->shownWidth, c.shown, 1e-9) << c.span;
    EXPECT_NEAR(fit->scale, c.shown / 100, 1e-12);
    // The content begins 10 px left of the nominal box, so the viewport shifts left by that much,
    // scaled, to keep the barline itself on 300. At a span of 50 the scale is 0.5 and the viewport
    // runs from 295, 65 wide.
    EXPECT_NEAR(fit->viewportX, 300 - 10 * fit->scale, 1e-9);
    EXPECT_NEAR(fit->viewportWidth, 130 * fit->scale, 1e-9);
    EXPECT_EQ(fit->continues(), c.continues) << c.span;
    if (c.continues) {
      // The continued lines start 1 px inside the engraved bar, so the two overlap instead of
      // leaving a seam.
      EXPECT_NEAR(fit->continueFrom, 300 + 99 - 1, 1e-9);
      EXPECT_NEAR(fit->continueTo, 300 + c.span, 1e-9);
    }
  }
  // Neither a span of 1 px nor an empty box gives a fit, so callers must check the result before
  // using it.
  EXPECT_FALSE(fitBar(box, 300, 301));
  EXPECT_FALSE(fitBar(EngravedBarBox{}, 300, 400));
}

TEST(ScoreLayout, ClicksSeekToTheTimeUnderThemNeverBeforeZero) {
  const ScoreLayoutInput in = steadyBars(4, 964, 2, 9.2);  // 100 px a second
  EXPECT_NEAR(seekTimeAt(in, MARGIN + 250), 4.5, 1e-9);
  EXPECT_NEAR(seekTimeAt(in, 0), 1.78, 1e-9);
  const ScoreLayoutInput atZero = steadyBars(4, 964, 0, 9.2);
  // x = 5 lies left of the margin, which maps to a time before 0 when the window starts at 0; the
  // result is held at 0.
  EXPECT_EQ(seekTimeAt(atZero, 5), 0);
  EXPECT_EQ(staffSpacing(12), 86);
  EXPECT_EQ(staffSpacing(13), 64);
}

TEST(ScoreLayout, WheelTurnsZoomOrPanTheSharedWindowOrScrollThePanel) {
  using K = ScoreWheel::Kind;
  struct Case {
    double dx, dy;
    bool zoom, shift;
    K kind;
    double amount;
  };
  // The zoom flag wins even with shift held, and turning by a negative dy enlarges: −50 gives
  // exp(0.6), about 1.82. Shift turns dy into a pan, and a plain vertical turn yields None,
  // leaving the shared window alone.
  for (const Case c :
       {Case{0, 120, true, false, K::Zoom, std::exp(-0.012 * 120)},
        Case{0, -50, true, true, K::Zoom, std::exp(0.6)}, Case{40, 10, false, false, K::Pan, 40},
        Case{0, 30, false, true, K::Pan, 30}, Case{0, 30, false, false, K::None, 0}}) {
    const ScoreWheel w = scoreWheel(c.dx, c.dy, c.zoom, c.shift);
    EXPECT_EQ(w.kind, c.kind) << c.dx << " " << c.dy;
    EXPECT_NEAR(w.amount, c.amount, 1e-12);
  }
}

}  // namespace
}  // namespace tf::timeline::test
