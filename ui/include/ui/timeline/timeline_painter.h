#pragma once
// Painting the timeline's scene with QPainter, back to front.
//
// A frame is mostly what the last one was: while playing only the playhead
// moves, while a sync point is dragged only its card and dot do. So the
// painter keeps, at the device's resolution:
// - the back layer: ground, selected stretch, pickup shade, the picture's
//   sound, the lanes with their filmstrip tiles, music wave and notes, the
//   preview barlines;
// - every sync point's card, by its text and state;
// - the staff layer: tempo markings, bar numbers, free passages, loop, staff
//   line, beat ticks, barlines, fermatas and meters;
// - the dot sprites, by status and selection;
// - the tempo-curve layer.
// Each layer is keyed by a fingerprint of the scene values it draws, taken
// every frame, so a layer is drawn afresh exactly when something it shows
// changed and is never stale. Drawn live each frame: the cards' stems, the
// dots' places, the hovered barline, the flares behind the playhead while
// playing, a dragged node's value, the playhead and the hint.
//
// Barlines and ticks are snapped to device pixels and filled without
// antialiasing (crisp, and a fill instead of a stroke per line).

#include <QImage>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/session.h"
#include "timeline/scene.h"

class QPainter;

namespace tf::ui {

struct TimelinePaintState {
  bool playing = false;
  std::optional<int> valueBar;  // a node or level drag shows this event's tempo
  std::string glyph;            // the beat unit's note glyph
  // The session's filmstrip, whose tiles the scene places (none: placeholders).
  const std::vector<FilmTile>* filmstrip = nullptr;
};

// A filmstrip tile's picture from its image reference: a "data:" URL with
// Base64 contents, the encoded image itself (JPEG or PNG bytes) or a local
// file path. Null when it cannot be read.
QImage decodeFilmTile(const std::string& reference);

class TimelinePainter {
 public:
  TimelinePainter();
  ~TimelinePainter();
  TimelinePainter(const TimelinePainter&) = delete;
  TimelinePainter& operator=(const TimelinePainter&) = delete;

  // Paints the scene; p's transform maps drawing units onto its device (a
  // scale, the interface scale and the strip's width).
  void paint(QPainter& p, const timeline::Scene& scene, const TimelinePaintState& state);

  // How often each kept picture was drawn afresh.
  struct Counts {
    int back = 0;
    int staff = 0;
    int curve = 0;
    int cards = 0;
    int filmDecodes = 0;
  };
  const Counts& counts() const;
  // Forgets every kept picture (the next frame draws everything afresh).
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace tf::ui
