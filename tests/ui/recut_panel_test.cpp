/*
 * Drives the recut panel through its own widgets on a real cue store: each test fills the store,
 * builds the panel on the environment's context, edits or clicks, then reads back hits, versions
 * or the notice. Recorders stand in for the context's closePanel and confirm callbacks, so closing
 * becomes a count and asking a list of texts. Between them the tests shift one cue, shift all
 * cues, keep and restore versions, and respot from a fresh list.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "tempo_tools_env.h"
#include "ui/panels/recut_panel.h"

namespace tf {
namespace {

using tooltest::ToolEnv;
using ui::RecutPanel;

// Flattens the hits of all cues in store order, so comparing two results catches a moved, added or
// dropped hit in whichever cue it is.
std::vector<Timecode> hitTimes(const CueStore& store) {
  std::vector<Timecode> out;
  for (const auto& c : store.cues()) {
    for (const auto& h : c.hits) out.push_back(h.tc);
  }
  return out;
}

TEST(RecutPanel, OneCueRippleWithAZeroDeltaAsksForTheFramesAndChangesNothing) {
  ToolEnv env;
  CueStore& store = env.store;
  store.addHit(*parseTC("01:00:04:00"), "door");
  store.addHit(*parseTC("01:00:08:00"), "glass");
  const auto before = hitTimes(store);
  int closed = 0;
  env.ctx.closePanel = [&] { ++closed; };
  RecutPanel panel(env.ctx);

  EXPECT_EQ(panel.allCuesBox(), nullptr);
  EXPECT_TRUE(panel.ripplePreviewLine()->text().startsWith(
      QStringLiteral("2 sync points on or after 01:00:00:00 will move")))
      << panel.ripplePreviewLine()->text().toStdString();
  panel.shiftButton()->click();
  EXPECT_EQ(*store.notice(), "Set how many frames the picture moved (±)");
  EXPECT_EQ(hitTimes(store), before);
  EXPECT_EQ(closed, 0);

  panel.deltaField()->setValue(-3);
  panel.shiftButton()->click();
  EXPECT_EQ(closed, 1);
  // The cue counts 24 frames a second here: 4 seconds less 3 frames is 3 seconds and 21 frames.
  EXPECT_EQ(store.cue().hits[0].tc, *parseTC("01:00:03:21"));
  EXPECT_EQ(store.cues().size(), 1u);
}

TEST(RecutPanel, AllCuesShiftAsksAboutTheKeptVersionAndADeclineChangesNothing) {
  ToolEnv env;
  CueStore& store = env.store;
  store.addHit(*parseTC("01:00:04:00"), "door");
  store.addCue();
  store.addHit(*parseTC("01:00:06:00"), "crash");
  const auto before = hitTimes(store);
  std::vector<QString> asked;
  bool answer = false;
  // Captures answer by reference, so setting it to true later lets the same panel's next question
  // through.
  env.ctx.confirm = [&](const QString& q) {
    asked.push_back(q);
    return answer;
  };
  RecutPanel panel(env.ctx);
  ASSERT_NE(panel.allCuesBox(), nullptr);
  EXPECT_TRUE(panel.allCuesBox()->isChecked());
  panel.deltaField()->setValue(2);
  panel.shiftButton()->click();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], ui::shiftAllCuesQuestion(2, 2, 2));
  EXPECT_FALSE(asked[0].contains(QStringLiteral("undo")));
  EXPECT_EQ(hitTimes(store), before);
  EXPECT_TRUE(store.versions().empty());

  answer = true;
  panel.shiftButton()->click();
  EXPECT_NE(hitTimes(store), before);
  EXPECT_EQ(store.versions().size(), 1u);  // kept before the shift, restorable here
}

TEST(RecutPanel, KeepNamesAnEmptyVersionAndRestoreAsksFirst) {
  ToolEnv env;
  CueStore& store = env.store;
  store.saveVersion("a");
  store.saveVersion("b");
  RecutPanel panel(env.ctx);
  panel.keepButton()->click();
  ASSERT_EQ(store.versions().size(), 3u);
  EXPECT_EQ(store.versions()[2].name, "before recut (3)");

  std::vector<QString> asked;
  // Set after the panel was built, so the panel has to look confirm up in the context when it
  // asks.
  env.ctx.confirm = [&](const QString& q) {
    asked.push_back(q);
    return false;
  };
  QComboBox* choice = panel.restoreChoice();
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->count(), 4);
  EXPECT_EQ(choice->itemText(0), QStringLiteral("restore…"));
  choice->setCurrentIndex(1);
  // setCurrentIndex does not emit activated, which Qt keeps for a user's own choice, so the test
  // emits it.
  emit choice->activated(1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], ui::restoreVersionQuestion(QStringLiteral("a")));
  EXPECT_EQ(choice->currentIndex(), 0);
  EXPECT_EQ(store.versions().size(), 3u);
}

TEST(RecutPanel, FreshListShowsTheDiffAndAppliesTheRespot) {
  ToolEnv env;
  CueStore& store = env.store;
  store.addHit(*parseTC("01:00:04:00"), "door");
  store.addHit(*parseTC("01:00:08:00"), "glass");
  int closed = 0;
  env.ctx.closePanel = [&] { ++closed; };
  RecutPanel panel(env.ctx);

  panel.freshList()->setPlainText(QStringLiteral("nothing here"));
  EXPECT_EQ(panel.applyRespotButton(), nullptr);
  // Against the cue, door is 2 frames later, glass is unchanged and five names are new: 1 moved, 5
  // added, 2 + 5 = 7 hits.
  panel.freshList()->setPlainText(QStringLiteral(
      "01:00:04:02  door\n01:00:08:00  glass\n01:00:10:00  a\n01:00:11:00  b\n01:00:12:00  c\n"
      "01:00:13:00  d\n01:00:14:00  e\n"));
  ASSERT_NE(panel.applyRespotButton(), nullptr);
  bool sawAdd = false;
  for (auto* box : panel.findChildren<QCheckBox*>()) {
    // The panel is never shown, so isVisible would be false for every box; isHidden still tells
    // them apart.
    if (box->isHidden()) continue;
    if (box->text() == QStringLiteral("Add 5 new sync points (a, b, c…)"))
      sawAdd = box->isChecked();
  }
  EXPECT_TRUE(sawAdd);
  panel.applyRespotButton()->click();
  EXPECT_EQ(*store.notice(), "Respotted: 1 moved, 5 added. Check the landings");
  EXPECT_EQ(store.cue().hits.size(), 7u);
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace tf
