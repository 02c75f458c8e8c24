// The score view in the window and its engraved page: View > Score View puts
// the panel in the work area's place, the quartet is engraved in both modes
// through the real helper, the page engraves the timing skeleton when no
// score was read and a clicked measure sends the playhead there.

#include <QAction>
#include <QFileInfo>
#include <QImage>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <algorithm>
#include <set>

#include "files/controllers.h"
#include "files/musicxml_export.h"
#include "hit_list_env.h"
#include "shell_window.h"
#include "timeline/geometry.h"
#include "ui/score/score_page.h"
#include "ui/score/score_panel.h"
#include "ui/score/score_view.h"

namespace tf::uitest {
namespace {

std::string helperMissing() {
  if (!QFileInfo(QStringLiteral("/usr/bin/node")).isExecutable()) return "/usr/bin/node is missing";
  const QString dir = engraver::defaultHelperDir();
  if (!QFileInfo::exists(dir + "/node_modules/verovio/package.json"))
    return "the engraver is not installed in " + dir.toStdString();
  return {};
}

// TF_SCORE_SHOTS=DIR keeps the images there, to look at.
void keep(const QImage& image, const QString& name) {
  const QString dir = qEnvironmentVariable("TF_SCORE_SHOTS");
  if (!dir.isEmpty()) image.save(dir + "/" + name + ".png");
}

struct ScoreWindow : ShellWindow {
  ScoreWindow() : ShellWindow("tf_score_window_") {}
  ui::ScorePanel* panel() { return window->findChild<ui::ScorePanel*>(); }
  QWidget* workArea() { return window->findChild<QSplitter*>(QStringLiteral("workArea")); }
  void scoreView(bool on) {
    auto* action = window->findChild<QAction*>(QStringLiteral("actionScoreView"));
    ASSERT_NE(action, nullptr);
    if (action->isChecked() != on) action->trigger();
  }
};

TEST_F(ScoreWindow, ViewScoreViewTakesTheWorkAreasPlaceUnderTheTimeline) {
  ASSERT_NE(panel(), nullptr);
  EXPECT_FALSE(panel()->isVisible());
  scoreView(true);
  EXPECT_TRUE(session().view().scoreViewOn);
  EXPECT_TRUE(panel()->isVisible());
  EXPECT_FALSE(workArea()->isVisible());
  EXPECT_EQ(panel()->mode(), ui::ScorePanel::Mode::Aligned);
  // Turned off elsewhere (the transport row's "score"), the menu follows.
  session().editView([](ViewState& v) { v.scoreViewOn = false; });
  EXPECT_FALSE(window->findChild<QAction*>(QStringLiteral("actionScoreView"))->isChecked());
  EXPECT_FALSE(panel()->isVisible());
  EXPECT_TRUE(workArea()->isVisible());
}

TEST_F(ScoreWindow, TheQuartetIsEngravedAlignedAndAsAPage) {
  const std::string why = helperMissing();
  if (!why.empty()) GTEST_SKIP() << "engraving skipped: " << why;
  window->resize(1320, 1100);
  dialogs.openPath =
      std::string(TF_CORPUS_DIR) + "/musicxml/openscore_maier_string_quartet_A.musicxml";
  window->context().scores->importFromMuseScore();
  ASSERT_TRUE(store().scoreXml());
  scoreView(true);
  ui::ScoreView* aligned = panel()->alignedView();
  EXPECT_TRUE(QTest::qWaitFor([&] { return aligned->engraved() && !aligned->engraving(); }, 60000))
      << aligned->fallbackReason().toStdString();
  EXPECT_EQ(panel()->sourceLine(),
            "your engraving, bar-locked to the picture; zoom & pan move with the timeline");
  // A dozen bars in view, the panel scrolled into the stage band's view.
  ASSERT_TRUE(session().view().tlNav);
  session().view().tlNav->zoom(18, timeline::MARGIN);
  auto* band = window->findChild<QScrollArea*>(QStringLiteral("stageBand"));
  if (band) band->ensureWidgetVisible(panel(), 0, 0);
  QTest::qWait(50);
  keep(window->grab().toImage(), QStringLiteral("23-aligned"));
  keep(panel()->grab().toImage(), QStringLiteral("23-aligned-panel"));

  panel()->setMode(ui::ScorePanel::Mode::Page);
  ui::ScorePage* page = panel()->page();
  EXPECT_TRUE(QTest::qWaitFor([&] { return page->pageCount() > 0 && !page->engraving(); }, 60000))
      << page->errorText().toStdString();
  EXPECT_TRUE(page->composerScore());
  EXPECT_EQ(panel()->sourceLine(), "your score, as last synced. Every save re-engraves it");
  std::set<int> measures;
  for (const ui::ScorePage::Measure& m : page->measures()) measures.insert(m.index);
  EXPECT_EQ(measures.size(), 232u);
  if (band) band->ensureWidgetVisible(panel(), 0, 0);
  QTest::qWait(50);
  keep(window->grab().toImage(), QStringLiteral("23-page"));
  keep(panel()->grab().toImage(), QStringLiteral("23-page-panel"));

  // Back to aligned: its engraving is still there, nothing is asked again.
  panel()->setMode(ui::ScorePanel::Mode::Aligned);
  EXPECT_TRUE(aligned->engraved());
  EXPECT_FALSE(aligned->engraving());
}

struct ScorePageTest : ::testing::Test, PanelEnv {};

TEST_F(ScorePageTest, TheSkeletonIsEngravedAgainAfterEditsAndAClickedMeasureSeeks) {
  const std::string why = helperMissing();
  if (!why.empty()) GTEST_SKIP() << "engraving skipped: " << why;
  store.loadExample();
  engraver::Engraver engraver;
  ui::ScorePanel panel(ctx, &engraver);
  panel.resize(1100, 600);
  panel.setMode(ui::ScorePanel::Mode::Page);
  panel.show();
  ui::ScorePage* page = panel.page();
  ASSERT_TRUE(page->engraving());  // the first engraving starts at once
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->engraving(); }, 60000));
  ASSERT_GT(page->pageCount(), 0) << page->errorText().toStdString();
  EXPECT_FALSE(page->composerScore());
  EXPECT_EQ(panel.sourceLine(),
            "the timing skeleton: bars, meters & sync marks; sync a MusicXML score to see your own "
            "music here");
  std::set<int> measures;
  for (const ui::ScorePage::Measure& m : page->measures()) measures.insert(m.index);
  // One column per measure of the skeleton.
  const std::string skeleton = files::exportMusicXml(store.cue(), store.report());
  std::size_t bars = 0;
  for (std::size_t at = 0; (at = skeleton.find("<measure ", at)) != std::string::npos; ++at) ++bars;
  EXPECT_EQ(measures.size(), bars);

  // A timing edit waits for the delay before engraving again.
  store.setTempoEventAtBar(3, 90, false);
  EXPECT_FALSE(page->engraving());
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->engraving(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->engraving(); }, 60000));
  EXPECT_GT(page->pageCount(), 0) << page->errorText().toStdString();

  // Clicking the third measure's box seeks to its downbeat while playing.
  session.setPlaying(true);
  const auto third = std::find_if(page->measures().begin(), page->measures().end(),
                                  [](const ui::ScorePage::Measure& m) { return m.index == 3; });
  ASSERT_NE(third, page->measures().end());
  EXPECT_EQ(page->measureAt(third->box.center()), 3);
  QWidget* canvas = page->widget();
  QTest::mouseClick(canvas, Qt::LeftButton, {}, third->box.center().toPoint());
  EXPECT_TRUE(session.playing());
  EXPECT_NEAR(session.playheadSec(), store.report().grid.downbeats[2].timeSec, 1e-6);
}

}  // namespace
}  // namespace tf::uitest
