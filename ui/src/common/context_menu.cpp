/*
 * Keeps pop-ups inside the widget that hosts them, and builds the context menu on top of that.
 * keepInside attaches one event filter to a pop-up; when the pop-up or its host changes, the
 * filter runs clampPopupRect on the pop-up's natural size, and contents that no longer fit scroll
 * inside a PopupScroll. ContextMenu is such a pop-up: open fills and shows it, and a click goes
 * through choose, which hides the menu before it runs the item's action.
 */
#include "ui/common/context_menu.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "common/panel_kit.h"

namespace tf::ui {

// Shrinks the box first and moves it second, so the moves work with the final size. In a window
// 400 wide with inset 8, a box at x 350 and 100 wide has its right edge at 449, past 392; it moves
// to 391, which puts its left edge at 292. The left and top checks come last, so in a window too
// small for both insets the top left corner stays in view.
QRect clampPopupRect(const QRect& box, const QSize& window, int inset) {
  QRect r = box;
  const int maxW = window.width() - 2 * inset;
  const int maxH = window.height() - 2 * inset;
  if (r.width() > maxW) r.setWidth(std::max(1, maxW));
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
    setObjectName(QStringLiteral("tfPopupClamp"));
    popup->installEventFilter(this);
    watchHost();
  }
  void watchHost() {
    QWidget* host = popup_->parentWidget();
    if (host == host_) return;
    if (host_) host_->removeEventFilter(this);
    host_ = host;
    if (host_) host_->installEventFilter(this);
  }
  // Does nothing while the pop-up is hidden; the Show event brings it back here. setGeometry sends
  // Move and Resize events straight back into the filter, and busy_ stops that recursion.
  void apply() {
    QWidget* host = popup_->parentWidget();
    if (!host || !popup_->isVisible() || busy_) return;
    busy_ = true;
    // Starts from the size hints, not the current size, so a pop-up that was capped grows again
    // when its host does.
    QRect natural(
        popup_->pos(),
        popup_->sizeHint().expandedTo(popup_->minimumSizeHint()).expandedTo(popup_->minimumSize()));
    QRect placed = clampPopupRect(natural, host->size());
    if (placed.height() < natural.height()) {
      // Capped: the contents scroll, so make room for the scroll bar.
      if (auto* scroll = popup_->findChild<PopupScroll*>()) {
        natural.setWidth(natural.width() + scroll->verticalScrollBar()->sizeHint().width());
        placed = clampPopupRect(natural, host->size());
      }
    }
    popup_->setGeometry(placed);
    busy_ = false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto t = event->type();
    // The filter must move to the new host, or that host's resizes would go unnoticed.
    if (watched == popup_ && t == QEvent::ParentChange) watchHost();
    if ((watched == popup_ && (t == QEvent::Show || t == QEvent::Move)) || (t == QEvent::Resize) ||
        (watched == popup_ && t == QEvent::LayoutRequest))
      apply();
    return false;
  }

 private:
  QWidget* popup_;
  QPointer<QWidget> host_;
  bool busy_ = false;
};

}  // namespace

void keepInside(QWidget* popup) {
  // One clamp per pop-up, however often it is asked for; it follows a new parent.
  auto* clamp =
      popup->findChild<QObject*>(QStringLiteral("tfPopupClamp"), Qt::FindDirectChildrenOnly);
  if (!clamp) clamp = new Clamp(popup);
  // The cast relies on the object name alone, so no other direct child of a pop-up may be called
  // tfPopupClamp.
  static_cast<Clamp*>(clamp)->apply();
}

PopupScroll::PopupScroll(QWidget* content, QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  setWidget(content);
}

// The stock hint of a scroll area is limited to a multiple of the font height; this one reports
// the full contents, so scrolling starts only when the host is too small.
QSize PopupScroll::sizeHint() const {
  const int f = 2 * frameWidth();
  return widget() ? widget()->sizeHint() + QSize(f, f) : QScrollArea::sizeHint();
}

QSize PopupScroll::minimumSizeHint() const {
  // As narrow as the contents allow, as short as a few lines.
  const QSize content = widget() ? widget()->minimumSizeHint() : QSize();
  return {content.width() + 2 * frameWidth(),
          std::min(content.height(), fontMetrics().height() * 3)};
}

namespace {

// Lays out `popup` as a margin around a PopupScroll; answers the layout of the
// scrolling contents.
QVBoxLayout* addScrollingContent(QFrame* popup, int margin, int spacing) {
  popup->setObjectName(QStringLiteral("popup"));
  auto* outer = new QVBoxLayout(popup);
  outer->setContentsMargins(margin, margin, margin, margin);
  outer->setSpacing(0);
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  // The layout is already on the content widget here, as QScrollArea expects; the scroll area then
  // owns that widget.
  outer->addWidget(new PopupScroll(content, popup));
  return layout;
}

}  // namespace

QFrame* makeScrollingPopup(QWidget* host, int margin, int spacing) {
  auto* popup = new QFrame(host);
  addScrollingContent(popup, margin, spacing);
  // An explicit hide keeps the pop-up from appearing along with its host when the host is first
  // shown.
  popup->hide();
  keepInside(popup);
  return popup;
}

// Null when the pop-up holds no PopupScroll or its contents are not laid out by a QVBoxLayout.
QVBoxLayout* popupContent(QWidget* popup) {
  auto* scroll = popup->findChild<PopupScroll*>();
  return scroll && scroll->widget() ? qobject_cast<QVBoxLayout*>(scroll->widget()->layout())
                                    : nullptr;
}

ContextMenu::ContextMenu(QWidget* host) : QFrame(host), layout_(addScrollingContent(this, 4, 0)) {
  setFocusPolicy(Qt::StrongFocus);
  hide();
  keepInside(this);
}

void ContextMenu::open(QPoint pos, std::vector<MenuItem> items) {
  kit::clearLayout(layout_);  // an item's action may open the next menu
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
    // Captures the index, not the item. Dividers keep their place in items_, so with a divider at
    // 1 the button after it still passes 2.
    connect(button, &QToolButton::clicked, this, [this, i] { choose(i); });
    layout_->addWidget(button);
  }
  // The position is in the host's coordinates and may lie too near an edge; the filter corrects it
  // on the Move or Show event. Focus is taken last so that Escape reaches keyPressEvent.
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
  // A copy, because the action may call open, which replaces items_ while the action is still
  // running. Closing first also keeps a menu opened by the action from being hidden again.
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
