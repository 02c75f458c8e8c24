/*
 * Draws the player's current frame, fitted into the widget on black, by polling the player for it.
 * poll() runs on a short timer, keeps the latest frame in m_shown and repaints when it changes;
 * the timer stops once the player has nothing more to give. Code that acts on the player must
 * therefore call watch() to start the polling again. A resize asks the player for frames in the
 * new device-pixel size, so that painting needs no scaling.
 */
#include "ui/stage/picture_view.h"

#include <QImage>
#include <QPainter>
#include <QTimer>

#include "media/picture_player.h"
#include "transport/stage_rules.h"

namespace tf::ui {

namespace {
// How often the watch looks for a new frame: faster than any picture rate.
constexpr int WATCH_MS = 5;
}  // namespace

PictureView::PictureView(media::PicturePlayer& player, QWidget* parent)
    : QWidget(parent), m_player(player) {
  setObjectName(QStringLiteral("picture"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_timer = new QTimer(this);
  m_timer->setTimerType(Qt::PreciseTimer);
  m_timer->setInterval(WATCH_MS);
  connect(m_timer, &QTimer::timeout, this, [this] { poll(); });
}

PictureView::~PictureView() = default;

void PictureView::watch() {
  if (!m_timer->isActive()) m_timer->start();
}

bool PictureView::watching() const { return m_timer->isActive(); }

QRect PictureView::pictureRect() const {
  int pw = 0, ph = 0;
  if (auto info = m_player.info()) {
    pw = info->width;
    ph = info->height;
  } else if (m_shown) {
    pw = m_shown->width;
    ph = m_shown->height;
  }
  const auto r = transport::fitPicture(pw, ph, width(), height());
  return {r.x, r.y, r.width, r.height};
}

void PictureView::askOutputSize() {
  const QRect r = pictureRect();
  if (r.isEmpty()) return;
  const qreal dpr = devicePixelRatioF();
  // Device pixels, not widget units: 640 x 360 at a ratio of 1.5 asks for 960 x 540.
  const QSize want(qRound(r.width() * dpr), qRound(r.height() * dpr));
  if (want == m_asked) return;
  m_asked = want;
  m_player.setOutputSize(want.width(), want.height());
  watch();
}

bool PictureView::poll() {
  // No size has been requested so far, as when the picture had no usable area, so each tick tries
  // again.
  if (m_asked.isEmpty()) askOutputSize();
  auto frame = m_player.frame();
  const bool fresh = frame && frame != m_shown;
  if (fresh) {
    m_shown = std::move(frame);
    ++m_framesShown;
    update();
  } else if (!frame && m_shown && m_player.path().empty()) {
    m_shown.reset();  // unloaded
    update();
  }
  // Nothing more can come until the stage acts on the player again.
  const bool idle = m_player.paused() && !m_player.seeking() &&
                    (m_player.readiness() >= media::Readiness::CurrentData ||
                     m_player.error() != media::PictureError::None || m_player.path().empty());
  // A paused player may still owe a frame at the size last asked for, so the watch goes on until
  // the shown one matches.
  const bool sized = !m_shown ||
                     (m_shown->width == m_asked.width() && m_shown->height == m_asked.height()) ||
                     m_asked.isEmpty();
  // A fresh frame keeps the timer running for at least one more tick.
  if (idle && sized && !fresh) m_timer->stop();
  return fresh;
}

void PictureView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  askOutputSize();
}

void PictureView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (!m_shown || m_shown->width <= 0 || m_shown->height <= 0) return;
  // The QImage borrows the frame's pixels, four bytes each, and m_shown keeps them alive while
  // painting.
  const QImage image(reinterpret_cast<const uchar*>(m_shown->pixels.data()), m_shown->width,
                     m_shown->height, m_shown->width * 4, QImage::Format_RGB32);
  const QRect target = pictureRect();
  const qreal dpr = devicePixelRatioF();
  if (qRound(target.width() * dpr) == m_shown->width &&
      qRound(target.height() * dpr) == m_shown->height) {
    // The usual case: the player made the frame at this size, one blit.
    QImage oneToOne = image;
    oneToOne.setDevicePixelRatio(dpr);
    p.drawImage(target.topLeft(), oneToOne);
  } else {
    // A resize whose frame is still being converted: the previous one, fitted.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image);
  }
}

}  // namespace tf::ui
