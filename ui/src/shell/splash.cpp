/*
 * Plays a short opening animation over its host widget, driven by a single clock in seconds. A
 * timer adds the elapsed time, and setClock either asks for a repaint or ends the run once
 * END_SECONDS is reached. Painting derives the whole picture from the clock and keeps no state
 * between frames, so a given time always gives the same frame for the same size. A mouse press
 * ends the run early through the same finish.
 */
#include "ui/shell/splash.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/common/theme.h"

namespace tf::ui {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Cubic curve in the icon's 512-unit square, from (96, 360) at t = 0 to (392, 196) at t = 1.
// paintEvent repeats that end point for the ring, halo and dot, so they must change together.
QPointF bezier(double t) {
  const QPointF p0(96, 360), p1(200, 350), p2(300, 320), p3(392, 196);
  const double u = 1 - t;
  return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

}  // namespace

Splash::Splash(QWidget* host) : QWidget(host) {
  // Qt does not clear the background for an opaque widget, so paintEvent must fill the whole
  // rectangle first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  hide();
  // About 60 frames a second. The interval only paces repaints; the speed comes from the measured
  // time.
  timer_.setInterval(16);
  connect(&timer_, &QTimer::timeout, this, &Splash::tick);
}

void Splash::start() {
  active_ = true;
  clock_ = 0;
  elapsed_.start();
  if (parentWidget()) setGeometry(parentWidget()->rect());
  show();
  raise();
  timer_.start();
}

// The guard makes a second call or a late click do nothing, so onFinished runs once per start. It
// is called last, when the splash is already stopped and hidden.
void Splash::finish() {
  if (!active_) return;
  active_ = false;
  timer_.stop();
  hide();
  if (onFinished) onFinished();
}

void Splash::tick() {
  // restart returns the milliseconds since the previous tick and begins the next measurement. A
  // 500 ms gap still advances the clock by only 0.1 s.
  const double step = elapsed_.restart() / 1000.0;
  // The splash is in no layout, so it follows a resized host here.
  if (parentWidget() && geometry() != parentWidget()->rect()) setGeometry(parentWidget()->rect());
  // The clock runs whether or not the window has the focus: a window that
  // opens unfocused (focus-stealing prevention, no window manager) must not
  // stay behind the splash. A stalled event loop slows it rather than skips it.
  setClock(clock_ + std::min(step, 0.1));
}

void Splash::setClock(double seconds) {
  clock_ = seconds;
  if (clock_ >= END_SECONDS) {
    finish();
    return;
  }
  update();
}

void Splash::mousePressEvent(QMouseEvent*) { finish(); }

void Splash::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double t = clock_;
  // Zero up to 2.3 s, 0.5 at 2.45 s and 1 from 2.6 s.
  const double dissolve = t > 2.3 ? clamp01((t - 2.3) / 0.3) : 0;
  p.fillRect(rect(), theme::BACKGROUND);
  // setOpacity replaces the earlier value instead of multiplying it, so each later step includes
  // the dissolve factor itself. The background is filled before this and stays solid.
  p.setOpacity(1 - dissolve);

  // 960 x 600 logical canvas, fitted to the window.
  const double s = std::min(width() / 960.0, height() / 600.0);
  // Centres the canvas: a 1920 x 1080 window gives s = 1.8, a width of 1728 and a left margin of
  // 96.
  p.translate((width() - 960 * s) / 2, (height() - 600 * s) / 2);
  p.scale(s, s);

  const bool punched = t >= 1.15;
  const double lift = punched ? 26 * clamp01((t - 1.15) / 0.35) : 0;
  // The icon's 512-unit square, centred and lifted after the punch.
  p.save();
  p.translate(480 - 150, 300 - 150 - lift);
  p.scale(300 / 512.0, 300 / 512.0);
  p.setOpacity((1 - dissolve) * clamp01(t / 0.25));
  QPen tick(theme::MUTED, 10, Qt::SolidLine, Qt::RoundCap);
  p.setPen(tick);
  for (int i = 0; i < 5; ++i) {
    const double x = 96 + i * 74;
    p.drawLine(QPointF(x, 380), QPointF(x, i == 0 || i == 4 ? 300 : 340));
  }
  p.drawLine(QPointF(80, 400), QPointF(432, 400));

  const double raw = clamp01((t - 0.12) / (1.15 - 0.12));
  // At 0.635 s raw is 0.5 and prog 0.25, so the curve starts slowly and arrives at full speed.
  const double prog = raw * raw;  // quadratic ease-in
  QPainterPath path(bezier(0));
  // Segments grow with the drawn length, 15 at prog 0.25, and at least one keeps the division
  // below valid.
  const int steps = std::max(1, static_cast<int>(prog * 60));
  for (int i = 1; i <= steps; ++i) path.lineTo(bezier(prog * i / steps));
  p.setOpacity(1 - dissolve);
  p.setPen(QPen(theme::AMBER, 14, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  if (t >= 0.12) p.drawPath(path);
  const QPointF tip = bezier(prog);
  double dot = 16;
  if (punched) {
    const double k = clamp01((t - 1.15) / 0.3);
    // The dot jumps to 28.8 at the punch and settles back to 16 within 0.3 s.
    dot = 16 * (1.8 - 0.8 * k);
    p.setPen(QPen(theme::AMBER, 4));
    p.setOpacity((1 - dissolve) * (1 - k));
    p.drawEllipse(QPointF(392, 196), 30 + 60 * k, 30 + 60 * k);  // ring
    QColor halo = theme::AMBER;
    halo.setAlphaF(0.25 * (1 - k));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(QPointF(392, 196), 70, 70);
    p.setOpacity(1 - dissolve);
  }
  if (t >= 0.12) {
    p.setPen(Qt::NoPen);
    p.setBrush(theme::AMBER);
    p.drawEllipse(punched ? QPointF(392, 196) : tip, dot, dot);
  }
  p.restore();

  // The flash of the punch.
  if (punched && t < 1.35) {
    // Falls from 0.35 to 0 over 0.2 s; the time limit above keeps it from going negative.
    p.setOpacity((1 - (t - 1.15) / 0.2) * 0.35);
    p.fillRect(QRectF(0, 0, 960, 600), theme::TEXT);
    p.setOpacity(1 - dissolve);
  }

  // Readout: "♩ = n" and ACCEL., then 168 and PUNCH, fading 1.7 .. 2.1 s.
  const double readoutAlpha = t < 1.7 ? 1 : 1 - clamp01((t - 1.7) / 0.4);
  if (t >= 0.12 && readoutAlpha > 0) {
    p.setOpacity((1 - dissolve) * readoutAlpha);
    // Rounds to the nearest whole number: prog 0.25 reads 96, and prog 1 gives 168, so the number
    // does not jump at the punch.
    const int bpm = punched ? 168 : static_cast<int>(std::floor(72 + prog * 96 + 0.5));
    QFont f = font();
    f.setPixelSize(28);
    p.setFont(f);
    p.setPen(theme::TEXT);
    p.drawText(QRectF(640, 200, 260, 40), Qt::AlignLeft,
               QString::fromUtf8("\u2669 = ") + QString::number(bpm));
    f.setPixelSize(16);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(f);
    p.setPen(punched ? theme::AMBER : theme::MUTED);
    p.drawText(QRectF(640, 244, 260, 30), Qt::AlignLeft,
               punched ? QStringLiteral("PUNCH") : QStringLiteral("ACCEL."));
  }

  // Wordmark rising in after the punch.
  if (punched) {
    const double k = clamp01((t - 1.15) / 0.4);
    p.setOpacity((1 - dissolve) * k);
    QFont f = font();
    f.setPixelSize(44);
    f.setBold(true);
    p.setFont(f);
    p.setPen(theme::TEXT);
    // Rises 20 units, from 470 to 450, while it fades in.
    p.drawText(QRectF(0, 470 - 20 * k, 960, 60), Qt::AlignHCenter, QStringLiteral("Tallyframe"));
  }
}

}  // namespace tf::ui
