#include "ui/score/score_view.h"

#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <set>

#include "document/cue_store.h"
#include "session/session.h"
#include "timeline/geometry.h"
#include "ui/common/theme.h"

namespace tf::ui {

namespace {

const QColor& kInk = theme::TEXT;
const QColor& kGood = theme::GOOD_WASH;
const QColor& kWarn = theme::MISS_WASH;
const QColor& kPlaying = theme::PLAYING_WASH;
const QColor& kPlayhead = theme::AMBER;
constexpr double kStaffTop = 30;
constexpr double kLineGap = 8;

QString loadMusicFont() {
  static const QString family = [] {
    const int id =
        QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/noto/NotoMusic-Regular.ttf");
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.front();
  }();
  return family;
}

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
  return text.toUtf8();
}

}  // namespace

void ScoreView::blitMeasure(QPainter& p, QSvgRenderer& svg, Bar& bar, const QRectF& target) {
  const QPointF origin(std::floor(target.x()), std::floor(target.y()));
  // The same size and sub-pixel offset to a quarter pixel reuse the image.
  const QRectF key(std::round((target.x() - origin.x()) * 4) / 4,
                   std::round((target.y() - origin.y()) * 4) / 4,
                   std::round(target.width() * 4) / 4, std::round(target.height() * 4) / 4);
  if (bar.cache.isNull() || bar.cachedFor != key) {
    const qreal dpr = p.device()->devicePixelRatioF();
    QImage image(QSize(static_cast<int>(std::ceil((key.x() + key.width()) * dpr)) + 1,
                       static_cast<int>(std::ceil((key.y() + key.height()) * dpr)) + 1),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter ip(&image);
    ip.setRenderHint(QPainter::Antialiasing, true);
    svg.render(&ip, bar.elementId, key);
    ip.end();
    bar.cache = std::move(image);
    bar.cachedFor = key;
  }
  p.drawImage(origin, bar.cache);
}

ScoreView::ScoreView(UiContext& ctx, engraver::Engraver* engraver, QWidget* parent)
    : QWidget(parent), ctx_(ctx), engraver_(engraver), musicFamily_(loadMusicFont()) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (engraver_) {
    connect(engraver_, &engraver::Engraver::chunkReady, this, &ScoreView::onChunk);
    connect(engraver_, &engraver::Engraver::failed, this, &ScoreView::onFailed);
  }
  storeSub_ = ctx_.store.subscribe([this] { refresh(); });
  sessionSub_ = ctx_.session.subscribe([this] { refresh(); });
  refresh();
}

ScoreView::~ScoreView() {
  storeSub_ = {};
  sessionSub_ = {};
}

QSize ScoreView::sizeHint() const {
  std::set<int> staves;
  if (const auto& notes = ctx_.store.scoreNotes())
    for (const ScoreNote& n : *notes) staves.insert(n.staff);
  const int count = std::max<int>(1, static_cast<int>(staves.size()));
  const double h = engraved()
                       ? timeline::SCORE_STRIP_TOP + timeline::SCORE_VSCALE * engravingHeight() + 14
                       : 30 + count * timeline::staffSpacing(count);
  return {960, static_cast<int>(std::ceil(h))};
}

double ScoreView::engravingHeight() const {
  double h = 0;
  for (const Chunk& c : chunks_) h = std::max(h, c.height);
  return h;
}

void ScoreView::refresh() {
  maybeEngrave();
  update();
}

void ScoreView::maybeEngrave() {
  const auto& xml = ctx_.store.scoreXml();
  if (!engraver_ || !xml || xml->empty() || *xml == engravedXml_) return;
  engravedXml_ = *xml;
  chunks_.clear();
  bars_.clear();
  fallback_.clear();
  engraver::EngraveOptions options;
  options.layout = engraver::EngraveOptions::Layout::System;
  const timeline::ScoreLayout now = timeline::layoutScore(input());
  options.firstMeasure = now.bars.empty() ? 1 : static_cast<int>(now.bars.front().index) + 1;
  generation_ = engraver_->engrave(QString::fromStdString(engravedXml_), options);
}

void ScoreView::onChunk(std::uint64_t generation, const engraver::EngravedChunk& chunk) {
  if (generation != generation_) return;
  Chunk c;
  c.svg = std::make_unique<QSvgRenderer>(flattenNestedSvg(chunk.svg));
  if (!c.svg->isValid()) {
    onFailed(generation, QStringLiteral("the engraving's drawing could not be read"));
    return;
  }
  c.width = chunk.width;
  c.height = chunk.height;
  c.staffLines = chunk.staffLines;
  chunks_.push_back(std::move(c));
  const int index = static_cast<int>(chunks_.size()) - 1;
  for (const engraver::EngravedMeasure& m : chunk.measures) {
    const QString id = QString::fromStdString(m.elementId);
    const QSvgRenderer& svg = *chunks_.back().svg;
    if (!svg.elementExists(id)) continue;
    // The measure's drawing in the chunk's pixels, where render() maps it from.
    const QRectF drawn = svg.transformForElement(id).mapRect(svg.boundsOnElement(id));
    Bar& bar = bars_[m.index];
    bar = Bar{};
    bar.chunk = index;
    bar.elementId = id;
    bar.box = {m.box.x, m.box.w, m.content.x, m.content.w};
    bar.drawn = drawn;
  }
  updateGeometry();
  update();
  emit engravingChanged();
}

void ScoreView::onFailed(std::uint64_t generation, const QString& reason) {
  if (generation != generation_) return;
  chunks_.clear();
  bars_.clear();
  fallback_ = reason.isEmpty() ? QStringLiteral("the engraver failed") : reason;
  if (!loggedFallback_) {
    loggedFallback_ = true;
    const std::string text = "score view: drawing its own staves: " + fallback_.toStdString();
    if (ctx_.reportError)
      ctx_.reportError(text);
    else
      qWarning("%s", text.c_str());
  }
  update();
  emit engravingChanged();
}

timeline::ScoreLayoutInput ScoreView::input() const {
  timeline::ScoreLayoutInput in;
  in.width = width();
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
  const timeline::ScoreLayoutInput in = input();
  layout_ = timeline::layoutScore(in);
  const double bottom = height();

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
    p.fillRect(QRectF(bar.x, 16, bar.right - bar.x, std::max(0.0, bottom - 6 - 16)), wash);
  }

  QPen line(kInk, 1);
  line.setCosmetic(true);
  if (engraved()) {
    const double vs = timeline::SCORE_VSCALE;
    const double strip = timeline::SCORE_STRIP_TOP;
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
        blitMeasure(p, *chunk.svg, it->second, target);
      }
      if (fit->continues()) {
        p.setPen(line);
        for (const double y : chunk.staffLines)
          p.drawLine(QPointF(fit->continueFrom, strip + vs * y),
                     QPointF(fit->continueTo, strip + vs * y));
      }
    }
  } else {
    // Drawn staves: one per staff of the score's notes, else one empty treble staff.
    std::map<int, std::pair<QString, std::pair<double, int>>> staves;  // name, pitch sum, count
    if (const auto& notes = ctx_.store.scoreNotes()) {
      for (const ScoreNote& n : *notes) {
        auto& s = staves[n.staff];
        if (n.staffName && s.first.isEmpty()) s.first = QString::fromStdString(*n.staffName);
        s.second.first += n.midi;
        ++s.second.second;
      }
    }
    if (staves.empty()) staves[0] = {};
    const double spacing = timeline::staffSpacing(static_cast<int>(staves.size()));
    QFont music(musicFamily_);
    music.setPixelSize(32);
    int i = 0;
    for (const auto& [index, s] : staves) {
      const double y0 = kStaffTop + i * spacing;
      p.setPen(line);
      for (int l = 0; l < 5; ++l)
        p.drawLine(QPointF(timeline::MARGIN, y0 + l * kLineGap),
                   QPointF(layout_.innerRight, y0 + l * kLineGap));
      const bool treble = s.second.second == 0 || s.second.first / s.second.second >= 57;
      p.setFont(music);
      p.drawText(QPointF(2, y0 + (treble ? 26 : 16)),
                 treble ? QStringLiteral("\U0001D11E") : QStringLiteral("\U0001D122"));
      if (!s.first.isEmpty()) {
        QFont f = font();
        f.setPixelSize(10);
        p.setFont(f);
        p.drawText(QPointF(timeline::MARGIN + 2, y0 - 5), s.first);
      }
      ++i;
    }
  }

  // Barlines and bar numbers over the staves.
  QFont small = font();
  small.setPixelSize(10);
  p.setFont(small);
  p.setRenderHint(QPainter::Antialiasing, false);
  for (const timeline::ScoreBar& bar : layout_.bars) {
    p.setPen(QPen(theme::BARLINE, 1));
    p.drawLine(QPointF(bar.x, 18), QPointF(bar.x, bottom - 8));
    p.setPen(kInk);
    p.drawText(QPointF(bar.x + 4, 13), QString::number(ctx_.store.displayBar(bar.bar)));
  }
  if (in.playheadSec) {
    const double x = timeline::scoreX(in, *in.playheadSec);
    p.setPen(QPen(kPlayhead, 1.5));
    p.drawLine(QPointF(x, 8), QPointF(x, bottom));
  }
}

void ScoreView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  Session& s = ctx_.session;
  s.seek(s.snapTime(timeline::seekTimeAt(input(), e->position().x())));
  s.markScrub();
  e->accept();
}

}  // namespace tf::ui
