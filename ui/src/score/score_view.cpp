#include "ui/score/score_view.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <set>

#include <sys/resource.h>

#include "document/cue_store.h"
#include "host/command_table.h"
#include "score_svg.h"
#include "session/session.h"
#include "timeline/geometry.h"
#include "timeline/score_staves.h"
#include "timing/meter.h"
#include "ui/common/fill_bands.h"
#include "ui/common/theme.h"

namespace tf::ui {

namespace {

const QColor& kInk = theme::TEXT;
const QColor& kGood = theme::GOOD_WASH;
const QColor& kWarn = theme::MISS_WASH;
const QColor& kPlaying = theme::PLAYING_WASH;
const QColor& kPlayhead = theme::AMBER;
// How long one paint may spend rendering measures it has no image of yet,
// in nanoseconds: a measure is rendered only when the last render's time
// still fits, so a paint does not overrun the budget by one slow measure.
constexpr qint64 RENDER_BUDGET_NS = 6'000'000;
constexpr int READER_NICE = 10;

// One thread reads the chunks' drawings, in the order they arrive, apart
// from the application's shared pool.
QThreadPool& drawingReaders() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(1);
    return p;
  }();
  return *pool;
}

QString loadMusicFont() {
  static const QString family = [] {
    const int id =
        QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/noto/NotoMusic-Regular.ttf");
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.front();
  }();
  return family;
}

}  // namespace

namespace score {

// QSvgRenderer ignores a nested <svg>: the engraver draws everything inside
// one that scales its own units to the outer viewBox. Replace it with a group
// doing the same scaling, keeping its colour and font attributes.
QByteArray flattenNestedSvg(const QByteArray& svg) {
  static const QRegularExpression outerRe(
      QStringLiteral(R"(<svg[^>]*viewBox="[\d.\-]+ [\d.\-]+ ([\d.]+) [\d.]+")"));
  static const QRegularExpression innerRe(
      QStringLiteral(R"(<svg([^>]*)viewBox="([\d.\-]+) ([\d.\-]+) ([\d.]+) [\d.]+"([^>]*)>)"));
  QString text = QString::fromUtf8(svg);
  const auto outer = outerRe.match(text);
  if (!outer.hasMatch()) return svg;
  const auto inner = innerRe.match(text, outer.capturedEnd());
  if (!inner.hasMatch()) return svg;
  const double k = outer.captured(1).toDouble() / inner.captured(4).toDouble();
  if (!(k > 0) || !std::isfinite(k)) return svg;
  QString attrs = inner.captured(1) + inner.captured(5);
  attrs.remove(QRegularExpression(QStringLiteral(R"(\s(width|height|overflow)="[^"]*")")));
  // Its stylesheet strokes lines in the music's colour through a selector
  // QSvgRenderer does not apply: stroke the group instead.
  static const QRegularExpression colorRe(QStringLiteral(R"re(\scolor="([^"]*)")re"));
  if (const auto color = colorRe.match(attrs); color.hasMatch())
    attrs += QStringLiteral(" stroke=\"%1\"").arg(color.captured(1));
  const QString group = QStringLiteral("<g%1 transform=\"scale(%2) translate(%3, %4)\">")
                            .arg(attrs)
                            .arg(k, 0, 'g', 12)
                            .arg(-inner.captured(2).toDouble())
                            .arg(-inner.captured(3).toDouble());
  const qsizetype close = text.lastIndexOf(QStringLiteral("</svg>"));
  const qsizetype innerClose =
      close > 0 ? text.lastIndexOf(QStringLiteral("</svg>"), close - 1) : -1;
  if (innerClose < inner.capturedEnd()) return svg;
  text.replace(innerClose, 6, QStringLiteral("</g>"));
  text.replace(inner.capturedStart(), inner.capturedLength(), group);
  // Texts (part names, titles, tempo words) carry a zero font size on the
  // <text> and the real one on an inner <tspan>, which QSvgRenderer does not
  // take: the size goes onto the <text>.
  static const QRegularExpression textRe(QStringLiteral(
      R"re(<text([^>]*?)\sfont-size="0px"([^>]*)>((?:(?!</text>)[\s\S])*?)font-size="([\d.]+px)")re"));
  text.replace(textRe, QStringLiteral(R"(<text\1 font-size="\4"\2>\3font-size="\4")"));
  return text.toUtf8();
}

}  // namespace score

bool ScoreView::blitMeasure(QPainter& p, QSvgRenderer& svg, Bar& bar, const QRectF& drawing,
                            const Chunk& chunk, bool mayRender) {
  // Cached in device pixels, so an interface scale does not blur it.
  const QTransform world = p.worldTransform();
  const QRectF target = world.mapRect(drawing);
  const QPointF origin(std::floor(target.x()), std::floor(target.y()));
  // The same size and sub-pixel offset to a quarter pixel reuse the image.
  const QRectF key(std::round((target.x() - origin.x()) * 4) / 4,
                   std::round((target.y() - origin.y()) * 4) / 4,
                   std::round(target.width() * 4) / 4, std::round(target.height() * 4) / 4);
  if (bar.cache.isNull() || bar.cachedFor != key) {
    if (!mayRender) {
      // Until it is rendered again, the old image stretched to the new place.
      if (!bar.cache.isNull()) {
        p.save();
        p.resetTransform();
        p.drawImage(target, bar.cache);
        p.restore();
      }
      return false;
    }
    const qreal dpr = p.device()->devicePixelRatioF();
    QImage image(QSize(static_cast<int>(std::ceil((key.x() + key.width()) * dpr)) + 1,
                       static_cast<int>(std::ceil((key.y() + key.height()) * dpr)) + 1),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter ip(&image);
    ip.setRenderHint(QPainter::Antialiasing, true);
    QElapsedTimer clock;
    clock.start();
    svg.render(&ip, bar.elementId, key);
    ip.end();
    lastRenderNs_ = clock.nsecsElapsed();
    ++renderCount_;
    bar.cache = std::move(image);
    bar.cachedFor = key;
  }
  p.save();
  p.resetTransform();
  if (chunk.bands.empty()) {
    p.drawImage(origin, bar.cache);
  } else {
    // Strips of the image, each staff's moved onto the first chunk's staff.
    const double dpr = bar.cache.devicePixelRatio();
    const double rows = bar.cache.height() / dpr;
    const double vs = timeline::SCORE_VSCALE;
    const double strip = timeline::SCORE_STRIP_TOP;
    for (const Chunk::Band& band : chunk.bands) {
      const double y0 =
          std::clamp(world.map(QPointF(0, strip + vs * band.top)).y() - origin.y(), 0.0, rows);
      const double y1 =
          std::clamp(world.map(QPointF(0, strip + vs * band.bottom)).y() - origin.y(), 0.0, rows);
      if (y1 <= y0) continue;
      const double shift = world.m22() * vs * band.dy;
      p.drawImage(QRectF(origin.x(), origin.y() + y0 + shift, bar.cache.width() / dpr, y1 - y0),
                  bar.cache, QRectF(0, y0 * dpr, bar.cache.width(), (y1 - y0) * dpr));
    }
  }
  p.restore();
  return true;
}

ScoreView::ScoreView(UiContext& ctx, engraver::Engraver* engraver, QWidget* parent)
    : QWidget(parent), ctx_(ctx), engraver_(engraver), musicFamily_(loadMusicFont()) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  mailbox_ = std::make_shared<Mailbox>();
  mailbox_->view = this;
  debounce_ = new QTimer(this);
  debounce_->setSingleShot(true);
  debounce_->setInterval(REENGRAVE_DELAY_MS);
  connect(debounce_, &QTimer::timeout, this, &ScoreView::engraveNow);
  if (engraver_) {
    connect(engraver_, &engraver::Engraver::chunkReady, this, &ScoreView::onChunk);
    connect(engraver_, &engraver::Engraver::outlined, this,
            [this](std::uint64_t g, const engraver::ScoreOutline& outline) {
              if (g != generation_ || g == 0) return;
              // A part of several staves (a piano) names each of them.
              staffNames_.clear();
              for (const engraver::EngravedPart& part : outline.parts)
                for (int k = 0; k < std::max(1, part.staves); ++k)
                  staffNames_.push_back(QString::fromStdString(part.name).simplified());
              update();
            });
    connect(engraver_, &engraver::Engraver::failed, this, &ScoreView::onFailed);
    connect(engraver_, &engraver::Engraver::finished, this, [this](std::uint64_t g) {
      if (g != generation_ || !pending_) return;
      pending_ = false;
      emit engravingChanged();
    });
  }
  storeSub_ = ctx_.store.subscribe([this] { refresh(); });
  sessionSub_ = ctx_.session.subscribe([this] { refresh(); });
  refresh();
}

ScoreView::~ScoreView() {
  {
    const std::lock_guard lock(mailbox_->lock);
    mailbox_->view = nullptr;
  }
  storeSub_ = {};
  sessionSub_ = {};
}

double ScoreView::scale() const {
  const double s = ctx_.effectiveScale ? ctx_.effectiveScale() : 1.0;
  return s > 0 ? s : 1.0;
}

QSize ScoreView::sizeHint() const {
  std::set<int> staves;
  if (const auto& notes = ctx_.store.scoreNotes())
    for (const ScoreNote& n : *notes) staves.insert(n.staff);
  const int count = std::max<int>(1, static_cast<int>(staves.size()));
  const double h = engraved()
                       ? timeline::SCORE_STRIP_TOP + timeline::SCORE_VSCALE * engravingHeight() + 14
                       : 30 + count * timeline::staffSpacing(count);
  return {960, static_cast<int>(std::ceil(h * scale()))};
}

double ScoreView::engravingHeight() const {
  double h = 0;
  for (const Chunk& c : chunks_)
    h = std::max(h, c.height + (c.bands.empty() ? 0 : c.bands.back().dy));
  return h;
}

void ScoreView::refresh() {
  maybeEngrave();
  update();
}

void ScoreView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // An engraving another request superseded while this view was hidden
  // (the page mode shares the one engraver) is asked for again.
  if (pending_ && engraver_ && engraver_->latestGeneration() != generation_) {
    pending_ = false;
    engravedXml_.clear();
  }
  maybeEngrave();
}

void ScoreView::maybeEngrave() {
  if (!engraver_ || !isVisible()) return;
  const auto& xml = ctx_.store.scoreXml();
  if (!xml || xml->empty()) {
    // No MusicXML any more (a MuseScore file was read): back to drawn staves.
    if (!engravedXml_.empty() || !chunks_.empty()) {
      debounce_->stop();
      engravedXml_.clear();
      chunks_.clear();
      bars_.clear();
      staffNames_.clear();
      generation_ = 0;
      if (pending_) {
        pending_ = false;
        emit engravingChanged();
      }
      updateGeometry();
    }
    return;
  }
  if (*xml == engravedXml_) {
    debounce_->stop();
    return;
  }
  // The first engraving starts at once; a changed score waits until it rests.
  if (engravedXml_.empty() && chunks_.empty())
    engraveNow();
  else if (!debounce_->isActive())
    debounce_->start();
}

void ScoreView::engraveNow() {
  const auto& xml = ctx_.store.scoreXml();
  if (!engraver_ || !xml || xml->empty() || *xml == engravedXml_) return;
  engravedXml_ = *xml;
  chunks_.clear();
  bars_.clear();
  staffNames_.clear();
  fallback_.clear();
  engraver::EngraveOptions options;
  options.layout = engraver::EngraveOptions::Layout::System;
  // The bars in view come first, in a chunk no larger than the view needs.
  const timeline::ScoreLayout now = timeline::layoutScore(input());
  options.firstMeasure = now.bars.empty() ? 1 : static_cast<int>(now.bars.front().index) + 1;
  options.firstChunkMeasures =
      std::clamp(static_cast<int>(now.bars.size()), 1, options.firstChunkMeasures);
  pending_ = true;
  generation_ = engraver_->engrave(QString::fromStdString(engravedXml_), options);
  emit engravingChanged();
}

void ScoreView::onChunk(std::uint64_t generation, const engraver::EngravedChunk& chunk) {
  if (generation != generation_ || generation == 0) return;
  // Reading a drawing of many bars takes longer than a frame: a pool thread
  // reads it and hands the renderer to this thread.
  drawingReaders().start([mailbox = mailbox_, generation, chunk, ui = thread()] {
    // Background work: on a machine with few cores it must not take the CPU
    // from the UI thread (on Linux this niceness is the calling thread's).
    setpriority(PRIO_PROCESS, 0, READER_NICE);
    auto svg = std::make_unique<QSvgRenderer>(score::flattenNestedSvg(chunk.svg));
    // Each measure's drawing in the chunk's pixels, where render() maps it from.
    std::vector<std::optional<QRectF>> drawn;
    for (const engraver::EngravedMeasure& m : chunk.measures) {
      const QString id = QString::fromStdString(m.elementId);
      if (svg->isValid() && svg->elementExists(id))
        drawn.emplace_back(svg->transformForElement(id).mapRect(svg->boundsOnElement(id)));
      else
        drawn.emplace_back(std::nullopt);
    }
    const std::lock_guard lock(mailbox->lock);
    if (!mailbox->view) return;
    svg->moveToThread(ui);
    std::shared_ptr<QSvgRenderer> shared(svg.release());
    ScoreView* view = mailbox->view;
    QMetaObject::invokeMethod(
        view,
        [view, generation, chunk, shared, drawn] {
          view->adoptChunk(generation, chunk, shared, drawn);
        },
        Qt::QueuedConnection);
  });
}

void ScoreView::adoptChunk(std::uint64_t generation, const engraver::EngravedChunk& chunk,
                           std::shared_ptr<QSvgRenderer> svg,
                           const std::vector<std::optional<QRectF>>& drawn) {
  if (generation != generation_ || generation == 0) return;
  Chunk c;
  c.svg = std::move(svg);
  if (!c.svg->isValid()) {
    onFailed(generation, QStringLiteral("the engraving's drawing could not be read"));
    return;
  }
  c.width = chunk.width;
  c.height = chunk.height;
  c.staffLines = chunk.staffLines;
  if (!chunks_.empty()) {
    const std::vector<double>& ref = chunks_.front().staffLines;
    const std::vector<double>& own = c.staffLines;
    if (ref.size() == own.size() && !own.empty() && own.size() % 5 == 0) {
      const std::size_t staves = own.size() / 5;
      for (std::size_t k = 0; k < staves; ++k) {
        Chunk::Band band;
        band.top = k == 0 ? -1e6 : (own[5 * k - 1] + own[5 * k]) / 2;
        band.bottom = k + 1 == staves ? 1e6 : (own[5 * k + 4] + own[5 * k + 5]) / 2;
        band.dy = ref[5 * k] - own[5 * k];
        c.bands.push_back(band);
      }
    }
  }
  chunks_.push_back(std::move(c));
  const int index = static_cast<int>(chunks_.size()) - 1;
  for (std::size_t k = 0; k < chunk.measures.size() && k < drawn.size(); ++k) {
    const engraver::EngravedMeasure& m = chunk.measures[k];
    if (!drawn[k]) continue;
    const QString id = QString::fromStdString(m.elementId);
    Bar& bar = bars_[m.index];
    bar = Bar{};
    bar.chunk = index;
    bar.elementId = id;
    bar.box = {m.box.x, m.box.w, m.content.x, m.content.w};
    bar.drawn = *drawn[k];
  }
  updateGeometry();
  update();
  emit engravingChanged();
}

void ScoreView::onFailed(std::uint64_t generation, const QString& reason) {
  if (generation != generation_ || generation == 0) return;
  pending_ = false;
  chunks_.clear();
  bars_.clear();
  staffNames_.clear();
  fallback_ = reason.isEmpty() ? QStringLiteral("the engraver failed") : reason;
  if (!loggedFallback_) {
    loggedFallback_ = true;
    const std::string text = "score view: drawing its own staves: " + fallback_.toStdString();
    if (log_) {
      log_(text);
    } else {
      try {
        ctx_.host.call("log_error", host::Json{{"line", text}});
      } catch (...) {
        qWarning("%s", text.c_str());
      }
    }
  }
  updateGeometry();
  update();
  emit engravingChanged();
}

timeline::ScoreLayoutInput ScoreView::input() const {
  timeline::ScoreLayoutInput in;
  in.width = width() / scale();
  const TimeWindow& w = ctx_.session.view().tlWindow;
  in.windowStart = w.start;
  in.windowSpan = w.span;
  const CueReport& report = ctx_.store.report();
  for (const GridBeat& b : report.grid.downbeats) {
    in.downbeats.push_back(b.timeSec);
    in.bars.push_back(b.bar);
  }
  const auto& beats = report.grid.beatTimes;
  in.lastBarEnd = beats.empty()
                      ? (in.downbeats.empty() ? 0 : in.downbeats.back())
                      : std::max(beats.back(), in.downbeats.empty() ? 0 : in.downbeats.back());
  in.status = timeline::barStatuses(report);
  in.playheadSec = ctx_.session.playheadSec();
  return in;
}

void ScoreView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), theme::BACKGROUND);
  p.setRenderHint(QPainter::Antialiasing, true);
  // Drawn in the timeline's units, under the same interface scale.
  const double s = scale();
  p.scale(s, s);
  const timeline::ScoreLayoutInput in = input();
  layout_ = timeline::layoutScore(in);
  const double bottom = height() / s;

  // Washes under everything.
  for (const timeline::ScoreBar& bar : layout_.bars) {
    QColor wash;
    if (bar.playing)
      wash = kPlaying;
    else if (bar.status == timeline::BarStatus::Good)
      wash = kGood;
    else if (bar.status == timeline::BarStatus::Warn)
      wash = kWarn;
    else
      continue;
    fillInBands(p, QRectF(bar.x, 16, bar.right - bar.x, std::max(0.0, bottom - 6 - 16)), wash);
  }

  QPen line(kInk, 1);
  line.setCosmetic(true);
  if (engraved()) {
    const double vs = timeline::SCORE_VSCALE;
    const double strip = timeline::SCORE_STRIP_TOP;
    QElapsedTimer renderClock;
    renderClock.start();
    const std::uint64_t rendersBefore = renderCount_;
    bool more = false;
    for (const timeline::ScoreBar& bar : layout_.bars) {
      const auto it = bars_.find(static_cast<int>(bar.index) + 1);
      if (it == bars_.end()) continue;
      const Chunk& chunk = chunks_[it->second.chunk];
      const auto fit = timeline::fitBar(it->second.box, bar.x, bar.right);
      if (!fit) continue;
      Bar& b = it->second;
      if (!b.drawn.isEmpty()) {
        // Horizontally the bar's box is stretched onto its span; vertically
        // everything shrinks by the same factor.
        const QRectF target(bar.x + (b.drawn.left() - b.box.boxLeft) * fit->scale,
                            strip + vs * b.drawn.top(), b.drawn.width() * fit->scale,
                            vs * b.drawn.height());
        // New renders stop before the budget would be spent, the first of
        // a paint excepted (however slow the last one was, every paint
        // makes progress); the rest follow next paint.
        const bool mayRender = renderCount_ == rendersBefore ||
                               renderClock.nsecsElapsed() + lastRenderNs_ < RENDER_BUDGET_NS;
        if (!blitMeasure(p, *chunk.svg, it->second, target, chunk, mayRender)) more = true;
      }
      if (fit->continues()) {
        p.setPen(line);
        for (const double y : chunks_.front().staffLines)
          p.drawLine(QPointF(fit->continueFrom, strip + vs * y),
                     QPointF(fit->continueTo, strip + vs * y));
      }
    }
    if (more) QTimer::singleShot(0, this, qOverload<>(&QWidget::update));
    paintStaffNames(p);
  } else {
    paintStaves(p, in);
  }

  // Barlines and bar numbers over the staves.
  QFont small = font();
  small.setPixelSize(10);
  p.setFont(small);
  p.setRenderHint(QPainter::Antialiasing, false);
  const QFontMetricsF metrics(small);
  double numbersEnd = -1e9;  // numbers that would touch the previous one are left out
  for (const timeline::ScoreBar& bar : layout_.bars) {
    fillInBands(p, QRectF(bar.x, 18, 1, bottom - 26), theme::BARLINE);
    const QString number = QString::number(ctx_.store.displayBar(bar.bar));
    if (bar.x + 4 < numbersEnd) continue;
    p.setPen(kInk);
    p.drawText(QPointF(bar.x + 4, 13), number);
    numbersEnd = bar.x + 4 + metrics.horizontalAdvance(number) + 4;
  }
  if (in.playheadSec) {
    const double x = timeline::scoreX(in, *in.playheadSec);
    p.setPen(QPen(kPlayhead, 1.5));
    p.drawLine(QPointF(x, 8), QPointF(x, bottom));
  }
}

void ScoreView::paintStaffNames(QPainter& p) {
  if (chunks_.empty() || staffNames_.isEmpty()) return;
  const std::vector<double>& lines = chunks_.front().staffLines;
  QFont nameFont = font();
  nameFont.setPixelSize(10);
  p.setFont(nameFont);
  const QFontMetricsF metrics(nameFont);
  QColor plate = theme::BACKGROUND;
  plate.setAlphaF(0.85);
  const double vs = timeline::SCORE_VSCALE;
  const double strip = timeline::SCORE_STRIP_TOP;
  // Each name at the left edge, on a plate of the background: the music
  // scrolls under it and never makes it unreadable.
  for (qsizetype k = 0; k < staffNames_.size() && 5 * k < static_cast<qsizetype>(lines.size());
       ++k) {
    const QString& name = staffNames_[k];
    if (name.isEmpty()) continue;
    // Just above the top line: inside the staff it would cover the clef.
    const double baseline = strip + vs * lines[static_cast<std::size_t>(5 * k)] - 3;
    const QRectF box(STAFF_NAME_X - 2, baseline - metrics.ascent() - 1,
                     metrics.horizontalAdvance(name) + 4, metrics.height() + 2);
    p.fillRect(box, plate);
    p.setPen(theme::TEXT);
    p.drawText(QPointF(STAFF_NAME_X, baseline), name);
  }
}

void ScoreView::paintStaves(QPainter& p, const timeline::ScoreLayoutInput& in) {
  const CueReport& report = ctx_.store.report();
  const Cue& cue = ctx_.store.cue();
  timeline::StavesInput sin;
  sin.layout = &in;
  sin.downbeats = &report.grid.downbeats;
  sin.segments = &ctx_.store.tempoSegments();
  sin.timeSignatures = cue.timeSignatures;
  sin.beatUnit = effectiveBeatUnit(cue.beatUnit, cue.timeSignatures);
  const auto& scoreNotes = ctx_.store.scoreNotes();
  sin.notes = scoreNotes ? &*scoreNotes : nullptr;
  const std::vector<timeline::DrawnStaff> staves = timeline::layoutStaves(sin, layout_);

  QPen line(kInk, 1);
  line.setCosmetic(true);
  QColor faint = kInk;
  faint.setAlphaF(0.16);
  QFont clefFont(musicFamily_);
  clefFont.setPixelSize(32);
  QFont glyphFont(musicFamily_);
  glyphFont.setPixelSize(24);
  QFont nameFont = font();
  nameFont.setPixelSize(10);
  QFont tuplet = font();
  tuplet.setPixelSize(10);
  tuplet.setItalic(true);
  const double right = layout_.innerRight;
  double lowest = 0;
  // A note head: an ellipse turned a little, made once.
  static const QPainterPath head = [] {
    QPainterPath path;
    path.addEllipse(QPointF(0, 0), 4.6, 3.5);
    return QTransform().rotate(-16).map(path);
  }();
  for (const timeline::DrawnStaff& s : staves) {
    const double y0 = s.top;
    lowest = std::max(lowest, y0 + 4 * timeline::STAFF_LINE_GAP);
    p.setPen(line);
    for (int l = 0; l < 5; ++l)
      p.drawLine(QPointF(timeline::MARGIN, y0 + l * timeline::STAFF_LINE_GAP),
                 QPointF(right, y0 + l * timeline::STAFF_LINE_GAP));
    p.setFont(clefFont);
    p.drawText(QPointF(2, y0 + (s.treble ? 26 : 16)),
               s.treble ? QStringLiteral("\U0001D11E") : QStringLiteral("\U0001D122"));
    if (!s.name.empty()) {
      p.setFont(nameFont);
      p.drawText(QPointF(timeline::MARGIN + 2, y0 - 5), QString::fromStdString(s.name));
    }

    // The true lengths, faint, under the heads.
    p.setPen(Qt::NoPen);
    p.setBrush(faint);
    for (const timeline::StaffNote& n : s.notes)
      p.drawRoundedRect(QRectF(n.x + 3, y0 + n.y - 2, n.length, 4), 2, 2);

    p.setFont(glyphFont);
    for (const timeline::StaffNote& n : s.notes) {
      const double y = y0 + n.y;
      p.setPen(line);
      for (const double ly : n.ledgers)
        p.drawLine(QPointF(n.x - 6, y0 + ly), QPointF(n.x + 7, y0 + ly));
      if (!n.accidental.empty()) {
        p.setPen(kInk);
        p.drawText(QPointF(n.x - 11 - 2, y + 3.5), QString::fromStdString(n.accidental));
      }
      // The head: an ellipse turned a little, hollow for halves and wholes.
      if (n.value.base <= 2)
        p.strokePath(head.translated(n.x, y), QPen(kInk, 1.3));
      else
        p.fillPath(head.translated(n.x, y), kInk);
      p.setPen(Qt::NoPen);
      p.setBrush(kInk);
      if (n.value.dots > 0) p.drawEllipse(QPointF(n.x + 8, y - 2), 1.4, 1.4);
      if (n.value.base <= 1) continue;
      const double sx = n.x + (n.stemUp ? timeline::STEM_OFFSET : -timeline::STEM_OFFSET);
      const double sy = y0 + n.stemEnd;
      p.setPen(QPen(kInk, 1.1));
      p.drawLine(QPointF(sx, y), QPointF(sx, sy));
      if (n.beamed || n.value.base < 8) continue;
      const double dir = n.stemUp ? 1 : -1;  // toward the head
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(kInk, 1.6));
      for (int f = 0; f < (n.value.base >= 16 ? 2 : 1); ++f) {
        const double fy = sy + dir * 6 * f;
        QPainterPath flag(QPointF(sx, fy));
        flag.quadTo(QPointF(sx + 7, fy + dir * 3), QPointF(sx + 5, fy + dir * 11));
        p.drawPath(flag);
      }
    }

    for (const timeline::StaffBeam& b : s.beams) {
      const double toward = b.stemsUp ? 4.5 : -4.5;  // toward the heads
      const double thick = b.stemsUp ? 3.2 : -3.2;
      p.setPen(Qt::NoPen);
      p.setBrush(kInk);
      for (int k = 0; k < b.beams; ++k) {
        const double off = k * toward;
        const QPointF poly[4] = {{b.x0, y0 + b.y0 + off},
                                 {b.x1, y0 + b.y1 + off},
                                 {b.x1, y0 + b.y1 + off + thick},
                                 {b.x0, y0 + b.y0 + off + thick}};
        p.drawPolygon(poly, 4);
      }
      if (b.triplet) {
        p.setPen(kInk);
        p.setFont(tuplet);
        const double mx = (b.x0 + b.x1) / 2 - 3;
        const double my =
            b.stemsUp ? y0 + std::min(b.y0, b.y1) - 4 : y0 + std::max(b.y0, b.y1) + 11;
        p.drawText(QPointF(mx, my), QStringLiteral("3"));
        p.setFont(glyphFont);
      }
    }

    p.setPen(kInk);
    p.setFont(glyphFont);
    for (const timeline::StaffRest& r : s.rests)
      p.drawText(QPointF(r.x, y0 + timeline::REST_Y),
                 QString::fromUtf8(timeline::restGlyph(r.base)));
  }
  p.setBrush(Qt::NoBrush);

  if (!scoreNotes || scoreNotes->empty()) {
    p.setPen(theme::MUTED);
    p.setFont(nameFont);
    p.drawText(QPointF(timeline::MARGIN + 2, lowest + 28),
               QStringLiteral("sync a MusicXML score or read a MIDI mockup (Score \u25BE) and the "
                              "notes land on these staves, stretched to the picture"));
  }
}

void ScoreView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  Session& session = ctx_.session;
  session.seek(session.snapTime(timeline::seekTimeAt(input(), e->position().x() / scale())));
  session.markScrub();
  e->accept();
}

void ScoreView::wheelEvent(QWheelEvent* e) {
  const auto& nav = ctx_.session.view().tlNav;
  const QPoint delta = e->pixelDelta().isNull() ? e->angleDelta() : e->pixelDelta();
  const timeline::ScoreWheel w = timeline::scoreWheel(
      -delta.x(), -delta.y(), e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier),
      e->modifiers() & Qt::ShiftModifier);
  if (!nav || w.kind == timeline::ScoreWheel::Kind::None) {
    e->ignore();  // a plain vertical wheel scrolls the panel
    return;
  }
  // A copy: moving the window republishes the session's view state.
  const TimelineNav n = *nav;
  if (w.kind == timeline::ScoreWheel::Kind::Zoom) {
    if (n.zoom) n.zoom(w.amount, e->position().x() / scale());
  } else if (n.pan) {
    n.pan(w.amount);
  }
  e->accept();
}

}  // namespace tf::ui
