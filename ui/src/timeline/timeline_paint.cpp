// Painting the timeline's scene, back to front, in drawing units.

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "ui/common/theme.h"
#include "ui/timeline/timeline_view.h"

namespace tf::ui {

namespace {

using namespace timeline;

QColor alpha(QColor c, double a) {
  c.setAlphaF(static_cast<float>(std::clamp(a, 0.0, 1.0)));
  return c;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

QFont font(double px, bool bold = false, bool italic = false) {
  QFont f;
  f.setPixelSize(static_cast<int>(px));
  f.setBold(bold);
  f.setItalic(italic);
  return f;
}

QPolygonF polygon(const std::vector<Point>& pts) {
  QPolygonF poly;
  poly.reserve(static_cast<int>(pts.size()));
  for (const auto& p : pts) poly << QPointF(p.x, p.y);
  return poly;
}

QColor status(bool good) { return good ? theme::GOOD : theme::WARN; }

void grip(QPainter& p, const LaneBand& band, double w) {
  p.setPen(QPen(alpha(theme::MUTED, 0.5), 1));
  const double y = band.bottom() - 4;
  p.drawLine(QPointF(w / 2 - 14, y), QPointF(w / 2 + 14, y));
  p.drawLine(QPointF(w / 2 - 9, y + 2), QPointF(w / 2 + 9, y + 2));
}

void laneBand(QPainter& p, const LaneBand& band, double w, const QColor& fill) {
  p.fillRect(QRectF(0, band.bandTop, w, band.height), fill);
  p.setPen(QPen(theme::BORDER, 1));
  p.drawLine(QPointF(0, band.bandTop + 0.5), QPointF(w, band.bandTop + 0.5));
}

void title(QPainter& p, const QString& text, double y) {
  p.setFont(font(9, true));
  p.setPen(alpha(theme::MUTED, 0.9));
  p.drawText(QPointF(MARGIN + 4, y + 10), text);
}

}  // namespace

void paintTimeline(QPainter& p, const Scene& s, const TimelinePaintState& st) {
  const double w = s.width;
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillRect(QRectF(0, 0, w, s.lanes.height), theme::BACKGROUND);

  // 1. The selected stretch.
  if (s.selectedStretch) {
    const double x0 = s.selectedStretch->x0;
    const double x1 = s.selectedStretch->x1;
    p.fillRect(QRectF(x0, 16, x1 - x0, 218), alpha(theme::AMBER, 0.07));
    p.setPen(QPen(alpha(theme::STEEL, 0.7), 1));
    p.drawLine(QPointF(x0, 16), QPointF(x1, 16));
    p.setPen(QPen(alpha(theme::STEEL, 0.4), 1));
    p.drawLine(QPointF(x0, 16), QPointF(x0, STAFF_Y + 46));
    p.drawLine(QPointF(x1, 16), QPointF(x1, STAFF_Y + 46));
  }
  // 2. The pickup before the picture.
  if (s.pictureStartX) {
    const double x = *s.pictureStartX;
    p.fillRect(QRectF(MARGIN, 16, x - MARGIN, 218), theme::SHADE);
    p.setPen(QPen(theme::STEEL, 1, Qt::DashLine));
    p.drawLine(QPointF(x, 16), QPointF(x, 234));
    p.setFont(font(10));
    p.drawText(QPointF(x + 4, 26), QStringLiteral("\u25b6 picture"));
  }
  // 3. The picture's sound around the staff.
  if (!s.pictureWave.empty()) {
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(theme::AMBER, 0.16));
    p.drawPolygon(polygon(s.pictureWave));
  }
  // 4–6. Lanes.
  for (const auto& band : s.lanes.bands) {
    if (band.lane == Lane::Film) {
      laneBand(p, band, w, theme::FILM);
      p.setPen(Qt::NoPen);
      for (const auto& t : s.filmTiles) {
        p.setBrush(t.index % 2 ? theme::RAISED : theme::PANEL);
        p.drawRect(QRectF(t.x0, band.bandTop + 2, t.x1 - t.x0 - 1, band.height - 8));
      }
      title(p, QStringLiteral("\u25a3 PICTURE"), band.bandTop + 2);
    } else if (band.lane == Lane::Music) {
      laneBand(p, band, w, alpha(theme::PANEL, 0.8));
      const double cy = musicCentreY(band);
      p.setPen(QPen(alpha(theme::MUTED, 0.35), 1));
      p.drawLine(QPointF(MARGIN, cy), QPointF(w - MARGIN, cy));
      p.setPen(QPen(alpha(theme::MUTED, 0.3), 1));
      QVector<QLineF> lines;
      lines.reserve(static_cast<int>(s.bars.size() + s.beatTicks.size()));
      for (const auto& b : s.bars) lines.append(QLineF(b.x, band.top, b.x, band.bottom() - 4));
      for (const double x : s.beatTicks) lines.append(QLineF(x, cy - 4, x, cy + 4));
      p.drawLines(lines);
      if (!s.musicWave.empty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(theme::STEEL, 0.5));
        p.drawPolygon(polygon(s.musicWave));
      }
      if (s.musicStartX) {
        p.setPen(QPen(theme::STEEL, 1.5));
        p.drawLine(QPointF(*s.musicStartX, band.top), QPointF(*s.musicStartX, band.bottom() - 4));
      }
      title(p, QStringLiteral("\u266b MUSIC"), band.bandTop + 2);
      p.setFont(font(10));
      p.setPen(s.musicLocked ? theme::STEEL : theme::AMBER);
      p.drawText(QRectF(s.musicBadge.x, s.musicBadge.y - 6, s.musicBadge.w, s.musicBadge.h),
                 Qt::AlignRight | Qt::AlignVCenter, qs(s.musicBadgeText));
    } else {
      laneBand(p, band, w, alpha(theme::PANEL, 0.8));
      p.setPen(Qt::NoPen);
      for (const auto& n : s.notes) {
        p.setBrush(alpha(theme::STEEL, n.oddStaff ? 0.45 : 0.8));
        p.drawRoundedRect(QRectF(n.rect.x, n.rect.y, n.rect.w, n.rect.h), 1, 1);
      }
      title(p, qs(s.scoreTitle), band.bandTop + 2);
    }
    grip(p, band, w);
  }
  // 7. Preview barlines.
  if (!s.previewBarlines.empty()) {
    p.setPen(QPen(alpha(theme::AMBER, 0.45), 1.5, Qt::DashLine));
    for (const double x : s.previewBarlines)
      p.drawLine(QPointF(x, STAFF_Y - 16), QPointF(x, STAFF_Y + 16));
    p.setFont(font(10, true));
    p.setPen(theme::AMBER);
    p.drawText(QRectF(w - MARGIN - 120, 0, 120, 14), Qt::AlignRight, QStringLiteral("preview"));
  }
  // 8. Sync-point cards.
  const QFont nameFont = font(11, true);
  const QFont smallFont = font(10);
  for (const auto& h : s.hits) {
    if (!h.cardShown) continue;
    const QColor c = status(h.withinTolerance);
    p.setPen(QPen(alpha(c, 0.4), 1));
    p.drawLine(QPointF(h.x, h.card.y + h.card.h), QPointF(h.x, STAFF_Y - 7));
    const QRectF card(h.card.x, h.card.y, h.card.w, h.card.h);
    p.setPen(QPen(h.selected ? alpha(theme::TEXT, 0.6) : theme::BORDER, 1));
    p.setBrush(theme::RAISED);
    p.drawRoundedRect(card, 4, 4);
    p.fillRect(QRectF(card.x(), card.y() + 1, 3, card.height() - 2), c);
    p.setFont(nameFont);
    p.setPen(theme::TEXT);
    p.drawText(QRectF(card.x() + 8, card.y() + 3, card.width() - 12, 15), Qt::AlignLeft,
               qs(h.name));
    p.setFont(smallFont);
    p.setPen(theme::STEEL);
    p.drawText(QRectF(card.x() + 8, card.y() + 18, card.width() - 12, 14), Qt::AlignLeft,
               qs(h.timecode));
    p.setPen(c);
    p.drawText(QRectF(card.x() + 8, card.y() + 32, card.width() - 12, 14), Qt::AlignLeft,
               p.fontMetrics().elidedText(qs(h.landing), Qt::ElideRight,
                                          static_cast<int>(card.width() - 12)));
  }
  // 9. Tempo markings.
  p.setFont(font(11, true));
  for (const auto& m : s.tempoMarks) {
    p.setPen(theme::AMBER);
    p.drawText(QPointF(m.x, TEMPO_MARK_Y), qs(m.text));
    if (m.rampToX) {
      p.setPen(QPen(alpha(theme::AMBER, 0.7), 1, Qt::DashLine));
      p.drawLine(QPointF(m.x + 42, 114), QPointF(*m.rampToX, 114));
      p.setFont(font(10, false, true));
      p.drawText(QPointF(m.x + 46, 110), qs(m.rampWord));
      p.setFont(font(11, true));
    }
  }
  // 10. Bar numbers; where bars are narrower than a number, a number that
  // would touch the last one shown is left out.
  const QFont numberFonts[4] = {font(10), font(10, false, true), font(10, true),
                                font(10, true, true)};
  double lastNumberX = -1e9;
  for (const auto& b : s.bars) {
    if (b.numberX - lastNumberX < 24 && !b.editing) continue;
    lastNumberX = b.numberX;
    p.setFont(numberFonts[(b.editing ? 2 : 0) + (b.pickup ? 1 : 0)]);
    if (b.editing) {
      p.setPen(Qt::NoPen);
      p.setBrush(alpha(theme::AMBER, 0.25));
      p.drawRoundedRect(QRectF(b.numberX - 13, BAR_NUMBER_Y - 12, 26, 16), 3, 3);
    }
    p.setPen(b.pickup ? theme::STEEL : (b.editing ? theme::AMBER_BRIGHT : theme::MUTED));
    p.drawText(QRectF(b.numberX - 20, BAR_NUMBER_Y - 12, 40, 16), Qt::AlignCenter,
               QString::number(b.displayBar));
  }
  // 11. Free passages.
  for (const auto& f : s.freeSpans) {
    p.setPen(QPen(alpha(theme::MUTED, 0.7), 1, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(f.x0, STAFF_Y - 14, f.x1 - f.x0, 28), 6, 6);
    p.setFont(font(9));
    p.drawText(QPointF(f.x0 + 4, STAFF_Y - 17), QStringLiteral("free"));
  }
  // 12. The A/B loop.
  if (s.loop) {
    const double y = STAFF_Y - 26;
    p.fillRect(QRectF(s.loop->x0, y - 5, s.loop->x1 - s.loop->x0, 10), alpha(theme::AMBER, 0.35));
    p.setPen(QPen(theme::AMBER, 2));
    p.drawLine(QPointF(s.loop->x0, y - 7), QPointF(s.loop->x0, y + 7));
    p.drawLine(QPointF(s.loop->x1, y - 7), QPointF(s.loop->x1, y + 7));
    p.setFont(font(9, true));
    p.drawText(QPointF(s.loop->x0 + 4, y - 8), QStringLiteral("loop"));
  }
  // 13. The staff line.
  p.setPen(QPen(alpha(theme::MUTED, 0.8), 1));
  p.drawLine(QPointF(MARGIN, STAFF_Y), QPointF(w - MARGIN, STAFF_Y));
  // 14. Beat ticks, flaring just after the playhead passes while playing.
  {
    QVector<QLineF> ticks;
    ticks.reserve(static_cast<int>(s.beatTicks.size()));
    for (const double x : s.beatTicks) {
      const double d = s.playheadX - x;
      if (st.playing && d >= 0 && d < 90) {
        p.setPen(QPen(alpha(theme::AMBER, (1 - d / 90) * 0.7), 1));
        p.drawLine(QPointF(x, STAFF_Y - 5), QPointF(x, STAFF_Y + 5));
      } else {
        ticks.append(QLineF(x, STAFF_Y - 5, x, STAFF_Y + 5));
      }
    }
    p.setPen(QPen(alpha(theme::MUTED, 0.6), 1));
    p.drawLines(ticks);
  }
  // 15. Barlines.
  QVector<QLineF> barlines;
  barlines.reserve(static_cast<int>(s.bars.size()));
  for (const auto& b : s.bars) {
    const double d = s.playheadX - b.x;
    const bool flare = st.playing && d >= 0 && d < 150;
    if (!flare && !b.hovered && b.bar != 1) {
      barlines.append(QLineF(b.x, STAFF_Y - 16, b.x, STAFF_Y + 16));
      continue;
    }
    if (st.playing && d >= 0 && d < 150) {
      const double heat = 1 - d / 150;
      p.setPen(QPen(alpha(theme::AMBER, heat * 0.22), 6));
      p.drawLine(QPointF(b.x, STAFF_Y - 16), QPointF(b.x, STAFF_Y + 16));
      p.setPen(QPen(alpha(theme::AMBER, heat * 0.95), 2.2));
      p.drawLine(QPointF(b.x, STAFF_Y - 16), QPointF(b.x, STAFF_Y + 16));
      continue;
    }
    if (b.hovered) {
      p.setPen(QPen(theme::AMBER_BRIGHT, 3));
    } else {
      p.setPen(QPen(theme::TEXT, b.bar == 1 ? 2.6 : 2));
    }
    p.drawLine(QPointF(b.x, STAFF_Y - 16), QPointF(b.x, STAFF_Y + 16));
  }
  p.setPen(QPen(theme::TEXT, 2));
  p.drawLines(barlines);
  // 16. Fermatas.
  for (const auto& f : s.fermatas) {
    p.setPen(theme::TEXT);
    p.setFont(font(16));
    p.drawText(QRectF(f.x - 12, STAFF_Y - 38, 24, 20), Qt::AlignCenter, qs(f.glyph));
    p.setFont(font(9));
    p.setPen(theme::MUTED);
    p.drawText(QRectF(f.x - 20, STAFF_Y - 50, 40, 12), Qt::AlignCenter, qs(f.seconds));
  }
  // 17. Time signatures.
  p.setFont(font(13, true));
  p.setPen(theme::TEXT);
  for (const auto& m : s.meters) {
    p.drawText(QRectF(m.x - 2, STAFF_Y + 18, 20, 16), Qt::AlignLeft, QString::number(m.numerator));
    p.drawText(QRectF(m.x - 2, STAFF_Y + 36, 20, 16), Qt::AlignLeft,
               QString::number(m.denominator));
  }
  // 18. Sync-point dots.
  for (const auto& h : s.hits) {
    const QColor c = status(h.withinTolerance);
    const double r = h.selected ? 6.5 : 5.5;
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(c, 0.25));
    p.drawEllipse(QPointF(h.x, STAFF_Y), r + 3, r + 3);
    p.setBrush(c);
    p.setPen(h.selected ? QPen(theme::TEXT, 1) : Qt::NoPen);
    p.drawEllipse(QPointF(h.x, STAFF_Y), r, r);
    if (h.inSelection) {
      p.setPen(QPen(theme::AMBER, 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(h.x, STAFF_Y), 9.5, 9.5);
    }
  }
  // 19. The tempo lane over everything else.
  if (s.tempoLane) {
    const auto& lane = *s.tempoLane;
    if (lane.curve.size() >= 2) {
      p.setPen(QPen(alpha(theme::AMBER, 0.85), 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(polygon(lane.curve));
    }
    for (const auto& n : lane.nodes) {
      p.setPen(QPen(theme::AMBER, 1.5));
      p.setBrush(n.ramp ? QBrush(theme::AMBER) : QBrush(theme::BACKGROUND));
      p.drawEllipse(QPointF(n.x, n.y), 5.5, 5.5);
      if (st.valueBar == n.bar) {
        p.setFont(font(11, true));
        p.setPen(theme::AMBER_BRIGHT);
        p.drawText(QPointF(n.x + 9, n.y - 7),
                   qs(st.glyph) + "=" + QString::number(n.tempo, 'f', 1));
      }
    }
  }
  // 20. The playhead.
  {
    const double x = s.playheadX;
    if (st.playing) {
      QLinearGradient glow(x - 110, 0, x, 0);
      glow.setColorAt(0, alpha(theme::AMBER, 0));
      glow.setColorAt(1, alpha(theme::AMBER, 0.18));
      p.fillRect(QRectF(x - 110, 14, 110, STAFF_Y + 32), glow);
    }
    QLinearGradient fade(0, 14, 0, STAFF_Y + 46);
    fade.setColorAt(0, theme::AMBER);
    fade.setColorAt(1, alpha(theme::AMBER, 0.12));
    p.setPen(QPen(QBrush(fade), 2));
    p.drawLine(QPointF(x, 14), QPointF(x, STAFF_Y + 46));
    p.setPen(Qt::NoPen);
    p.setBrush(theme::AMBER);
    p.drawPolygon(QPolygonF({QPointF(x - 6, 6), QPointF(x + 6, 6), QPointF(x, 14)}));
    p.setFont(font(10, true));
    const QString label = qs(s.playheadLabel);
    const double lw = p.fontMetrics().horizontalAdvance(label) + 8;
    const QRectF box(std::clamp(x + 8, 0.0, w - lw), STAFF_Y + 32, lw, 14);
    p.setBrush(alpha(theme::AMBER, 0.9));
    p.drawRoundedRect(box, 3, 3);
    p.setPen(theme::BACKGROUND);
    p.drawText(box, Qt::AlignCenter, label);
  }
  if (s.showHint) {
    p.setFont(font(10));
    p.setPen(theme::MUTED);
    p.drawText(QPointF(MARGIN, s.lanes.height - 8),
               QStringLiteral(
                   "\u270e click a bar number to shape it: tempo, meter, accel. / rit., fermata"));
  }
}

}  // namespace tf::ui
