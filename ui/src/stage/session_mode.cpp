// Session mode's window and the overlay painter.

#include "ui/stage/session_mode.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "document/cue_store.h"
#include "media/picture_player.h"
#include "session/session.h"

namespace tf::ui {

namespace {
QColor colourOf(const stage::Rgb& c, double opacity) {
  QColor q(c.r, c.g, c.b);
  q.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  return q;
}
// The dark outline that keeps a label legible over any picture.
const QColor OUTLINE{0, 0, 0, 200};

// Draws text with its baseline starting at the given point from a cached image, rendering it on
// first use. The font must be fonts.label or fonts.barBeat itself, not a copy, because the cache
// key tells them apart by address.
void outlinedText(QPainter& p, QPointF at, const QString& text, const QFont& font,
                  const QColor& fill, const OverlayFonts& fonts) {
  // The separator keeps text and colour from running together in the key; colour is part of it
  // because the fill is baked into the image.
  const QString key = text + QChar(0x1f) + QString::number(fill.rgba(), 16) + QChar(0x1f) +
                      QString::number(&font == &fonts.label ? 0 : 1);
  auto it = fonts.texts.constFind(key);
  if (it == fonts.texts.constEnd()) {
    // The whole cache is dropped once it passes 256 entries, which bounds its growth as labels
    // change.
    if (fonts.texts.size() > 256) fonts.texts.clear();
    QPainterPath path;
    path.addText(QPointF(0, 0), font, text);
    // The 3-pixel outline reaches 1.5 pixels beyond the glyphs, and the margin leaves room for
    // that and its antialiased edge.
    constexpr int margin = 3;
    const QRect box =
        path.boundingRect().toAlignedRect().adjusted(-margin, -margin, margin, margin);
    OverlayFonts::Text t{
        QImage(box.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied),
        box.topLeft()};
    t.image.fill(Qt::transparent);
    QPainter ip(&t.image);
    ip.setRenderHint(QPainter::Antialiasing, true);
    ip.translate(-box.topLeft());
    ip.strokePath(path, QPen(OUTLINE, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    ip.fillPath(path, fill);
    ip.end();
    it = fonts.texts.insert(key, std::move(t));
  }
  // The offset is the box's corner relative to the baseline origin: a corner of (-3, -14) puts the
  // image 3 left of and 14 above the point.
  p.drawImage(at + QPointF(it->offset), it->image);
}
}  // namespace

OverlayFonts overlayFonts() {
  OverlayFonts f;
  f.label = QFont();
  f.label.setPixelSize(stage::LABEL_PX);
  f.label.setWeight(QFont::DemiBold);
  f.barBeat = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.barBeat.setPixelSize(stage::BAR_BEAT_PX);
  return f;
}

void paintSessionOverlay(QPainter& p, const std::vector<stage::OverlayMark>& marks, QSizeF size,
                         const OverlayFonts& fonts) {
  p.save();
  const QRectF frame(QPointF(0, 0), size);
  // The flashes first, composed into one fill: a stack of translucent fills
  // in report order gives the picture exactly this colour, and one fill
  // instead of one per flash keeps five active sync points inside a frame.
  // The lines, rings and labels then stay crisp over any flash.
  double keep = 1;             // how much of the picture shows through
  double r = 0, g = 0, b = 0;  // premultiplied colour laid over it
  for (const stage::OverlayMark& m : marks) {
    if (!m.hasPunch) continue;
    const double a = std::clamp(m.punch.fillOpacity, 0.0, 1.0);
    // Source-over blending in premultiplied form. Half-opaque red, then half-opaque blue, gives r
    // = 127.5 then 63.75, b = 127.5 and keep = 0.25.
    r = r * (1 - a) + m.colour.r * a;
    g = g * (1 - a) + m.colour.g * a;
    b = b * (1 - a) + m.colour.b * a;
    keep *= 1 - a;
  }
  if (keep < 1) {
    const double alpha = 1 - keep;
    QColor flash;
    // Dividing by alpha undoes the premultiplication: in the same example alpha is 0.75, so red is
    // 0.33 and blue 0.67. The test above keeps alpha from being zero.
    flash.setRgbF(static_cast<float>(r / alpha / 255), static_cast<float>(g / alpha / 255),
                  static_cast<float>(b / alpha / 255), static_cast<float>(alpha));
    p.fillRect(frame, flash);
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  for (const stage::OverlayMark& m : marks) {
    if (m.hasStreamer) {
      const double x = m.streamer.x;
      p.fillRect(QRectF(x - stage::GLOW_WIDTH / 2, 0, stage::GLOW_WIDTH, size.height()),
                 colourOf(m.colour, stage::GLOW_OPACITY));
      p.fillRect(QRectF(x - stage::CORE_WIDTH / 2, 0, stage::CORE_WIDTH, size.height()),
                 colourOf(m.colour, stage::CORE_OPACITY));
      const QColor text = colourOf(m.colour, 1);
      outlinedText(p, QPointF(m.streamer.labelX, stage::LABEL_Y),
                   QString::fromStdString(m.streamer.label), fonts.label, text, fonts);
      outlinedText(p, QPointF(m.streamer.labelX, stage::BAR_BEAT_Y),
                   QString::fromStdString(m.streamer.barBeat), fonts.barBeat, text, fonts);
    }
    if (m.hasPunch) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(colourOf(m.colour, m.punch.ringOpacity), stage::RING_STROKE));
      p.drawEllipse(frame.center(), m.punch.ringRadius, m.punch.ringRadius);
    }
  }
  p.restore();
}

// Centres the picture at the largest size that keeps its shape: 1920 x 1080 in 1280 x 1024 becomes
// 1280 x 720, placed 152 down. An empty picture or area yields the whole area.
QRectF fitPicture(QSizeF picture, QSizeF area) {
  if (picture.isEmpty() || area.isEmpty()) return QRectF(QPointF(0, 0), area);
  const QSizeF fitted = picture.scaled(area, Qt::KeepAspectRatio);
  return QRectF(QPointF((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2),
                fitted);
}

SessionModeWindow::SessionModeWindow(UiContext& ctx, FrameSource frames, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_ctx(ctx),
      m_frames(std::move(frames)),
      m_fonts(overlayFonts()) {
  setObjectName(QStringLiteral("sessionMode"));
  setWindowTitle(QStringLiteral("Tallyframe session"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::BlankCursor);
  m_timer = new QTimer(this);
  m_timer->setInterval(16);
  connect(m_timer, &QTimer::timeout, this, [this] { poll(); });
  // Store changes are ignored while the window is inactive; enter() catches up.
  m_storeSub = m_ctx.store.subscribe([this] {
    if (m_active) refreshEntries();
  });
}

SessionModeWindow::~SessionModeWindow() = default;

void SessionModeWindow::refreshEntries() {
  const std::uint64_t doc = m_ctx.store.revision(StoreChange::Document);
  if (doc == m_seenDocument) return;
  m_seenDocument = doc;
  m_entries = stage::overlayEntries(m_ctx.store);
  update();
}

void SessionModeWindow::poll() {
  const std::uint64_t t = m_ctx.session.revision(SessionChange::Transport);
  const auto frame = m_frames ? m_frames() : nullptr;
  // Repaints when the transport revision or the frame object has changed; frames are compared by
  // address, not by content.
  if (t == m_seenTransport && frame.get() == m_seenFrame) return;
  m_seenTransport = t;
  m_seenFrame = frame.get();
  update();
}

void SessionModeWindow::enter() {
  if (m_active) return;
  m_active = true;
  // The all-ones revision forces the rebuild that follows, which picks up edits made while the
  // window was inactive.
  m_seenDocument = ~std::uint64_t{0};
  refreshEntries();
  m_wasFullScreen = false;
  showFullScreen();
  raise();
  activateWindow();
  setFocus();
  m_timer->start();
}

void SessionModeWindow::leave() {
  if (!m_active) return;
  // Cleared first, because showNormal() causes a window state change and changeEvent would
  // otherwise call leave() again.
  m_active = false;
  m_timer->stop();
  if (isFullScreen()) showNormal();
  hide();
  if (onLeft) onLeft();
}

std::vector<stage::OverlayMark> SessionModeWindow::marks() const {
  // The playhead is read when this is called, so the overlay follows the moment of painting and
  // not the tick that asked for it.
  return stage::overlayScene(m_entries, m_ctx.session.playheadSec(), width(), height());
}

void SessionModeWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  // Holding the frame here keeps its pixels alive for the QImage, which does not copy them.
  if (const auto frame = m_frames ? m_frames() : nullptr; frame && frame->width > 0) {
    const QImage image(reinterpret_cast<const uchar*>(frame->pixels.data()), frame->width,
                       frame->height, frame->width * 4, QImage::Format_RGB32);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(fitPicture(QSizeF(frame->width, frame->height), size()), image);
  }
  paintSessionOverlay(p, marks(), size(), m_fonts);
}

void SessionModeWindow::keyPressEvent(QKeyEvent* event) {
  // Escape is handled before onKey, so a key handler cannot take over the way out.
  if (event->key() == Qt::Key_Escape) {
    leave();
    event->accept();
    return;
  }
  if (onKey && onKey(event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Other state changes can arrive before full screen is reached; m_wasFullScreen keeps those from
// ending the session while it is still being entered.
void SessionModeWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  // Full screen reached, then left by the window manager or a shortcut.
  if (isFullScreen())
    m_wasFullScreen = true;
  else if (m_wasFullScreen && m_active)
    leave();
}

void SessionModeWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // Closing goes through leave() too, so the timer stops and onLeft is called; if the session was
  // already left, it does nothing.
  leave();
}

}  // namespace tf::ui
