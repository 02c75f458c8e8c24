#pragma once
// Fills that stay on the painting thread.

#include <QColor>
#include <QPaintDevice>
#include <QPainter>
#include <QRectF>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace tf::ui {

// Qt's raster engine hands a fill of a few dozen rows or more to its thread
// pool in parts and waits for them: for a thin barline or a bar's wash the
// hand-off costs far more than the fill (a paint of the score's drawn staves
// spent two thirds of its time waking threads). Filled in bands of 16 device
// rows, cut on whole rows so no seam shows, it stays on this thread and
// gives the same pixels as one fill.
inline void fillInBands(QPainter& p, const QRectF& r, const QColor& color) {
  constexpr double kBandRows = 16;
  const QTransform& t = p.worldTransform();
  const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  if (!(t.m22() > 0) || t.isRotating() || !(dpr > 0)) return p.fillRect(r, color);
  double y = r.top();
  double row = std::floor((t.m22() * y + t.dy()) * dpr) + kBandRows;
  while (y < r.bottom()) {
    const double next = std::min(r.bottom(), (row / dpr - t.dy()) / t.m22());
    p.fillRect(QRectF(r.left(), y, r.width(), next - y), color);
    y = next;
    row += kBandRows;
  }
}

}  // namespace tf::ui
