// The tempo lane: node and level drags, free and pinned bends, splits.

#include <gtest/gtest.h>

#include <cmath>

#include "timeline_fixture.h"
#include "timing/bend.h"

namespace tf::timeline::test {
namespace {

struct TempoLane : TimelineFixture {
  void SetUp() override { session.setTempoLane(true); }

  // Presses the curve at beat `beat`, moves it to `tempo` (on the lane's
  // scale frozen at the press) and releases.
  void bendAt(double beat, std::initializer_list<double> tempos) {
    const Scene s = scene();
    const double t = timeAtBeat(store.tempoSegments(), beat);
    const double x = view.x(t);
    const double y = s.tempoLane->scale.y(tempoAtBeat(store.tempoSegments(), beat));
    ASSERT_EQ(hitTest(s, x, y).kind, TargetKind::Curve);
    gestures.press(s, x, y, false);
    for (const double tempo : tempos) gestures.move(x, s.tempoLane->scale.y(tempo));
    gestures.release(x, 0);
  }
  TempoNode node(int bar) {
    const Scene s = scene();
    for (const auto& n : s.tempoLane->nodes) {
      if (n.bar == bar) return n;
    }
    throw std::runtime_error("no node");
  }
};

TEST_F(TempoLane, NodeDragsLandOnWholeBpmOrTenthsAndHoldAt400) {
  const TempoNode n = node(1);
  const LaneScale scale = scene().tempoLane->scale;
  gestures.press(scene(), n.x, n.y, false);
  EXPECT_EQ(gestures.valueBar(), std::optional<int>(1));
  gestures.move(n.x, scale.y(133.4));
  EXPECT_EQ(events()[0].tempo, 133);
  // The scale is frozen while the drag runs.
  EXPECT_EQ(scene().tempoLane->scale.low, scale.low);
  gestures.release(n.x, 0);
  EXPECT_NE(scene().tempoLane->scale.low, scale.low);
  store.undo();
  EXPECT_EQ(events()[0].tempo, 120);

  session.setCurveSnap(CurveSnap::Tenths);
  const TempoNode m = node(1);
  const LaneScale s2 = scene().tempoLane->scale;
  gestures.press(scene(), m.x, m.y, false);
  gestures.move(m.x, s2.y(133.44));
  EXPECT_NEAR(events()[0].tempo, 133.4, 1e-9);
  gestures.move(m.x, s2.y(900));
  EXPECT_EQ(events()[0].tempo, 400);
  gestures.release(m.x, 0);
}

// A constant stretch grabbed anywhere along it moves as a whole: the event
// that governs it is tuned, not the bar under the pointer.
TEST_F(TempoLane, ALevelDragTunesTheGoverningEvent) {
  store.setTempoEventAtBar(3, 100, false);
  bendAt(4 * 4 + 2, {111.6});  // bar 5, inside bar 3's stretch
  const auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].tempo, 120);
  EXPECT_EQ(ev[1].startBar, 3);
  EXPECT_EQ(ev[1].tempo, 112);
}

TEST_F(TempoLane, AFreeBendPassesThePointerAndOnTheStraightLineStoresNoBend) {
  session.setCurveBendMode(BendMode::Free);
  store.setTempoRamp(1, 90, 3, 120);  // 8 beats
  bendAt(4, {112});
  ASSERT_TRUE(events()[0].bend);
  EXPECT_NEAR(tempoAtBeat(store.tempoSegments(), 4), 112, 0.05);
  EXPECT_EQ(events()[1].tempo, 120);  // the endpoints stay: the arrival drifts
  store.undo();
  bendAt(4, {105});  // exactly on the straight line at u = 0.5
  EXPECT_FALSE(events()[0].bend);
  // Grabbed 2 % along a 64-beat ramp, the bend works at u = 0.05.
  store.setTempoRamp(1, 90, 17, 120);
  bendAt(0.02 * 64, {95});
  ASSERT_TRUE(events()[0].bend);
  EXPECT_NEAR(*events()[0].bend, bendControlThrough((95 - 90) / 30.0, 0.05), 1e-9);
}

TEST_F(TempoLane, AFreeBendPulledFarOutStaysInsideTheTempoRange) {
  session.setCurveBendMode(BendMode::Free);
  store.setTempoRamp(1, 300, 3, 380);
  bendAt(4, {2000});
  double hi = 0;
  for (const auto& s : store.tempoSegments()) hi = std::max({hi, s.startTempo, s.endTempo});
  EXPECT_LE(hi, MAX_TEMPO + 1e-6);
  EXPECT_GT(hi, 380);  // bent as far as the range allows
}

TEST_F(TempoLane, APinnedBendKeepsTheArrivalBarOnItsSyncPoint) {
  store.setTempoRamp(1, 90, 3, 120);
  const std::string h = hitAt(store.timeAtBar(3));
  const double bar3 = store.timeAtBar(3);
  bendAt(4, {100, 98});
  const auto ev = events();
  EXPECT_GT(ev[1].tempo, 120);  // the arrival tempo was re-solved
  EXPECT_NEAR(ev[1].tempo * 10, std::round(ev[1].tempo * 10), 1e-9);
  EXPECT_NEAR(store.timeAtBar(3), bar3, 1e-3);
  EXPECT_EQ(store.report().reports[0].nearestDownbeat.framesOff.rounded, 0);
  store.undo();  // one step for the whole bend
  EXPECT_EQ(events()[1].tempo, 120);
  EXPECT_FALSE(events()[0].bend);
  (void)h;
}

// The ramp's duration to keep is tempo time: a fermata inside it is held
// time the bend's integral knows nothing of. Grabbed where it already is, the
// ramp stays as it was.
TEST_F(TempoLane, APinnedBendOverAFermataKeepsTheRampWhereItIs) {
  store.setTempoRamp(1, 90, 3, 120);
  store.addHold(2, 1, 2.0);
  const double bar3 = store.timeAtBar(3);
  bendAt(4, {105});
  EXPECT_NEAR(events()[1].tempo, 120, 0.1);
  EXPECT_NEAR(store.timeAtBar(3), bar3, 1e-3);
}

TEST_F(TempoLane, DoubleClicksSplitTheCurveOrOpenTheBarEditor) {
  store.setTempoRamp(1, 90, 5, 150);
  const double y = 60;
  // On bar 1: nothing.
  EXPECT_EQ(gestures.doubleClick(scene(), view.x(store.timeAtBar(1) + 0.1), y).kind,
            Outcome::Kind::None);
  EXPECT_EQ(events().size(), 2u);
  // On bar 5, which has a node: the bar editor.
  const Outcome o = gestures.doubleClick(scene(), view.x(store.timeAtBar(5) + 0.1), y);
  EXPECT_EQ(o.kind, Outcome::Kind::OpenBarEditor);
  EXPECT_EQ(o.bar, 5);
  // Elsewhere a node at the curve's tempo, inheriting the ramp, and a notice.
  const double bar4 = store.timeAtBar(4);
  gestures.doubleClick(scene(), view.x(store.timeAtBar(3) + 0.1), y);
  const auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[1].startBar, 3);
  EXPECT_TRUE(ev[1].ramp);
  EXPECT_NEAR(ev[1].tempo, 120, 1e-9);
  EXPECT_NEAR(store.timeAtBar(4), bar4, 1e-9);
  EXPECT_EQ(store.notice(),
            std::optional<std::string>("Split the curve at bar 3. Drag the new node"));
  // Below the lane a double-click is no split.
  EXPECT_EQ(gestures.doubleClick(scene(), view.x(store.timeAtBar(2) + 0.1), STAFF_Y).kind,
            Outcome::Kind::None);
  EXPECT_EQ(events().size(), 3u);
}

TEST_F(TempoLane, TheCurveRunsThroughEveryGridBeatAndNodesMarkEvents) {
  store.setTempoRamp(1, 90, 3, 120);
  const Scene s = scene();
  ASSERT_TRUE(s.tempoLane);
  EXPECT_EQ(s.tempoLane->curve.size(), store.report().grid.beats.size());
  ASSERT_EQ(s.tempoLane->nodes.size(), 2u);
  EXPECT_TRUE(s.tempoLane->nodes[0].ramp);
  EXPECT_FALSE(s.tempoLane->nodes[1].ramp);
  EXPECT_EQ(s.tempoLane->scale.low, 80);  // 90 − max(10, 30 / 4)
  session.setTempoLane(false);
  EXPECT_FALSE(scene().tempoLane);
}

}  // namespace
}  // namespace tf::timeline::test
