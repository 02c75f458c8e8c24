#pragma once
// The scrub timeline: the strip under the picture with the rhythm staff, the
// sync points' flag cards, the lanes, the tempo lane and the two popover
// editors (bar and sync point). It paints the timeline model's scene with
// QPainter and hands every pointer gesture to the model's gestures, which
// change the cue through store and session operations.
//
// Construct it with the shell's UiContext; it publishes the view window and
// its navigation (tlWindow, tlNav) to the session while it exists. For
// screenshots and demonstrations, TF_TIMELINE_BAR_EDITOR=BAR in the
// environment opens the bar editor on that bar once the strip is first shown. Its height
// follows the lanes shown (252 units without lanes, times the interface
// scale).

#include <QFrame>
#include <QWidget>
#include <memory>
#include <optional>

#include "document/notifier.h"
#include "timeline/bar_editor.h"
#include "timeline/gestures.h"
#include "timeline/scene.h"
#include "ui/common/ui_context.h"
#include "ui/timeline/timeline_painter.h"

class QToolButton;
class QPainter;

namespace tf::ui {

class BarEditorPopover;
class HitEditorPopover;

class TimelineView : public QWidget {
  Q_OBJECT
 public:
  explicit TimelineView(UiContext& ctx, QWidget* parent = nullptr);
  ~TimelineView() override;

  const timeline::ViewWindow& viewWindow() const { return view_; }
  const timeline::Scene& scene() const { return scene_; }
  // The stage's picture and music starts (0 without picture or music).
  void setVideoStartSec(double sec);

  // The popover editors (null when closed).
  BarEditorPopover* barEditor() const { return barEditor_; }
  HitEditorPopover* hitEditor() const { return hitEditor_; }
  void openBarEditor(int bar, bool fermata = false);
  void openHitEditor(const std::string& hitId);
  // Escape anywhere in the window calls this.
  bool closeEditors();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // A point in drawing units from widget coordinates, and back.
  QPointF toDrawing(QPointF widgetPos) const;
  QPointF toWidget(QPointF drawingPos) const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void refresh();
  void rebuild();
  void publishWindow();
  void layoutButtons();
  int controlRow() const;
  void handle(const timeline::Outcome& o);
  void contextMenuAt(QPointF drawing, QPoint global);
  double scale() const;
  void closeBarEditor(bool redraw = true);
  void closeHitEditor(bool redraw = true);
  void place(QWidget* popover, double x);

  UiContext& ctx_;
  timeline::ViewWindow view_;
  timeline::Gestures gestures_;
  timeline::Scene scene_;
  TimelinePainter painter_;
  double videoStartSec_ = 0;
  std::optional<int> hoveredBarline_;
  std::string barHoldKind_ = "fermata";
  std::optional<int> startBarEditor_;  // TF_TIMELINE_BAR_EDITOR, opened once shown
  Subscription storeSub_;
  Subscription sessionSub_;
  bool publishing_ = false;
  QToolButton* autoBtn_ = nullptr;
  QToolButton* zoomOutBtn_ = nullptr;
  QToolButton* fitBtn_ = nullptr;
  QToolButton* zoomInBtn_ = nullptr;
  QWidget* curveControls_ = nullptr;
  QToolButton* wholeBtn_ = nullptr;
  QToolButton* tenthsBtn_ = nullptr;
  QToolButton* pinnedBtn_ = nullptr;
  QToolButton* freeBtn_ = nullptr;
  BarEditorPopover* barEditor_ = nullptr;
  HitEditorPopover* hitEditor_ = nullptr;
};

}  // namespace tf::ui
