/*
 * Turns presses, drags, double clicks and wheel turns on the timeline into edits, seeks and view
 * changes. A press asks hitTest what lies under the pointer, then either answers at once or begins
 * a drag by recording its kind and starting values. Later moves apply live edits measured from
 * those values, and release or cancel closes the drag. The view stays frozen from begin to end, so
 * the pointer is read on one scale while edits change the tempo map. An undo step is opened at
 * most once per drag, before its first edit.
 */
#include "timeline/gestures.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "document/tempo_curve.h"
#include "timing/bend.h"
#include "timing/rounding.h"
#include "timing/tempo.h"

namespace tf::timeline {

namespace {

double downbeat(const Cue& cue, int bar) {
  return downbeatBeatIndex(bar, cue.timeSignatures, cue.beatUnit);
}

double heldBetween(const Cue& cue, double fromBeat, double toBeat) {
  return HeldTime(cue).betweenBeats(fromBeat, toBeat);
}

}  // namespace

double musicStartSec(const CueStore& store) {
  return store.timeAtBar(store.cue().musicStartBar) + store.cue().musicOffsetSec;
}

// The held seconds come from the holds whose beats lie inside the stretch, not
// from where they sit in time on the current map: a fermata beyond the
// landing on today's map may fall inside the stretch once it is re-tempoed.
std::optional<double> barlineTempo(const Cue& cue, int anchorBar, int bar, double anchorSec,
                                   double landing) {
  const double b0 = downbeat(cue, anchorBar);
  const double b1 = downbeat(cue, bar);
  const double beats = b1 - b0;
  // Written as a negation so that NaN is refused along with zero and negative spans.
  if (!(beats > 0)) return std::nullopt;
  // Eight beats landing 5 s after the anchor, with 1 s held between them, leave dt = 4, and 60 * 8
  // / 4 gives 120 BPM before the clamp below.
  const double dt = landing - anchorSec - heldBetween(cue, b0, b1);
  if (!(dt > 0.05)) return std::nullopt;
  return std::clamp(60 * beats / dt, MIN_TEMPO, MAX_TEMPO);
}

Gestures::Gestures(Session& session, ViewWindow& view) : session_(session), view_(view) {}

// Clears the per-drag flags and freezes the view. The freeze is lifted in end(), so a drag begun
// here must finish through release or cancel.
void Gestures::begin(Kind kind, double x, double y) {
  kind_ = kind;
  pressX_ = x;
  pressY_ = y;
  moved_ = false;
  historyTaken_ = false;
  view_.freeze();
}

// Measures sideways travel alone; a purely vertical movement still counts as a click.
bool Gestures::pastSlop(double x) const { return std::abs(x - pressX_) > DRAG_SLOP; }

// Safe to call on each move: the flag lets one drag open a single undo step, however many live
// edits follow.
void Gestures::startHistory() {
  if (historyTaken_) return;
  historyTaken_ = true;
  session_.store().beginHistory();
}

// Leaves hitId_ and command_ untouched, because release still reads them after calling this.
void Gestures::end() {
  kind_ = Kind::None;
  frozenScale_.reset();
  view_.unfreeze();
}

// A bend is left out: it shapes the ramp between two events rather than setting the tempo at bar_.
std::optional<int> Gestures::valueBar() const {
  if (kind_ == Kind::Node || kind_ == Kind::Level) return bar_;
  return std::nullopt;
}

std::optional<int> Gestures::draggedBarline() const {
  if (kind_ == Kind::Barline) return bar_;
  return std::nullopt;
}

Outcome Gestures::press(const Scene& scene, double x, double y, bool command) {
  // A second press during a drag is ignored, so the values recorded by the first one survive.
  if (active()) return {};
  CueStore& store = session_.store();
  const Cue& cue = store.cue();
  const Target target = hitTest(scene, x, y);
  switch (target.kind) {
    case TargetKind::Card:
      return {Outcome::Kind::OpenHitEditor, target.hitId, 0};
    case TargetKind::TempoMarking:
    case TargetKind::BarNumber:
      return {Outcome::Kind::OpenBarEditor, {}, target.bar};
    case TargetKind::Fermata:
      return {Outcome::Kind::OpenFermataEditor, {}, target.bar};
    case TargetKind::MusicBadge:
      store.toggleMusicLock();
      return {};
    case TargetKind::Hit:
      begin(Kind::HitDrag, x, y);
      hitId_ = target.hitId;
      command_ = command;
      return {};
    case TargetKind::Barline: {
      // The anchor: the last sync point's downbeat bar before the dragged bar.
      std::vector<int> syncBars;
      for (const auto& r : store.report().reports) syncBars.push_back(r.nearestDownbeat.bar);
      std::sort(syncBars.begin(), syncBars.end());
      // Bar 1 serves when no sync point comes earlier. With sync bars 3, 9 and 17, dragging bar 12
      // anchors at 9, since the ascending loop keeps the last bar below the target.
      int anchor = 1;
      for (const int b : syncBars) {
        if (b < target.bar) anchor = b;
      }
      // Checked before begin(), so a refused drag leaves the view unfrozen and no gesture active.
      if (!(downbeat(cue, target.bar) > downbeat(cue, anchor))) return {};
      begin(Kind::Barline, x, y);
      bar_ = target.bar;
      anchor_ = anchor;
      anchorSec_ = store.timeAtBar(anchor);
      return {};
    }
    case TargetKind::MusicArea:
      begin(Kind::MusicSlide, x, y);
      // A slide has no slop: the undo step is opened at the press, ahead of any move.
      startHistory();
      // Keeps the grabbed point under the pointer. Grabbing at 12 s when the music starts at 10 s
      // stores 2, so moving to 15 s puts the start at 13 s.
      grabOffset_ = view_.timeAtX(x) - musicStartSec(store);
      return {};
    case TargetKind::LaneGrip: {
      begin(Kind::LaneResize, x, y);
      lane_ = target.lane;
      const auto& ds = session_.settings();
      startHeight_ = lane_ == Lane::Film    ? ds.filmH
                     : lane_ == Lane::Music ? ds.musicLaneH
                                            : ds.rollH;
      return {};
    }
    case TargetKind::Node:
      begin(Kind::Node, x, y);
      bar_ = target.bar;
      // The lane scale is derived from the tempos being edited. Holding it still keeps a given
      // height meaning the same tempo throughout the drag.
      frozenScale_ = scene.tempoLane->scale;
      return {};
    case TargetKind::Curve: {
      const double t = view_.timeAtX(x);
      const int bar = std::max(1, store.barAtTime(t));
      const auto events = sortedTempoEvents(cue.tempo);
      std::size_t g = 0;
      for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].startBar <= bar) g = i;
      }
      begin(Kind::Level, x, y);
      frozenScale_ = scene.tempoLane->scale;
      // A level drag tunes the governing event, wherever along its stretch
      // the curve was grabbed.
      bar_ = events[g].startBar;
      // Bending needs a ramp into a later event with a different tempo. The difference is also a
      // divisor in moveCurve, so near-equal tempos stay a level drag.
      if (events[g].ramp && g + 1 < events.size() &&
          std::abs(events[g + 1].tempo - events[g].tempo) > 0.01) {
        kind_ = Kind::Bend;
        endBar_ = events[g + 1].startBar;
        t0_ = events[g].tempo;
        t1_ = events[g + 1].tempo;
        const double b0 = tempoEventBeat(events[g], cue.timeSignatures, cue.beatUnit);
        const double b1 = tempoEventBeat(events[g + 1], cue.timeSignatures, cue.beatUnit);
        const auto& segs = store.tempoSegments();
        // Where along the ramp the curve was grabbed, as a share of its beats: beat 20 of a ramp
        // from 16 to 32 gives 0.25. The clamp keeps the point off the two ends, which the bend
        // cannot move.
        u_ = std::clamp((beatAtTime(segs, t) - b0) / std::max(1e-6, b1 - b0), 0.05, 0.95);
        beats_ = b1 - b0;
        // Tempo time only: the held seconds inside the ramp are no part of
        // the duration the bend's integral measures.
        seconds_ = timeAtBeat(segs, b1) - timeAtBeat(segs, b0) - heldBetween(cue, b0, b1);
        pinned_ = session_.settings().curveBendMode == BendMode::Pinned;
      }
      return {};
    }
    case TargetKind::Background:
      begin(Kind::Scrub, x, y);
      session_.seek(session_.snapTime(view_.timeAtX(x)));
      session_.markScrub();
      return {};
  }
  return {};
}

void Gestures::moveCurve(double y) {
  CueStore& store = session_.store();
  const double tempo = frozenScale_->tempoAtY(y);
  // Comes before startHistory, so an unusable height opens no undo step.
  if (!std::isfinite(tempo)) return;
  startHistory();
  if (kind_ == Kind::Node || kind_ == Kind::Level) {
    store.liveTuneTempoEventAtBar(bar_, session_.snapCurveTempo(tempo));
    return;
  }
  const double pointer = std::clamp(tempo, MIN_TEMPO, MAX_TEMPO);
  if (!pinned_) {
    // Let it drift: the endpoints stay, the curve passes the pointer.
    const double c = bendControlThrough((pointer - t0_) / (t1_ - t0_), u_);
    store.liveBendTempoEventAtBar(bar_, clampBend(t0_, t1_, c));
    return;
  }
  // Solves from the values recorded at the press, not from the last move, so rounding does not
  // build up during the drag.
  const PinnedBend solved = solvePinnedBend({t0_, t1_, u_, beats_, seconds_, pointer});
  // The arrival tempo first, so the bend is held to the range of the ramp it
  // ends up in.
  const double end = solved.endTempo == t1_ ? t1_ : roundToStep(solved.endTempo, 0.1);
  store.liveTuneTempoEventAtBar(endBar_, end);
  const double c = bendControlThrough((pointer - t0_) / (end - t0_), u_);
  store.liveBendTempoEventAtBar(bar_, clampBend(t0_, end, c));
}

void Gestures::move(double x, double y) {
  CueStore& store = session_.store();
  switch (kind_) {
    case Kind::None:
      return;
    case Kind::Scrub:
      if (pastSlop(x)) moved_ = true;
      session_.seek(session_.snapTime(view_.timeAtX(x)));
      session_.markScrub();
      return;
    case Kind::HitDrag: {
      // Once the slop has been passed, returning to the press point keeps dragging instead of
      // turning back into a click.
      if (!moved_ && !pastSlop(x)) return;
      moved_ = true;
      startHistory();
      const double fps = rateInfo(store.cue().rate).fps;
      // Lands on a whole frame, never before zero. At 24 fps, 1.03 s is 24.72 frames, which rounds
      // to 25 and gives about 1.042 s.
      const double t = std::max(0.0, roundHalfUp(view_.timeAtX(x) * fps) / fps);
      store.liveSetHitTC(hitId_, store.tcAtSec(t));
      return;
    }
    case Kind::Barline: {
      if (!moved_) {
        if (!pastSlop(x)) return;
        moved_ = true;
        // The undo step must come first, so that it also covers solidifyTempo, which runs once per
        // drag.
        startHistory();
        store.solidifyTempo();
      }
      double t = view_.timeAtX(x);
      const double px = view_.x(t);
      for (const auto& r : store.report().reports) {
        // The pull is measured in screen units, so it feels alike at any zoom. The first sync
        // point in range wins, not the nearest.
        if (std::abs(view_.x(r.relSeconds) - px) <= MAGNET) {
          t = r.relSeconds;
          break;
        }
      }
      if (const auto tempo = barlineTempo(store.cue(), anchor_, bar_, anchorSec_, t))
        store.liveSetConstTempoAtBar(anchor_, *tempo);
      return;
    }
    case Kind::MusicSlide:
      store.liveSetMusicStart(view_.timeAtX(x) - grabOffset_);
      return;
    case Kind::LaneResize: {
      const double h = startHeight_ + (y - pressY_);
      if (lane_ == Lane::Film) session_.setFilmH(h);
      if (lane_ == Lane::Music) session_.setMusicLaneH(h);
      if (lane_ == Lane::Score) session_.setRollH(h);
      return;
    }
    case Kind::Node:
    case Kind::Level:
    case Kind::Bend:
      moveCurve(y);
      return;
  }
}

Outcome Gestures::release(double x, double /*y*/) {
  CueStore& store = session_.store();
  const Kind kind = kind_;
  const bool moved = moved_;
  // Kind and moved flag are copied first because end() resets the kind.
  end();
  if (kind == Kind::Scrub && !moved) {
    const double t = view_.timeAtX(x);
    std::optional<int> found;
    for (const auto& s : store.segments()) {
      // Both ends count, so a time on a shared boundary selects the earlier segment in the list.
      // Outside them all, an empty choice is passed on.
      if (t >= s.fromSec && t <= s.toSec) {
        found = s.index;
        break;
      }
    }
    store.selectSegment(found);
  } else if (kind == Kind::HitDrag && !moved) {
    if (command_) {
      store.toggleHitSelection(hitId_);
    } else {
      store.selectHit(hitId_);
    }
  } else if (kind == Kind::MusicSlide) {
    store.liveReanchorMusic();
  }
  return {};
}

// Undoes nothing itself: live edits already made stay, and a music slide is re-anchored just as on
// release.
void Gestures::cancel() {
  if (!active()) return;
  if (kind_ == Kind::MusicSlide) session_.store().liveReanchorMusic();
  end();
}

Outcome Gestures::doubleClick(const Scene& scene, double x, double y) {
  if (!inTempoLaneArea(scene, y)) return {};
  CueStore& store = session_.store();
  const int bar = store.barAtTime(view_.timeAtX(x));
  if (bar <= 1) return {};
  const auto events = sortedTempoEvents(store.cue().tempo);
  // A bar that already has a tempo event opens its editor; splitting is tried for the others.
  if (std::any_of(events.begin(), events.end(),
                  [bar](const TempoEvent& e) { return e.startBar == bar; }))
    return {Outcome::Kind::OpenBarEditor, {}, bar};
  if (splitTempoCurveAtBar(store, bar)) {
    store.flash("Split the curve at bar " + std::to_string(store.displayBar(bar)) +
                ". Drag the new node");
  }
  return {};
}

bool applyWheel(ViewWindow& view, double dx, double dy, bool zoomModifier, bool shift, double x) {
  if (zoomModifier) {
    // The exponential makes opposite turns cancel: 100 one way scales by about 0.30, and 100 back
    // by about 3.32.
    view.zoomAt(std::exp(-0.012 * dy), x);
    return true;
  }
  if (std::abs(dx) > std::abs(dy)) {
    view.panBy(dx);
    return true;
  }
  if (shift && dy != 0) {
    view.panBy(dy);
    return true;
  }
  // False tells the caller that a plain vertical wheel was not used here.
  return false;
}

}  // namespace tf::timeline
