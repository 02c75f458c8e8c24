// The cue store's state, derived values, queries, history and lifecycle.

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "document/cue_numbers.h"
#include "document/suggestion_apply.h"
#include "store_fixture.h"
#include "timing/report.h"
#include "timing/suggest.h"

namespace tf::test {
namespace {

using CueStoreState = StoreFixture;

TEST_F(CueStoreState, DisplayBarsCountPickupBarsBelowOne) {
  store.setVideoStartBar(3);
  EXPECT_EQ(store.displayBar(3), 1);
  EXPECT_EQ(store.displayBar(1), -1);
  EXPECT_EQ(store.actualBar(0), 2);
  EXPECT_EQ(store.pickupBars(), 2);
}

TEST_F(CueStoreState, HistoryKeepsSixtyStepsAndRedoEndsAtANewEdit) {
  for (int i = 1; i <= 61; ++i) store.setToleranceFrames(i);
  int undos = 0;
  while (store.canUndo()) {
    store.undo();
    ++undos;
  }
  EXPECT_EQ(undos, 60);
  EXPECT_EQ(store.cue().toleranceFrames, 1);  // the first edit's snapshot was dropped
  store.redo();
  EXPECT_EQ(store.cue().toleranceFrames, 2);
  EXPECT_TRUE(store.canRedo());
  store.setToleranceFrames(7);
  EXPECT_FALSE(store.canRedo());
  store.undo();  // on an empty redo stack redo does nothing
  store.redo();
  store.redo();
  EXPECT_EQ(store.cue().toleranceFrames, 7);
}

TEST_F(CueStoreState, TypingAfterBeginHistoryIsOneUndoStep) {
  store.beginHistory();
  EXPECT_FALSE(store.dirty());
  std::string name;
  for (char ch : std::string("Main Title")) {
    name += ch;
    store.setName(name);
  }
  EXPECT_TRUE(store.dirty());
  store.undo();
  EXPECT_EQ(store.cue().name, "Untitled cue");
  EXPECT_FALSE(store.canUndo());
  store.redo();
  EXPECT_EQ(store.cue().name, "Main Title");
}

// The unsaved mark follows the saved state: undo back to it clears the mark,
// redo away from it sets it again, and a change the history does not hold
// (the project's meta) keeps it however far undo goes.
TEST_F(CueStoreState, UndoBackToTheSavedStateIsClean) {
  store.addHit(Timecode{1, 0, 2, 0}, "door");
  store.markSaved("a.tallyframe");
  store.addHit(Timecode{1, 0, 4, 0}, "slam");
  store.beginHistory();
  store.setHitLabel(store.cue().hits[1].id, "s");
  store.setHitLabel(store.cue().hits[1].id, "sl");
  EXPECT_TRUE(store.dirty());
  store.undo();
  EXPECT_TRUE(store.dirty());
  store.undo();
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(store.cue().hits.size(), 1u);
  store.redo();
  EXPECT_TRUE(store.dirty());
  store.undo();
  EXPECT_FALSE(store.dirty());
  // Undo past the save leaves the saved state too.
  store.undo();
  EXPECT_TRUE(store.dirty());
  store.redo();
  EXPECT_FALSE(store.dirty());

  // A new edit ends the redo path: the saved state is not reachable by redo.
  store.undo();
  store.addHit(Timecode{1, 0, 9, 0}, "other");
  EXPECT_TRUE(store.dirty());
  EXPECT_FALSE(store.canRedo());

  // Saved again, then the title changes and an edit follows: undoing the
  // edit leaves the title's change unsaved.
  store.markSaved("a.tallyframe");
  store.setProjectMeta("the film", std::nullopt);
  store.addHit(Timecode{1, 0, 12, 0}, "late");
  store.undo();
  EXPECT_TRUE(store.dirty());
  store.undo();
  EXPECT_TRUE(store.dirty());
  // Saved in that state, a redo away from it is not clean.
  store.markSaved("a.tallyframe");
  EXPECT_FALSE(store.dirty());
  ASSERT_TRUE(store.canRedo());
  store.redo();
  EXPECT_TRUE(store.dirty());
}

TEST_F(CueStoreState, HistoryIsPerCue) {
  store.setToleranceFrames(5);
  store.addCue();
  EXPECT_FALSE(store.canUndo());
  store.undo();
  EXPECT_EQ(store.cue().toleranceFrames, 5);  // the new cue took the tolerance
  store.switchCue(0);
  EXPECT_FALSE(store.canUndo());
  store.undo();
  EXPECT_EQ(store.cue().toleranceFrames, 5);
}

TEST_F(CueStoreState, RemovingCuesKeepsTheOpenCue) {
  store.setName("A");
  store.addCue();
  store.setName("B");
  store.addCue();
  store.setName("C");
  ASSERT_EQ(store.activeIndex(), 2);
  store.setToleranceFrames(4);
  store.removeCue(0);
  EXPECT_EQ(store.activeIndex(), 1);
  EXPECT_EQ(store.cue().name, "C");
  EXPECT_TRUE(store.canUndo());  // same cue, same history
  const auto opened = store.revision(StoreChange::OpenCue);
  store.removeCue(1);  // the open one, which is last
  EXPECT_EQ(store.activeIndex(), 0);
  EXPECT_EQ(store.cue().name, "B");
  EXPECT_FALSE(store.canUndo());
  EXPECT_GT(store.revision(StoreChange::OpenCue), opened);
  store.removeCue(0);  // the last cue stays
  store.removeCue(5);
  EXPECT_EQ(store.cues().size(), 1u);
}

TEST_F(CueStoreState, AddAndDuplicateInsertAfterTheOpenCue) {
  store.setRate(RateKey::Fps25);
  store.setVideoPath("/reels/r1.mov");
  store.setToleranceFrames(3);
  hitAt(2, "door");
  store.addCue();
  EXPECT_EQ(store.cue().name, "Cue 2");
  EXPECT_EQ(store.cue().rate, RateKey::Fps25);
  EXPECT_EQ(store.cue().videoPath, std::optional<std::string>("/reels/r1.mov"));
  EXPECT_EQ(store.cue().toleranceFrames, 3);
  EXPECT_TRUE(store.cue().hits.empty());
  store.switchCue(0);
  store.duplicateCue();
  EXPECT_EQ(store.activeIndex(), 1);
  EXPECT_EQ(store.cue().name, "Untitled cue copy");
  EXPECT_EQ(store.cue().hits.size(), 1u);
  EXPECT_EQ(store.cues()[2].name, "Cue 2");
}

TEST(CueNumbers, NextFreeNumberCountsTheLastDigitsUp) {
  struct Case {
    const char* number;
    std::vector<std::string> taken;
    const char* expected;
  };
  const Case cases[] = {
      {"1m01", {"1m01"}, "1m02"},
      {"1m01", {"1m01", "1m02", "1m03"}, "1m04"},
      {"1m01", {"1m01", "1m03"}, "1m02"},
      {"1m09", {"1m09"}, "1m10"},
      {"1m99", {"1m99"}, "1m100"},
      {"2M03A", {"2M03A", "2M04A"}, "2M05A"},
      {"3m5", {"3m5"}, "3m6"},
      {"Main title", {"Main title", "Main title 2"}, "Main title 3"},
      {"", {"", "1m01"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nextFreeCueNumber(c.number, c.taken), c.expected) << c.number;
  }
}

TEST_F(CueStoreState, DuplicateTakesTheNextFreeCueNumber) {
  store.setCueNumber("1m01");
  store.addCue();
  store.setCueNumber("1m02");
  store.switchCue(0);
  store.duplicateCue();
  EXPECT_EQ(store.cue().cueNumber, "1m03");
  store.duplicateCue();  // a copy of the copy
  EXPECT_EQ(store.cue().cueNumber, "1m04");
  EXPECT_EQ(store.cues()[0].cueNumber, "1m01");
  EXPECT_EQ(store.cues()[3].cueNumber, "1m02");
}

TEST_F(CueStoreState, SegmentsStartAtThePreviousHitsDownbeat) {
  hitAt(4);
  hitAt(2.125);  // three frames after bar 2's downbeat
  hitAt(6);
  const auto& segs = store.segments();
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].fromBar, 1);
  EXPECT_EQ(segs[0].fromSec, 0);
  EXPECT_FALSE(segs[0].fromLabel);
  EXPECT_NEAR(segs[0].toSec, 2.125, 1e-9);
  EXPECT_EQ(segs[1].fromBar, 2);
  EXPECT_NEAR(segs[1].fromSec, 2.0, 1e-9);
  EXPECT_NEAR(segs[1].toSec, 4.0, 1e-9);
  EXPECT_EQ(segs[2].fromBar, 3);
  EXPECT_NEAR(segs[2].fromSec, 4.0, 1e-9);
  EXPECT_EQ(segs[2].toHitId, "id-3");
}

TEST_F(CueStoreState, ExampleCueLandsItsFourHits) {
  store.loadExample();
  const Cue& c = store.cue();
  EXPECT_EQ(c.name, "Reel 1 / Chase");
  ASSERT_EQ(c.hits.size(), 4u);
  const char* labels[] = {"door", "he turns", "glass", "impact"};
  const char* tcs[] = {"01:00:09:23", "01:00:16:09", "01:00:25:18", "01:00:32:00"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c.hits[i].label, labels[i]);
    EXPECT_EQ(formatTC(c.hits[i].tc, c.rate), tcs[i]);
  }
  const auto& r = store.report().reports;
  EXPECT_TRUE(r[0].target.framesOff.withinTolerance);
  EXPECT_TRUE(r[1].target.framesOff.withinTolerance);
  EXPECT_FALSE(r[2].target.framesOff.withinTolerance);
  EXPECT_EQ(r[2].target.framesOff.rounded, 4);
  EXPECT_EQ(r[3].target.framesOff.rounded, 0);
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(store.notice(), std::optional<std::string>("Loaded example cue"));
}

TEST_F(CueStoreState, NewProjectForgetsTitleVersionsAndFile) {
  store.setProjectMeta("Night Train", "A. Composer");
  store.saveVersion("");
  EXPECT_EQ(store.versions().back().name, "version 1");
  store.markSaved("/p/night.tallyframe");
  hitAt(3);
  EXPECT_TRUE(store.dirty());
  store.newProject();
  EXPECT_EQ(store.projectMeta(), emptyProjectMeta());
  EXPECT_TRUE(store.versions().empty());
  EXPECT_FALSE(store.fileName());
  EXPECT_FALSE(store.dirty());
  EXPECT_TRUE(store.cue().hits.empty());
  EXPECT_FALSE(store.canUndo());
}

TEST_F(CueStoreState, SerializeReadsBackAsTheSameProject) {
  store.loadExample();
  store.addCue();
  store.setProjectMeta("Film", std::nullopt);
  const ProjectFile f = deserializeProjectFile(store.serialize());
  EXPECT_EQ(f.cues, store.cues());
  EXPECT_EQ(f.activeCue, 1);
  EXPECT_EQ(f.meta.title, "Film");
}

// Restoring replaces every cue, which an undo of the open cue cannot take back:
// the project as it stood is kept as a version instead, and the history ends.
TEST_F(CueStoreState, RestoreVersionKeepsTheProjectItReplaces) {
  store.setName("Original");
  store.saveVersion("spotting");
  EXPECT_EQ(store.notice(),
            std::optional<std::string>(
                "Kept \u201cspotting\u201d. Restore it any time from the Recut panel"));
  store.setName("Changed");
  hitAt(5, "late");
  store.addCue();
  store.setToleranceFrames(4);
  ASSERT_TRUE(store.canUndo());
  store.restoreVersion(0);
  EXPECT_EQ(store.cues().size(), 1u);
  EXPECT_EQ(store.activeIndex(), 0);
  EXPECT_EQ(store.cue().name, "Original");
  EXPECT_FALSE(store.canUndo());
  EXPECT_EQ(store.notice(), std::optional<std::string>("Restored \u201cspotting\u201d"));
  ASSERT_EQ(store.versions().size(), 2u);
  EXPECT_EQ(store.versions()[1].name, "before restoring \u201cspotting\u201d");
  store.restoreVersion(1);
  ASSERT_EQ(store.cues().size(), 2u);
  EXPECT_EQ(store.cues()[0].name, "Changed");
  EXPECT_EQ(store.cues()[0].hits.size(), 1u);
  EXPECT_EQ(store.cues()[1].toleranceFrames, 4);
  store.restoreVersion(9);  // no such version
  EXPECT_EQ(store.versions().size(), 3u);
}

TEST_F(CueStoreState, UnreadableVersionFailsBeforeAnyChange) {
  std::vector<ProjectVersion> versions{{"broken", "{not json"}};
  store.loadProject({defaultCue()}, 0, std::nullopt, std::nullopt, versions);
  const std::string before = store.serialize();
  EXPECT_THROW(store.restoreVersion(0), ProjectParseError);
  EXPECT_EQ(store.serialize(), before);
}

// A fermata is dated mid-beat; a caesura's time is inserted before its beat
// and belongs to the stretch that ends on it.
TEST_F(CueStoreState, HeldSecondsBetweenDateFermataAndCaesura) {
  store.addHold(5, 1, 1.0, "caesura");
  const double bar5 = store.timeAtBar(5);
  EXPECT_NEAR(bar5, 9.0, 1e-6);  // 8 s of beats plus the inserted second
  EXPECT_NEAR(store.holdSecondsBetween(0, bar5), 1.0, 1e-9);     // lands on the caesura's beat
  EXPECT_NEAR(store.holdSecondsBetween(bar5, 20.0), 0.0, 1e-9);  // starts on it
  store.removeHold(5, 1);
  store.addHold(5, 1, 1.0);
  EXPECT_NEAR(store.timeAtBar(5), 8.0, 1e-6);
  EXPECT_NEAR(store.holdSecondsBetween(0, 8.0), 0.0, 1e-9);
  EXPECT_NEAR(store.holdSecondsBetween(8.0, 20.0), 1.0, 1e-9);
  // A caesura on bar 1's downbeat inserts its time after 0 s.
  store.addHold(1, 1, 2.0, "caesura");
  EXPECT_NEAR(store.holdSecondsBetween(0, store.timeAtBar(2)), 2.0, 1e-9);
}

TEST_F(CueStoreState, NoticeClearsAfterItsTime) {
  store.flash("one");
  clock.advance(3000);
  store.flash("two", 1000);  // cancels the pending clear of "one"
  clock.advance(999);
  EXPECT_EQ(store.notice(), std::optional<std::string>("two"));
  clock.advance(1);
  EXPECT_FALSE(store.notice());
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(CueStoreState, SubscribersHearOnceAfterEachOperation) {
  int heard = 0;
  auto sub = store.subscribe([&] { ++heard; });
  store.addHitAtSec(2.0, "door");  // adds, selects the hit and its segment: one operation
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(store.selectedHitId(), std::optional<std::string>("id-1"));
  EXPECT_EQ(store.selectedSegmentIndex(), std::optional<int>(0));
  store.undo();
  store.undo();  // nothing to undo: nothing to hear
  EXPECT_EQ(heard, 2);
  sub.reset();
  store.setName("x");
  EXPECT_EQ(heard, 2);
}

TEST_F(CueStoreState, DerivedValuesAreComputedOncePerChange) {
  store.addHit(tc("01:00:02:00"));
  const auto first = store.writeInItems();
  const auto* report = &store.report();
  for (int i = 0; i < 100; ++i) {
    (void)store.report();
    (void)store.segments();
    (void)store.timeAtBar(3);
    EXPECT_EQ(store.writeInItems(), first);
  }
  const auto rev = store.revision(StoreChange::Document);
  store.selectHit(store.cue().hits[0].id);  // the selection is not an input of the report
  EXPECT_EQ(store.writeInItems(), first);
  EXPECT_EQ(store.revision(StoreChange::Document), rev);
  store.setToleranceFrames(1);
  EXPECT_NE(store.writeInItems(), first);
  EXPECT_EQ(&store.report(), report);  // recomputed in place
  EXPECT_GT(store.revision(StoreChange::Document), rev);
  // Printing tempos in tenths is a project setting and an input of the list.
  const auto whole = store.writeInItems();
  store.setPrintTempoTenths(true);
  const auto tenths = store.writeInItems();
  EXPECT_NE(tenths, whole);
  EXPECT_TRUE(store.dirty());
  store.setPrintTempoTenths(true);  // unchanged: nothing to recompute
  EXPECT_EQ(store.writeInItems(), tenths);
}

// Each kind of change moves its own revision and no other.
TEST_F(CueStoreState, RevisionsMoveByKind) {
  auto revs = [&] {
    return std::vector<std::uint64_t>{
        store.revision(StoreChange::Document), store.revision(StoreChange::Selection),
        store.revision(StoreChange::Status), store.revision(StoreChange::OpenCue)};
  };
  auto moved = [&](const std::vector<std::uint64_t>& before) {
    const auto now = revs();
    std::string out;
    for (std::size_t i = 0; i < now.size(); ++i) {
      EXPECT_GE(now[i], before[i]);
      out += now[i] > before[i] ? "DSNO"[i] : '-';
    }
    return out;
  };
  auto r = revs();
  hitAt(1.0, "typed");
  EXPECT_EQ(moved(r), "D---");  // a typed sync point is not selected
  r = revs();
  const auto id = store.addHitAtSec(2.0, "door");
  EXPECT_EQ(moved(r), "DS--");  // the hit and its selection
  r = revs();
  store.clearHitSelection();
  store.selectHit(id);
  EXPECT_EQ(moved(r), "-S--");
  r = revs();
  store.flash("hello");
  EXPECT_EQ(moved(r), "--N-");
  r = revs();
  store.addCue();
  EXPECT_EQ(moved(r), "DS-O");
  r = revs();
  store.setPreviewCue(store.cue());
  EXPECT_EQ(moved(r), "-S--");
}
TEST_F(CueStoreState, ScoreEndExtendsTheGrid) {
  hitAt(2);
  EXPECT_EQ(store.report().maxBar, 8);
  ScoreNote note;  // ends at bar 40, beat 4
  note.bar = 40;
  note.offBeats = 2;
  note.durBeats = 1;
  store.setScoreNotes(std::vector<ScoreNote>{note});
  EXPECT_NEAR(store.scoreEndSec(), 39 * 2 + 1.5, 1e-9);
  EXPECT_EQ(store.report().maxBar, 42);
  EXPECT_EQ(store.report().reports.size(), 1u);
}

// The score read (its notes, whose end reaches past the cue, and its text)
// belongs to the open cue's history: undoing the import takes it back, redo
// brings it again, and a new, loaded or other cue starts without it.
TEST_F(CueStoreState, ScoreReadFollowsUndoAndEndsWithTheCue) {
  hitAt(6);
  const double ownEnd = store.cueDurationSec();
  ScoreNote last;  // the score runs to bar 200
  last.bar = 200;
  last.durBeats = 4;
  auto importLongScore = [&] {
    ImportedStructure read;
    read.timeSignatures = {TimeSignature{1, 4, 4}};
    read.tempoEvents = {stepAt(1, 90)};
    read.measureCount = 200;
    store.importStructure(read);  // the import's undo step
    store.setScoreXml("<score-partwise/>");
    store.setScoreNotes(std::vector<ScoreNote>{last});
  };
  importLongScore();
  const double scoreEnd = store.cueDurationSec();
  EXPECT_GT(scoreEnd, 200 * 4 * 60 / 90.0);  // past bar 200 at ♩=90
  EXPECT_GT(store.report().maxBar, 200);

  store.undo();
  EXPECT_FALSE(store.scoreNotes());
  EXPECT_FALSE(store.scoreXml());
  EXPECT_EQ(store.scoreEndSec(), 0);
  EXPECT_NEAR(store.cueDurationSec(), ownEnd, 1e-9);
  store.redo();
  ASSERT_TRUE(store.scoreNotes());
  EXPECT_EQ(store.scoreXml(), std::optional<std::string>("<score-partwise/>"));
  EXPECT_NEAR(store.cueDurationSec(), scoreEnd, 1e-9);
  // Undoing a later edit keeps the read it was made with.
  hitAt(8);
  store.undo();
  EXPECT_NEAR(store.cueDurationSec(), scoreEnd, 1e-9);

  const std::pair<const char*, std::function<void()>> ends[] = {
      {"new", [&] { store.newProject(); }},
      {"load", [&] { store.loadCue(defaultCue(), "other.tallyframe"); }},
      {"add a cue", [&] { store.addCue(); }},
      {"switch back", [&] { store.switchCue(0); }},
  };
  for (const auto& [name, run] : ends) {
    SCOPED_TRACE(name);
    importLongScore();
    ASSERT_GT(store.scoreEndSec(), 0);
    run();
    EXPECT_FALSE(store.scoreNotes());
    EXPECT_FALSE(store.scoreXml());
    EXPECT_EQ(store.scoreEndSec(), 0);
    EXPECT_NEAR(store.cueDurationSec(), reportCue(store.cue()).grid.downbeatTimes.back(), 1e-9);
  }
}

// Caesuras before one beat are one silence in the compiled map; a sync point
// inside it sees the whole merged hold, as with one caesura of the summed length.
TEST_F(CueStoreState, CaesurasOnOneBeatGiveTheSuggestionsOfOneSummedCaesura) {
  auto suggestionsWith = [&](CueStore& s, std::vector<Hold> holds) {
    s.update([&](Cue& c) { c.holds = std::move(holds); });
    // Bar 5's downbeat at 120: 8 s of beats, then 3 s of silence before it.
    EXPECT_NEAR(s.timeAtBar(5), 11.0, 1e-6);
    const Cue& c = s.cue();
    const double frames = static_cast<double>(cueStartFrames(c)) + secondsToFrames(10.25, c.rate);
    s.addHit(framesToTC(frames, c.rate), "inside the silence");
    const Segment seg = s.segments().at(0);
    // The part of the silence before the sync point (the silence starts a
    // sliver of a beat before bar 5).
    EXPECT_NEAR(s.holdSecondsBetween(seg.fromSec, seg.toSec), 2.25, 1e-3);
    return suggestSegment(c, segmentAsk(s, seg).target, {});
  };
  CueStore one(clock, ids);
  const auto summed = suggestionsWith(one, {Hold{5, 1, 3.0, HoldKind::Caesura}});
  const auto merged = suggestionsWith(
      store, {Hold{5, 1, 1.0, HoldKind::Caesura}, Hold{5, 1, 2.0, HoldKind::Caesura}});
  ASSERT_FALSE(summed.empty());
  EXPECT_EQ(merged, summed);
}

}  // namespace
}  // namespace tf::test
