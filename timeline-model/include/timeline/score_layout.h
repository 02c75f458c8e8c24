#pragma once
// The score view's aligned layout without a toolkit: bars laid in the
// timeline's own time-to-x mapping (so every barline stands under the
// timeline's), their status tints and the playing bar, the engraving of each
// bar stretched to its span with a cap, the staff lines continued through
// sparse bars, and the time a click sends the playhead to. Plain values in,
// plain values out; the widget only paints them.

#include <cstddef>
#include <optional>
#include <vector>

#include "timing/report.h"

namespace tf::timeline {

inline constexpr double SCORE_STRIP_TOP = 22;     // the engraving's top
inline constexpr double SCORE_VSCALE = 0.9;       // the engraving's vertical scale
inline constexpr double SCORE_STRETCH_CAP = 1.1;  // glyphs widen at most 10 %
inline constexpr double SCORE_STAFF_SPACING = 86;
inline constexpr double SCORE_STAFF_SPACING_DENSE = 64;  // more than 12 staves
inline constexpr int SCORE_DENSE_STAVES = 12;

enum class BarStatus { None, Good, Warn };

// One bar of the cue's grid as the view lays it out.
struct ScoreBar {
  std::size_t index = 0;  // position in the grid's downbeats
  int bar = 1;            // the grid's bar number (internal)
  double x = 0;           // its barline
  double right = 0;       // the next bar's barline, or the inner right edge
  BarStatus status = BarStatus::None;
  bool playing = false;
};

struct ScoreLayoutInput {
  double width = 960;  // the panel's width in logical pixels
  double windowStart = 0;
  double windowSpan = 30;
  std::vector<double> downbeats;  // seconds, ascending
  std::vector<int> bars;          // the bar number of each downbeat
  double lastBarEnd = 0;          // where the last bar ends (seconds)
  std::vector<BarStatus> status;  // by bar number (index 0 unused); may be short
  std::optional<double> playheadSec;
};

struct ScoreLayout {
  double innerWidth = 0;
  double innerRight = 0;
  std::vector<ScoreBar> bars;  // every bar whose span overlaps the visible range
};

// The measured engraving of one bar, in pixels at the engraving's zoom.
struct EngravedBarBox {
  double boxLeft = 0, boxWidth = 0;          // the nominal box
  double contentLeft = 0, contentWidth = 0;  // the box and all it draws
};

// Where one bar's engraving is drawn in the aligned view.
struct BarFit {
  double shownWidth = 0;  // the bar's engraved box as drawn
  double scale = 1;       // horizontal: shownWidth ÷ nominal width
  double viewportX = 0;   // the content extent's left as drawn
  double viewportWidth = 0;
  // Staff lines continued through a sparse bar, from continueFrom to
  // continueTo; empty (from == to) when the engraving fills the span.
  double continueFrom = 0, continueTo = 0;
  bool continues() const { return continueTo > continueFrom; }
};

double scoreInnerWidth(double width);
double scoreX(const ScoreLayoutInput& in, double t);

// Bar statuses by bar number from a landing report: a bar whose target is
// within tolerance is Good, any miss makes it Warn.
std::vector<BarStatus> barStatuses(const CueReport& report);

ScoreLayout layoutScore(const ScoreLayoutInput& in);

// The engraving of a bar between x and right: the nominal box stretched to
// the span, never wider than its width × vertical scale × the cap.
// nullopt when the span is 1 px or less.
std::optional<BarFit> fitBar(const EngravedBarBox& box, double x, double right);

// The time a click at x sends the playhead to (before snapping): never below 0.
double seekTimeAt(const ScoreLayoutInput& in, double x);

// What a wheel turn over the score view does to the timeline's shared window
// (deltas in pixels, positive to the right and down): with the zoom modifier
// a zoom at the pointer by e^(−0.012 × dy); a mainly horizontal turn pans by
// dx; with Shift a vertical turn pans by dy; otherwise nothing (the panel
// scrolls).
struct ScoreWheel {
  enum class Kind { None, Zoom, Pan };
  Kind kind = Kind::None;
  double amount = 0;  // the zoom factor or the pan in pixels
};
ScoreWheel scoreWheel(double dx, double dy, bool zoomModifier, bool shift);

// The drawn staves' spacing for a count of staves.
double staffSpacing(int staves);

}  // namespace tf::timeline
