/*
 * Shows one main window on the offscreen application and checks its title, its opening size and
 * its minimum size.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "shell_app.h"
#include "ui/shell/main_window.h"

namespace {

TEST(MainWindow, OpensTitledWithItsInitialAndMinimumSize) {
  tf::uitest::shellApp();
  tf::ui::MainWindow w;
  w.show();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Tallyframe"));
  EXPECT_EQ(w.size(), QSize(1320, 860));
  EXPECT_EQ(w.minimumSize(), QSize(640, 480));
}

}  // namespace
