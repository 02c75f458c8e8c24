// Edits of the open cue's settings, sync points, selection, anchors, click
// passages and recuts.

#include <cmath>

#include "store_fixture.h"

namespace tf::test {
namespace {

using CueStoreEdits = StoreFixture;

// Labels that do not exist at the new rate move to the nearest one that does,
// so the next undo or reopen neither resets the start nor drops hits.
TEST_F(CueStoreEdits, SetRateMovesLabelsThatDoNotExistAtTheNewRate) {
  // At 24 fps a second's last frame is 23, so labels ending in 27, 28 and 29 have to move; frame
  // 12 exists at both rates.
  store.setRate(RateKey::Fps30);
  store.setStartTC(tc("00:59:59:29"));
  store.setEndTC(tc("01:00:30:28"));
  const auto a = store.addHit(tc("01:00:00:27"), "a");
  const auto b = store.addHit(tc("01:00:00:12"), "b");
  store.setRate(RateKey::Fps24);
  EXPECT_EQ(formatTC(store.cue().startTC, RateKey::Fps24), "00:59:59:23");
  EXPECT_EQ(formatTC(*store.cue().endTC, RateKey::Fps24), "01:00:30:23");
  EXPECT_EQ(formatTC(hit(a).tc, RateKey::Fps24), "01:00:00:23");
  EXPECT_EQ(formatTC(hit(b).tc, RateKey::Fps24), "01:00:00:12");
  // The three are the start, the end and hit a.
  EXPECT_EQ(store.notice(), std::optional<std::string>(
                                "3 timecodes moved to the nearest frame that exists at 24 fps"));
  // The snapshot reads back whole.
  std::vector<std::string> warnings;
  EXPECT_EQ(deserializeProject(doc(), &warnings), store.cue());
  EXPECT_TRUE(warnings.empty());
  store.undo();
  EXPECT_EQ(formatTC(hit(a).tc, RateKey::Fps30), "01:00:00:27");

  // The undo brought back 30 fps, where this label exists. Drop-frame counting skips frames 00 and
  // 01 of each minute except every tenth, so 02 is the nearest.
  store.setStartTC(tc("00:01:00:00"));
  store.setRate(RateKey::Fps2997df);
  EXPECT_EQ(formatTC(store.cue().startTC, RateKey::Fps2997df), "00:01:00;02");
}

TEST_F(CueStoreEdits, CueSettingsAndTheirHistory) {
  store.setVideoPath("/pic/r1.mov");
  EXPECT_FALSE(store.canUndo());  // the path is a reference, not an undo step
  EXPECT_TRUE(store.dirty());
  store.setToleranceFrames(-1);
  EXPECT_EQ(store.cue().toleranceFrames, 0);
  // NaN gives 0 too, which the cue already holds, so this call adds no step and a single undo
  // returns to 2.
  store.setToleranceFrames(NAN);
  EXPECT_EQ(store.cue().toleranceFrames, 0);
  store.undo();
  EXPECT_EQ(store.cue().toleranceFrames, 2);
  store.setBeatUnit(0);  // not a beat unit
  EXPECT_EQ(store.cue().beatUnit, 4);
}

TEST_F(CueStoreEdits, SyncPointFieldsPinsAndStreamers) {
  const auto id = hitAt(12.05, "door");  // just after bar 7's downbeat at 120
  store.togglePin(id);
  // Six bars of 2 s put bar 7 at 12 s.
  EXPECT_EQ(hit(id).lock, std::optional<HitLock>(HitLock{7, 1}));
  store.togglePin(id);
  EXPECT_FALSE(hit(id).lock);
  store.toggleImportant(id);
  EXPECT_TRUE(hit(id).important);

  store.setHitStreamer(id, std::optional<int>(5), "red");
  EXPECT_EQ(hit(id).streamerFeet, std::optional<int>(5));
  EXPECT_EQ(hit(id).streamerColor, std::optional<StreamerColor>(StreamerColor::Red));
  // An empty outer optional leaves the length alone. White is stored as no colour, so naming it
  // clears the red.
  store.setHitStreamer(id, std::nullopt, "white");  // feet unset: length kept
  EXPECT_EQ(hit(id).streamerFeet, std::optional<int>(5));
  EXPECT_FALSE(hit(id).streamerColor);
  // in_place sets the outer optional around an empty inner one, which clears the length; a plain
  // nullopt would keep it.
  store.setHitStreamer(id, std::optional<std::optional<int>>(std::in_place), std::nullopt);
  EXPECT_FALSE(hit(id).streamerFeet);

  // Note edits take no undo step of their own, which is why the undo below passes over both of
  // them.
  store.setHitNote(id, "slam");
  EXPECT_EQ(hit(id).note, std::optional<std::string>("slam"));
  store.setHitNote(id, "");
  EXPECT_FALSE(hit(id).note);

  const std::string before = doc();
  HitFields move;
  move.tc = tc("01:00:00:00");
  store.updateHit("nobody", move);
  EXPECT_EQ(doc(), before);
  store.undo();  // the unmatched update took no step: this undoes the cleared length
  EXPECT_EQ(hit(id).streamerFeet, std::optional<int>(5));
}

TEST_F(CueStoreEdits, TextImportAddsOneStepOrNothing) {
  // Takes one entry per line: 11 characters of timecode, a separator, then the label. Lines
  // without a valid timecode are skipped.
  SpottingParser parse = [](const std::string& text, RateKey rate) {
    std::vector<SpottedEntry> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(pos, end - pos);
      const auto r = parseAndValidateTC(line.substr(0, 11), rate);
      // The length check guards substr, which throws when asked to start past the end, as with a
      // bare timecode.
      if (r.ok()) out.emplace_back(*r.tc, line.size() > 12 ? line.substr(12) : "");
      pos = end + 1;
    }
    return out;
  };
  CueStore s(clock, ids, parse);
  EXPECT_EQ(s.addHitsFromText("nothing here\n"), 0);
  EXPECT_FALSE(s.canUndo());
  EXPECT_EQ(s.addHitsFromText("01:00:04:12 door slam\n01:00:09:00 glass\n"), 2);
  ASSERT_EQ(s.cue().hits.size(), 2u);
  EXPECT_EQ(s.cue().hits[0].label, "door slam");
  s.undo();
  EXPECT_TRUE(s.cue().hits.empty());
  EXPECT_FALSE(s.canUndo());
  CueStore none(clock, ids);  // no parser bound
  EXPECT_EQ(none.addHitsFromText("01:00:04:12 door\n"), 0);
}

TEST_F(CueStoreEdits, SelectionAndRegionTarget) {
  const auto a = hitAt(2, "a");
  const auto b = hitAt(4.5, "b");
  const auto c = hitAt(6, "c");
  store.selectHit(b);
  EXPECT_EQ(store.selectedSegmentIndex(), std::optional<int>(1));
  // Toggled points form a set apart from the hit picked by selectHit, so this set holds c alone.
  store.toggleHitSelection(c);
  EXPECT_FALSE(store.regionTarget());  // one point is not a region
  EXPECT_EQ(store.selectedSegmentIndex(), std::optional<int>(1));
  // c leaves the set, then a, c and b join it; the region still lists them by time, with b second.
  store.toggleHitSelection(c);
  store.toggleHitSelection(a);
  store.toggleHitSelection(c);
  store.toggleHitSelection(b);
  EXPECT_FALSE(store.selectedSegmentIndex());
  ASSERT_TRUE(store.regionTarget());
  const RegionTarget& t = *store.regionTarget();
  EXPECT_EQ(t.fromBar, 2);  // the first selected point's downbeat
  EXPECT_NEAR(t.fromSec, 2.0, 1e-9);
  ASSERT_EQ(t.hitSecs.size(), 3u);
  EXPECT_NEAR(t.hitSecs[1], 4.5, 1e-9);
  store.setHitLock(b, HitLock{4, 1});
  EXPECT_EQ((*store.regionTarget()->lockedBars)[1], std::optional<int>(4));
  store.removeHit(b);
  EXPECT_FALSE(store.selectedHitId());
  EXPECT_EQ(store.regionTarget()->hitSecs.size(), 2u);
}

TEST_F(CueStoreEdits, VideoStartBarSlidesHitsWithThePicture) {
  store.setStartTC(tc("00:00:10:00"));
  const auto id = hitAt(1.0);
  store.setVideoStartBar(3);  // bars 1 and 2 become pickup bars ahead of the picture
  // Two bars of 2 s put the picture 4 s later, so the hit goes from 11 s to 15 s.
  EXPECT_EQ(formatTC(hit(id).tc, RateKey::Fps24), "00:00:15:00");
  store.setVideoStartBar(1);
  EXPECT_EQ(formatTC(hit(id).tc, RateKey::Fps24), "00:00:11:00");
  // Hits may lie before bar 1; only the absolute frame stops at 00:00:00:00.
  store.setVideoStartBar(3);
  store.setHitTC(id, tc("00:00:11:00"));
  store.setVideoStartBar(1);
  EXPECT_EQ(formatTC(hit(id).tc, RateKey::Fps24), "00:00:07:00");
  store.setStartTC(tc("00:00:01:00"));
  store.setVideoStartBar(3);
  // 2 s less 4 s falls below zero, so the hit stops there.
  store.setHitTC(id, tc("00:00:02:00"));
  store.setVideoStartBar(1);
  EXPECT_EQ(formatTC(hit(id).tc, RateKey::Fps24), "00:00:00:00");
}

TEST_F(CueStoreEdits, VideoStartBarLeavesHitsWhenThePictureHasItsOwnTimecode) {
  store.setVideoTC(tc("00:59:52:00"));
  const auto id = hitAt(1.0);
  // The picture is placed by its own timecode here, so the start bar does not slide the hits.
  store.setVideoStartBar(3);
  EXPECT_EQ(formatTC(hit(id).tc, RateKey::Fps24), "01:00:01:00");
  EXPECT_EQ(store.cue().videoStartBar, 3);
}

TEST_F(CueStoreEdits, MusicAnchorsKeepTheStartTime) {
  store.setMusicPath("/m/mock.wav");
  store.setMusicStartBar(3);  // 4 s
  // The bar stays and the offset takes the rest: 5 s less bar 3's 4 s is 1 s.
  store.liveSetMusicStart(5.0);
  EXPECT_NEAR(store.cue().musicOffsetSec, 1.0, 1e-9);
  store.liveReanchorMusic();
  EXPECT_EQ(store.cue().musicStartBar, 3);
  // Bar 4 begins at 6 s, so re-anchoring turns 6.5 s into bar 4 plus 0.5 s.
  store.liveSetMusicStart(6.5);
  store.liveReanchorMusic();
  EXPECT_EQ(store.cue().musicStartBar, 4);
  EXPECT_NEAR(store.cue().musicOffsetSec, 0.5, 1e-9);
  // Unlocked music counts from bar 1 with the whole 6.5 s as its offset; locking finds bar 4
  // again.
  store.toggleMusicLock();
  EXPECT_FALSE(store.cue().musicLocked);
  EXPECT_EQ(store.cue().musicStartBar, 1);
  EXPECT_NEAR(store.cue().musicOffsetSec, 6.5, 1e-9);
  store.toggleMusicLock();
  EXPECT_EQ(store.cue().musicStartBar, 4);
  EXPECT_NEAR(store.cue().musicOffsetSec, 0.5, 1e-9);
  store.setMusicPath(std::nullopt);
  EXPECT_EQ(store.cue().musicStartBar, 1);
}

TEST_F(CueStoreEdits, ClickSwitchesKeepOnlyChanges) {
  // The click is on by default, so this changes nothing and the list stays unset.
  store.setClickFromBar(1, true);
  EXPECT_FALSE(store.cue().clickSwitches);
  store.setClickFromBar(9, false);
  EXPECT_EQ(store.notice(), std::optional<std::string>("Free (conducted) from bar 9. Click off"));
  store.setClickFromBar(17, true);
  EXPECT_EQ(store.notice(),
            std::optional<std::string>("Click returns at bar 17. Warning clicks the bar before"));
  ASSERT_EQ(store.cue().clickSwitches->size(), 2u);
  // Removing the switch-off at bar 9 leaves the return at bar 17 without effect, so both go.
  store.setClickFromBar(9, true);
  EXPECT_FALSE(store.cue().clickSwitches);
}

// The cue ripple belongs to the files layer; a plain stand-in serves here.
TEST_F(CueStoreEdits, RippleOfTheOpenCue) {
  CueStore s(clock, ids);
  s.addHit(tc("01:00:05:00"));
  // 24 * 3600 is frame 01:00:00:00, the cue's own start, so the start and the hit slide together.
  EXPECT_EQ(s.recutRipple(24 * 3600, -1, false),
            "Whole cue slid -1 frame. Timing intact, nothing to re-solve");
  // This edit point, 01:00:02:00, lies after the start, so only the hit moves; the undo takes back
  // this ripple alone.
  EXPECT_EQ(s.recutRipple(24 * 3602, 3, false),
            "1 sync point moved +3 frames. Check their landings");
  s.undo();
  EXPECT_EQ(formatTC(s.cue().hits[0].tc, RateKey::Fps24), "01:00:04:23");
}

// Every cue of the project takes the edit point at its own rate, the project
// as it stood is kept as a version, and the history ends.
TEST_F(CueStoreEdits, RippleOfAllCuesConvertsTheEditPointPerRate) {
  CueStore s(clock, ids);
  // This cue starts after the edit point at 01:00:30:00 and slides whole; the next one starts
  // before it and moves only its later hit.
  s.setStartTC(tc("01:00:40:00"));
  s.addHit(tc("01:00:45:00"));
  s.addCue();
  s.setRate(RateKey::Fps30);
  s.setStartTC(tc("01:00:10:00"));
  s.addHit(tc("01:00:20:00"));
  s.addHit(tc("01:00:35:00"));
  s.switchCue(0);
  // Switching cues cleared the history, so this edit gives the ripple something to clear; without
  // it the canUndo check below would prove nothing.
  s.setToleranceFrames(3);
  const double edit = static_cast<double>(tcToFrames(tc("01:00:30:00"), RateKey::Fps24));
  EXPECT_EQ(
      s.recutRipple(edit, 24, true),
      "Recut applied: 2 sync points in 2 cues moved +24 frames (1 slid whole, timing intact)");
  EXPECT_EQ(formatTC(s.cues()[0].startTC, RateKey::Fps24), "01:00:41:00");
  EXPECT_EQ(formatTC(s.cues()[1].hits[0].tc, RateKey::Fps30), "01:00:20:00");
  EXPECT_EQ(formatTC(s.cues()[1].hits[1].tc, RateKey::Fps30), "01:00:36:00");  // 30 frames
  EXPECT_FALSE(s.canUndo());
  ASSERT_EQ(s.versions().size(), 1u);
  EXPECT_EQ(s.versions()[0].name, "before recut (1)");
}

TEST_F(CueStoreEdits, ChangeListMovesStartsWithTheirHits) {
  store.setStartTC(tc("00:00:20:00"));
  const auto h = store.addHit(tc("00:00:25:00"));
  const auto early = store.addHit(tc("00:00:01:00"));
  store.addCue();
  store.setStartTC(tc("00:01:00:00"));
  const auto g = store.addHit(tc("00:01:10:00"));
  store.switchCue(0);
  store.setToleranceFrames(1);
  // Picture before 30 s lost 2 s; after 60 s it gained 3 s.
  auto shift = [](double t) { return t < 60 ? -2.0 : 3.0; };
  // Counts the three hits and not the two starts; early counts although it could move back only 1
  // s.
  EXPECT_EQ(store.applyChangeList(shift), 3);
  EXPECT_EQ(formatTC(store.cue().startTC, RateKey::Fps24), "00:00:18:00");
  EXPECT_EQ(formatTC(hit(h).tc, RateKey::Fps24), "00:00:23:00");
  EXPECT_EQ(formatTC(hit(early).tc, RateKey::Fps24), "00:00:00:00");  // never before zero
  EXPECT_NEAR(relSec(h), 5.0, 1e-9);                                  // the bars stay on the hit
  EXPECT_EQ(formatTC(store.cues()[1].startTC, RateKey::Fps24), "00:01:03:00");
  EXPECT_EQ(formatTC(store.cues()[1].hits[0].tc, RateKey::Fps24), "00:01:13:00");
  EXPECT_EQ(store.cues()[1].hits[0].id, g);
  EXPECT_FALSE(store.canUndo());
  EXPECT_EQ(store.versions().back().name, "before recut (1)");
}

TEST_F(CueStoreEdits, RespotRunsInOneStepWithFreshIds) {
  const auto id = hitAt(3, "door");
  // The callback edits the cue in place and its counts go back to the caller. makeId draws from
  // the store's id source, so the new hit follows id-1.
  const RespotCounts counts = store.applyRespotDiff([&](Cue& c, const auto& makeId) {
    c.hits[0].tc = *parseTC("01:00:04:00");
    c.hits.push_back(makeHit(makeId(), *parseTC("01:00:09:00"), "glass"));
    return RespotCounts{1, 1, 0};
  });
  EXPECT_EQ(counts.moved, 1);
  EXPECT_EQ(store.cue().hits.back().id, "id-2");
  // Takes back the move and the added hit together.
  store.undo();
  EXPECT_EQ(store.cue().hits.size(), 1u);
  EXPECT_NEAR(relSec(id), 3.0, 1e-9);
}

}  // namespace
}  // namespace tf::test
