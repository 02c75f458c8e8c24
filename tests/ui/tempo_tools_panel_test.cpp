/*
 * Drives the tempo tools panel without a window system's input: a test changes the cue store or
 * works the panel's widgets, then reads the other side to see that it followed. Selecting a sync
 * point in the store makes the panel offer tempos and preview the shown one, and a button click
 * writes back to the store, where the report, notice and undo history can be checked. Results are
 * read right after each step with no event loop in between, so the panel has to react
 * synchronously. The environment is declared before the panel in every test, so the panel is
 * destroyed while its store still exists.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "tempo_tools_env.h"
#include "timing/format.h"
#include "ui/panels/tempo_tools_panel.h"

namespace tf {
namespace {

using tooltest::findNamed;
using tooltest::reportOf;
using tooltest::ToolEnv;
using ui::TempoToolsPanel;

// Default cue (4/4, 120, 24 fps from 01:00:00:00) and a sync point 189 frames in.
TEST(TempoToolsPanel, ApplyingTheFirstSuggestionLandsTheHitAndOneUndoRestoresTheMap) {
  ToolEnv env;
  CueStore& store = env.store;
  const std::string id = store.addHit(*parseTC("01:00:07:21"), "door");
  // Copied after the sync point is added, so undoing the panel's own edit is enough to get back to
  // it.
  const TempoMap before = store.cue().tempo;
  // Guards the test's premise: at 120 a beat is 12 frames, so frame 189 falls 15.75 beats in,
  // three frames short of bar 5 at frame 192. If it already landed, the check after applying would
  // prove nothing.
  ASSERT_NE(landingPhrase(reportOf(store, id)->target.framesOff), "spot-on");

  TempoToolsPanel panel(env.ctx);
  // Starts from another tab so that the switch to Find can only come from selecting the sync
  // point.
  panel.setTab(TempoToolsPanel::Tab::Meter);
  store.selectHit(id);
  EXPECT_EQ(panel.tab(), TempoToolsPanel::Tab::Find);

  auto* line = findNamed<QLabel>(panel, QStringLiteral("suggestionLine"));
  ASSERT_NE(line, nullptr);
  // Four bars are 16 beats, and 16 beats in 7.875 s need about 121.9 bpm. The offered 122 puts bar
  // 5 at frame 188.85, which rounds to 189.
  EXPECT_EQ(line->text(), QStringLiteral("4 bars · catches “door” spot-on"));
  EXPECT_EQ(findNamed<QLabel>(panel, QStringLiteral("optionCount"))->text(),
            QStringLiteral("option 1 of 6"));
  ASSERT_TRUE(store.previewCue().has_value());  // the shown suggestion is previewed

  findNamed(panel, QStringLiteral("useThis"))->click();
  EXPECT_EQ(landingPhrase(reportOf(store, id)->target.framesOff), "spot-on");
  ASSERT_TRUE(store.notice().has_value());
  EXPECT_EQ(*store.notice(), "Bars 1–5: 4/4 ♩=122 · “door” spot-on · pinned ⌖");
  EXPECT_FALSE(store.selectedSegmentIndex().has_value());  // it was the last segment
  EXPECT_FALSE(store.previewCue().has_value());

  // An edit elsewhere does not move the tab.
  panel.setTab(TempoToolsPanel::Tab::Meter);
  // This edit is an undo step of its own and is taken back first, leaving the applied suggestion
  // on top of the history.
  store.setTempoEventAtBar(9, 90, false);
  EXPECT_EQ(panel.tab(), TempoToolsPanel::Tab::Meter);
  store.undo();

  // One undo must take back the whole suggestion; an apply split over several steps would leave
  // the map different here.
  store.undo();
  EXPECT_EQ(store.cue().tempo, before);
}

TEST(TempoToolsPanel, ShowMeAnotherCyclesSixOptionsAndAPinnedMissShowsThePinnedWording) {
  ToolEnv env;
  CueStore& store = env.store;
  const std::string id = store.addHit(*parseTC("01:00:07:21"), "door");
  TempoToolsPanel panel(env.ctx);
  store.selectHit(id);
  // The panel opens on option 1, so six clicks show 2 to 6 and then wrap: at i = 7 the expected
  // number is 1 again.
  for (int i = 2; i <= 7; ++i) {
    findNamed(panel, QStringLiteral("showAnother"))->click();
    EXPECT_EQ(findNamed<QLabel>(panel, QStringLiteral("optionCount"))->text(),
              QStringLiteral("option %1 of 6").arg(i == 7 ? 1 : i));
  }
  // Bar 30 is further than any suggestion spans.
  store.setHitLock(id, HitLock{30, 1});
  // Bar 30 is 116 beats from the start, and reaching it in 7.875 s would take about 884 bpm.
  auto* none = findNamed<QLabel>(panel, QStringLiteral("noSuggestion"));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->text(), QStringLiteral("No sensible tempo lands this sync point at bar 30. Unpin "
                                         "it, or set the tempo yourself."));
}

// Typed values go through the composer-facing bar and the tempo clamp.
TEST(TempoToolsPanel, ByHandTempoClampsAndConvertsDisplayBars) {
  struct Case {
    int videoStartBar;
    QString bar, tempo;
    int storedBar;
    double storedTempo;
  };
  // 500 is held to 400. With the picture starting at bar 3, typed bar 5 is stored as 5 + 3 - 1 =
  // 7, and 96.25 is kept to one decimal as 96.3. Empty fields end as bar 1 at 20.
  const Case cases[] = {
      {1, QStringLiteral("5"), QStringLiteral("500"), 5, 400},
      {3, QStringLiteral("5"), QStringLiteral("96.25"), 7, 96.3},
      {1, QString(), QString(), 1, 20},
  };
  for (const Case& c : cases) {
    ToolEnv env;
    CueStore& store = env.store;
    store.setVideoStartBar(c.videoStartBar);
    TempoToolsPanel panel(env.ctx);
    panel.setTab(TempoToolsPanel::Tab::Meter);
    findNamed<QLineEdit>(panel, QStringLiteral("tempoBar"))->setText(c.bar);
    findNamed<QLineEdit>(panel, QStringLiteral("tempoValue"))->setText(c.tempo);
    findNamed(panel, QStringLiteral("tempoSet"))->click();
    // Tracked apart from the tempo check, since a missing event would otherwise skip that check
    // and pass.
    bool found = false;
    for (const auto& e : store.cue().tempo.events) {
      if (e.startBar == c.storedBar) {
        found = true;
        EXPECT_DOUBLE_EQ(e.tempo, c.storedTempo) << c.bar.toStdString();
      }
    }
    EXPECT_TRUE(found) << "bar " << c.storedBar;
  }
}

TEST(TempoToolsPanel, TimingSheetCountsFeetFromThePictureAndSelectsInPlace) {
  ToolEnv env;
  CueStore& store = env.store;
  store.setVideoStartBar(3);
  env.session.setFeetFrames(true);
  const std::string id = store.addHit(*parseTC("01:00:04:01"), "door");
  TempoToolsPanel panel(env.ctx);
  panel.resize(640, 480);
  panel.show();
  panel.setTab(TempoToolsPanel::Tab::Sheet);
  auto* table = panel.findChild<QTableWidget*>(QStringLiteral("timingSheet"));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->columnCount(), 6);
  EXPECT_EQ(table->horizontalHeaderItem(2)->text(), QStringLiteral("Ft+fr"));
  ASSERT_GT(table->rowCount(), 3);
  // Rows start at stored bar 1, shown as 1 - 3 + 1 = -1. The two bars before the picture have no
  // footage, so they show a dash, and the count starts at 0+00 in the third row.
  EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("-1"));
  EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("—"));
  EXPECT_EQ(table->item(1, 2)->text(), QStringLiteral("—"));
  EXPECT_EQ(table->item(2, 0)->text(), QStringLiteral("1"));
  EXPECT_EQ(table->item(2, 2)->text(), QStringLiteral("0+00"));

  int row = -1;
  for (int r = 0; r < table->rowCount(); ++r) {
    if (table->item(r, 4) && table->item(r, 4)->text() == QStringLiteral("door")) row = r;
  }
  ASSERT_GE(row, 0);
  // Frame 97 is one frame past the downbeat at frame 96, and that still reads as spot-on.
  EXPECT_EQ(table->item(row, 5)->text(), QStringLiteral("spot-on"));
  emit table->cellClicked(row, 0);
  EXPECT_EQ(store.selectedHitId(), id);
  // Selecting from outside moves the panel to Find, but a click in the sheet must leave the reader
  // in the sheet.
  EXPECT_EQ(panel.tab(), TempoToolsPanel::Tab::Sheet);
  EXPECT_EQ(table->currentRow(), row);
}

}  // namespace
}  // namespace tf

namespace tf {
namespace {

// The find tab's heading names each end of the segment; an unnamed sync point
// is called "sync point", never left blank.
TEST(TempoToolsPanel, FindHeadingNamesUnnamedSyncPoints) {
  ToolEnv env;
  CueStore& store = env.store;
  const std::string first = store.addHit(*parseTC("01:00:03:05"), "");
  const std::string second = store.addHit(*parseTC("01:00:07:21"), "");
  const std::string third = store.addHit(*parseTC("01:00:11:09"), "slam");
  TempoToolsPanel panel(env.ctx);
  const auto heading = [&] {
    QStringList texts;
    // The panel is never shown, so isVisible would be false for every label; isVisibleTo asks
    // whether it would show with the panel. Collecting all matches makes a leftover second heading
    // fail the comparison.
    for (auto* label : panel.findChildren<QLabel*>())
      if (label->text().startsWith(QStringLiteral("From ")) && label->isVisibleTo(&panel))
        texts << label->text();
    return texts;
  };
  const struct {
    const std::string* hit;
    const char* text;
  } cases[] = {
      {&first, "From start (bar 1) to this sync point"},
      {&second, "From sync point to sync point"},
      {&third, "From sync point to slam"},
  };
  for (const auto& c : cases) {
    store.selectHit(*c.hit);
    EXPECT_EQ(heading(), QStringList{QString::fromUtf8(c.text)});
  }
}

}  // namespace
}  // namespace tf
