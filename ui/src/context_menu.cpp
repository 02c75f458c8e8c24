/*
 * Shows a pop-up menu as a child frame of its host and keeps such pop-ups within the host's
 * bounds. open rebuilds the rows from a list of items, and a click passes the row's index to
 * choose, which hides the menu and runs the action. Clamping is separate: keepInside attaches a
 * Clamp to any child pop-up, which watches it and its parent.
 */
#include "ui/context_menu.h"

#include <QEvent>
#include <QKeyEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tf::ui {

QRect clampPopupRect(const QRect& box, const QSize& window, int inset) {
  QRect r = box;
  const int maxW = window.width() - 2 * inset;
  const int maxH = window.height() - 2 * inset;
  if (r.width() > maxW) r.setWidth(std::max(1, maxW));
  // With a 200 px window and an inset of 8, a 100 px box at x = 150 ends at 249 and is moved to
  // end at 191, so it starts at 92. The left edge is checked last and wins.
  if (r.right() > window.width() - inset) r.moveRight(window.width() - inset - 1);
  if (r.left() < inset) r.moveLeft(inset);
  if (r.height() > maxH) {
    r.setHeight(std::max(1, maxH));
    r.moveTop(inset);
  } else {
    if (r.bottom() > window.height() - inset) r.moveBottom(window.height() - inset - 1);
    if (r.top() < inset) r.moveTop(inset);
  }
  return r;
}

namespace {

// Re-clamps its pop-up whenever the pop-up or its host changes size or place.
class Clamp : public QObject {
 public:
  explicit Clamp(QWidget* popup) : QObject(popup), popup_(popup) {
    // The pop-up owns this object, so both filters go when it is destroyed.
    popup->installEventFilter(this);
    if (popup->parentWidget()) popup->parentWidget()->installEventFilter(this);
  }
  void apply() {
    QWidget* host = popup_->parentWidget();
    if (!host || !popup_->isVisible() || busy_) return;
    // Resizing the pop-up below sends events back through eventFilter; the flag stops them from
    // starting another pass.
    busy_ = true;
    popup_->adjustSize();
    QRect natural(popup_->pos(), popup_->sizeHint().expandedTo(popup_->minimumSizeHint()));
    natural.setWidth(std::max(natural.width(), popup_->width()));
    popup_->setGeometry(clampPopupRect(natural, host->size()));
    busy_ = false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto t = event->type();
    if ((watched == popup_ && (t == QEvent::Show || t == QEvent::Move)) || (t == QEvent::Resize) ||
        (watched == popup_ && t == QEvent::LayoutRequest))
      apply();
    return false;
  }

 private:
  QWidget* popup_;
  bool busy_ = false;
};

}  // namespace

void keepInside(QWidget* popup) { new Clamp(popup); }

ContextMenu::ContextMenu(QWidget* host) : QFrame(host), layout_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("popup"));
  layout_->setContentsMargins(4, 4, 4, 4);
  layout_->setSpacing(0);
  setFocusPolicy(Qt::StrongFocus);
  hide();
  keepInside(this);
}

void ContextMenu::open(QPoint pos, std::vector<MenuItem> items) {
  // takeAt hands over the layout item but not its widget, so both are deleted.
  while (QLayoutItem* item = layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  items_ = std::move(items);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const MenuItem& item = items_[i];
    if (item.divider) {
      auto* line = new QFrame(this);
      line->setFrameShape(QFrame::HLine);
      line->setObjectName(QStringLiteral("divider"));
      layout_->addWidget(line);
      continue;
    }
    auto* button = new QToolButton(this);
    button->setText(item.glyph.isEmpty() ? item.label
                                         : item.glyph + QStringLiteral("  ") + item.label);
    button->setEnabled(!item.disabled);
    button->setProperty("danger", item.danger);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // i counts dividers too, so it indexes items_ directly.
    connect(button, &QToolButton::clicked, this, [this, i] { choose(i); });
    layout_->addWidget(button);
  }
  move(pos);
  show();
  raise();
  setFocus();
}

void ContextMenu::close() {
  if (!isVisible()) return;
  hide();
}

void ContextMenu::choose(std::size_t index) {
  if (index >= items_.size()) return;
  // A copy, so the action stays valid even if items_ is replaced while it runs.
  const MenuItem item = items_[index];
  if (item.divider || item.disabled) return;
  close();
  if (item.action) item.action();
}

void ContextMenu::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    event->accept();
    return;
  }
  QFrame::keyPressEvent(event);
}

}  // namespace tf::ui
