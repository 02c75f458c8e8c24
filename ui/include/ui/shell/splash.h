#pragma once
// The launch splash: an accelerando curve that draws into a punch, then the
// wordmark; 2.65 s of its own clock, which runs whether or not the window
// has the focus, so it always ends on its own. A click or any key ends it.

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace tf::ui {

class Splash : public QWidget {
  Q_OBJECT
 public:
  static constexpr double END_SECONDS = 2.65;

  explicit Splash(QWidget* host);
  void start();
  void finish();
  bool active() const { return active_; }
  double clock() const { return clock_; }
  // Moves the splash's own clock to `seconds` and repaints; at the end it finishes.
  void setClock(double seconds);
  std::function<void()> onFinished;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void tick();
  QTimer timer_;
  QElapsedTimer elapsed_;
  double clock_ = 0;
  bool active_ = false;
};

}  // namespace tf::ui
