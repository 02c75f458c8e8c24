/*
 * Shows a timeline strip as a Qt widget and turns mouse, wheel and key input into changes of the
 * view, the session and the store. Notices from the store and the session lead to refresh(), which
 * updates view_, builds a new scene_ from it and schedules a repaint; paintEvent then draws that
 * scene. Pointer positions are converted to drawing units and go to gestures_ or are hit-tested
 * against the same scene_, and a gesture's outcome may open an editor popover. At most one of the
 * two popovers is open at a time, since opening either closes both first. The visible window is
 * also published to the session, with callbacks through which others can pan and zoom the strip.
 */
#include "ui/timeline/timeline_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>

#include "session/session.h"
#include "timeline/menus.h"
#include "timing/report.h"
#include "ui/common/context_menu.h"
#include "ui/common/theme.h"
#include "ui/timeline/timeline_popovers.h"

namespace tf::ui {

using namespace timeline;

namespace {

// The button belongs to parent, which deletes it. It takes no focus, so a click leaves the
// keyboard with the strip and its arrow keys and Escape go on working.
QToolButton* button(const QString& text, const QString& tip, QWidget* parent,
                    bool checkable = false) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolTip(tip);
  b->setAutoRaise(true);
  b->setCheckable(checkable);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

std::vector<MenuItem> menuItems(const std::vector<MenuEntry>& entries) {
  std::vector<MenuItem> out;
  for (const auto& e : entries) {
    MenuItem m;
    m.label = QString::fromStdString(e.label);
    m.glyph = QString::fromStdString(e.glyph);
    m.danger = e.danger;
    m.divider = e.divider;
    m.action = e.action;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

TimelineView::TimelineView(UiContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), gestures_(ctx.session, view_) {
  setObjectName("timeline");
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // Qt no longer clears the background before painting, so paintEvent has to cover the whole
  // widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  autoBtn_ = button("auto-scroll", {}, this, true);
  zoomOutBtn_ = button(QStringLiteral("\u2212"), "Zoom out (or Ctrl-scroll on the timeline)", this);
  fitBtn_ = button("fit", "Fit the whole cue", this);
  zoomInBtn_ = button("+", "Zoom in (or Ctrl-scroll on the timeline)", this);
  // The signal used is clicked, not toggled: refresh() calls setChecked to mirror the state, and
  // that must not come back here as if the user had pressed the button.
  connect(autoBtn_, &QToolButton::clicked, this, [this](bool on) {
    view_.setAutoScroll(on, ctx_.session.playheadSec());
    refresh();
  });
  connect(zoomOutBtn_, &QToolButton::clicked, this, [this] {
    // The factor is the reciprocal of the zoom-in button's, about 0.714, so one step out undoes
    // one step in unless a zoom limit intervenes. The anchor is the middle of the view, in drawing
    // units.
    view_.zoomAt(1 / 1.4, view_.width() / 2);
    refresh();
  });
  connect(fitBtn_, &QToolButton::clicked, this, [this] {
    view_.fit();
    refresh();
  });
  connect(zoomInBtn_, &QToolButton::clicked, this, [this] {
    view_.zoomAt(1.4, view_.width() / 2);
    refresh();
  });

  curveControls_ = new QWidget(this);
  auto* cl = new QHBoxLayout(curveControls_);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(2);
  auto* curveLabel = new QLabel("curve", curveControls_);
  curveLabel->setProperty("tone", "muted");
  const QString snapTip = "Dragging lands on whole BPM. Tenths for fine tuning";
  const QString bendTip =
      "Keep the landing: bending re-solves the arrival tempo so the sync point stays caught. "
      "Let it drift: the shape moves the arrival, and the cards show the drift.";
  wholeBtn_ = button("whole BPM", snapTip, curveControls_, true);
  tenthsBtn_ = button("tenths", snapTip, curveControls_, true);
  pinnedBtn_ = button("keep the landing", bendTip, curveControls_, true);
  freeBtn_ = button("let it drift", bendTip, curveControls_, true);
  for (QWidget* w : {static_cast<QWidget*>(curveLabel), static_cast<QWidget*>(wholeBtn_),
                     static_cast<QWidget*>(tenthsBtn_), static_cast<QWidget*>(pinnedBtn_),
                     static_cast<QWidget*>(freeBtn_)})
    cl->addWidget(w);
  // The handlers below capture the session object itself, not this local name, so they stay valid
  // after the constructor returns, for as long as the session lives.
  Session& session = ctx_.session;
  connect(wholeBtn_, &QToolButton::clicked, this,
          [&session] { session.setCurveSnap(CurveSnap::Whole); });
  connect(tenthsBtn_, &QToolButton::clicked, this,
          [&session] { session.setCurveSnap(CurveSnap::Tenths); });
  connect(pinnedBtn_, &QToolButton::clicked, this,
          [&session] { session.setCurveBendMode(BendMode::Pinned); });
  connect(freeBtn_, &QToolButton::clicked, this,
          [&session] { session.setCurveBendMode(BendMode::Free); });

  // An unset, non-numeric or below-1 value leaves startBarEditor_ empty. A valid bar number waits
  // there until the first showEvent.
  bool barOk = false;
  const int bar = qEnvironmentVariableIntValue("TF_TIMELINE_BAR_EDITOR", &barOk);
  if (barOk && bar >= 1) startBarEditor_ = bar;

  storeSub_ = ctx_.store.subscribe([this] { refresh(); });
  sessionSub_ = ctx_.session.subscribe([this] { refresh(); });
  refresh();
}

// The subscriptions go first, so that the editView call at the end can't call refresh() on a view
// being destroyed. The editors close without a redraw for the same reason, and tlNav is cleared
// because its callbacks lead to this view.
TimelineView::~TimelineView() {
  storeSub_ = {};
  sessionSub_ = {};
  closeBarEditor(false);
  closeHitEditor(false);
  ctx_.session.editView([](ViewState& v) { v.tlNav.reset(); });
}

// Widget pixels per drawing unit. A missing callback or a result of zero or less becomes 1,
// because refresh(), toDrawing() and place() divide by this value.
double TimelineView::scale() const {
  const double s = ctx_.effectiveScale ? ctx_.effectiveScale() : 1.0;
  return s > 0 ? s : 1.0;
}

// The zoom buttons and the tempo-curve controls sit in a row of their own
// above the strip, so they never cover a card or the curve.
int TimelineView::controlRow() const { return fitBtn_->sizeHint().height() + 2; }

// Vertically, the control row is taken off before scaling: with a row of 24 px and a scale of 1.5,
// y = 174 becomes (174 - 24) / 1.5 = 100. A point inside the row gets a negative y.
QPointF TimelineView::toDrawing(QPointF p) const {
  const double s = scale();
  return {view_.drawingX(p.x(), width()), (p.y() - controlRow()) / s};
}

// Vertically the inverse of toDrawing(): the scale is applied first and the row added after, so
// 100 units at 1.5 with a 24 px row give 174 px again.
QPointF TimelineView::toWidget(QPointF p) const {
  return {p.x() / view_.width() * width(), p.y() * scale() + controlRow()};
}

QSize TimelineView::sizeHint() const {
  // The height is rounded up so the last partial pixel of the lanes isn't cut off: 301 units at
  // 1.25 are 376.25 px, which becomes 377 plus the control row.
  return {960, static_cast<int>(std::ceil(scene_.lanes.height * scale())) + controlRow()};
}

// The strip keeps its height but narrows with the window (640 px at the least).
QSize TimelineView::minimumSizeHint() const { return {240, sizeHint().height()}; }

void TimelineView::setVideoStartSec(double sec) {
  videoStartSec_ = sec;
  refresh();
}

// Brings the view, the scene, the published window and the buttons up to date, in that order.
// Width and extent are set before follow() moves the view, and the scene is built only once view_
// has settled. The early return breaks the loop in which publishWindow() notifies the session and
// the session calls back here.
void TimelineView::refresh() {
  if (publishing_) return;
  view_.setWidth(width() / scale());
  updateExtent(view_, ctx_.session);
  view_.follow(ctx_.session.playheadSec(), ctx_.session.playing());
  rebuild();
  publishWindow();
  const int h = sizeHint().height();
  // Setting the height can trigger resizeEvent and so a nested refresh(). The comparison ends that
  // recursion, as the height already matches the second time.
  if (height() != h) setFixedHeight(h);
  const auto& ds = ctx_.session.settings();
  autoBtn_->setChecked(view_.autoScroll());
  autoBtn_->setToolTip(
      view_.autoScroll()
          ? "Auto-scroll on: the view rides the playback cursor (click to free-scroll)"
          : "Auto-scroll off: free scroll; click to ride the cursor again");
  curveControls_->setVisible(ds.tempoLane);
  wholeBtn_->setChecked(ds.curveSnap == CurveSnap::Whole);
  tenthsBtn_->setChecked(ds.curveSnap == CurveSnap::Tenths);
  pinnedBtn_->setChecked(ds.curveBendMode == BendMode::Pinned);
  freeBtn_->setChecked(ds.curveBendMode == BendMode::Free);
  layoutButtons();
  update();
}

void TimelineView::rebuild() {
  SceneInputs in;
  in.videoStartSec = videoStartSec_;
  in.musicStartSec = musicStartSec(ctx_.store);
  if (barEditor_) in.editingBar = barEditor_->bar();
  // A barline being dragged takes precedence over the hovered one, which isn't updated while a
  // gesture is active.
  in.hoveredBarline = gestures_.draggedBarline() ? gestures_.draggedBarline() : hoveredBarline_;
  in.frozenScale = gestures_.frozenScale();
  in.editorOpen = barEditor_ || hitEditor_;
  scene_ = buildScene(ctx_.session, view_, in);
}

// The score view scrolls this strip through tlNav; the window it shows goes
// out as tlWindow. Publishing notifies the session, which must not rebuild
// the strip again.
void TimelineView::publishWindow() {
  const TimeWindow w{view_.viewStart(), view_.viewSpan()};
  const auto& current = ctx_.session.view();
  // An unchanged window isn't published again, which spares the session's other subscribers a
  // notice. The tlNav test still forces a publish when the callbacks are absent, even if the
  // window is the same.
  if (current.tlNav && current.tlWindow.start == w.start && current.tlWindow.span == w.span) return;
  publishing_ = true;
  // The callbacks are stored in the session's view state, out of this widget's control, so they
  // hold a guarded pointer that turns null when the widget is destroyed.
  QPointer<TimelineView> self(this);
  ctx_.session.editView([&](ViewState& v) {
    v.tlWindow = w;
    if (!v.tlNav) {
      v.tlNav = TimelineNav{[self](double px) {
                              if (!self) return;
                              self->view_.panBy(px);
                              self->refresh();
                            },
                            [self](double factor, double x) {
                              if (!self) return;
                              self->view_.zoomAt(factor, x);
                              self->refresh();
                            }};
    }
  });
  publishing_ = false;
}

void TimelineView::layoutButtons() {
  const int h = fitBtn_->sizeHint().height();
  int x = width() - 4;
  // Placed from the right edge leftwards, so the list runs opposite to the order on screen. In a
  // 960 px widget x starts at 956, and a 20 px zoom-in button lands at 936 with the fit button
  // ending there.
  for (QToolButton* b : {zoomInBtn_, fitBtn_, zoomOutBtn_, autoBtn_}) {
    const int bw = b->sizeHint().width();
    x -= bw;
    b->setGeometry(x, 0, bw, h);
  }
  curveControls_->adjustSize();
  curveControls_->move(static_cast<int>(MARGIN * scale()) - 4, 0);
}

void TimelineView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  refresh();
}

void TimelineView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int row = controlRow();
  p.fillRect(QRect(0, 0, width(), row), theme::BACKGROUND);
  // The strip below the control row: its own origin, whatever transform the
  // painter sets for its layers.
  p.setViewport(0, row, width(), height() - row);
  p.setWindow(0, 0, width(), height() - row);
  const double s = scale();
  // Across, the factor comes from the real widths so the drawing fills the widget exactly. It
  // normally equals the scale, as refresh() sets the view's width to width() / scale(): 960 px at
  // 1.5 is 640 units, and 960 / 640 is 1.5 again.
  p.scale(static_cast<double>(width()) / view_.width(), s);
  TimelinePaintState st;
  st.playing = ctx_.session.playing();
  st.valueBar = gestures_.valueBar();
  st.glyph = noteGlyph(ctx_.store.cue().beatUnit);
  // The paint state gets a pointer to the session's filmstrip rather than a copy. With no
  // filmstrip the field keeps its default.
  if (const auto& film = ctx_.session.view().filmstrip) st.filmstrip = &*film;
  painter_.paint(p, scene_, st);
}

void TimelineView::handle(const Outcome& o) {
  // There is no default case, so a compiler that checks enum switches can point out a newly added
  // kind.
  switch (o.kind) {
    case Outcome::Kind::None:
      return;
    case Outcome::Kind::OpenHitEditor:
      openHitEditor(o.hitId);
      return;
    case Outcome::Kind::OpenBarEditor:
      openBarEditor(o.bar, false);
      return;
    case Outcome::Kind::OpenFermataEditor:
      openBarEditor(o.bar, true);
      return;
  }
}

void TimelineView::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  const QPointF d = toDrawing(e->position());
  if (e->button() == Qt::RightButton) {
    contextMenuAt(d, e->globalPosition().toPoint());
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  const bool command = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  handle(gestures_.press(scene_, d.x(), d.y(), command));
  refresh();
}

void TimelineView::mouseMoveEvent(QMouseEvent* e) {
  const QPointF d = toDrawing(e->position());
  // During a gesture neither hover nor cursor is updated, so the cursor set before the press stays
  // for the whole drag.
  if (gestures_.active()) {
    gestures_.move(d.x(), d.y());
    return;  // the store's notice redraws
  }
  const Target t = hitTest(scene_, d.x(), d.y());
  const std::optional<int> hovered =
      t.kind == TargetKind::Barline ? std::optional<int>(t.bar) : std::nullopt;
  // The scene is rebuilt only when the hovered barline changes, not on each mouse move. Moving
  // between two other targets leaves both values empty and costs no repaint.
  if (hovered != hoveredBarline_) {
    hoveredBarline_ = hovered;
    rebuild();
    update();
  }
  switch (t.kind) {
    case TargetKind::Barline:
    case TargetKind::MusicArea:
      setCursor(Qt::SizeHorCursor);
      break;
    case TargetKind::LaneGrip:
      setCursor(Qt::SizeVerCursor);
      break;
    case TargetKind::Node:
    case TargetKind::Curve:
    case TargetKind::Hit:
      setCursor(Qt::OpenHandCursor);
      break;
    case TargetKind::Card:
    case TargetKind::BarNumber:
    case TargetKind::TempoMarking:
    case TargetKind::Fermata:
    case TargetKind::MusicBadge:
      setCursor(Qt::PointingHandCursor);
      break;
    case TargetKind::Background:
      unsetCursor();
      break;
  }
}

void TimelineView::mouseReleaseEvent(QMouseEvent* e) {
  // Releases of other buttons, and a left release with no gesture running, are dropped here.
  if (e->button() != Qt::LeftButton || !gestures_.active()) return;
  const QPointF d = toDrawing(e->position());
  handle(gestures_.release(d.x(), d.y()));
  refresh();
}

// Qt delivers the second press of a double click here instead of to mousePressEvent. A gesture
// still running is cancelled first, so it can't be completed by the release that follows.
void TimelineView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (gestures_.active()) gestures_.cancel();
  const QPointF d = toDrawing(e->position());
  handle(gestures_.doubleClick(scene_, d.x(), d.y()));
  refresh();
}

void TimelineView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!startBarEditor_) return;
  const int bar = *startBarEditor_;
  // Cleared before the timer starts, so hiding and showing the widget again doesn't reopen the
  // editor.
  startBarEditor_.reset();
  // After the window's first layout, so the editor sits over its bar.
  QTimer::singleShot(200, this, [this, bar] {
    if (isVisible()) openBarEditor(bar);
  });
}

void TimelineView::leaveEvent(QEvent*) {
  if (hoveredBarline_) {
    hoveredBarline_.reset();
    rebuild();
    update();
  }
}

void TimelineView::wheelEvent(QWheelEvent* e) {
  const QPointF d = toDrawing(e->position());
  // Pixel deltas, which touchpads typically supply, are preferred for their finer steps; otherwise
  // the wheel angle is used. Both axes are then negated, so an angle of -120 becomes a dy of +120.
  const QPoint delta = e->pixelDelta().isNull() ? e->angleDelta() : e->pixelDelta();
  const bool zoom = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  // Qt reports a vertical turn with Shift as horizontal on some platforms.
  double dx = -delta.x();
  double dy = -delta.y();
  if (applyWheel(view_, dx, dy, zoom, shift, d.x())) {
    e->accept();
    refresh();
  } else {
    e->ignore();  // a plain vertical wheel scrolls the window
  }
}

void TimelineView::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
      ctx_.session.stepScrub(e->key() == Qt::Key_Left ? -1 : +1);
      ctx_.session.markScrub();
      e->accept();
      return;
    case Qt::Key_Escape:
      // Escape is consumed only if an editor was open. Otherwise it goes on to the base class, so
      // a parent widget can still react to it.
      if (closeEditors()) {
        e->accept();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(e);
}

void TimelineView::contextMenuAt(QPointF d, QPoint global) {
  if (gestures_.active() || !ctx_.openContextMenu) return;
  const Target t = hitTest(scene_, d.x(), d.y());
  Openers open;
  // Menu actions may run after this function has returned, so the openers check that the view
  // still exists before they use it.
  QPointer<TimelineView> self(this);
  open.hitEditor = [self](const std::string& id) {
    if (self) self->openHitEditor(id);
  };
  open.barEditor = [self](int bar, bool fermata) {
    if (self) self->openBarEditor(bar, fermata);
  };
  std::vector<MenuEntry> entries;
  if (t.kind == TargetKind::Card || t.kind == TargetKind::Hit) {
    entries = hitMenu(ctx_.session, t.hitId, open);
  } else if (t.kind == TargetKind::BarNumber) {
    entries = barMenu(ctx_.session, t.bar, open);
  } else {
    entries = backgroundMenu(ctx_.session, view_.timeAtX(d.x()));
  }
  if (!entries.empty()) ctx_.openContextMenu(global, menuItems(entries));
}

// Both editors are closed first, and each one actually closed refreshes the scene, so the bar
// positions searched below are current. The popover is parented to the window, and the hold kind
// last chosen is kept in barHoldKind_ to start the next editor with.
void TimelineView::openBarEditor(int bar, bool fermata) {
  closeHitEditor();
  closeBarEditor();
  barEditor_ = new BarEditorPopover(
      ctx_, timeline::openBarEditor(ctx_.store, bar, fermata, barHoldKind_), window());
  connect(barEditor_, &BarEditorPopover::closeRequested, this, [this] { closeBarEditor(); });
  connect(barEditor_, &BarEditorPopover::holdKindChosen, this,
          [this](const QString& k) { barHoldKind_ = k.toStdString(); });
  // If the bar isn't in the scene, the popover falls back to the left margin.
  double x = MARGIN;
  for (const auto& b : scene_.bars) {
    if (b.bar == bar) x = b.x;
  }
  place(barEditor_, x);
  refresh();
}

void TimelineView::openHitEditor(const std::string& hitId) {
  closeBarEditor();
  closeHitEditor();
  // The hit is selected in the store before its editor is created, so the selection and the editor
  // refer to the same hit.
  ctx_.store.selectHit(hitId);
  hitEditor_ = new HitEditorPopover(ctx_, hitId, window());
  connect(hitEditor_, &HitEditorPopover::closeRequested, this, [this] { closeHitEditor(); });
  double x = MARGIN;
  for (const auto& h : scene_.hits) {
    if (h.id == hitId) x = h.x;
  }
  place(hitEditor_, x);
  refresh();
}

// A popover centred on x at the top of the strip, at most 236 units tall,
// kept inside the window (it lives on the window so it may overhang the strip).
void TimelineView::place(QWidget* popover, double x) {
  // The popover must get its size before its width is read. The width is converted to drawing
  // units, so at a scale of 1.5 a 300 px popover is 200 units wide; centred on 320 it starts at
  // 220, which toWidget() turns into 330 px. mapTo() then gives window coordinates, as the popover
  // is a child of the window.
  popover->adjustSize();
  const double w = popover->width() / scale();
  const double centre = popoverCentre(x, w, view_.width());
  popover->setMaximumHeight(static_cast<int>(236 * scale()));
  popover->move(mapTo(window(), toWidget({centre - w / 2, 0}).toPoint()));
  popover->show();
  popover->raise();
  keepInside(popover);
}

void TimelineView::closeBarEditor(bool redraw) {
  if (!barEditor_) return;
  barEditor_->hide();
  // Deletion is deferred because the request to close can come from the popover's own signal,
  // while its code is still running. The pointer is cleared before refresh(), so rebuild() no
  // longer sees an open editor.
  barEditor_->deleteLater();
  barEditor_ = nullptr;
  if (redraw) refresh();
}

void TimelineView::closeHitEditor(bool redraw) {
  if (!hitEditor_) return;
  hitEditor_->hide();
  hitEditor_->deleteLater();
  hitEditor_ = nullptr;
  if (redraw) refresh();
}

bool TimelineView::closeEditors() {
  // Recorded before closing, since both pointers are null afterwards; keyPressEvent uses the
  // result to decide whether Escape was used up.
  const bool open = barEditor_ || hitEditor_;
  closeBarEditor();
  closeHitEditor();
  return open;
}

}  // namespace tf::ui
