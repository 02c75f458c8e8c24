// The stage band's layout in the window on the offscreen platform: the
// transport row and the timeline keep their natural heights at every size and
// the picture (a small film made by the ffmpeg program) gives way first.

#include <QApplication>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "media/picture_player.h"
#include "shell_window.h"
#include "ui/stage/stage_view.h"
#include "ui/timeline/timeline_view.h"

namespace {

using Screen = tf::ui::StageView::Screen;

struct StageLayout : tf::uitest::ShellWindow {
  StageLayout() : ShellWindow("tf_stage_layout_") {}
  tf::ui::StageView& stage() { return *window->stage(); }
  tf::media::PicturePlayer& player() { return stage().player(); }
  std::string film(const std::string& name, double seconds) {
    const std::string path = (dir / name).string();
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x180:rate=24 -t " +
        std::to_string(seconds) + " -c:v libx264 -g 12 -pix_fmt yuv420p '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
  }
  template <class F>
  bool pumpUntil(F done, int ms = 8000) {
    for (int waited = 0; waited < ms && !done(); waited += 20) QTest::qWait(20);
    return done();
  }
};

// The transport row and the whole timeline stay in view at every size, with
// and without a picture: the picture gives way first, down to a strip that
// still carries the position readout, and a screen standing in for it is no
// taller than what it shows.
TEST_F(StageLayout, TheTimelineStaysWholeAndThePictureGivesWay) {
  // A copy: loading the picture changes the project, which is written on close.
  const auto project = dir / "example.tallyframe";
  std::filesystem::copy_file(std::string(TF_SOURCE_DIR) + "/docs/example.tallyframe", project);
  window->projects().openProjectPath(project.string());
  auto* timeline = window->timeline();
  auto* band = window->findChild<QScrollArea*>("stageBand");
  auto* row = window->findChild<QWidget*>("stageRow");
  auto* workspace = window->findChild<QScrollArea*>("workspaceScroll");
  auto* work = window->findChild<QWidget*>("workArea");
  ASSERT_TRUE(timeline && band && row && workspace && work);
  const auto check = [&](bool picture) {
    for (const QSize size : {QSize(1320, 860), QSize(640, 480), QSize(1920, 1080)}) {
      for (const double scale : {1.0, 1.4}) {
        if (size.width() < 1000 && scale > 1) continue;  // the row's least width at 140 %
        SCOPED_TRACE(QString("%1 at %2x%3, scale %4")
                         .arg(picture ? "picture" : "no picture")
                         .arg(size.width())
                         .arg(size.height())
                         .arg(scale)
                         .toStdString());
        window->setScaleOverride(scale);
        window->resize(size);
        ASSERT_TRUE(settleLayout()) << "the layout keeps changing";
        // Nothing of the band is scrolled out of sight inside it; where the
        // window is too short for all of it, the window scrolls to it whole.
        EXPECT_EQ(band->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(timeline->height(), timeline->sizeHint().height());
        workspace->ensureWidgetVisible(timeline, 0, 0);
        QApplication::processEvents();
        EXPECT_EQ(timeline->visibleRegion().boundingRect(), timeline->rect());
        workspace->ensureWidgetVisible(row, 0, 0);
        QApplication::processEvents();
        EXPECT_EQ(row->visibleRegion().boundingRect(), row->rect());
        EXPECT_FALSE(workspace->horizontalScrollBar()->isVisible());
        if (size.height() >= 860 && scale == 1.0) {
          EXPECT_EQ(workspace->verticalScrollBar()->maximum(), 0) << "scrolls at a standard height";
        }
        const int stageH = stage().height();
        if (picture) {
          // At least the readout's strip; the automatic 36 % where there is room.
          EXPECT_GE(stageH, static_cast<int>(72 * scale));
          EXPECT_LE(stageH, std::max(static_cast<int>(0.36 * size.height()) + 1,
                                     static_cast<int>(200 * scale) + 1));
          // It gives way only to keep the work area's share.
          if (stageH < static_cast<int>(0.36 * size.height()) - 1) {
            EXPECT_LE(work->height(), work->minimumHeight() + 4);
          }
        } else {
          // (Never cut: the load screen's sentence keeps its end at 640 px.)
          EXPECT_EQ(stageH, stage().screenHeight(stage().width()));
          EXPECT_LE(stageH, static_cast<int>(0.36 * size.height()) + 1);
        }
      }
    }
  };
  check(false);
  EXPECT_NE(stage().screen(), Screen::Picture);
  stage().loadPicture(film("reel.mp4", 1));
  ASSERT_TRUE(pumpUntil([&] { return player().info().has_value(); }));
  ASSERT_EQ(stage().screen(), Screen::Picture);
  check(true);
  // A height held by the grip is kept where it fits, takes the work area's
  // room down to the panels' least, and gives way where even that is short.
  window->setScaleOverride(1.0);
  window->resize(1320, 860);
  ASSERT_TRUE(settleLayout());
  const int automatic = stage().height();
  session().setViewerH(400.0);
  ASSERT_TRUE(settleLayout());
  EXPECT_GT(stage().height(), automatic + 40);
  EXPECT_LE(stage().height(), 400);
  EXPECT_GE(work->height(), work->minimumSizeHint().height());
  EXPECT_EQ(timeline->height(), timeline->sizeHint().height());
  EXPECT_EQ(band->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(workspace->verticalScrollBar()->maximum(), 0) << "scrolls at a standard height";
  session().setViewerH(150.0);
  window->resize(1920, 1080);
  ASSERT_TRUE(settleLayout());
  EXPECT_EQ(stage().height(), 150);
  window->resize(640, 480);
  ASSERT_TRUE(settleLayout());
  EXPECT_LT(stage().height(), 150);
  EXPECT_EQ(band->verticalScrollBar()->maximum(), 0);
}

}  // namespace
