/*
 * Places the visible bars of a score on a horizontal time axis and turns pointer and wheel input
 * back into times and view changes. scoreX maps a time linearly onto the strip between the
 * margins, and seekTimeAt inverts it. barStatuses builds a list indexed by bar number, the form in
 * which layoutScore reads its status input.
 */
#include "timeline/score_layout.h"

#include <algorithm>
#include <cmath>

#include "notation/notation.h"
#include "timeline/geometry.h"

namespace tf::timeline {

double scoreInnerWidth(double width) { return std::max(MIN_INNER_WIDTH, width - 2 * MARGIN); }

double scoreX(const ScoreLayoutInput& in, double t) {
  // The negated test catches a NaN span along with zero and negative ones.
  if (!(in.windowSpan > 0)) return MARGIN;
  return MARGIN + (t - in.windowStart) / in.windowSpan * scoreInnerWidth(in.width);
}

std::vector<BarStatus> barStatuses(const CueReport& report) {
  std::vector<BarStatus> status;
  for (const HitReport& hit : report.reports) {
    const int bar = hit.target.bar;
    if (bar < 1) continue;
    if (static_cast<std::size_t>(bar) >= status.size()) status.resize(bar + 1, BarStatus::None);
    const BarStatus s = hit.target.framesOff.withinTolerance ? BarStatus::Good : BarStatus::Warn;
    // A miss sticks: once one hit of a bar is out of tolerance, later good hits cannot clear it.
    if (status[bar] != BarStatus::Warn) status[bar] = s;
  }
  return status;
}

ScoreLayout layoutScore(const ScoreLayoutInput& in) {
  ScoreLayout out;
  out.innerWidth = scoreInnerWidth(in.width);
  out.innerRight = MARGIN + out.innerWidth;
  if (!(in.windowSpan > 0) || in.downbeats.empty()) return out;
  const std::vector<std::size_t> shown = notation::barsOverlapping(
      in.downbeats, in.lastBarEnd, notation::visibleRange(in.windowStart, in.windowSpan));
  out.bars.reserve(shown.size());
  for (const std::size_t i : shown) {
    ScoreBar bar;
    bar.index = i;
    bar.bar = i < in.bars.size() ? in.bars[i] : static_cast<int>(i) + 1;
    bar.x = scoreX(in, in.downbeats[i]);
    bar.right = i + 1 < in.downbeats.size() ? scoreX(in, in.downbeats[i + 1]) : out.innerRight;
    if (bar.bar >= 0 && static_cast<std::size_t>(bar.bar) < in.status.size())
      bar.status = in.status[bar.bar];
    if (in.playheadSec) {
      const double end = i + 1 < in.downbeats.size() ? in.downbeats[i + 1] : in.lastBarEnd;
      const double t = *in.playheadSec;
      // Bars are half-open, so a playhead exactly on a barline belongs to the bar starting there;
      // the last bar also claims its own end.
      bar.playing = t >= in.downbeats[i] && (t < end || (i + 1 == in.downbeats.size() && t <= end));
    }
    out.bars.push_back(bar);
  }
  return out;
}

std::optional<BarFit> fitBar(const EngravedBarBox& box, double x, double right) {
  const double span = right - x;
  if (!(span > 1) || !(box.boxWidth > 0)) return std::nullopt;
  BarFit fit;
  fit.shownWidth = std::min(span, box.boxWidth * SCORE_VSCALE * SCORE_STRETCH_CAP);
  fit.scale = fit.shownWidth / box.boxWidth;
  // The viewport spans the whole engraved content, so it shifts left until the box edge sits on x:
  // boxLeft 120, contentLeft 20 and scale 0.5 give x − 50.
  fit.viewportX = x - (box.boxLeft - box.contentLeft) * fit.scale;
  fit.viewportWidth = box.contentWidth * fit.scale;
  if (span - fit.shownWidth > 1) {
    fit.continueFrom = x + fit.shownWidth - 1;
    fit.continueTo = right;
  }
  return fit;
}

double seekTimeAt(const ScoreLayoutInput& in, double x) {
  const double t = in.windowStart + (x - MARGIN) / scoreInnerWidth(in.width) * in.windowSpan;
  if (!std::isfinite(t)) return 0;
  return std::max(0.0, t);
}

ScoreWheel scoreWheel(double dx, double dy, bool zoomModifier, bool shift) {
  // Opposite scrolls cancel: dy 100 gives about 0.30, dy −100 about 3.32, and their product is 1.
  if (zoomModifier) return {ScoreWheel::Kind::Zoom, std::exp(-0.012 * dy)};
  if (std::abs(dx) > std::abs(dy)) return {ScoreWheel::Kind::Pan, dx};
  if (shift && dy != 0) return {ScoreWheel::Kind::Pan, dy};
  return {};
}

double staffSpacing(int staves) {
  return staves > SCORE_DENSE_STAVES ? SCORE_STAFF_SPACING_DENSE : SCORE_STAFF_SPACING;
}

}  // namespace tf::timeline
