// Edits of the open cue's tempo map, meters and holds.

#include <cmath>

#include "store_fixture.h"
#include "timing/report.h"

namespace tf::test {
namespace {

using CueStoreTempo = StoreFixture;

// Returns a sorted copy, so indexes follow the bars and not the order of the edits. Fetch it again
// after an edit.
std::vector<TempoEvent> events(const CueStore& s) { return sortedTempoEvents(s.cue().tempo); }

TEST_F(CueStoreTempo, SolvedSegmentOwnsItsSpan) {
  store.setTempoEventAtBar(5, 100, false);
  store.setTempoEventAtBar(9, 90, false);
  store.applySegment(seg(1, 5, 130));
  auto ev = events(store);
  ASSERT_EQ(ev.size(), 2u);  // the event at 5 is gone: 130 runs on to bar 9
  EXPECT_EQ(ev[0].tempo, 130);
  EXPECT_EQ(ev[1].startBar, 9);
  store.applySegment(seg(1, 5, 100, 140.0));
  ev = events(store);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_TRUE(ev[0].ramp);
  EXPECT_EQ(ev[1].startBar, 5);
  EXPECT_EQ(ev[1].tempo, 140);
  EXPECT_FALSE(store.previewCue());
}

// A solve that sets 6/8 at bar 1 counts eighths from then on: every tempo of
// the map is converted so the bars keep their real time.
TEST_F(CueStoreTempo, SixEightAtBarOneConvertsEveryTempo) {
  store.setTempoEventAtBar(9, 100, false);
  store.applySegment(seg(1, 3, 60, std::nullopt, 6, 8));
  EXPECT_EQ(store.cue().beatUnit, 8);
  const auto ev = events(store);
  ASSERT_EQ(ev.size(), 2u);
  // The solve gives 60 in quarter notes. Going from quarters to eighths doubles the count, 8 / 4 =
  // 2, so 60 becomes 120 and the later 100 becomes 200.
  EXPECT_EQ(ev[0].tempo, 120);
  EXPECT_EQ(ev[1].tempo, 200);
  EXPECT_NEAR(store.timeAtBar(2), 3.0, 1e-9);  // six eighths at 120
  // A typed meter counts the new unit without converting.
  store.setMeterAtBar(1, 4, 4);
  EXPECT_EQ(store.cue().beatUnit, 4);
  EXPECT_EQ(events(store)[0].tempo, 120);
}

// The two previews differ at their end bar. A segment from 3 to 7 clears the 5/4 inside and leaves
// the 7/8 at bar 7, while a region over the same bars clears bar 7 too. Both put their own 3/4 at
// bar 3.
TEST_F(CueStoreTempo, SegmentAndRegionClearDifferentMeters) {
  store.setMeterAtBar(2, 2, 4);
  store.setMeterAtBar(5, 5, 4);
  store.setMeterAtBar(7, 7, 8);
  const Cue solved = store.previewOf(seg(3, 7, 90, std::nullopt, 3, 4));
  std::vector<int> bars;
  for (const auto& s : solved.timeSignatures) bars.push_back(s.startBar);
  EXPECT_EQ(bars, (std::vector<int>{1, 2, 3, 7}));
  const Cue reg = store.previewRegionOf(3, 7, 90, 3, 4);
  bars.clear();
  for (const auto& s : reg.timeSignatures) bars.push_back(s.startBar);
  EXPECT_EQ(bars, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(store.cue().timeSignatures.size(), 4u);  // previews change nothing
}

// At 120 in 4/4 a bar lasts 2 s, so the hits lie at bars 2 and 3 and just after bar 4. Bar 3
// played at 115 lasts 4 * 60 / 115 = 2.087 s, which puts bar 4 at 6.087 s, near enough to the hit
// at 6.1 for it to be pinned there.
TEST_F(CueStoreTempo, ApplySegmentPinsTheLandedHit) {
  hitAt(2);
  hitAt(4);
  const auto third = hitAt(6.1);
  store.selectSegment(2);
  store.applySegment(seg(3, 4, 115));
  EXPECT_EQ(hit(third).lock, std::optional<HitLock>(HitLock{4, 1}));
  store.undo();
  EXPECT_FALSE(hit(third).lock);
}

// Outside the region the map becomes per-sync-point constants, and the stretch
// after the region keeps the next sync point where it was.
TEST_F(CueStoreTempo, RegionFitKeepsEverySyncPointOutsideIt) {
  store.setTempoRamp(6, 120, 10, 150);
  const auto a = hitAt(2.0);
  const auto b = hitAt(5.0);
  const auto c = hitAt(10.0);
  const auto d = hitAt(store.timeAtBar(12));
  const double dBefore = store.report().reports[3].nearestDownbeat.timeSec;
  // Two bars at 160 last 8 * 60 / 160 = 3 s, so a region that starts at bar 2 (2.0 s) ends with
  // bar 4 at 5.0 s, right on b. From there c at 10.0 s is still bar 6, with 8 beats in 5 s.
  store.applyRegion(2, 4, 160, 4, 4);
  for (const auto& e : events(store)) EXPECT_FALSE(e.ramp);
  const auto& r = store.report().reports;
  EXPECT_EQ(r[0].nearestDownbeat.bar, 2);
  EXPECT_EQ(r[1].nearestDownbeat.bar, 4);  // the fit lands b on bar 4
  EXPECT_EQ(r[1].nearestDownbeat.framesOff.rounded, 0);
  EXPECT_EQ(r[2].nearestDownbeat.bar, 6);
  EXPECT_NEAR(r[2].nearestDownbeat.framesOff.exact, 0, 1e-6);
  EXPECT_NEAR(r[3].nearestDownbeat.timeSec, dBefore, 1e-6);
  EXPECT_FALSE(store.regionTarget());
  (void)a, (void)b, (void)c, (void)d;
}

TEST_F(CueStoreTempo, TypedMeterAtBarOneDoesNotConvert) {
  store.setMeterAtBar(1, 6, 8);
  EXPECT_EQ(store.cue().beatUnit, 8);
  EXPECT_EQ(events(store)[0].tempo, 120);
  store.setTimeSignature(0, TimeSignature{1, 3, 4});
  EXPECT_EQ(store.cue().beatUnit, 4);
  store.removeTimeSignature(0);  // the bar-1 signature is mandatory
  EXPECT_EQ(store.cue().timeSignatures.size(), 1u);
}

TEST_F(CueStoreTempo, BendsStayInsideTheTempoRange) {
  store.setTempoRamp(1, 100, 5, 140);
  store.liveBendTempoEventAtBar(1, 0.505);
  EXPECT_FALSE(events(store)[0].bend);
  store.liveBendTempoEventAtBar(1, 3);
  EXPECT_EQ(events(store)[0].bend, std::optional<double>(2.0));
  store.liveBendTempoEventAtBar(5, 0.8);  // not a ramp
  EXPECT_FALSE(events(store)[1].bend);

  struct Case {
    double from, to, control;
  };
  // None of these end tempos lies at the limits of 20 and 400. Reaching 399 or 21 therefore shows
  // that the bent curve still swings beyond its ends.
  for (const Case& k : {Case{100, 350, 2}, Case{30, 100, -1}, Case{390, 30, 2}}) {
    store.setTempoRamp(1, k.from, 5, k.to);
    store.liveBendTempoEventAtBar(1, k.control);
    ASSERT_TRUE(events(store)[0].bend);
    double lo = 1e9, hi = 0;
    for (const auto& s : compileCueTempo(store.cue())) {
      lo = std::min({lo, s.startTempo, s.endTempo});
      hi = std::max({hi, s.startTempo, s.endTempo});
    }
    EXPECT_GE(lo, 20 - 1e-6) << k.from << "->" << k.to;
    EXPECT_LE(hi, 400 + 1e-6) << k.from << "->" << k.to;
    EXPECT_TRUE(hi > 399 || lo < 21) << "the bend is limited, not dropped";
  }
}

TEST_F(CueStoreTempo, SolidifyKeepsSyncPointsAndTakesHeldTimeOut) {
  store.setTempoRamp(1, 100, 5, 140);
  store.solidifyTempo();
  auto ev = events(store);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].tempo, 100);

  store.setTempoEventAtBar(1, 120, false);
  store.addHold(3, 1, 2.0);
  hitAt(2.0);
  // The hold must come first: it moves bar 4 from 6 s to 8 s, and the second hit is placed by that
  // time.
  hitAt(store.timeAtBar(4));
  EXPECT_NEAR(store.timeAtBar(4), 8.0, 1e-6);
  store.solidifyTempo();
  ev = events(store);
  ASSERT_EQ(ev.size(), 3u);
  // From bar 2 to bar 4 the clock runs 6 s, of which 2 are held. Eight beats in the other 4 s give
  // 120; counting the hold as music would give 80.
  for (const auto& e : ev) EXPECT_NEAR(e.tempo, 120, 1e-6);
}

// Bar 1 lies before the picture start at bar 3. At 60 it lasts 4 s instead of 2, so the cue starts
// 2 s earlier, and bar 3 and the hit keep their timecodes.
TEST_F(CueStoreTempo, PickupMeasureEditMovesTheStart) {
  store.setVideoStartBar(3);
  const auto id = store.addHit(tc("01:00:10:00"));
  store.editMeasure(1, 60, 4, 4);
  EXPECT_EQ(formatTC(store.cue().startTC, RateKey::Fps24), "00:59:58:00");
  EXPECT_EQ(formatTC(store.tcAtSec(store.timeAtBar(3)), RateKey::Fps24), "01:00:04:00");
  EXPECT_EQ(formatTC(hit(id).tc, RateKey::Fps24), "01:00:10:00");
  const auto ev = events(store);
  // The old 120 is written again at bar 2, or the edit of bar 1 would run on into the bars after
  // it.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].tempo, 60);
  EXPECT_EQ(ev[1].startBar, 2);
  EXPECT_EQ(ev[1].tempo, 120);
}

// The same edit needs a start 2 s earlier, but this cue begins at 1 s, so it would fall below
// zero. The edit is refused as a whole, with a notice.
TEST_F(CueStoreTempo, PickupMeasureEditBeforeZeroIsRefused) {
  store.setStartTC(tc("00:00:01:00"));
  store.setVideoStartBar(3);
  const std::string before = doc();
  store.editMeasure(1, 60, 4, 4);
  EXPECT_EQ(doc(), before);
  ASSERT_TRUE(store.notice());
  store.undo();  // the refused edit took no step: this undoes the start bar
  EXPECT_EQ(store.cue().videoStartBar, 1);
}

TEST_F(CueStoreTempo, PickupMeasureEditAtBarOneConvertsTheNextTempo) {
  store.setVideoStartBar(3);
  store.setTempoEventAtBar(9, 100, false);
  // Unlike a typed meter, a measure edit converts: the 60 is read in the old quarter notes and
  // stored as 120 eighths, and the events after it double as well.
  store.editMeasure(1, 60, 6, 8);
  EXPECT_EQ(store.cue().beatUnit, 8);
  const auto ev = events(store);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].tempo, 120);
  EXPECT_EQ(ev[1].startBar, 2);
  EXPECT_EQ(ev[1].tempo, 240);  // still 120 quarter notes a minute
  EXPECT_EQ(ev[2].tempo, 200);
}

// The score holds whole-number steps where the cue has a bent ramp. 88 equals 88 and 158.95 rounds
// to 159, so the import counts as the same map, and the ramp, bend and exact tempo stay.
TEST_F(CueStoreTempo, RampPreservingMerge) {
  store.setTempoRamp(1, 88, 17, 158.95);
  store.liveBendTempoEventAtBar(1, 0.6);
  ImportedStructure s;
  s.timeSignatures = {TimeSignature{1, 4, 4}};
  s.beatUnit = 4;
  s.tempoEvents = {stepAt(1, 88), stepAt(17, 159)};
  store.importStructure(s);
  auto ev = events(store);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_TRUE(ev[0].ramp);
  EXPECT_EQ(ev[0].bend, std::optional<double>(0.6));
  EXPECT_EQ(ev[1].tempo, 158.95);
  ASSERT_TRUE(store.cue().lastSynced);
  EXPECT_EQ(store.cue().lastSynced->tempoEvents, s.tempoEvents);

  // One tempo that differs replaces the whole map: bar 17 takes the plain 159, though 158.95 would
  // still round to it.
  s.tempoEvents = {stepAt(1, 90), stepAt(17, 159)};
  store.importStructure(s);
  ev = events(store);
  EXPECT_FALSE(ev[0].ramp);
  EXPECT_EQ(ev[0].tempo, 90);
  EXPECT_EQ(ev[1].tempo, 159);
}

// When the score's timing is what the last read found, a tempo solved since
// (and not yet typed into the score) survives the next save.
TEST_F(CueStoreTempo, UnchangedScoreKeepsTheSolvedMap) {
  ImportedStructure s;
  s.timeSignatures = {TimeSignature{1, 4, 4}};
  s.tempoEvents = {stepAt(1, 120)};
  store.importStructure(s);
  // 131.2 does not round to 120, so it survives only because the score repeats what lastSynced
  // recorded.
  store.setTempoEventAtBar(1, 131.2, false);
  store.setMeterAtBar(9, 3, 4);
  s.fermataBars = {3};
  store.importStructure(s);
  EXPECT_EQ(events(store)[0].tempo, 131.2);
  EXPECT_EQ(store.cue().timeSignatures.size(), 2u);
  EXPECT_EQ(store.cue().lastSynced->fermataBars,
            std::optional<std::vector<int>>(std::vector<int>{3}));
  s.tempoEvents = {stepAt(1, 126)};  // the score changed: it wins
  store.importStructure(s);
  EXPECT_EQ(events(store)[0].tempo, 126);
  EXPECT_EQ(store.cue().timeSignatures.size(), 1u);
}

TEST_F(CueStoreTempo, MergeKeepsAnEventsBeat) {
  store.setTempoEventAtBar(12, 96.4, false, 3);
  ImportedStructure s;
  s.tempoEvents = {stepAt(1, 120), stepAt(12, 96)};
  store.importStructure(s);
  const auto ev = events(store);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].beat, std::optional<int>(3));
}

// A mark pins the one hit with the same name, ignoring case and outer spaces. A blank mark pins
// none, and the reply lists just the pins that were made, with the label as typed.
TEST_F(CueStoreTempo, RehearsalMarksPinNamedSyncPoints) {
  const auto door = hitAt(9.0, " door ");
  const auto glass1 = hitAt(3.0, "glass");
  const auto glass2 = hitAt(5.0, "Glass");
  const auto exact = hitAt(store.timeAtBar(7), "impact");
  ImportedStructure s;
  s.marks = {ScoreMark{6, "Door"}, ScoreMark{2, "glass"}, ScoreMark{7, "IMPACT"},
             ScoreMark{8, " "}};
  const auto texts = store.importStructure(s);
  EXPECT_EQ(texts, (std::vector<std::string>{"\u201c door \u201d \u2192 bar 6"}));
  EXPECT_EQ(hit(door).lock, std::optional<HitLock>(HitLock{6, 1}));
  EXPECT_FALSE(hit(glass1).lock);  // two hits share the name
  EXPECT_FALSE(hit(glass2).lock);
  EXPECT_FALSE(hit(exact).lock);  // already lands in the mark's bar
}

// An edit that gives no beat addresses beat 1, so 90 joins the event at beat 3, and the live tune
// then changes 90 to 110.
TEST_F(CueStoreTempo, EventAtABarMeansItsDownbeatEvent) {
  store.setTempoEventAtBar(5, 100, false, 3);
  store.setTempoEventAtBar(5, 90, false);
  store.liveTuneTempoEventAtBar(5, 110);
  const auto ev = events(store);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[1].tempo, 110);
  EXPECT_EQ(ev[2].tempo, 100);
  store.liveSetConstTempoAtBar(5, 80);
  EXPECT_EQ(events(store).size(), 2u);
}

// A beat beyond its bar would reach the next barline: it is clamped to the
// bar's last beat, also when a later meter change shortens the bar.
TEST_F(CueStoreTempo, TempoEventBeatStaysInsideItsBar) {
  store.setTempoEventAtBar(5, 90, false, 9);
  EXPECT_EQ(events(store)[1].beat, std::optional<int>(4));
  store.setTempoEventAtBar(5, 95, false, 7);  // the same clamped position: replaced
  ASSERT_EQ(events(store).size(), 2u);
  EXPECT_EQ(events(store)[1].tempo, 95);
  store.setMeterAtBar(5, 7, 8);  // 3.5 quarter beats: beat 4 still starts inside
  EXPECT_EQ(events(store)[1].beat, std::optional<int>(4));
  store.setMeterAtBar(5, 2, 4);
  EXPECT_EQ(events(store)[1].beat, std::optional<int>(2));
  store.setMeterAtBar(5, 1, 4);
  EXPECT_FALSE(events(store)[1].beat);
}

// An edit that changes nothing must leave both undo and the dirty flag alone. Bar 1 keeps its
// tempo event, and removeHold finds no hold because the NAN one was refused.
TEST_F(CueStoreTempo, RefusedAndNonFiniteEditsTakeNoStep) {
  store.removeTempoEventAtBar(1);
  store.removeTempoEventAtBar(4);
  store.setTempoEventAtBar(NAN, 100, false);
  store.setTempoEventAtBar(3, INFINITY, false);
  store.setTempoRamp(1, 100, 5, NAN);
  store.addHold(2, 1, NAN);
  store.removeHold(2, 1);
  store.setMeterAtBar(2, NAN, 4);
  store.editMeasure(2, NAN, 4, 4);
  store.applySegment(seg(1, 5, NAN));
  store.applyRegion(1, 5, NAN, 4, 4);
  store.liveBendTempoEventAtBar(1, NAN);
  store.liveTuneTempoEventAtBar(1, NAN);
  store.setVideoStartBar(NAN);
  EXPECT_FALSE(store.canUndo());
  EXPECT_FALSE(store.dirty());
}

// Holds are keyed by bar and beat, so the second one at bar 5, beat 3 replaces the first. Too
// short a time is raised, here 0.01 to 0.1 s.
TEST_F(CueStoreTempo, HoldsReplaceAndSort) {
  store.addHold(5, 3, 2.0);
  store.addHold(2, 1, 0.01, "caesura");
  store.addHold(5, 3, 1.0, "caesura");
  const auto& h = store.cue().holds;
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].bar, 2);
  EXPECT_EQ(h[0].seconds, 0.1);
  EXPECT_EQ(h[1].kind, std::optional<HoldKind>(HoldKind::Caesura));
  EXPECT_EQ(store.holdsAtBar(5).size(), 1u);
  store.removeHold(5, 3);
  EXPECT_EQ(store.cue().holds.size(), 1u);
}

}  // namespace
}  // namespace tf::test
