// The session: transport, scrub snapping, loop and follow reports, display
// settings and their persistence, and how it follows the store's open cue.

#include "session/session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "timing/timecode.h"

namespace tf::test {
namespace {

// Drives a session built on an in-memory settings store and a cue store with a manual clock and
// counted ids, so results do not depend on wall time or disk. The tests move the transport, feed
// it follow reports and change display settings, then read back the session's state, its revisions
// and the raw stored strings. Members are declared in dependency order: the store takes the clock
// and ids, and the session takes the store and settings by reference, so reordering them would
// hand out references to objects not yet built.
struct SessionFixture : ::testing::Test {
  ManualScheduler clock;
  MemorySettingsStore settings;
  CountingIdSource ids;
  CueStore store{clock, ids};
  Session session{store, settings};
};

TEST_F(SessionFixture, SnappingAndSteppingFigures) {
  session.setScrubMode(ScrubMode::Beat);
  // Beats lie 0.5 s apart at the default 120. 0.74 is 0.24 from 0.5 and 0.26 from 1.0, so it goes
  // to 0.5, and the result lands 1 ms after the beat.
  EXPECT_NEAR(session.snapTime(0.74), 0.501, 1e-9);
  session.setScrubMode(ScrubMode::Frame);
  // 0.77 s is 18.48 frames at 24 fps; it rounds to frame 18, which is 0.75 s, without the extra
  // millisecond of the beat grid.
  EXPECT_NEAR(session.snapTime(0.77), 0.75, 1e-9);
  EXPECT_EQ(session.snapTime(-1), 0);
  EXPECT_EQ(session.snapTime(NAN), 0);

  session.setScrubMode(ScrubMode::Bar);
  session.seek(2.2);
  session.stepScrub(-1);
  // Stepping back from inside bar 2 stops at that bar's own line, 2.0 s plus the 1 ms offset.
  EXPECT_NEAR(session.playheadSec(), 2.001, 1e-9);
  session.seek(2.003);
  session.stepScrub(-1);
  // 2.003 is so close after the line that it counts as being on it, so the step goes on to bar 1.
  // Without that tolerance a repeated step back would stick at 2.001. The cue's start is exactly
  // 0, with no offset.
  EXPECT_EQ(session.playheadSec(), 0);
  session.stepScrub(+1);
  EXPECT_NEAR(session.playheadSec(), 2.001, 1e-9);
  session.setScrubMode(ScrubMode::Frame);
  session.stepScrub(+1);
  // A frame step adds 1/24 s to the current position and does not snap it first, so the 1 ms
  // offset is carried along.
  EXPECT_NEAR(session.playheadSec(), 2.001 + 1.0 / 24, 1e-9);
  EXPECT_EQ(session.playheadPos().bar, 2);
  session.seek(NAN);  // ignored
  session.seek(-4);
  EXPECT_EQ(session.playheadSec(), 0);
}

TEST_F(SessionFixture, LoopRegionAndFollowReports) {
  // A region of 0.2 s is too short and is refused, which leaves the loop unset; the next one is
  // accepted with its negative start raised to 0.
  session.setLoopRegion(LoopRegion{3.0, 3.2});
  EXPECT_FALSE(session.transport().loopRegion);
  session.setLoopRegion(LoopRegion{-1, 4});
  ASSERT_TRUE(session.transport().loopRegion);
  EXPECT_EQ(session.transport().loopRegion->start, 0);
  EXPECT_EQ(session.transport().loopRegion->end, 4);

  // The arguments are playing, the master's seconds, the report's sequence number and its arrival
  // time in ms. A report is taken only when its sequence is above the last one taken, so 5 is
  // stored and the next 5 and 4 are dropped, even though they arrive later.
  session.setFollowReport(true, 1.0, 5, 100);
  session.setFollowReport(true, 1.5, 5, 200);   // same sequence: stale
  session.setFollowReport(false, 0.5, 4, 300);  // a late answer to an earlier poll
  ASSERT_TRUE(session.transport().followTarget);
  EXPECT_EQ(session.transport().followTarget->seconds, 1.0);
  // After the reset sequence 1 is accepted although 5 was seen before; without it a restarted
  // listener would be ignored until it counted past 5.
  session.resetFollowSeq();  // the listener restarted its sequence
  session.setFollowReport(true, 2.0, 1, 400);
  EXPECT_EQ(session.transport().followTarget->seconds, 2.0);
}

// A playhead move tells the session's listeners once, moves only the
// transport revision, and never the document's: nothing is re-derived.
TEST_F(SessionFixture, APlayheadMoveIsATransportChangeOnly) {
  // The hit is added before the listeners subscribe and before the revisions are read, so it is
  // not part of any count below.
  store.addHitAtSec(2.0, "door");
  int storeHeard = 0;
  int heard = 0;
  auto s1 = store.subscribe([&] { ++storeHeard; });
  auto s2 = session.subscribe([&] { ++heard; });
  const auto doc = store.revision(StoreChange::Document);
  const auto view = session.revision(SessionChange::View);
  const auto display = session.revision(SessionChange::Display);
  const auto transport = session.revision(SessionChange::Transport);
  const auto writeIn = store.writeInItems();
  session.seek(1.25);
  session.stepScrub(+1);
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(storeHeard, 0);
  // The seek and the step each raise the revision by one, matching the two notifications.
  EXPECT_EQ(session.revision(SessionChange::Transport), transport + 2);
  EXPECT_EQ(session.revision(SessionChange::View), view);
  EXPECT_EQ(session.revision(SessionChange::Display), display);
  EXPECT_EQ(store.revision(StoreChange::Document), doc);
  EXPECT_EQ(store.writeInItems(), writeIn);
  // The reverse case: a display setting raises the display revision and leaves the transport at
  // the two moves made above.
  session.setShowWave(false);
  EXPECT_EQ(session.revision(SessionChange::Display), display + 1);
  EXPECT_EQ(session.revision(SessionChange::Transport), transport + 2);
}

TEST_F(SessionFixture, AnotherOpenCueRewindsAndStops) {
  store.setName("A");
  store.addCue();
  session.seek(3);
  session.setPlaying(true);
  // Renaming changes the document but not which cue is open, so the playhead and the playing state
  // must survive it.
  store.setName("B");  // the same cue: the transport stays
  EXPECT_EQ(session.playheadSec(), 3);
  EXPECT_TRUE(session.playing());
  // The added cue was the open one, so index 0 opens a different cue; only then does the transport
  // go back to 0 and stop.
  store.switchCue(0);
  EXPECT_EQ(session.playheadSec(), 0);
  EXPECT_FALSE(session.playing());
  session.seek(2);
  store.newProject();
  EXPECT_EQ(session.playheadSec(), 0);
}

TEST_F(SessionFixture, MarkAtPlayheadAddsOneStep) {
  session.seek(2.0);
  const auto id = session.markAtPlayhead("door");
  ASSERT_EQ(store.cue().hits.size(), 1u);
  EXPECT_EQ(store.cue().hits[0].id, id);
  EXPECT_EQ(formatTC(store.cue().hits[0].tc, store.cue().rate), "01:00:02:00");
  // A single undo must take the hit away again, which shows that marking is one undo step and not
  // an add followed by separate edits.
  store.undo();
  EXPECT_TRUE(store.cue().hits.empty());
}

TEST_F(SessionFixture, DisplaySettingsPersistWithinTheirBounds) {
  // Out-of-range numbers are clamped before they are stored: 500 becomes 120 and 0.1 becomes 0.25.
  // Absent values have their own spelling, "auto" for the scale and "null" for the viewer height.
  session.setFilmH(500);
  session.setWorkSplit(0.1);
  session.setUiScale(std::nullopt);
  session.setViewerH(std::nullopt);
  session.setClickSink("usb-2");
  session.setShowWave(false);
  session.setCurveSnap(CurveSnap::Tenths);
  session.setCurveBendMode(BendMode::Free);
  session.setRollH(NAN);  // ignored
  session.setPictureFromOriginal(true);
  EXPECT_EQ(settings.values["tf:filmH"], "120");
  EXPECT_EQ(settings.values["tf:workSplit"], "0.25");
  EXPECT_EQ(settings.values["tf:uiScale"], "auto");
  EXPECT_EQ(settings.values["tf:viewerH"], "null");
  EXPECT_EQ(settings.values["tf:showWave"], "0");
  EXPECT_EQ(settings.values["tf:curveSnap"], "dec");
  EXPECT_EQ(settings.values["tf:curveBend"], "free");
  EXPECT_EQ(settings.values["tf:pictureOriginal"], "1");
  EXPECT_EQ(session.settings().rollH, 88);
  EXPECT_NEAR(session.snapCurveTempo(97.46), 97.5, 1e-9);
  // Clearing the sink removes its key instead of storing an empty string.
  session.setClickSink(std::nullopt);
  EXPECT_EQ(settings.values.count("tf:clickSink"), 0u);

  // These values go straight into the map, past the setters and their clamping, so the next
  // session has to check them while loading. A scale of 3 falls back to the default 1.0 and is not
  // clamped.
  settings.values["tf:uiScale"] = "3";  // out of shape: the default
  settings.values["tf:musicLaneH"] = "wide";
  Session again(store, settings);
  EXPECT_EQ(again.settings().filmH, 120);
  EXPECT_EQ(again.settings().uiScale, std::optional<double>(1.0));
  EXPECT_EQ(again.settings().musicLaneH, 64);
  EXPECT_FALSE(again.settings().showWave);
  EXPECT_EQ(again.settings().curveSnap, CurveSnap::Tenths);
  EXPECT_EQ(again.settings().curveBendMode, BendMode::Free);
  EXPECT_TRUE(again.settings().pictureFromOriginal);
  EXPECT_NEAR(again.snapCurveTempo(97.46), 97.5, 1e-9);
  again.setCurveSnap(CurveSnap::Whole);
  EXPECT_EQ(again.snapCurveTempo(97.46), 97);
  // The reset also writes the defaults to the settings store, so a later session does not bring
  // the old layout back.
  again.resetLayout();
  EXPECT_EQ(settings.values["tf:uiScale"], "1");
  EXPECT_EQ(settings.values["tf:workSplit"], "0.5");
}

TEST_F(SessionFixture, BrokenSettingsStoreGivesDefaultsAndKeepsValues) {
  // All three operations throw, so the test covers both the load in the constructor and the write
  // in a setter. Neither may let the exception out.
  struct Broken : SettingsStore {
    std::optional<std::string> get(const std::string&) override { throw std::runtime_error("x"); }
    void set(const std::string&, const std::string&) override { throw std::runtime_error("x"); }
    void remove(const std::string&) override { throw std::runtime_error("x"); }
  } broken;
  Session s(store, broken);
  EXPECT_EQ(s.settings().rollH, 88);
  // The new value must hold in memory even though writing it fails.
  s.setRollH(100);
  EXPECT_EQ(s.settings().rollH, 100);
}

}  // namespace
}  // namespace tf::test
