// The timeline widget on the offscreen platform: real pointer, wheel and key
// events through the widget to the store and the session.

#include "ui/timeline/timeline_view.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "hit_list_env.h"
#include "ui/timeline/timeline_popovers.h"

namespace tf::uitest {
namespace {

using namespace tf::timeline;

// Hosts a real timeline widget and turns drawing coordinates into widget events. The view is
// declared last and so is destroyed before menu and the PanelEnv base it works with.
struct TimelineEnv : PanelEnv {
  std::vector<ui::MenuItem> menu;
  std::unique_ptr<ui::TimelineView> view;
  TimelineEnv() {
    // Takes the place of a popup: the items land in menu, where a test can read their labels and
    // call their actions directly.
    ctx.openContextMenu = [this](QPoint, std::vector<ui::MenuItem> items) {
      menu = std::move(items);
    };
    view = std::make_unique<ui::TimelineView>(ctx);
    view->resize(960, 252);
    view->show();
  }
  // Converts seconds from the cue's start into an absolute timecode, since that is what the store
  // takes. At 24 fps with a start of 01:00:00:00, 5.0 s is 120 frames, giving 01:00:05:00.
  std::string hitAt(double t, const std::string& label = "") {
    const Cue& c = store.cue();
    return store.addHit(
        framesToTC(static_cast<double>(cueStartFrames(c)) + secondsToFrames(t, c.rate), c.rate),
        label);
  }
  QPoint at(double drawingX, double drawingY) const {
    return view->toWidget({drawingX, drawingY}).toPoint();
  }
  void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
             Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Qt's buttons state holds what is still down after the event, so a release reports none while
    // a press reports its own button.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(pos), view->mapToGlobal(QPointF(pos)), button, held, mods);
    QApplication::sendEvent(view.get(), &e);
  }
  // Each offset counts from the press point, not from the previous move: {10, 20, 30} ends 30
  // pixels away, not 60. An empty list sends a press and release on the spot, which is how the
  // tests click.
  void drag(QPoint from, std::initializer_list<int> dxs,
            Qt::KeyboardModifiers mods = Qt::NoModifier) {
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, mods);
    QPoint last = from;
    for (const int dx : dxs) {
      last = from + QPoint(dx, 0);
      QMouseEvent e(QEvent::MouseMove, QPointF(last), view->mapToGlobal(QPointF(last)),
                    Qt::NoButton, Qt::LeftButton, mods);
      QApplication::sendEvent(view.get(), &e);
    }
    mouse(QEvent::MouseButtonRelease, last, Qt::LeftButton, mods);
  }
  bool wheel(QPoint pos, QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWheelEvent e(QPointF(pos), view->mapToGlobal(QPointF(pos)), QPoint(), angle, Qt::NoButton,
                  mods, Qt::NoScrollPhase, false);
    // The event starts out ignored, so the returned flag tells whether the wheel was taken. A
    // plain vertical wheel must come back false to leave the scrolling to whatever surrounds the
    // strip.
    e.setAccepted(false);
    QApplication::sendEvent(view.get(), &e);
    return e.isAccepted();
  }
  // Looks the hit up again on each call and throws when it is gone. The result refers into the
  // store, so tests copy out the values they compare across a change.
  const HitPoint& hit(const std::string& id) const {
    for (const auto& h : store.cue().hits) {
      if (h.id == id) return h;
    }
    throw std::runtime_error("no hit");
  }
};

struct TimelineViewTest : ::testing::Test, TimelineEnv {};

TEST_F(TimelineViewTest, AHitDraggedThreePixelsIsAClickAndThirtyMovesItByFrames) {
  const std::string id = hitAt(5.0, "door");
  store.clearHitSelection();
  const Timecode before = hit(id).tc;
  const double x = view->scene().hits[0].x;
  drag(at(x, STAFF_Y), {2, 3});
  EXPECT_EQ(store.selectedHitId(), std::optional<std::string>(id));
  EXPECT_EQ(hit(id).tc, before);
  drag(at(x, STAFF_Y), {10, 20, 30});
  const double moved = hitRelSeconds(store.cue(), hit(id));
  EXPECT_GT(moved, 5.3);
  EXPECT_NEAR(moved * 24, std::round(moved * 24), 1e-6);
  // The drag sent three moves, yet a single undo must restore the starting timecode: a whole
  // gesture is one undo step.
  store.undo();
  EXPECT_EQ(hit(id).tc, before);
}

TEST_F(TimelineViewTest, APressOnTheStripScrubsAndArrowKeysStepTheScrub) {
  // The pointer position is rounded to whole pixels, so the playhead is checked to within one
  // frame here. The key steps that follow are exact to 1e-9.
  drag(at(view->viewWindow().x(3.0), 200), {});
  EXPECT_NEAR(session.playheadSec(), 3.0, 1.0 / 24);
  const double t = session.playheadSec();
  QTest::keyClick(view.get(), Qt::Key_Right);
  EXPECT_NEAR(session.playheadSec(), t + 1.0 / 24, 1e-9);
  QTest::keyClick(view.get(), Qt::Key_Left);
  EXPECT_NEAR(session.playheadSec(), t, 1e-9);
}

TEST_F(TimelineViewTest, CtrlWheelZoomsAtThePointerAndAPlainWheelScrollsTheWindow) {
  const QPoint p = at(300, 200);
  const double t = view->viewWindow().timeAtX(300);
  EXPECT_FALSE(wheel(p, {0, -120}));
  EXPECT_EQ(view->viewWindow().zoom(), 1);
  EXPECT_TRUE(wheel(p, {0, 120}, Qt::ControlModifier));
  EXPECT_GT(view->viewWindow().zoom(), 1);
  EXPECT_NEAR(view->viewWindow().timeAtX(300), t, 1e-6);
  // The window is published for the score view, with its navigation.
  EXPECT_NEAR(session.view().tlWindow.span, view->viewWindow().viewSpan(), 1e-12);
  ASSERT_TRUE(session.view().tlNav);
  // One wheel notch has zoomed in a little, and 1/64 would take that far below 1. Landing on
  // exactly 1 shows the lower limit at work.
  session.view().tlNav->zoom(1.0 / 64, 300);
  EXPECT_EQ(view->viewWindow().zoom(), 1);
  // The published navigation acts on this widget, so it has to disappear from the session when the
  // widget does; a later call would otherwise reach a destroyed view.
  view.reset();
  EXPECT_FALSE(session.view().tlNav);  // withdrawn with the strip
}

TEST_F(TimelineViewTest, ABarNumberOpensTheBarEditorAndEscapeClosesIt) {
  // With two decimals in the tempos, an editor that rounded its fields and wrote them back would
  // show up below as a changed map.
  store.setTempoRamp(1, 88.37, 5, 131.64);
  store.setTempoRamp(5, 131.64, 9, 97.21);
  const auto map = store.cue().tempo;
  const auto& bars = view->scene().bars;
  ASSERT_GE(bars.size(), 2u);
  drag(at(bars[0].numberX, BAR_NUMBER_Y - 4), {});
  ASSERT_TRUE(view->barEditor());
  EXPECT_EQ(view->barEditor()->bar(), 1);
  EXPECT_EQ(view->barEditor()->editor().fields.gesture, BarGesture::Accel);
  EXPECT_FALSE(view->barEditor()->removeButton()->isVisibleTo(view->barEditor()));
  view->barEditor()->set();  // nothing changed: nothing is rewritten
  QApplication::processEvents();
  EXPECT_EQ(store.cue().tempo, map);
  EXPECT_FALSE(view->barEditor());

  view->openBarEditor(5);
  ASSERT_TRUE(view->barEditor());
  view->barEditor()->numeratorField()->setValue(3);
  view->barEditor()->set();
  EXPECT_EQ(store.cue().tempo, map);  // a meter change alone keeps every tempo
  view->openBarEditor(2, true);
  // Bar 2 comes before the change to three beats at bar 5, so its fermata can still sit on any of
  // four beats.
  EXPECT_EQ(view->barEditor()->fermataBeatField()->maximum(), 4);
  QTest::keyClick(view.get(), Qt::Key_Escape);
  EXPECT_FALSE(view->barEditor());
}

TEST_F(TimelineViewTest, ACardOpensTheHitEditorWhoseRenameIsOneUndoStep) {
  const std::string id = hitAt(6.0, "door");
  const auto& h = view->scene().hits[0];
  drag(at(h.card.x + 40, h.card.y + 20), {});
  ASSERT_TRUE(view->hitEditor());
  EXPECT_EQ(store.selectedHitId(), std::optional<std::string>(id));
  QLineEdit* name = view->hitEditor()->nameField();
  name->setFocus();
  QApplication::processEvents();
  // Five keystrokes reach the label without Enter, and the single undo below must take all of them
  // back at once.
  QTest::keyClicks(name, " slam");
  EXPECT_EQ(hit(id).label, "door slam");
  store.undo();
  EXPECT_EQ(hit(id).label, "door");
  view->hitEditor()->deleteHit();
  QApplication::processEvents();
  EXPECT_FALSE(view->hitEditor());
  EXPECT_TRUE(store.cue().hits.empty());
}

TEST_F(TimelineViewTest, RightClicksOpenTheirMenus) {
  hitAt(6.0, "door");
  mouse(QEvent::MouseButtonPress, at(view->viewWindow().x(10.0), 200), Qt::RightButton);
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu.front().label, "Add sync point here");
  for (auto& item : menu) {
    if (item.label == "Loop from here") item.action();
  }
  ASSERT_TRUE(session.transport().loopRegion);
  EXPECT_NEAR(session.transport().loopRegion->start, 10, 1.0 / 24);
  // The loop runs for 8 seconds, which is four bars of 4/4 at 120.
  EXPECT_NEAR(session.transport().loopRegion->end - session.transport().loopRegion->start, 8, 1e-9);
  const auto& h = view->scene().hits[0];
  mouse(QEvent::MouseButtonPress, at(h.x, STAFF_Y), Qt::RightButton);
  EXPECT_EQ(menu.front().label, "Rehearse the approach");
  const auto& b = view->scene().bars[2];
  mouse(QEvent::MouseButtonPress, at(b.numberX, BAR_NUMBER_Y - 4), Qt::RightButton);
  EXPECT_EQ(menu.front().label, "Shape bar 3\u2026");
}

TEST_F(TimelineViewTest, TheTempoLaneDrawsItsNodesInAmber) {
  store.setTempoRamp(1, 100, 5, 140);  // a ramp's node is filled
  session.setTempoLane(true);
  const auto& nodes = view->scene().tempoLane->nodes;
  ASSERT_FALSE(nodes.empty());
  const QImage img = view->grab().toImage();
  // Samples 2 units right of the node's centre, inside its filled shape. The checks are loose
  // channel limits and not an exact colour, so blending at the edges does not matter.
  const QPoint p = at(nodes[0].x + 2, nodes[0].y);
  const QColor c = img.pixelColor(p);
  EXPECT_GT(c.red(), 150);
  EXPECT_GT(c.green(), 100);
  EXPECT_LT(c.blue(), 120);
  // The strip, 252 high, under the row of controls, which cover no card.
  const int stripTop = static_cast<int>(view->toWidget({0, 0}).y());
  EXPECT_EQ(view->height(), stripTop + 252);
  for (const QWidget* w : view->findChildren<QWidget*>()) {
    // Looks at the view's visible direct children, whose geometry is in the view's own coordinates
    // and can be compared with the top of the cards.
    if (w->isVisible() && w->parentWidget() == view.get()) {
      EXPECT_LE(w->geometry().bottom(), view->toWidget({0, CARD_TOP}).y())
          << w->objectName().toStdString();
    }
  }
  session.setMusicWave(WaveData{{0.3f, 0.6f}, 10});
  // Music makes the strip taller: 216 + 64 + 8 = 288 in place of 252.
  EXPECT_EQ(view->height(), stripTop + 216 + 64 + 8);
}

}  // namespace
}  // namespace tf::uitest
