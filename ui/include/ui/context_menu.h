#pragma once
// The shared context menu, and the rule that keeps every pop-up inside the
// window.

#include <QFrame>
#include <QRect>
#include <QSize>
#include <vector>

#include "ui/ui_context.h"

class QVBoxLayout;

namespace tf::ui {

inline constexpr int POPUP_INSET = 8;

// Where a pop-up with box `box` (window coordinates) goes: shifted back inside
// the window with an inset on every edge; one taller than the window minus
// twice the inset is capped to that height and pinned to the top inset.
QRect clampPopupRect(const QRect& box, const QSize& window, int inset = POPUP_INSET);

// Keeps a child pop-up of `host` inside it: clamps now and again whenever the
// pop-up or the host is resized or the pop-up moves. A capped pop-up scrolls
// its contents when it sits in a QScrollArea.
void keepInside(QWidget* popup);

// One menu for the whole application, drawn at the pointer inside the window.
// Escape and a click outside close it; choosing an item closes it before the
// item's action runs.
class ContextMenu : public QFrame {
  Q_OBJECT
 public:
  explicit ContextMenu(QWidget* host);
  // pos in the host's coordinates.
  void open(QPoint pos, std::vector<MenuItem> items);
  void close();
  bool isOpen() const { return isVisible(); }
  const std::vector<MenuItem>& items() const { return items_; }
  // Runs item i as a click on it would.
  void choose(std::size_t index);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<MenuItem> items_;
  QVBoxLayout* layout_;
};

}  // namespace tf::ui
