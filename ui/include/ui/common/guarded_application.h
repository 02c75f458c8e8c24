#pragma once
// The application object: every event goes through notify(), so an exception
// that escapes any handler is reported ("Something glitched: …") instead of
// ending the process.

#include <QApplication>
#include <functional>
#include <string>

namespace tf::ui {

class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // Where escaped errors go; the main window sets it. Unset: stderr.
  static void setReporter(std::function<void(const std::string& detail)> reporter);
  // "{message} @ {where}".
  static std::string describe(const std::string& message, QObject* receiver, QEvent* event);
};

}  // namespace tf::ui
