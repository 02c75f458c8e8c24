#pragma once

#include <QMainWindow>

namespace tf::ui {

// The application's one window. Its rows are filled by the shell.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int INITIAL_WIDTH = 1320;
  static constexpr int INITIAL_HEIGHT = 860;
  static constexpr int MIN_WIDTH = 640;
  static constexpr int MIN_HEIGHT = 480;

  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace tf::ui
