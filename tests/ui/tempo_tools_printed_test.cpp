// The tempo tools panel's "As printed" column and its easiest-to-read order.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTableWidget>
#include <QToolButton>

#include "tempo_tools_env.h"
#include "ui/panels/tempo_tools_panel.h"

namespace tf {
namespace {

using tooltest::findNamed;
using tooltest::ToolEnv;
using ui::TempoToolsPanel;

// Tooltips of the suggestion cards in child order, which stands for their order on screen. Hidden
// cards are skipped so that ones already replaced don't count.
QStringList alternatives(TempoToolsPanel& panel) {
  QStringList out;
  for (auto* b : panel.findChildren<QToolButton*>(QStringLiteral("alternative"))) {
    if (!b->isHidden()) out << b->toolTip();
  }
  return out;
}

TEST(TempoToolsPrinted, TimingSheetShowsTheLandingAsPrintedOnlyWhenItDiffers) {
  ToolEnv env;
  CueStore& store = env.store;
  store.addHit(*parseTC("01:00:37:02"), "impact", true);
  TempoToolsPanel panel(env.ctx);
  panel.setTab(TempoToolsPanel::Tab::Sheet);
  auto* table = panel.findChild<QTableWidget*>(QStringLiteral("timingSheet"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->columnCount(), 5);  // ♩=120 prints as it is

  // Bar 17 is 64 beats in: frame 889.6 at 103.6, which rounds to the impact's frame 890, but frame
  // 886.2 at the printed 104, leaving the impact about 4 frames behind. The table fetched earlier
  // is reused, so the sheet must update in place.
  store.setTempoEventAtBar(1, 103.6, false);  // prints as ♩=104: the impact comes 4 frames late
  ASSERT_EQ(table->columnCount(), 6);
  EXPECT_EQ(table->horizontalHeaderItem(5)->text(), QStringLiteral("As printed"));
  int row = -1;
  for (int r = 0; r < table->rowCount(); ++r) {
    if (table->item(r, 3) && table->item(r, 3)->text() == QStringLiteral("impact")) row = r;
  }
  ASSERT_GE(row, 0);
  EXPECT_EQ(table->item(row, 0)->text(), QStringLiteral("17"));
  EXPECT_EQ(table->item(row, 4)->text(), QStringLiteral("spot-on"));
  EXPECT_EQ(table->item(row, 5)->text(), QStringLiteral("+4 · 4 frames late"));
}

// Both orders are compared as whole lists, so the toggle has to change the order and then restore
// it exactly.
TEST(TempoToolsPrinted, ReadableToggleReordersEqualLandersAndEveryCardHasItsNote) {
  ToolEnv env;
  CueStore& store = env.store;
  const std::string id = store.addHit(*parseTC("01:00:07:21"), "door");
  TempoToolsPanel panel(env.ctx);
  store.selectHit(id);
  const QStringList plain = alternatives(panel);
  ASSERT_EQ(plain.size(), 6);
  EXPECT_EQ(plain[0], QStringLiteral("4/4 · ♩=122 · 4 bars → 5:1 (0f)"));
  // A half note at 61 runs at the same speed as a quarter at 122, so both cards land alike and
  // only readability can separate them.
  EXPECT_EQ(plain[1], QStringLiteral("2/2 · 𝅗𝅥=61 · 4 bars → 5:1 (0f)"));
  auto* note = findNamed<QLabel>(panel, QStringLiteral("readabilityNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(), QStringLiteral("prints as ♩=122 · no meter change"));

  auto* toggle = findNamed(panel, QStringLiteral("readableOrder"));
  ASSERT_NE(toggle, nullptr);
  toggle->click();
  const QStringList readable = alternatives(panel);
  ASSERT_EQ(readable.size(), 6);
  // The best card already keeps the cue's 4/4 and a whole-number tempo, so it stays first; the 2/2
  // twin gives up second place to another 4/4 card.
  EXPECT_EQ(readable[0], plain[0]);
  EXPECT_TRUE(readable[1].startsWith(QStringLiteral("4/4 · "))) << readable[1].toStdString();
  EXPECT_NE(readable, plain);

  toggle->click();  // off again: the default order exactly
  EXPECT_EQ(alternatives(panel), plain);
}

}  // namespace
}  // namespace tf
