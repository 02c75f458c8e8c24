#pragma once
// Geometry of the scrub timeline, free of any toolkit. The strip is drawn in
// logical units: w wide (960 until measured) and H high, one unit per logical
// pixel; a pointer's on-screen position is scaled into these units first, so
// every mapping holds under the interface scale. Times are seconds from bar
// 1's downbeat of the open cue (the session's clock); tempos are BPM of the
// cue's beat unit.

#include <optional>
#include <string>
#include <vector>

namespace tf::timeline {

inline constexpr double DEFAULT_WIDTH = 960;
inline constexpr double BASE_HEIGHT = 252;  // H with no lane shown
inline constexpr double LANES_TOP = 216;
inline constexpr double MARGIN = 22;  // left and right
inline constexpr double MIN_INNER_WIDTH = 120;
inline constexpr double STAFF_Y = 168;
inline constexpr double BAR_NUMBER_Y = STAFF_Y - 16;
inline constexpr double TEMPO_MARK_Y = 118;
inline constexpr double CARD_WIDTH = 132;
inline constexpr double CARD_HEIGHT = 48;
inline constexpr double CARD_TOP = 8;
inline constexpr double CARD_ROW_STEP = 54;
inline constexpr double CARD_ROW_GAP = 140;  // wider than a card
inline constexpr double LANE_FAST_Y = 20;    // tempo lane: the fastest tempo
inline constexpr double LANE_SLOW_Y = 112;   // tempo lane: the slowest tempo
inline constexpr double MIN_ZOOM = 1;
inline constexpr double MAX_ZOOM = 64;
// A press becomes a drag once the pointer leaves this many units around it.
inline constexpr double DRAG_SLOP = 4;
// A dragged barline snaps onto a sync point within this many units.
inline constexpr double MAGNET = 11;

// The cue's extent in seconds: max(4, the last grid downbeat, every sync
// point, the score's end) × 1.04 + 0.4.
double cueExtent(double lastDownbeatSec, const std::vector<double>& hitSeconds, double scoreEndSec);

// The view window: which stretch of time the strip shows. zoom 1 shows the
// whole cue; the view may pan past the cue to the end of a longer music
// track (contentEnd). During a drag the cue's extent is frozen so the ruler
// never moves under the pointer.
class ViewWindow {
 public:
  // The strip's width in drawing units.
  void setWidth(double w);
  double width() const { return width_; }
  double innerWidth() const;

  // The live extent and the end of the content (music may run longer).
  void setExtent(double maxTime, double contentEnd);
  double maxTime() const { return frozen_ ? *frozen_ : maxTime_; }
  double contentEnd() const;
  void freeze();
  void unfreeze();
  bool frozen() const { return frozen_.has_value(); }

  double zoom() const { return zoom_; }
  double viewStart() const { return viewStart_; }
  double viewSpan() const { return maxTime() / zoom_; }
  bool autoScroll() const { return autoScroll_; }

  double x(double t) const;
  // The time at a drawing x, clamped to 0 .. contentEnd.
  double timeAtX(double x) const;
  // A pointer's x on screen (from the strip's left edge) in drawing units.
  double drawingX(double pointerX, double onScreenWidth) const;

  // Zooms by factor keeping the time under x where it is; 1 … 64.
  void zoomAt(double factor, double x);
  // Pans by drawing units; panning by hand switches auto-scroll off.
  void panBy(double units);
  void fit();
  // Auto-scroll on snaps the view to the playhead.
  void setAutoScroll(bool on, double playheadSec);
  // Page follow while playing with auto-scroll on.
  void follow(double playheadSec, bool playing);

 private:
  void clampStart();
  double width_ = DEFAULT_WIDTH;
  double maxTime_ = 4.56;
  double contentEnd_ = 4.56;
  std::optional<double> frozen_;
  double zoom_ = 1;
  double viewStart_ = 0;
  bool autoScroll_ = true;
};

// The lanes under the staff, each shown only when its data is there.
struct LaneInputs {
  bool film = false;   // showFilm and a filmstrip
  bool music = false;  // a music wave and music not muted
  bool score = false;  // showNotes and score notes
  double filmH = 52;
  double musicH = 64;
  double rollH = 88;
};

enum class Lane { Film, Music, Score };

struct LaneBand {
  Lane lane = Lane::Film;
  double bandTop = 0;  // the band's upper edge
  double height = 0;
  double top = 0;  // the lane's reference line, 8 below the band's edge
  double bottom() const { return bandTop + height; }
};

struct LaneLayout {
  std::vector<LaneBand> bands;  // picture, music, score order
  double height = BASE_HEIGHT;  // H
  const LaneBand* find(Lane lane) const;
};
LaneLayout layoutLanes(const LaneInputs& in);

// Music lane geometry inside its band.
double musicCentreY(const LaneBand& music);
double musicAmplitude(const LaneBand& music);

// Card rows for markers given in x order: a marker takes row 0 when it is at
// least 140 units from row 0's last x, else row 1 when that far from row 1's,
// else row 0.
std::vector<int> cardRows(const std::vector<double>& xs);
// A card's left edge for a marker at x, kept inside the margins.
double cardLeft(double x, double width);
// The name a card shows: the label or "sync point", longer than 15
// characters cut to its first 14 and "…" (characters, not bytes).
std::string cardName(const std::string& label);

// The tempo lane's vertical scale: from the lowest to the highest event tempo
// (60 and 180 without events), widened by max(10, a quarter of the range).
struct LaneScale {
  double low = 30;
  double high = 210;
  double y(double tempo) const;
  double tempoAtY(double y) const;
};
LaneScale laneScale(const std::vector<double>& eventTempos);

// The bar editor's centre x for a bar at x: both edges at least 6 units
// inside the strip where the editor fits.
double popoverCentre(double x, double popoverWidth, double stripWidth);

}  // namespace tf::timeline
