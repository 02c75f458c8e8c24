// The bar editor: opening values, Set changing only what differs, fermatas
// on the bar's grid beats, Remove.

#include "timeline/bar_editor.h"

#include <gtest/gtest.h>

#include "timeline_fixture.h"

namespace tf::timeline::test {
namespace {

using BarEditing = TimelineFixture;

TEST_F(BarEditing, OpensOnARampWithItsTemposAndArrival) {
  store.setTempoRamp(5, 100.4, 9, 80.2);
  BarEditor ed = openBarEditor(store, 5);
  EXPECT_EQ(ed.fields.gesture, BarGesture::Rit);
  EXPECT_EQ(ed.fields.tempo, 100);
  EXPECT_EQ(ed.fields.target, 80);
  EXPECT_EQ(ed.fields.arrivalBar, 9);
  ed = openBarEditor(store, 2);
  EXPECT_EQ(ed.fields.gesture, BarGesture::Steady);
  EXPECT_EQ(ed.fields.tempo, 120);
  EXPECT_EQ(ed.fields.arrivalBar, 6);
  EXPECT_EQ(openBarEditor(store, 2, true).fields.gesture, BarGesture::Fermata);
  chooseGesture(ed, BarGesture::Accel);
  EXPECT_EQ(ed.fields.target, 150);
  chooseGesture(ed, BarGesture::Rit);
  EXPECT_EQ(ed.fields.target, 96);
  EXPECT_EQ(barEditorTitle(store, 2), "Bar 2");
  store.setVideoStartBar(3);
  EXPECT_EQ(barEditorTitle(store, 2), "Bar 0 \u00b7 pickup");
}

// A Set that changes nothing must not round the solved tempos: on a
// 1 → 5 → 9 accel./rit. it would move bar 9 by frames.
TEST_F(BarEditing, SetChangesOnlyWhatDiffers) {
  store.setTempoRamp(1, 88.37, 5, 131.64);
  store.setTempoRamp(5, 131.64, 9, 97.21);
  const auto map = store.cue().tempo;
  const auto rev = docRevision();
  applyBarEditor(store, openBarEditor(store, 1));
  EXPECT_EQ(store.cue().tempo, map);
  EXPECT_EQ(docRevision(), rev);

  // The meter alone: tempos keep their exact values.
  BarEditor ed = openBarEditor(store, 5);
  ed.fields.numerator = 3;
  applyBarEditor(store, ed);
  EXPECT_EQ(store.cue().tempo, map);
  EXPECT_EQ(timeSignatureAtBar(store.cue().timeSignatures, 5).numerator, 3);

  // Only the start tempo: the arrival keeps its exact tempo and bar 5 keeps
  // its rit. on to bar 9.
  ed = openBarEditor(store, 1);
  ed.fields.tempo = 90;
  applyBarEditor(store, ed);
  const auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].tempo, 90);
  EXPECT_EQ(ev[1].tempo, 131.64);
  EXPECT_TRUE(ev[1].ramp);
  EXPECT_EQ(ev[2].tempo, 97.21);
}

TEST_F(BarEditing, AnAccelArrivingAtOrBeforeItsBarRampsToTheNextBar) {
  BarEditor ed = openBarEditor(store, 3);
  chooseGesture(ed, BarGesture::Accel);
  ed.fields.arrivalBar = 2;
  applyBarEditor(store, ed);
  const auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[1].startBar, 3);
  EXPECT_TRUE(ev[1].ramp);
  EXPECT_EQ(ev[2].startBar, 4);
  EXPECT_EQ(ev[2].tempo, 150);
}

// Holds count grid beats: 4 in 4/4, 3 in 6/8 counted in quarters, 4 in 2/2
// counted in quarters.
TEST_F(BarEditing, AFermataSitsOnTheBarsGridBeats) {
  store.setMeterAtBar(2, 6, 8);
  store.setMeterAtBar(3, 2, 2);
  store.setMeterAtBar(4, 4, 4);
  EXPECT_EQ(fermataBeats(store, 1), 4);
  EXPECT_EQ(fermataBeats(store, 2), 3);
  EXPECT_EQ(fermataBeats(store, 3), 4);
  BarEditor ed = openBarEditor(store, 1, true);
  ed.fields.fermataBeat = 7;
  applyBarEditor(store, ed);
  ed = openBarEditor(store, 2, true, "caesura");
  ed.fields.fermataBeat = 6;
  applyBarEditor(store, ed);
  ed = openBarEditor(store, 3, true);
  ed.fields.fermataBeat = 4;
  ed.fields.fermataSeconds = 1.5;
  applyBarEditor(store, ed);
  const auto& holds = store.cue().holds;
  ASSERT_EQ(holds.size(), 3u);
  EXPECT_EQ(holds[0].beat, 4);
  EXPECT_EQ(holds[1].beat, 3);
  EXPECT_EQ(holds[1].kind, std::optional<HoldKind>(HoldKind::Caesura));
  EXPECT_EQ(holds[2].beat, 4);  // the second half note of the 2/2 bar
  EXPECT_EQ(holds[2].seconds, 1.5);
}

TEST_F(BarEditing, RemoveIsOfferedAfterBarOneWhereSomethingStarts) {
  EXPECT_FALSE(removeOffered(store, 1));
  EXPECT_FALSE(removeOffered(store, 4));
  store.setTempoEventAtBar(4, 90, false);
  store.setMeterAtBar(4, 3, 4);
  EXPECT_TRUE(removeOffered(store, 4));
  removeBarChanges(store, 4);
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(store.cue().timeSignatures.size(), 1u);
  removeBarChanges(store, 1);  // bar 1's entries are mandatory
  EXPECT_EQ(events().size(), 1u);
}

}  // namespace
}  // namespace tf::timeline::test
