/*
 * Sets the main window's title, its minimum size and the size it opens at.
 */
#include "ui/main_window.h"

#include "host/identity.h"

namespace tf::ui {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromUtf8(tf::host::PRODUCT_NAME));
  setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
  resize(INITIAL_WIDTH, INITIAL_HEIGHT);
}

}  // namespace tf::ui
