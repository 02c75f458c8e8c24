#include <gtest/gtest.h>

#include <QApplication>

#include "ui/main_window.h"

namespace {

QApplication& app() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "tf_ui_tests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: tearing Qt's GUI down in static destructors crashes at exit.
  static auto* instance = new QApplication(argc, argv);
  return *instance;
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
