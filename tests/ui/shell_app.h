#pragma once
// The one application object of the shell tests, on the offscreen platform.

#include <QApplication>

namespace tf::uitest {

inline QApplication& shellApp() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "tf_ui_tests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: tearing Qt's GUI down in static destructors crashes at exit.
  static auto* instance = new QApplication(argc, argv);
  return *instance;
}

}  // namespace tf::uitest
