// Scrubbing, hit drags, barline drags and the scene's targets.

#include <gtest/gtest.h>

#include <cmath>

#include "timeline/menus.h"
#include "timeline_fixture.h"

namespace tf::timeline::test {
namespace {

using Gesture = TimelineFixture;

TEST_F(Gesture, ThreeCardsFiftyUnitsApartTakeRowsZeroOneZero) {
  scene();
  const std::string a = hitAt(view.timeAtX(200));
  const std::string b = hitAt(view.timeAtX(250));
  const std::string c = hitAt(view.timeAtX(300));
  const Scene s = scene();
  ASSERT_EQ(s.hits.size(), 3u);
  EXPECT_EQ(s.hits[0].row, 0);
  EXPECT_EQ(s.hits[1].row, 1);
  EXPECT_EQ(s.hits[2].row, 0);
  EXPECT_EQ(s.hits[1].card.y, CARD_TOP + CARD_ROW_STEP);
  // A press on a card opens the hit editor and never scrubs.
  const Outcome o = gestures.press(s, s.hits[1].card.x + 60, s.hits[1].card.y + 10, false);
  EXPECT_EQ(o.kind, Outcome::Kind::OpenHitEditor);
  EXPECT_EQ(o.hitId, b);
  EXPECT_FALSE(gestures.active());
  (void)a, (void)c;
}

TEST_F(Gesture, AHitDraggedThreeUnitsIsAClickAndThirtyMovesItByWholeFrames) {
  const std::string id = hitAt(5.0, "door");
  store.clearHitSelection();
  const Timecode before = hit(id).tc;
  const double x = scene().hits[0].x;
  const auto rev = docRevision();
  drag(x, STAFF_Y, {x + 2, x + 3}, STAFF_Y);
  EXPECT_EQ(store.selectedHitId(), std::optional<std::string>(id));
  EXPECT_EQ(hit(id).tc, before);
  EXPECT_EQ(docRevision(), rev);

  drag(x, STAFF_Y, {x + 10, x + 20, x + 30}, STAFF_Y);
  const double moved = relSec(id);
  EXPECT_GT(moved, 5.0);
  const double frames = moved * 24;
  EXPECT_NEAR(frames, std::round(frames), 1e-6);  // whole frames
  EXPECT_NEAR(moved, std::round(view.timeAtX(x + 30) * 24) / 24, 1e-9);
  store.undo();  // the whole slide is one step
  EXPECT_EQ(hit(id).tc, before);
}

TEST_F(Gesture, CommandClickTogglesTheHitInTheSelection) {
  const std::string a = hitAt(3.0);
  const std::string b = hitAt(9.0);
  store.selectHit(a);
  const double xb = scene().hits[1].x;
  drag(xb, STAFF_Y, {}, STAFF_Y, true);
  const auto& sel = store.selectedHitIds();
  EXPECT_NE(std::find(sel.begin(), sel.end(), b), sel.end());
}

TEST_F(Gesture, AClickOnTheStripScrubsAndSelectsTheStretchUnderIt) {
  hitAt(4.0, "a");
  hitAt(9.0, "b");
  scene();
  const double x63 = view.x(6.3);
  drag(x63, 200, {x63 + 1}, 200);
  EXPECT_NEAR(session.playheadSec(), std::round(view.timeAtX(x63 + 1) * 24) / 24, 1e-9);
  ASSERT_TRUE(store.selectedSegmentIndex());
  EXPECT_EQ(*store.selectedSegmentIndex(), 1);
  // A scrub that moves selects nothing new.
  store.selectSegment(std::nullopt);
  drag(x63, 200, {x63 + 40}, 200);
  EXPECT_FALSE(store.selectedSegmentIndex());
}

TEST_F(Gesture, ABarlinePressedAndReleasedInPlaceChangesNothing) {
  store.setTempoRamp(1, 90, 9, 140);
  hitAt(7.0);
  const auto map = store.cue().tempo;
  const auto rev = docRevision();
  const Scene s = scene();
  const auto bar5 =
      std::find_if(s.bars.begin(), s.bars.end(), [](const BarMark& b) { return b.bar == 5; });
  ASSERT_NE(bar5, s.bars.end());
  ASSERT_EQ(hitTest(s, bar5->x, STAFF_Y).kind, TargetKind::Barline);
  drag(bar5->x, STAFF_Y, {bar5->x + 3, bar5->x + 1}, STAFF_Y);
  EXPECT_EQ(store.cue().tempo, map);  // the written accel. survives
  EXPECT_EQ(docRevision(), rev);
  store.undo();  // the last step is still the sync point's
  EXPECT_TRUE(store.cue().hits.empty());
}

// 120 in 4/4: bar n at 2(n − 1) s. Sync points on bars 5 and 10.
TEST_F(Gesture, ABarlineSnapsOntoASyncPointAndRetemposOnlyItsStretch) {
  hitAt(8.0, "a");                         // bar 5
  const std::string c = hitAt(17.3, "c");  // nearest bar 10
  const std::vector<double> early{store.timeAtBar(2), store.timeAtBar(3), store.timeAtBar(5)};
  const Scene s = scene();
  const double x9 = view.x(store.timeAtBar(9));
  const double xc = view.x(relSec(c));
  drag(x9, STAFF_Y, {x9 + 20, xc - 8}, STAFF_Y);     // within 11 units of the hit
  EXPECT_NEAR(store.timeAtBar(9), relSec(c), 1e-9);  // exactly on the hit
  EXPECT_NEAR(store.timeAtBar(2), early[0], 1e-9);
  EXPECT_NEAR(store.timeAtBar(3), early[1], 1e-9);
  EXPECT_NEAR(store.timeAtBar(5), early[2], 1e-9);
  const auto ev = events();
  ASSERT_EQ(ev.size(), 3u);  // bar 1, the anchor, the next sync point's bar
  EXPECT_EQ(ev[1].startBar, 5);
  EXPECT_EQ(ev[2].startBar, 10);
  EXPECT_EQ(ev[2].tempo, 120);
  store.undo();
  EXPECT_NEAR(store.timeAtBar(9), 16, 1e-9);

  // Pulled to just after the anchor the tempo holds at 400.
  drag(x9, STAFF_Y, {x9 - 10, view.x(9.0)}, STAFF_Y);
  EXPECT_EQ(events()[1].tempo, 400);
  (void)s;
}

// A fermata after the dragged bar must not count, even where the old map has
// it before the landing: dragging bar 5 onto a sync point at 14 s that lies
// after bar 6's fermata on the old map still lands bar 5 on it.
TEST_F(Gesture, HoldsCountByBeatNotByWhereTheOldMapPutsThem) {
  store.addHold(6, 1, 2.0);
  const std::string h = hitAt(14.0);
  scene();
  const double x5 = view.x(store.timeAtBar(5));
  drag(x5, STAFF_Y, {x5 + 30, view.x(14.0) + 5}, STAFF_Y);
  EXPECT_NEAR(store.timeAtBar(5), relSec(h), 1e-9);
  // And one inside the stretch does count: the bar still lands on the hit.
  store.undo();
  store.addHold(3, 2, 1.5);
  scene();
  const double moved5 = view.x(store.timeAtBar(5));
  drag(moved5, STAFF_Y, {moved5 + 30, view.x(14.0) + 5}, STAFF_Y);
  EXPECT_NEAR(store.timeAtBar(5), relSec(h), 1e-9);
}

TEST_F(Gesture, BarlineTempoTakesOutTheHeldSecondsOfItsOwnBeats) {
  Cue cue = store.cue();
  cue.holds.push_back({3, 1, 2.0, {}});
  cue.holds.push_back({5, 1, 1.0, {}});                 // on the dragged bar: after it
  cue.holds.push_back({5, 1, 0.5, HoldKind::Caesura});  // just before it: inside
  // Bars 1 to 5 are 16 beats; 10 s to land, 2.5 s of it held.
  EXPECT_NEAR(*barlineTempo(cue, 1, 5, 0, 10), 60 * 16 / 7.5, 1e-9);
  EXPECT_FALSE(barlineTempo(cue, 1, 5, 0, 2.52));  // 0.02 s of tempo time
  EXPECT_FALSE(barlineTempo(cue, 5, 5, 0, 10));
}

TEST_F(Gesture, LaneGripsResizeThroughTheSession) {
  session.setMusicWave(WaveData{{0.2f, 0.5f, 0.1f}, 30});
  const Scene s = scene();
  const LaneBand* music = s.lanes.find(Lane::Music);
  ASSERT_TRUE(music);
  EXPECT_EQ(hitTest(s, 400, music->bottom() - 3).kind, TargetKind::LaneGrip);
  gestures.press(s, 400, music->bottom() - 3, false);
  gestures.move(400, music->bottom() + 27);
  gestures.release(400, music->bottom() + 27);
  EXPECT_EQ(session.settings().musicLaneH, 94);
}

TEST_F(Gesture, LoopMenuItemsSetTheirRegions) {
  session.setScrubMode(ScrubMode::Frame);
  auto choose = [&](double at, const std::string& label) {
    for (auto& e : backgroundMenu(session, at)) {
      if (e.label == label) return e.action();
    }
    FAIL() << "no item " << label;
  };
  choose(10, "Loop from here");
  ASSERT_TRUE(session.transport().loopRegion);
  EXPECT_EQ(session.transport().loopRegion->start, 10);
  EXPECT_EQ(session.transport().loopRegion->end, 18);
  choose(3, "Loop to here");
  EXPECT_EQ(session.transport().loopRegion->start, 2);
  EXPECT_EQ(session.transport().loopRegion->end, 3);
  choose(5, "Clear the loop");
  EXPECT_FALSE(session.transport().loopRegion);
  bool hasClear = false;
  for (const auto& e : backgroundMenu(session, 5)) hasClear |= e.label == "Clear the loop";
  EXPECT_FALSE(hasClear);
}

TEST_F(Gesture, HitAndBarMenusNameWhatTheyDo) {
  const std::string id = hitAt(8.1, "a very long name here");
  Openers none;
  auto labels = [](const std::vector<MenuEntry>& items) {
    std::vector<std::string> out;
    for (const auto& e : items) out.push_back(e.divider ? "-" : e.label);
    return out;
  };
  EXPECT_EQ(labels(hitMenu(session, id, none)),
            (std::vector<std::string>{"Rehearse the approach", "Edit\u2026", "Pin to bar 5",
                                      "Mark as must-land", "-",
                                      "Delete \u201ca very long name here\u201d"}));
  EXPECT_EQ(labels(barMenu(session, 3, none)),
            (std::vector<std::string>{"Shape bar 3\u2026", "Add a fermata\u2026", "-",
                                      "Free (no click) from bar 3"}));
  session.setTempoLane(true);
  EXPECT_EQ(labels(barMenu(session, 3, none)).back(), "Split the tempo curve here");
  // Deleting flashes how to get it back.
  hitMenu(session, id, none).back().action();
  EXPECT_TRUE(store.cue().hits.empty());
  EXPECT_EQ(store.notice(), std::optional<std::string>(
                                "Removed \u201ca very long name here\u201d. Undo brings it back"));
}

}  // namespace
}  // namespace tf::timeline::test
