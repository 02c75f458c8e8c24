/*
 * Computes the drawable picture of the timeline from the session and the view, and finds what lies
 * under a pointer in that picture. updateExtent gives the view its time range, which buildScene
 * reads back while it turns times into x positions, drops what lies off the strip and thins what
 * would crowd. hitTest then works on the finished Scene alone, so pointer and drawing share the
 * same coordinates.
 */
#include "timeline/scene.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "timing/format.h"
#include "timing/meter.h"
#include "timing/report.h"
#include "timing/timecode.h"

namespace tf::timeline {

namespace {

constexpr double CULL = 40;  // items this far outside the strip are not drawn

bool onStrip(double x, double width) { return x >= -CULL && x <= width + CULL; }

// Beat 1 is the unspoken default and adds no text.
std::string beatNote(const HitReport& r) {
  std::string note;
  if (r.target.beat != 1) note = " \u00b7 beat " + std::to_string(r.target.beat);
  if (r.anchored) note += " \u2316";
  return note;
}

const HitPoint* findHit(const Cue& cue, const std::string& id) {
  for (const auto& h : cue.hits) {
    if (h.id == id) return &h;
  }
  return nullptr;
}

double distanceToSegment(Point p, Point a, Point b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  // Projects p onto the line, then clamps to the segment's ends. From (0,0) to (10,0), the point
  // (13,4) gives t = 1.3, clamped to 1, and a distance of 5. A segment of zero length is treated
  // as the point a.
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

}  // namespace

// Returns a closed outline: the upper edge from left to right, then the lower edge back. Peaks
// falling on the same whole unit of x are merged into one column that keeps the tallest, so the
// number of points follows the width drawn rather than the length of the recording.
std::vector<Point> waveOutline(const WaveData& wave, double start, double from, double until,
                               double centreY, double scale, const ViewWindow& view) {
  const std::size_t n = wave.peaks.size();
  if (n < 2 || !(wave.duration > 0)) return {};
  struct Column {
    double x;
    double h;
  };
  std::vector<Column> cols;
  // The first bucket worth a look: the one just before `from`.
  const double first = std::floor((std::max(0.0, from) - start) / wave.duration * n - 0.5);
  // A negative start must become 0 before the cast, since size_t cannot hold it.
  for (std::size_t i = first > 0 ? static_cast<std::size_t>(first) : 0; i < n; ++i) {
    const double t = start + (static_cast<double>(i) + 0.5) / n * wave.duration;
    if (t < 0 || t < from) continue;
    if (t > until) break;
    const double x = view.x(t);
    // The floor of half a unit leaves a thin line through silence.
    const double h = std::max(0.5, static_cast<double>(wave.peaks[i]) * scale);
    if (!cols.empty() && std::floor(cols.back().x) == std::floor(x)) {
      cols.back().h = std::max(cols.back().h, h);
      continue;
    }
    cols.push_back({x, h});
  }
  if (cols.size() < 2) return {};
  std::vector<Point> out;
  out.reserve(cols.size() * 2);
  for (const auto& c : cols) out.push_back({c.x, centreY - c.h});
  for (auto it = cols.rbegin(); it != cols.rend(); ++it) out.push_back({it->x, centreY + it->h});
  return out;
}

// Returns the part of the image to show, in image units. A 400 by 200 image in a square box is too
// wide, so the middle 200 by 200 is taken, starting at x = 100. Zero, negative or NaN sizes give
// an empty rectangle.
Rect cropToFill(double imageW, double imageH, double boxW, double boxH) {
  if (!(imageW > 0 && imageH > 0 && boxW > 0 && boxH > 0)) return {};
  if (imageW / imageH > boxW / boxH) {
    const double w = imageH * boxW / boxH;
    return {(imageW - w) / 2, 0, w, imageH};
  }
  const double h = imageW * boxH / boxW;
  return {0, (imageH - h) / 2, imageW, h};
}

// Must run before buildScene for the scene to see the current range. Music lengthens the content
// end but not maxTime: music starting at 5 s and lasting 90 s takes the content to at least 95 s.
void updateExtent(ViewWindow& view, const Session& session) {
  const CueStore& store = session.store();
  const CueReport& report = store.report();
  std::vector<double> hits;
  hits.reserve(report.reports.size());
  for (const auto& r : report.reports) hits.push_back(r.relSeconds);
  const auto& downs = report.grid.downbeatTimes;
  const double maxTime = cueExtent(downs.empty() ? 0 : downs.back(), hits, store.scoreEndSec());
  double contentEnd = maxTime;
  if (const auto& music = session.view().musicWave) {
    const Cue& cue = store.cue();
    contentEnd = std::max(
        contentEnd, store.timeAtBar(cue.musicStartBar) + cue.musicOffsetSec + music->duration);
  }
  view.setExtent(maxTime, contentEnd);
}

Scene buildScene(const Session& session, const ViewWindow& view, const SceneInputs& in) {
  const CueStore& store = session.store();
  const Cue& cue = store.cue();
  const CueReport& report = store.report();
  const BeatGrid& grid = report.grid;
  const TempoSegments& segs = store.tempoSegments();
  const ViewState& vs = session.view();
  const DisplaySettings& ds = session.settings();

  Scene s;
  s.width = view.width();
  s.maxTime = view.maxTime();
  const double w = s.width;
  auto X = [&](double t) { return view.x(t); };

  LaneInputs lanes;
  // A lane is asked for only when its data exists. The sections further down rely on that when
  // they dereference the music wave or read the first note.
  lanes.film = ds.showFilm && vs.filmstrip.has_value();
  lanes.music = vs.musicWave.has_value() && !vs.musicMuted;
  lanes.score = ds.showNotes && store.scoreNotes() && !store.scoreNotes()->empty();
  lanes.filmH = ds.filmH;
  lanes.musicH = ds.musicLaneH;
  lanes.rollH = ds.rollH;
  s.lanes = layoutLanes(lanes);

  if (const auto seg = store.selectedSegment())
    s.selectedStretch = Span{X(seg->fromSec), X(seg->toSec)};
  if (in.videoStartSec > 0.02 && in.videoStartSec < s.maxTime)
    s.pictureStartX = X(in.videoStartSec);

  // Barlines and bar numbers.
  const auto& downs = grid.downbeats;
  for (std::size_t i = 0; i < downs.size(); ++i) {
    const double x = X(downs[i].timeSec);
    const double nextX = i + 1 < downs.size() ? X(downs[i + 1].timeSec) : w - MARGIN;
    // Tests the whole bar, not just its line, so a bar that began off the left edge keeps its
    // number. The last bar is taken to reach the right margin.
    if (nextX < -CULL || x > w + CULL) continue;
    BarMark b;
    b.bar = downs[i].bar;
    b.displayBar = store.displayBar(b.bar);
    b.x = x;
    b.numberX = (x + nextX) / 2;
    b.pickup = b.displayBar <= 0;
    b.editing = in.editingBar == b.bar;
    b.hovered = in.hoveredBarline == b.bar;
    s.bars.push_back(b);
  }
  // Far enough left that the first line and number always pass the gap test.
  double lastLine = -1e9;
  double lastNumber = -1e9;
  for (auto& b : s.bars) {
    // Thins from left to right against the last line shown. Bar 1 and the edited or hovered bar
    // are shown regardless, and they too push back the next line.
    b.lineShown = b.bar == 1 || b.editing || b.hovered || b.x - lastLine >= MIN_BARLINE_GAP;
    if (b.lineShown) lastLine = b.x;
    b.numberShown = b.editing || b.numberX - lastNumber >= MIN_NUMBER_GAP;
    if (b.numberShown) lastNumber = b.numberX;
  }
  for (std::size_t i = 0; i < grid.beats.size(); ++i) {
    if (grid.beats[i].isDownbeat) continue;
    const double x = X(grid.beats[i].timeSec);
    if (!onStrip(x, w)) continue;
    // Compares with the previous beat of the grid, downbeats included, not with the last tick
    // drawn. Closely spaced beats therefore lose their ticks together.
    if (i > 0 && x - X(grid.beats[i - 1].timeSec) < MIN_TICK_GAP) continue;
    s.beatTicks.push_back(x);
  }

  // Tempo markings with their accel. / rit. spans.
  const auto events = sortedTempoEvents(cue.tempo);
  const int unit = effectiveBeatUnit(cue.beatUnit, cue.timeSignatures);
  // Times of bars and beats come from the grid where it has them (a lookup,
  // not a walk of the tempo function from its start).
  auto beatTime = [&](double beat) {
    // The small tolerance lets a beat computed with rounding error still match its grid entry;
    // beats between entries fall through to the tempo function.
    const auto it = std::lower_bound(grid.beats.begin(), grid.beats.end(), beat - 1e-9,
                                     [](const GridBeat& g, double b) { return g.beatIndex < b; });
    if (it != grid.beats.end() && std::abs(it->beatIndex - beat) < 1e-9) return it->timeSec;
    return timeAtBeat(segs, beat);
  };
  auto downbeatTime = [&](int bar) {
    // Bar 5 is expected at index 4, but the entry's own number is checked before it is trusted.
    if (bar >= 1 && static_cast<std::size_t>(bar) <= downs.size() &&
        downs[static_cast<std::size_t>(bar) - 1].bar == bar)
      return downs[static_cast<std::size_t>(bar) - 1].timeSec;
    return beatTime(downbeatBeatIndex(bar, cue.timeSignatures, cue.beatUnit));
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    const TempoEvent& e = events[i];
    if (e.startBar > grid.maxBar) continue;
    TempoMark m;
    m.bar = e.startBar;
    m.x = X(downbeatTime(e.startBar));
    m.text = tempoText(e.tempo, unit, timeSignatureAtBar(cue.timeSignatures, e.startBar));
    // A ramp gets a word and a span only if its target lies within the grid and the tempo really
    // changes.
    if (e.ramp && i + 1 < events.size() && events[i + 1].startBar <= grid.maxBar &&
        std::abs(events[i + 1].tempo - e.tempo) > 1e-6) {
      m.rampToX = X(downbeatTime(events[i + 1].startBar));
      m.rampWord = events[i + 1].tempo > e.tempo ? "accel." : "rit.";
    }
    // Also keeps a mark that has scrolled off the left while its ramp still crosses the strip.
    if (onStrip(m.x, w) || (m.rampToX && *m.rampToX >= -CULL && m.x <= w + CULL))
      s.tempoMarks.push_back(m);
  }

  // Fermatas and caesuras over their beats.
  for (const Hold& h : cue.holds) {
    if (h.bar > grid.maxBar) continue;
    // Beats in a hold count from 1, so beat 1 falls on the downbeat itself.
    const double beat = downbeatBeatIndex(h.bar, cue.timeSignatures, cue.beatUnit) + (h.beat - 1);
    FermataMark f;
    f.bar = h.bar;
    f.beat = h.beat;
    f.x = X(beatTime(beat));
    f.glyph = h.kind == HoldKind::Caesura ? "\U0001D113" : "\U0001D110";
    f.seconds = fmtBpm(h.seconds) + "s";
    if (onStrip(f.x, w)) s.fermatas.push_back(f);
  }

  for (const auto& sig : normalizeTimeSignatures(cue.timeSignatures)) {
    if (sig.startBar > grid.maxBar) continue;
    const double x = std::max(X(downbeatTime(sig.startBar)), MARGIN + 9);
    if (onStrip(x, w)) s.meters.push_back({x, sig.numerator, sig.denominator});
  }

  if (cue.clickSwitches) {
    const auto& sw = *cue.clickSwitches;
    for (std::size_t i = 0; i < sw.size(); ++i) {
      if (sw[i].on) continue;
      double end = s.maxTime;
      // The span runs to the next switch that turns the click on, or to the end of the cue. Off at
      // bar 5 and on at bar 9 frees bars 5 to 8. The search follows stored order, so the switches
      // need to be in bar order.
      for (std::size_t j = i + 1; j < sw.size(); ++j) {
        if (sw[j].on) {
          end = downbeatTime(sw[j].bar);
          break;
        }
      }
      s.freeSpans.push_back({X(downbeatTime(sw[i].bar)), X(end)});
    }
  }
  if (const auto& loop = session.transport().loopRegion)
    s.loop = Span{X(loop->start), X(loop->end)};
  if (const auto& preview = store.previewCue()) {
    // The preview is a separate cue with its own tempo map, so its downbeats need a full report of
    // their own.
    for (const double t : reportCue(*preview).grid.downbeatTimes) {
      if (onStrip(X(t), w)) s.previewBarlines.push_back(X(t));
    }
  }

  // Sync points: cards in rows by x order.
  const auto& sel = store.selectedHitIds();
  for (const auto& r : report.reports) {
    HitMarker m;
    m.id = r.hitId;
    m.x = X(r.relSeconds);
    m.name = cardName(r.label);
    if (const HitPoint* h = findHit(cue, r.hitId)) m.timecode = formatTC(h->tc, cue.rate);
    m.withinTolerance = r.target.framesOff.withinTolerance;
    m.landing = "\u25cf " + landingPhrase(r.target.framesOff) + beatNote(r);
    m.selected = store.selectedHitId() == r.hitId;
    m.inSelection = std::find(sel.begin(), sel.end(), r.hitId) != sel.end();
    // At zoom 1 or below each card stays shown; zoomed in, a card goes once its sync point is more
    // than a card's width past the margins.
    m.cardShown = view.zoom() <= 1 || (m.x > MARGIN - CARD_WIDTH && m.x < w - MARGIN + CARD_WIDTH);
    s.hits.push_back(std::move(m));
  }
  // Sorts indices rather than the markers, so cardRows receives ascending positions while s.hits
  // keeps the report's order. Ties keep that order too, which holds the rows steady between
  // builds.
  std::vector<std::size_t> order(s.hits.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return s.hits[a].x < s.hits[b].x; });
  std::vector<double> xs;
  for (const auto i : order) xs.push_back(s.hits[i].x);
  const auto rows = cardRows(xs);
  for (std::size_t k = 0; k < order.size(); ++k) {
    HitMarker& m = s.hits[order[k]];
    m.row = rows[k];
    m.card = {cardLeft(m.x, w), CARD_TOP + m.row * CARD_ROW_STEP, CARD_WIDTH, CARD_HEIGHT};
  }

  // The tempo lane.
  if (ds.tempoLane) {
    TempoLaneScene lane;
    std::vector<double> tempos;
    for (const auto& e : events) tempos.push_back(e.tempo);
    // During a tempo drag the caller's scale wins, so the curve moves under the pointer instead of
    // the lane rescaling around it.
    lane.scale = in.frozenScale ? *in.frozenScale : laneScale(tempos);
    const auto& beats = grid.beats;
    std::size_t piece = 0;  // beats ascend: one walk along the tempo function
    auto tempoAt = [&](double beat) {
      while (piece + 1 < segs.size() && beat >= segs[piece].endBeat) ++piece;
      return segs.empty() ? 0.0 : segmentTempoAt(segs[piece], beat - segs[piece].startBeat);
    };
    for (std::size_t i = 0; i < beats.size(); ++i) {
      const double x = X(beats[i].timeSec);
      // One point beyond each edge keeps the line running off the strip.
      const bool nextIn = i + 1 < beats.size() && X(beats[i + 1].timeSec) >= -CULL;
      const bool prevIn = i > 0 && X(beats[i - 1].timeSec) <= w + CULL;
      if (!onStrip(x, w) && !(x < -CULL && nextIn) && !(x > w + CULL && prevIn)) continue;
      const Point pt{x, lane.scale.y(tempoAt(beats[i].beatIndex))};
      // Points within a unit of the last one kept add nothing a unit can
      // show; the last point is always kept so the line reaches its end.
      const bool last = i + 1 == beats.size() || X(beats[i + 1].timeSec) > w + CULL;
      if (!lane.curve.empty() && !last && std::abs(pt.x - lane.curve.back().x) < 1 &&
          std::abs(pt.y - lane.curve.back().y) < 1)
        continue;
      lane.curve.push_back(pt);
    }
    // A single point draws no line, and hitTest needs pairs of points.
    if (lane.curve.size() < 2) lane.curve.clear();
    for (const auto& e : events) {
      if (e.startBar > grid.maxBar) continue;
      const double x = X(downbeatTime(e.startBar));
      if (onStrip(x, w))
        lane.nodes.push_back({e.startBar, x, lane.scale.y(e.tempo), e.tempo, e.ramp});
    }
    s.tempoLane = std::move(lane);
  }

  s.playheadX = X(session.playheadSec());
  BarBeat pos = session.playheadPos();
  // Changed for the label alone; the playhead's x comes from seconds.
  pos.bar = store.displayBar(pos.bar);
  s.playheadLabel = formatBarBeat(pos);

  // Lanes and waveforms.
  const double leftEdge = view.viewStart() - CULL / view.innerWidth() * view.viewSpan();
  if (ds.showWave && vs.wave) {
    s.pictureWave = waveOutline(*vs.wave, in.videoStartSec, leftEdge, s.maxTime, STAFF_Y, 15, view);
  }
  if (s.lanes.find(Lane::Film) && vs.filmstrip) {
    const auto& tiles = *vs.filmstrip;
    for (std::size_t k = 0; k < tiles.size(); ++k) {
      const double tk = tiles[k].seconds;
      const double prev = k > 0 ? tiles[k - 1].seconds : 0;
      // Tiles meet halfway between their times. Frames at 0, 2 and 4 s cover 0 to 1, 1 to 3 and 3
      // to 5; the last one borrows half the gap before it.
      const double from = k == 0 ? tk : tk - (tk - prev) / 2;
      const double to =
          k + 1 < tiles.size() ? (tk + tiles[k + 1].seconds) / 2 : tk + (tk - prev) / 2;
      const double x0 = X(in.videoStartSec + from);
      const double x1 = X(in.videoStartSec + to);
      if (x1 - x0 > 0 && x1 >= -CULL && x0 <= w + CULL) s.filmTiles.push_back({k, x0, x1});
    }
  }
  if (const LaneBand* score = s.lanes.find(Lane::Score)) {
    const auto& notes = *store.scoreNotes();
    // Caps the work per build. The pitch range below is taken from the same notes, so those drawn
    // fit the lane.
    const std::size_t count = std::min<std::size_t>(notes.size(), 8000);
    int lo = notes[0].midi;
    int hi = notes[0].midi;
    for (std::size_t i = 0; i < count; ++i) {
      lo = std::min(lo, notes[i].midi);
      hi = std::max(hi, notes[i].midi);
    }
    double low = lo - 2;
    double high = hi + 2;
    // Keeps a narrow part from being stretched over the lane. Notes 60 to 64 pad to 58 to 66, then
    // widen around 62 to 52 to 72.
    if (high - low < 20) {
      const double mid = (low + high) / 2;
      low = mid - 10;
      high = mid + 10;
    }
    const double areaH = score->height - 10;
    // In a lane 110 high, 20 semitones share 100 units, and 85 percent of each 5 gives bars 4.25
    // high.
    const double barH = std::clamp(areaH / (high - low) * 0.85, 2.0, 5.0);
    for (std::size_t i = 0; i < count; ++i) {
      const ScoreNote& n = notes[i];
      const double beat = downbeatBeatIndex(n.bar, cue.timeSignatures, cue.beatUnit) + n.offBeats;
      const double t0 = timeAtBeat(segs, beat);
      if (t0 > s.maxTime) continue;
      const double t1 = timeAtBeat(segs, beat + std::max(0.05, n.durBeats));
      const double x = X(t0);
      // Notes are cut at the end of the cue and shortened by 0.6 so that repeated pitches stay
      // apart, but never thinner than 1.5.
      const double width = std::max(1.5, X(std::min(t1, s.maxTime)) - x - 0.6);
      if (x > w + CULL || x + width < -CULL) continue;
      // Higher pitches sit nearer the top. Subtracting barH keeps the lowest possible bar inside
      // the area.
      const double y = score->top + (high - n.midi) / (high - low) * (areaH - barH);
      s.notes.push_back({{x, y, width, barH}, n.staff % 2 == 1});
    }
    std::vector<std::string> names;
    for (const auto& n : notes) {
      // Collects up to four different names in order of first appearance, so two staves read as "♪
      // SCORE · Violin / Cello".
      if (n.staffName && !n.staffName->empty() &&
          std::find(names.begin(), names.end(), *n.staffName) == names.end() && names.size() < 4)
        names.push_back(*n.staffName);
    }
    s.scoreTitle = "♪ SCORE";
    for (std::size_t i = 0; i < names.size(); ++i) s.scoreTitle += (i ? " / " : " · ") + names[i];
  }

  if (const LaneBand* music = s.lanes.find(Lane::Music)) {
    s.musicWave = waveOutline(*vs.musicWave, in.musicStartSec, leftEdge,
                              view.viewStart() + 1.05 * view.viewSpan(), musicCentreY(*music),
                              musicAmplitude(*music), view);
    s.musicStartX = X(std::max(0.0, in.musicStartSec));
    s.musicLocked = cue.musicLocked;
    s.musicBadgeText = cue.musicLocked ? "\u2316 moves with bar " +
                                             std::to_string(store.displayBar(cue.musicStartBar))
                                       : "\u21e5 fixed to timecode";
    // Set only with a music lane. hitTest checks the width before offering the badge as a target.
    s.musicBadge = {w - MARGIN - 160, music->top, 160, 16};
  }
  s.showHint = !in.editorOpen && !store.previewCue() && s.lanes.bands.empty();
  return s;
}

bool inTempoLaneArea(const Scene& scene, double y) {
  return scene.tempoLane.has_value() && y >= 12 && y <= 120;
}

// The first match wins, so the order of the tests is the order of priority where targets overlap.
// Nodes come before the curve they sit on, and cards before the sync point lines beneath them. A
// default Target is returned when nothing matches.
Target hitTest(const Scene& s, double x, double y) {
  if (s.tempoLane) {
    for (const auto& n : s.tempoLane->nodes) {
      if (std::hypot(x - n.x, y - n.y) <= 8) return {TargetKind::Node, {}, n.bar, {}};
    }
    const auto& c = s.tempoLane->curve;
    for (std::size_t i = 0; i + 1 < c.size(); ++i) {
      // A cheap check on x spares the distance calculation for pieces too far away.
      if (std::max(c[i].x, c[i + 1].x) < x - 8 || std::min(c[i].x, c[i + 1].x) > x + 8) continue;
      if (distanceToSegment({x, y}, c[i], c[i + 1]) <= 8) return {TargetKind::Curve, {}, 0, {}};
    }
  }
  // Cards drawn later lie on top.
  for (auto it = s.hits.rbegin(); it != s.hits.rend(); ++it) {
    if (it->cardShown && it->card.contains(x, y)) return {TargetKind::Card, it->id, 0, {}};
  }
  for (auto it = s.hits.rbegin(); it != s.hits.rend(); ++it) {
    if (std::abs(x - it->x) <= 9 && y >= CARD_TOP && y <= STAFF_Y + 10)
      return {TargetKind::Hit, it->id, 0, {}};
  }
  for (const auto& m : s.tempoMarks) {
    if (Rect{m.x - 26, TEMPO_MARK_Y - 13, 52, 18}.contains(x, y))
      return {TargetKind::TempoMarking, {}, m.bar, {}};
  }
  for (const auto& b : s.bars) {
    if (Rect{b.numberX - 13, BAR_NUMBER_Y - 12, 26, 17}.contains(x, y))
      return {TargetKind::BarNumber, {}, b.bar, {}};
  }
  for (const auto& b : s.bars) {
    // Bar 1 is no target, because dragging a barline needs an earlier bar as its anchor.
    if (b.bar > 1 && Rect{b.x - 5, STAFF_Y - 18, 10, 36}.contains(x, y))
      return {TargetKind::Barline, {}, b.bar, {}};
  }
  for (const auto& f : s.fermatas) {
    if (Rect{f.x - 10, STAFF_Y - 38 - 10, 20, 28}.contains(x, y))
      return {TargetKind::Fermata, {}, f.bar, {}};
  }
  // Tested ahead of the music area, whose top edge starts 8 below the lane's and so overlaps the
  // 16-high badge.
  if (s.musicBadge.w > 0 && s.musicBadge.contains(x, y)) return {TargetKind::MusicBadge, {}, 0, {}};
  for (const auto& band : s.lanes.bands) {
    // The lowest 9 units of a band resize it.
    if (y >= band.bottom() - 9 && y <= band.bottom() && x >= 0 && x <= s.width)
      return {TargetKind::LaneGrip, {}, 0, band.lane};
  }
  if (const LaneBand* music = s.lanes.find(Lane::Music)) {
    // Ends 12 above the lane's bottom in lanes at least 28 high, which leaves the grip clear.
    const Rect area{MARGIN, music->top + 8, s.width - 2 * MARGIN,
                    std::max(8.0, music->height - 20)};
    if (area.contains(x, y)) return {TargetKind::MusicArea, {}, 0, Lane::Music};
  }
  return {};
}

}  // namespace tf::timeline
