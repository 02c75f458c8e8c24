/*
 * Runs Qt's event delivery inside a catch-all, so an exception thrown by an event handler becomes
 * a report and the event loop goes on. notify catches, describe adds the receiver and event to the
 * message, and the text goes to the function given to setReporter, or to stderr when none is set.
 */
#include "ui/common/guarded_application.h"

#include <QEvent>
#include <QMetaEnum>
#include <cstdio>
#include <exception>

namespace tf::ui {

namespace {

std::function<void(const std::string&)>& reporter() {
  static std::function<void(const std::string&)> fn;
  return fn;
}

}  // namespace

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void GuardedApplication::setReporter(std::function<void(const std::string&)> fn) {
  reporter() = std::move(fn);
}

// With the message "boom", a QPushButton named "ok" and a mouse press, this gives: boom @
// QPushButton "ok" on MouseButtonPress. An event type without a name in the enum appears as its
// number.
std::string GuardedApplication::describe(const std::string& message, QObject* receiver,
                                         QEvent* event) {
  std::string where = receiver ? receiver->metaObject()->className() : "event loop";
  if (receiver && !receiver->objectName().isEmpty())
    where += " \"" + receiver->objectName().toStdString() + "\"";
  if (event) {
    const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
    where += std::string(" on ") + (type ? type : std::to_string(event->type()).c_str());
  }
  return message + " @ " + where;
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  std::string detail;
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    detail = describe(e.what(), receiver, event);
  } catch (...) {
    detail = describe("unknown error", receiver, event);
  }
  if (reporter()) {
    // A reporter that throws must not undo the guard, so its exception is dropped.
    try {
      reporter()(detail);
    } catch (...) {
    }
  } else {
    std::fprintf(stderr, "Something glitched: %s\n", detail.c_str());
  }
  return false;
}

}  // namespace tf::ui
