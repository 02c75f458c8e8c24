#pragma once
// The timeline's pointer gestures, free of any toolkit: a press picks the
// gesture from what lies under the pointer (see hitTest), moves and the
// release go to the one gesture in progress, and every change goes through a
// store or session operation. Coordinates are drawing units (geometry.h).
//
// A gesture is one undo step: its snapshot is taken at the first move that
// changes the cue, so a press and release that change nothing leave the
// history alone. The cue's extent is frozen from press to release, and the
// tempo lane's scale during a tempo-lane drag.

#include <optional>
#include <string>

#include "session/session.h"
#include "timeline/scene.h"

namespace tf::timeline {

// What a press, a release or a double-click asks of the view beyond the
// store: opening one of the popover editors.
struct Outcome {
  enum class Kind { None, OpenHitEditor, OpenBarEditor, OpenFermataEditor };
  Kind kind = Kind::None;
  std::string hitId;
  int bar = 0;
};

// The tempo a barline drag gives the stretch from anchor to the dragged bar
// so that the bar lands at `landing`: the stretch's beats over its tempo
// time, the held seconds of the holds inside it (by beat) taken out; none
// when that leaves 0.05 s or less. Clamped to 20 … 400.
std::optional<double> barlineTempo(const Cue& cue, int anchorBar, int bar, double anchorSec,
                                   double landing);

class Gestures {
 public:
  Gestures(Session& session, ViewWindow& view);

  // A left press at (x, y). `command` is Command or Control held.
  Outcome press(const Scene& scene, double x, double y, bool command);
  void move(double x, double y);
  Outcome release(double x, double y);
  // A cancelled pointer ends the gesture like a release.
  void cancel();
  // A double-click on the tempo lane or its curve: a split, or the bar editor
  // on a bar that already has a node.
  Outcome doubleClick(const Scene& scene, double x, double y);

  bool active() const { return kind_ != Kind::None; }
  // The tempo lane's scale while a lane drag holds it.
  std::optional<LaneScale> frozenScale() const { return frozenScale_; }
  // The event whose value a node or level drag shows beside its node.
  std::optional<int> valueBar() const;
  // True while a pinned or free bend runs (for tests and the view's cursor).
  bool bending() const { return kind_ == Kind::Bend; }
  // The bar of the barline being dragged.
  std::optional<int> draggedBarline() const;

 private:
  enum class Kind { None, Scrub, HitDrag, Barline, MusicSlide, LaneResize, Node, Level, Bend };
  void begin(Kind kind, double x, double y);
  bool pastSlop(double x) const;
  void startHistory();
  void end();
  void moveCurve(double y);

  Session& session_;
  ViewWindow& view_;

  Kind kind_ = Kind::None;
  double pressX_ = 0;
  double pressY_ = 0;
  bool moved_ = false;
  bool historyTaken_ = false;
  bool command_ = false;
  std::string hitId_;
  // barline drag
  int bar_ = 0;
  int anchor_ = 1;
  double anchorSec_ = 0;
  // music slide, lane resize
  double grabOffset_ = 0;
  Lane lane_ = Lane::Film;
  double startHeight_ = 0;
  // tempo lane drags
  std::optional<LaneScale> frozenScale_;
  int endBar_ = 0;
  double t0_ = 0;
  double t1_ = 0;
  double u_ = 0.5;
  double beats_ = 0;
  double seconds_ = 0;
  bool pinned_ = true;
};

// A wheel turn over the strip: with the zoom modifier (Command or Control,
// or a pinch) it zooms at x; a mostly sideways turn pans by its horizontal
// delta; with Shift a vertical turn pans. Answers false when the turn is a
// plain vertical one the window should scroll with.
bool applyWheel(ViewWindow& view, double dx, double dy, bool zoomModifier, bool shift, double x);

// Where the music track starts on the session's clock: its bar's downbeat
// plus its fine offset.
double musicStartSec(const CueStore& store);

}  // namespace tf::timeline
