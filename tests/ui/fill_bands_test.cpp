// A fill in bands of rows gives the same pixels as one fill, at any scale,
// offset and pixel ratio, with and without antialiasing: no seam between bands.

#include "ui/common/fill_bands.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

TEST(FillInBands, TheSamePixelsAsOneFill) {
  const struct {
    double scale, dy, dpr;
  } cases[] = {{1, 0, 1}, {1.4, 0, 1}, {1.25, 0.3, 1}, {1, 0.5, 2}, {1.4, 0.7, 2}};
  const QColor wash(40, 200, 120, 60);
  const QRectF rect(10.3, 16.2, 57.5, 290.6);
  for (const auto& c : cases) {
    for (const bool antialiased : {false, true}) {
      SCOPED_TRACE(testing::Message() << "scale " << c.scale << " dy " << c.dy << " dpr " << c.dpr
                                      << (antialiased ? " antialiased" : ""));
      const auto draw = [&](bool banded) {
        QImage image(static_cast<int>(120 * c.dpr), static_cast<int>(480 * c.dpr),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(c.dpr);
        image.fill(QColor(20, 22, 26));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, antialiased);
        p.translate(0, c.dy);
        p.scale(c.scale, c.scale);
        if (banded)
          tf::ui::fillInBands(p, rect, wash);
        else
          p.fillRect(rect, wash);
        return image;
      };
      EXPECT_EQ(draw(true), draw(false));
    }
  }
}

}  // namespace
