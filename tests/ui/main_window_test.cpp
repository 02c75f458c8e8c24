#include <gtest/gtest.h>

#include <QApplication>

#include "ui/main_window.h"

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "tf_ui_tests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication instance(argc, argv);
  return instance;
}

TEST(MainWindow, OpensTitledWithItsInitialAndMinimumSize) {
  app();
  tf::ui::MainWindow w;
  w.show();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Tallyframe"));
  EXPECT_EQ(w.size(), QSize(1320, 860));
  EXPECT_EQ(w.minimumSize(), QSize(640, 480));
}

}  // namespace
