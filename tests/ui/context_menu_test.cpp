/*
 * Opens a ContextMenu on a shown 400 by 300 host and measures it after the event loop has run. One
 * test asks for far more items than fit, so the menu must be capped and scroll; the other asks for
 * three, so place and size must stay as requested. Both read the scroll range from the PopupScroll
 * found among the menu's children.
 */
#include "ui/common/context_menu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QToolButton>

#include "shell_app.h"

namespace {

using tf::ui::ContextMenu;
using tf::ui::MenuItem;
using tf::ui::PopupScroll;

std::vector<MenuItem> items(int n) {
  std::vector<MenuItem> out;
  for (int i = 0; i < n; ++i) {
    MenuItem m;
    m.label = QStringLiteral("Item number %1").arg(i + 1);
    out.push_back(m);
  }
  return out;
}

struct Host {
  Host() {
    widget.resize(400, 300);
    widget.show();
  }
  // Declared before widget so that shellApp() runs first: Qt needs its QApplication before any
  // QWidget is constructed.
  QApplication& app = tf::uitest::shellApp();
  QWidget widget;
};

TEST(PopupInsideTheWindow, ATallMenuIsCappedAndScrollsToItsLastItem) {
  Host host;
  auto* menu = new ContextMenu(&host.widget);
  menu->open(QPoint(300, 200), items(60));
  QApplication::processEvents();

  const QRect box = menu->geometry();
  // Sixty items do not fit below y 200, so the menu has to move up to the inset and fill the
  // height between both insets.
  EXPECT_EQ(box.top(), tf::ui::POPUP_INSET);
  EXPECT_EQ(box.height(), 300 - 2 * tf::ui::POPUP_INSET);
  EXPECT_LE(box.right(), 400 - tf::ui::POPUP_INSET);

  auto* scroll = menu->findChild<PopupScroll*>();
  ASSERT_NE(scroll, nullptr);
  ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  QToolButton* last = nullptr;
  for (auto* b : menu->findChildren<QToolButton*>())
    if (b->text() == QStringLiteral("Item number 60")) last = b;
  ASSERT_NE(last, nullptr);
  const QRect inViewport(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport));
  // The scroll bar sits beside the items, never over their text.
  EXPECT_GE(last->width(), last->sizeHint().width());
}

TEST(PopupInsideTheWindow, AShortMenuKeepsItsNaturalSizeAndOneClamp) {
  Host host;
  auto* menu = new ContextMenu(&host.widget);
  menu->open(QPoint(20, 20), items(3));
  QApplication::processEvents();
  EXPECT_EQ(menu->pos(), QPoint(20, 20));
  EXPECT_EQ(menu->height(), menu->sizeHint().height());
  EXPECT_EQ(menu->findChild<PopupScroll*>()->verticalScrollBar()->maximum(), 0);

  // Repeated calls must leave one direct child of this name instead of adding another each time.
  for (int i = 0; i < 5; ++i) tf::ui::keepInside(menu);
  EXPECT_EQ(menu->findChildren<QObject*>(QStringLiteral("tfPopupClamp"), Qt::FindDirectChildrenOnly)
                .size(),
            1);
}

}  // namespace
