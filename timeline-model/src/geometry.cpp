/*
 * Converts between seconds, tempos and drawing units, and places lanes, cards and the popover in
 * that space. The view window holds the state: zoom, start and extent feed both directions of the
 * time mapping, and panning, zooming and following move the start within the content's limits.
 * While frozen it maps with the captured extent, yet setExtent still stores newer ones, which take
 * effect on unfreeze.
 */
#include "timeline/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tf::timeline {

double cueExtent(double lastDownbeatSec, const std::vector<double>& hitSeconds,
                 double scoreEndSec) {
  // With nothing to measure, the floor of 4 gives 4 × 1.04 + 0.4 = 4.56, the view window's initial
  // extent.
  double end = 4;
  if (std::isfinite(lastDownbeatSec)) end = std::max(end, lastDownbeatSec);
  for (const double s : hitSeconds) {
    if (std::isfinite(s)) end = std::max(end, s);
  }
  if (std::isfinite(scoreEndSec)) end = std::max(end, scoreEndSec);
  return end * 1.04 + 0.4;
}

// ---- view window ----

void ViewWindow::setWidth(double w) {
  if (std::isfinite(w) && w > 0) width_ = w;
}

double ViewWindow::innerWidth() const { return std::max(MIN_INNER_WIDTH, width_ - 2 * MARGIN); }

void ViewWindow::setExtent(double maxTime, double contentEnd) {
  // Keeping the last good extent means viewSpan never becomes zero, which x divides by.
  if (!std::isfinite(maxTime) || maxTime <= 0) return;
  maxTime_ = maxTime;
  contentEnd_ = std::isfinite(contentEnd) ? contentEnd : maxTime;
  clampStart();
}

double ViewWindow::contentEnd() const { return std::max(maxTime(), contentEnd_); }

void ViewWindow::freeze() { frozen_ = maxTime_; }

void ViewWindow::unfreeze() {
  frozen_.reset();
  // The live extent may have shrunk during the freeze, leaving the start too far right.
  clampStart();
}

double ViewWindow::x(double t) const {
  return MARGIN + (t - viewStart_) / viewSpan() * innerWidth();
}

double ViewWindow::timeAtX(double x) const {
  const double t = viewStart_ + (x - MARGIN) / innerWidth() * viewSpan();
  if (!std::isfinite(t)) return 0;
  return std::clamp(t, 0.0, contentEnd());
}

double ViewWindow::drawingX(double pointerX, double onScreenWidth) const {
  return onScreenWidth > 0 ? pointerX / onScreenWidth * width_ : pointerX;
}

void ViewWindow::clampStart() {
  viewStart_ = std::clamp(viewStart_, 0.0, std::max(0.0, contentEnd() - viewSpan()));
}

void ViewWindow::zoomAt(double factor, double x) {
  if (!std::isfinite(factor) || factor <= 0) return;
  // Time and fraction are taken before zoom_ changes. Doubling the zoom in the middle of a 0 to
  // 100 s view gives a 50 s span starting at 25; near the content's ends the limits win and the
  // time under x shifts.
  const double t = timeAtX(x);
  const double span = viewSpan();
  const double frac = span > 0 ? (t - viewStart_) / span : 0.5;
  zoom_ = std::clamp(zoom_ * factor, MIN_ZOOM, MAX_ZOOM);
  const double next = viewSpan();
  viewStart_ = std::min(std::max(0.0, t - frac * next), std::max(0.0, contentEnd() - next));
}

void ViewWindow::panBy(double units) {
  if (!std::isfinite(units)) return;
  viewStart_ += units / innerWidth() * viewSpan();
  clampStart();
  autoScroll_ = false;
}

void ViewWindow::fit() {
  zoom_ = 1;
  viewStart_ = 0;
}

void ViewWindow::setAutoScroll(bool on, double playheadSec) {
  autoScroll_ = on;
  if (!on) return;
  const double span = viewSpan();
  viewStart_ =
      std::min(std::max(0.0, playheadSec - 0.2 * span), std::max(0.0, contentEnd() - span));
}

void ViewWindow::follow(double playheadSec, bool playing) {
  if (!playing || !autoScroll_) return;
  const double span = viewSpan();
  // With a 50 s span from 0, passing 47.5 s turns the page to start near 45 s, leaving the
  // playhead 5 % in.
  if (playheadSec > viewStart_ + 0.95 * span || playheadSec < viewStart_) {
    viewStart_ =
        std::min(std::max(0.0, playheadSec - 0.05 * span), std::max(0.0, contentEnd() - span));
  }
}

// ---- lanes ----

const LaneBand* LaneLayout::find(Lane lane) const {
  for (const auto& b : bands) {
    if (b.lane == lane) return &b;
  }
  return nullptr;
}

LaneLayout layoutLanes(const LaneInputs& in) {
  LaneLayout out;
  double y = LANES_TOP;
  auto add = [&](bool shown, Lane lane, double h) {
    if (!shown) return;
    // Bands stack without gaps: film 52 and score 88 alone start at 216 and 268, and H becomes
    // 364.
    out.bands.push_back({lane, y, h, y + 8});
    y += h;
  };
  add(in.film, Lane::Film, in.filmH);
  add(in.music, Lane::Music, in.musicH);
  add(in.score, Lane::Score, in.rollH);
  out.height = out.bands.empty() ? BASE_HEIGHT : y + 8;
  return out;
}

double musicCentreY(const LaneBand& music) { return music.top + 10 + (music.height - 22) / 2; }

double musicAmplitude(const LaneBand& music) { return std::max(10.0, (music.height - 26) / 2); }

// ---- cards ----

std::vector<int> cardRows(const std::vector<double>& xs) {
  const double none = -std::numeric_limits<double>::infinity();
  double last[2] = {none, none};
  std::vector<int> rows;
  rows.reserve(xs.size());
  for (const double x : xs) {
    int row = 0;
    // For markers at 0, 100, 150 and 200 the rows are 0, 1, 0, 0: the last fits neither row and
    // overlaps in row 0.
    if (x - last[0] >= CARD_ROW_GAP) {
      row = 0;
    } else if (x - last[1] >= CARD_ROW_GAP) {
      row = 1;
    }
    last[row] = x;
    rows.push_back(row);
  }
  return rows;
}

double cardLeft(double x, double width) {
  // On a strip too narrow for a card the upper bound is raised to MARGIN, since clamp needs
  // ordered bounds.
  return std::clamp(x - CARD_WIDTH / 2, MARGIN, std::max(MARGIN, width - MARGIN - CARD_WIDTH));
}

namespace {

// Byte offsets of the first n UTF-8 characters' end, or npos when shorter.
std::size_t utf8Prefix(const std::string& s, std::size_t n, std::size_t& count) {
  count = 0;
  std::size_t i = 0;
  std::size_t cut = std::string::npos;
  while (i < s.size()) {
    if (count == n) cut = i;
    const auto c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return cut;
}

}  // namespace

std::string cardName(const std::string& label) {
  if (label.empty()) return "sync point";
  std::size_t count = 0;
  const std::size_t cut14 = utf8Prefix(label, 14, count);
  // Fifteen characters stay whole, as 14 plus the ellipsis would be just as long.
  if (count <= 15) return label;
  return label.substr(0, cut14) + "\u2026";
}

// ---- tempo lane ----

double LaneScale::y(double tempo) const {
  return LANE_SLOW_Y - (tempo - low) / (high - low) * (LANE_SLOW_Y - LANE_FAST_Y);
}

double LaneScale::tempoAtY(double y) const {
  // Inverse of y, unclamped: on a 30 to 210 scale, y 66 is 120, and points outside the lane
  // extrapolate.
  return low + (LANE_SLOW_Y - y) / (LANE_SLOW_Y - LANE_FAST_Y) * (high - low);
}

LaneScale laneScale(const std::vector<double>& eventTempos) {
  double lo = 60;
  double hi = 180;
  if (!eventTempos.empty()) {
    lo = *std::min_element(eventTempos.begin(), eventTempos.end());
    hi = *std::max_element(eventTempos.begin(), eventTempos.end());
  }
  // A single tempo of 120 gives 110 to 130, so y has no zero range to divide by.
  const double margin = std::max(10.0, (hi - lo) * 0.25);
  return {std::max(10.0, lo - margin), hi + margin};
}

double popoverCentre(double x, double popoverWidth, double stripWidth) {
  const double half = popoverWidth / 2 + 6;
  // When the strip is too narrow, the left gap of 6 is kept and the right edge gives way.
  return std::min(std::max(x, half), std::max(half, stripWidth - half));
}

}  // namespace tf::timeline
