#pragma once
// The shared context menu, and the rule that keeps every pop-up inside the
// window.

#include <QFrame>
#include <QRect>
#include <QScrollArea>
#include <QSize>
#include <vector>

#include "ui/common/ui_context.h"

class QVBoxLayout;

namespace tf::ui {

inline constexpr int POPUP_INSET = 8;

// Where a pop-up with box `box` (window coordinates) goes: shifted back inside
// the window with an inset on every edge; one taller than the window minus
// twice the inset is capped to that height and pinned to the top inset.
QRect clampPopupRect(const QRect& box, const QSize& window, int inset = POPUP_INSET);

// Keeps a child pop-up of `host` inside it: clamps now and again whenever the
// pop-up or the host is resized or the pop-up moves. A capped pop-up's
// PopupScroll scrolls, made wide enough for its scroll bar.
void keepInside(QWidget* popup);

// A frameless scroll area that asks for the whole of its contents: inside a
// pop-up that keepInside caps, the contents scroll instead of being cut off.
class PopupScroll : public QScrollArea {
 public:
  // Takes ownership of `content`.
  PopupScroll(QWidget* content, QWidget* parent);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
};

// A pop-up frame (object name "popup") whose items go in the returned frame's
// scrolling content; use popupContent to reach that layout.
QFrame* makeScrollingPopup(QWidget* host, int margin, int spacing);
QVBoxLayout* popupContent(QWidget* popup);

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
  QVBoxLayout* layout_ = nullptr;
};

}  // namespace tf::ui
