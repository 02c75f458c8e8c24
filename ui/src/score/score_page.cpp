/*
 * Shows the score as engraved pages in a scroll area, tints its bars by sync status, playback and
 * hover, and moves the playhead on a click. A document change goes through sourceMaybeChanged to
 * engraveNow, at once or by way of the debounce timer, and onChunk stacks the engraver's replies
 * into pages_ and measures_. Replies are matched against generation_, so those to a superseded
 * request are ignored. Page and measure positions are stored unscaled: painting and scrolling
 * multiply by scale(), and mouse positions are divided by it.
 */
#include "ui/score/score_page.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "document/cue_store.h"
#include "files/musicxml_export.h"
#include "score_svg.h"
#include "session/session.h"
#include "timeline/score_layout.h"
#include "ui/common/theme.h"

namespace tf::ui {

namespace {

constexpr double PAGE_ZOOM = 0.55;
// 10 * 0.55 = 5.5, the amount onChunk adds above and below a measure box. It is tied to PAGE_ZOOM
// because the engraver is given that same zoom.
constexpr double ENGRAVER_UNIT = 10 * PAGE_ZOOM;  // pixels
constexpr double PAGE_MARGIN = 12;
constexpr double PAGE_GAP = 16;
// The playing bar is kept this far from the visible area's edges.
constexpr double FOLLOW_EDGE = 20;

}  // namespace

class ScorePage::Canvas : public QWidget {
 public:
  explicit Canvas(ScorePage& page) : QWidget(&page), page_(page) {
    // Without tracking, Qt sends move events only while a button is held, and the hover tint would
    // not follow the pointer.
    setMouseTracking(true);
    // Qt then leaves out clearing the background, so paintCanvas has to fill the whole exposed
    // area itself, also when it shows an error.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    page_.paintCanvas(p, e->rect());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // At scale 2, a pointer at pixel (100, 60) is looked up at (50, 30).
    const int m = page_.measureAt(e->position() / page_.scale());
    if (m != page_.hover_) {
      page_.hover_ = m;
      update();
    }
    if (m < 0) {
      QToolTip::hideText();
      return;
    }
    // A measure past the grid's last downbeat has no entry there, so the tooltip falls back to the
    // measure index.
    const auto down = page_.downbeatOf(m);
    const int bar = down ? page_.ctx_.store.report().grid.downbeats[*down].bar : m;
    setToolTip(QStringLiteral("bar %1: click to send the playhead here")
                   .arg(page_.ctx_.store.displayBar(bar)));
  }
  void leaveEvent(QEvent*) override {
    if (page_.hover_ < 0) return;
    page_.hover_ = -1;
    update();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    const int m = page_.measureAt(e->position() / page_.scale());
    if (m >= 0) page_.seekToMeasure(m);
    e->accept();
  }

 private:
  ScorePage& page_;
};

ScorePage::ScorePage(UiContext& ctx, engraver::Engraver* engraver, QWidget* parent)
    : QScrollArea(parent), ctx_(ctx), engraver_(engraver) {
  setObjectName(QStringLiteral("scorePage"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(false);
  canvas_ = new Canvas(*this);
  setWidget(canvas_);
  debounce_ = new QTimer(this);
  debounce_->setSingleShot(true);
  debounce_->setInterval(REENGRAVE_DELAY_MS);
  connect(debounce_, &QTimer::timeout, this, &ScorePage::engraveNow);
  if (engraver_) {
    connect(engraver_, &engraver::Engraver::chunkReady, this, &ScorePage::onChunk);
    connect(engraver_, &engraver::Engraver::failed, this, &ScorePage::onFailed);
    connect(engraver_, &engraver::Engraver::finished, this, [this](std::uint64_t g) {
      // A finish signal for another generation belongs to a different request and must not clear
      // this page's pending flag.
      if (g != generation_ || !pending_) return;
      pending_ = false;
      emit stateChanged();
    });
  }
  storeSub_ = ctx_.store.subscribe([this] { refresh(); });
  sessionSub_ = ctx_.session.subscribe([this] {
    followPlayhead();
    canvas_->update();
  });
}

ScorePage::~ScorePage() {
  // Both callbacks use this page's members, so the subscriptions are dropped before any member is
  // destroyed.
  storeSub_ = {};
  sessionSub_ = {};
}

double ScorePage::scale() const {
  // A missing callback or a scale of zero or less becomes 1.0, because other methods divide by the
  // result.
  const double s = ctx_.effectiveScale ? ctx_.effectiveScale() : 1.0;
  return s > 0 ? s : 1.0;
}

QSize ScorePage::sizeHint() const { return {960, static_cast<int>(std::lround(560 * scale()))}; }

double ScorePage::pageWidth() const {
  // A viewport 1648 pixels wide at scale 2 gives 824 - 24 = 800. The floor of 200 keeps a very
  // narrow or not yet laid out area from asking for an unusable width.
  return std::max(200.0, viewport()->width() / scale() - 2 * PAGE_MARGIN);
}

void ScorePage::refresh() {
  sourceMaybeChanged();
  canvas_->update();
}

void ScorePage::showEvent(QShowEvent* e) {
  QScrollArea::showEvent(e);
  // Asked again when another request superseded it while hidden.
  if (pending_ && engraver_ && engraver_->latestGeneration() != generation_) {
    // Chunks for the superseded request can't be counted on. Clearing both the flag and the
    // remembered source makes sourceMaybeChanged below engrave at once instead of starting the
    // timer.
    pending_ = false;
    engraved_.clear();
  }
  // Forgetting the revision lets the check run even if the document did not change; engraveNow
  // still returns early when source and width match.
  seenDocument_.reset();
  sourceMaybeChanged();
}

void ScorePage::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  const double s = scale();
  double height = PAGE_MARGIN;
  for (const Page& page : pages_) height = std::max(height, page.top + page.height + PAGE_GAP);
  canvas_->resize(viewport()->width(), static_cast<int>(std::ceil(height * s)));
  // The page follows the area's width: engraved again once it rests.
  if (!engraved_.empty() && std::abs(pageWidth() - engravedWidth_) > 24 && isVisible())
    debounce_->start();
}

void ScorePage::sourceMaybeChanged() {
  // A hidden page leaves seenDocument_ untouched, so the change is still noticed when showEvent
  // asks again.
  if (!engraver_ || !isVisible()) return;
  const std::uint64_t now = ctx_.store.revision(StoreChange::Document);
  if (seenDocument_ == now) return;
  seenDocument_ = now;
  // The first engraving starts at once; later ones wait until edits rest.
  if (engraved_.empty() && !pending_)
    engraveNow();
  else
    debounce_->start();
}

void ScorePage::engraveNow() {
  if (!engraver_) return;
  const auto& xml = ctx_.store.scoreXml();
  // A missing or empty score XML is replaced by MusicXML exported from the cue and its report.
  const bool composer = xml && !xml->empty();
  std::string source =
      composer ? *xml : files::exportMusicXml(ctx_.store.cue(), ctx_.store.report());
  const double width = pageWidth();
  // After an engraving at width 800, a width of 820 keeps the pages and 830 engraves again.
  // resizeEvent uses the same limit of 24, so the two must change together.
  if (source == engraved_ && std::abs(width - engravedWidth_) <= 24) return;
  engraved_ = std::move(source);
  engravedWidth_ = width;
  composer_ = composer;
  engraver::EngraveOptions options;
  options.layout = engraver::EngraveOptions::Layout::Page;
  options.zoom = PAGE_ZOOM;
  options.partNames = true;
  options.spacing = "tight";
  options.pageWidth = width;
  pending_ = true;
  generation_ = engraver_->engrave(QString::fromStdString(engraved_), options);
  emit stateChanged();
}

void ScorePage::onChunk(std::uint64_t generation, const engraver::EngravedChunk& chunk) {
  if (generation != generation_ || generation == 0) return;
  // Until page 1 arrives, the old pages or error text stay on show, so engraving again does not
  // blank the view.
  if (chunk.page <= 1) {  // a new engraving replaces the old pages
    pages_.clear();
    measures_.clear();
    error_.clear();
  }
  Page page;
  page.svg = std::make_unique<QSvgRenderer>(score::flattenNestedSvg(chunk.svg));
  // One unreadable page fails the whole engraving, including pages already received.
  if (!page.svg->isValid()) {
    onFailed(generation, QStringLiteral("its drawing could not be read"));
    return;
  }
  page.width = chunk.width;
  page.height = chunk.height;
  // Pages are placed in order of arrival, so chunks must come in page order. If page 1 is 400 high
  // it sits at 12, and page 2 at 12 + 400 + 16 = 428.
  page.top = pages_.empty() ? PAGE_MARGIN : pages_.back().top + pages_.back().height + PAGE_GAP;
  // Turns page positions into canvas positions and enlarges the box for both hit tests and tints.
  // On the first page, y 30 with height 40 becomes y 12 + 30 - 5.5 = 36.5 with height 51.
  for (const engraver::EngravedMeasure& m : chunk.measures)
    measures_.push_back({m.index, QRectF(PAGE_MARGIN + m.box.x, page.top + m.box.y - ENGRAVER_UNIT,
                                         m.box.w, m.box.h + 2 * ENGRAVER_UNIT)});
  pages_.push_back(std::move(page));
  const double s = scale();
  canvas_->resize(
      viewport()->width(),
      static_cast<int>(std::ceil((pages_.back().top + pages_.back().height + PAGE_GAP) * s)));
  canvas_->update();
  emit stateChanged();
}

void ScorePage::onFailed(std::uint64_t generation, const QString& reason) {
  if (generation != generation_ || generation == 0) return;
  pending_ = false;
  pages_.clear();
  measures_.clear();
  error_ = QStringLiteral("Couldn't engrave this score: %1")
               .arg(reason.isEmpty() ? QStringLiteral("the engraver failed") : reason);
  canvas_->resize(viewport()->width(), viewport()->height());
  canvas_->update();
  emit stateChanged();
}

// Measure indices count from 1 and downbeats from 0, so measure 3 maps to entry 2. Zero, negative
// and too large indices give no value.
std::optional<std::size_t> ScorePage::downbeatOf(int index) const {
  const auto& downbeats = ctx_.store.report().grid.downbeats;
  if (index < 1 || static_cast<std::size_t>(index) > downbeats.size()) return std::nullopt;
  return static_cast<std::size_t>(index - 1);
}

// Finds the first downbeat after the playhead; the number of downbeats before it is the measure
// index. With downbeats at 0, 2 and 4 seconds, a playhead at 2.0 gives 2. Before the first
// downbeat the result is -1, and after the last it stays at the last measure. The search needs
// downbeats sorted by time.
int ScorePage::playingMeasure() const {
  const auto& downbeats = ctx_.store.report().grid.downbeats;
  if (downbeats.empty()) return -1;
  const double t = ctx_.session.playheadSec();
  const auto it = std::upper_bound(downbeats.begin(), downbeats.end(), t,
                                   [](double v, const GridBeat& b) { return v < b.timeSec; });
  if (it == downbeats.begin()) return -1;
  return static_cast<int>(it - downbeats.begin());
}

// Enlarged boxes can overlap, in which case the one that arrived first wins.
int ScorePage::measureAt(QPointF point) const {
  for (const Measure& m : measures_)
    if (m.box.contains(point)) return m.index;
  return -1;
}

void ScorePage::seekToMeasure(int index) {
  const auto down = downbeatOf(index);
  if (!down) return;
  const int bar = ctx_.store.report().grid.downbeats[*down].bar;
  // A bar may start before time zero, so the target is held at 0 or later.
  ctx_.session.seek(std::max(0.0, ctx_.store.timeAtBar(bar)));
  ctx_.session.markScrub();
}

void ScorePage::followPlayhead() {
  if (!ctx_.session.playing() || !isVisible()) {
    // Resetting this makes the next start of playback scroll to its bar even if it is the same bar
    // as before.
    lastPlaying_ = -1;
    return;
  }
  const int m = playingMeasure();
  // Scrolling happens only when the measure changes, so the user can scroll away within a bar
  // without being pulled back.
  if (m == lastPlaying_) return;
  lastPlaying_ = m;
  const auto it = std::find_if(measures_.begin(), measures_.end(),
                               [m](const Measure& x) { return x.index == m; });
  if (it == measures_.end()) return;
  const double s = scale();
  const double top = it->box.top() * s, bottom = it->box.bottom() * s;
  const double from = verticalScrollBar()->value();
  const double h = viewport()->height();
  // The bar is placed a quarter of the way down: with top 1000 and a viewport 600 high, the scroll
  // bar goes to 850. Near the start the value is held at 0.
  if (top < from + FOLLOW_EDGE || bottom > from + h - FOLLOW_EDGE)
    verticalScrollBar()->setValue(static_cast<int>(std::max(0.0, top - h / 4)));
}

void ScorePage::paintCanvas(QPainter& p, const QRect& exposed) {
  p.fillRect(exposed, theme::BACKGROUND);
  const double s = scale();
  if (!error_.isEmpty()) {
    p.setPen(theme::WARN);
    p.drawText(QRectF(PAGE_MARGIN * s, PAGE_MARGIN * s, canvas_->width() - 2 * PAGE_MARGIN * s,
                      canvas_->height()),
               Qt::TextWordWrap, error_);
    return;
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  // The exposed area in unscaled units, used to skip measures and pages outside it.
  const QRectF view(exposed.x() / s, exposed.y() / s, exposed.width() / s, exposed.height() / s);

  // Tints under the music: sync-point status, the playing bar, the hover.
  const std::vector<timeline::BarStatus> status = timeline::barStatuses(ctx_.store.report());
  const auto& downbeats = ctx_.store.report().grid.downbeats;
  const int playing = playingMeasure();
  p.save();
  p.scale(s, s);
  for (const Measure& m : measures_) {
    if (!m.box.intersects(view)) continue;
    QColor wash;
    const auto down = downbeatOf(m.index);
    const int bar = down ? downbeats[*down].bar : -1;
    // The status list is indexed by bar number, not by measure index; a bar outside it counts as
    // None.
    const timeline::BarStatus st = bar >= 0 && static_cast<std::size_t>(bar) < status.size()
                                       ? status[bar]
                                       : timeline::BarStatus::None;
    // The order sets priority: the playing bar hides its sync status, and hover shows only on a
    // bar with neither.
    if (m.index == playing)
      wash = theme::PLAYING_WASH;
    else if (st == timeline::BarStatus::Warn)
      wash = theme::MISS_WASH;
    else if (st == timeline::BarStatus::Good)
      wash = theme::GOOD_WASH;
    else if (m.index == hover_)
      wash = QColor(theme::AMBER.red(), theme::AMBER.green(), theme::AMBER.blue(), 22);
    else
      continue;
    p.fillRect(m.box, wash);
  }
  p.restore();

  const qreal dpr = canvas_->devicePixelRatioF();
  for (Page& page : pages_) {
    const QRectF at(PAGE_MARGIN, page.top, page.width, page.height);
    if (!at.intersects(view)) continue;
    // Each page is drawn once per scale and blitted after.
    if (page.cache.isNull() || page.cachedScale != s) {
      // The image is sized in device pixels: a page 800 wide at scale 1.5 and pixel ratio 2 needs
      // 2400. Setting the ratio on the image lets the drawing below use logical sizes.
      QImage image(QSize(static_cast<int>(std::ceil(page.width * s * dpr)),
                         static_cast<int>(std::ceil(page.height * s * dpr))),
                   QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(dpr);
      // The background must stay transparent, or the page would cover the tints painted before it.
      image.fill(Qt::transparent);
      QPainter ip(&image);
      ip.setRenderHint(QPainter::Antialiasing, true);
      page.svg->render(&ip, QRectF(0, 0, page.width * s, page.height * s));
      ip.end();
      page.cache = std::move(image);
      page.cachedScale = s;
    }
    // The painter is no longer scaled here, as the cached image already includes the scale; only
    // the position is multiplied.
    p.drawImage(QPointF(std::round(at.x() * s), std::round(at.y() * s)), page.cache);
  }
}

}  // namespace tf::ui
