#pragma once
// A layout that places its items left to right and starts a new row where
// the next one would not fit, so nothing is ever clipped: the transport row
// wraps group by group, and a group wider than the window wraps inside.

#include <QLayout>
#include <QList>
#include <QStyle>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

namespace tf::ui {

class FlowLayout : public QLayout {
 public:
  FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
      : QLayout(parent), m_h(hSpacing), m_v(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
  }
  ~FlowLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { m_items.append(item); }
  int count() const override { return static_cast<int>(m_items.size()); }
  QLayoutItem* itemAt(int i) const override { return m_items.value(i); }
  QLayoutItem* takeAt(int i) override {
    return i >= 0 && i < m_items.size() ? m_items.takeAt(i) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    place(rect, true);
  }
  QSize sizeHint() const override {
    int w = 0, h = 0;
    for (QLayoutItem* item : m_items) {
      if (item->isEmpty()) continue;
      w += item->sizeHint().width() + (w > 0 ? m_h : 0);
      h = std::max(h, item->sizeHint().height());
    }
    return QSize(w, h);
  }
  QSize minimumSize() const override {
    QSize s;
    for (QLayoutItem* item : m_items)
      if (!item->isEmpty()) s = s.expandedTo(item->minimumSize());
    return s;
  }

 private:
  // Lays the items out in `rect` (when `apply`) and answers the height used.
  // A widget with the property "flowRight" keeps to the right edge of its line.
  int place(const QRect& rect, bool apply) const {
    int x = rect.x(), y = rect.y(), rowH = 0;
    const int right = rect.x() + std::max(1, rect.width());
    std::vector<std::pair<QLayoutItem*, QRect>> line;
    auto flush = [&] {
      if (!line.empty()) {
        auto& [last, r] = line.back();
        if (last->widget() && last->widget()->property("flowRight").toBool())
          r.moveLeft(std::max(r.left(), right - r.width()));
      }
      if (apply)
        for (auto& [item, r] : line) item->setGeometry(r);
      line.clear();
    };
    for (QLayoutItem* item : m_items) {
      if (item->isEmpty()) continue;
      int w = std::min(item->sizeHint().width(), rect.width() > 0 ? rect.width() : 1 << 20);
      w = std::max(w, std::min(item->minimumSize().width(), std::max(1, rect.width())));
      if (x > rect.x() && x + w > right) {
        flush();
        x = rect.x();
        y += rowH + m_v;
        rowH = 0;
      }
      const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
      line.push_back({item, QRect(x, y, w, h)});
      x += w + m_h;
      rowH = std::max(rowH, h);
    }
    flush();
    return y + rowH - rect.y();
  }

  QList<QLayoutItem*> m_items;
  int m_h;
  int m_v;
};

}  // namespace tf::ui
