#pragma once
// One frame of the scrub timeline: everything the strip draws, placed in
// drawing units, and the targets a pointer can press. Built from the store,
// the session and the view window; a view paints it and asks it what lies
// under the pointer.

#include <optional>
#include <string>
#include <vector>

#include "session/session.h"
#include "timeline/geometry.h"

namespace tf::timeline {

inline constexpr double MIN_TICK_GAP = 3;
inline constexpr double MIN_BARLINE_GAP = 2;
inline constexpr double MIN_NUMBER_GAP = 24;

struct Point {
  double x = 0;
  double y = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool contains(double px, double py) const {
    return px >= x && px <= x + w && py >= y && py <= y + h;
  }
};

struct BarMark {
  int bar = 1;         // internal
  int displayBar = 1;  // as the composer reads it
  double x = 0;        // the downbeat
  double numberX = 0;  // centre of the bar number
  bool pickup = false;
  bool editing = false;
  bool hovered = false;  // the pointer is over its grab target
  // Level of detail where bars crowd (zoomed out on a long cue): a barline
  // closer than MIN_BARLINE_GAP to the last one drawn and a number closer
  // than MIN_NUMBER_GAP to the last one shown are left out of the picture;
  // the bar keeps its targets.
  bool lineShown = true;
  bool numberShown = true;
};

struct TempoMark {
  int bar = 1;
  double x = 0;
  std::string text;  // "♩=120"
  std::optional<double> rampToX;
  std::string rampWord;  // "accel." or "rit."
};

struct HitMarker {
  std::string id;
  double x = 0;
  int row = 0;
  Rect card;
  bool cardShown = true;
  std::string name;
  std::string timecode;
  std::string landing;  // "● spot-on · beat 3 ⌖"
  bool withinTolerance = true;
  bool selected = false;
  bool inSelection = false;  // part of the multi-selection
};

struct FermataMark {
  int bar = 1;
  int beat = 1;
  double x = 0;
  std::string glyph;    // fermata or caesura
  std::string seconds;  // "2s"
};

struct MeterMark {
  double x = 0;
  int numerator = 4;
  int denominator = 4;
};

struct Span {
  double x0 = 0;
  double x1 = 0;
};

struct TempoNode {
  int bar = 1;
  double x = 0;
  double y = 0;
  double tempo = 0;
  bool ramp = false;
};

struct FilmTileSpan {
  std::size_t index = 0;  // into the session's filmstrip
  double x0 = 0;
  double x1 = 0;
};

struct NoteBar {
  Rect rect;
  bool oddStaff = false;  // drawn fainter
};

struct TempoLaneScene {
  LaneScale scale;
  // Through every grid beat on the strip, thinned to points at least a unit
  // apart (in x or y): a drawing unit cannot show more.
  std::vector<Point> curve;
  std::vector<TempoNode> nodes;
};

// Values from outside the document: the stage's picture and music starts,
// and the timeline's own state that changes what is drawn.
struct SceneInputs {
  double videoStartSec = 0;
  double musicStartSec = 0;
  std::optional<int> editingBar;
  std::optional<int> hoveredBarline;
  std::optional<LaneScale> frozenScale;  // during a tempo-lane drag
  bool editorOpen = false;
};

struct Scene {
  double width = DEFAULT_WIDTH;
  LaneLayout lanes;
  double maxTime = 0;
  std::optional<Span> selectedStretch;
  std::optional<double> pictureStartX;
  std::vector<BarMark> bars;  // every downbeat inside the view (±40 units)
  // Every other grid beat inside the view, left out where beats fall closer
  // than MIN_TICK_GAP (a grey smear, not a beat).
  std::vector<double> beatTicks;
  std::vector<TempoMark> tempoMarks;
  std::vector<FermataMark> fermatas;
  std::vector<MeterMark> meters;
  std::vector<Span> freeSpans;
  std::optional<Span> loop;
  std::vector<double> previewBarlines;
  std::vector<HitMarker> hits;  // one per hit report, in report order
  std::optional<TempoLaneScene> tempoLane;
  double playheadX = 0;
  std::string playheadLabel;  // bar:beat, displayed bar
  // The picture's sound mirrored around the staff line, and the music
  // mirrored around its lane's centre line: closed outlines, upper edge left
  // to right then lower edge back (at most two points per drawing unit).
  std::vector<Point> pictureWave;
  std::vector<Point> musicWave;
  std::vector<FilmTileSpan> filmTiles;
  std::vector<NoteBar> notes;
  std::string scoreTitle;
  std::optional<double> musicStartX;
  Rect musicBadge;
  std::string musicBadgeText;
  bool musicLocked = true;
  bool showHint = false;
};

// A waveform's outline mirrored around centreY: bucket i of n sits at
// start + (i + 0.5) / n × duration, half as tall as max(0.5, peak × scale);
// buckets before 0 s or before `from` are skipped, the outline stops at the
// first bucket beyond `until`, and buckets sharing a drawing unit are folded
// into their loudest. Empty with fewer than two points.
std::vector<Point> waveOutline(const WaveData& wave, double start, double from, double until,
                               double centreY, double scale, const ViewWindow& view);

// The part of an image (imageW × imageH) that fills a box (boxW × boxH)
// scaled to cover it and centred: a centred slice of the width for an image
// wider than the box, else of the height. Empty for an empty image or box.
Rect cropToFill(double imageW, double imageH, double boxW, double boxH);

// Sets the view's extent from the document: the cue's extent (never the
// preview's) and the end of a music track that runs longer.
void updateExtent(ViewWindow& view, const Session& session);

Scene buildScene(const Session& session, const ViewWindow& view, const SceneInputs& in);

// What a press lands on, topmost first: the tempo lane's nodes and curve,
// the hit cards, the hit grab columns, the tempo markings, the bar numbers,
// the barlines' grab targets, the fermatas, the music badge, the lanes' grips,
// the music grab area; else the background.
enum class TargetKind {
  Background,
  Node,
  Curve,
  Card,
  Hit,
  TempoMarking,
  BarNumber,
  Barline,
  Fermata,
  MusicBadge,
  LaneGrip,
  MusicArea,
};

struct Target {
  TargetKind kind = TargetKind::Background;
  std::string hitId;
  int bar = 0;
  Lane lane = Lane::Film;
};

Target hitTest(const Scene& scene, double x, double y);
// Whether a point lies on the tempo lane's double-click area (y 12 to 120).
bool inTempoLaneArea(const Scene& scene, double y);

}  // namespace tf::timeline
