/*
 * Turns a cue's tempo events, meters and holds into the tempo pieces that timing is read from.
 * Events are cleaned and sorted, placed on the beat axis and joined into steps, ramps and a
 * constant tail; only then are holds woven in. HeldTime keeps the pieces with and without holds
 * and gets held seconds by comparing them. Sync points are placed separately, in real frames from
 * the cue's start.
 */
#include "timing/cue.h"

#include <algorithm>
#include <cmath>

namespace tf {

namespace {

// Indexed by the StreamerColor value in both directions, so the order must match the enum.
constexpr std::array<std::string_view, 4> STREAMER_COLORS = {"white", "green", "yellow", "red"};

int eventBeat(const TempoEvent& e) { return e.beat.value_or(1); }

// Bent ramp: N equal pieces following
// tempo(u) = T0 + (T1 - T0) * (2u(1 - u)c + u^2), each linear in beats.
// A strong bend can dip the quadratic to or below zero BPM; every piece is
// kept at or above the editor's floor (or the lower end tempo when the ramp
// itself starts or ends below it) so each beat keeps a finite, later time.
void appendBentRamp(TempoSegments& out, double startBeat, double endBeat, double T0, double T1,
                    double c) {
  const double span = endBeat - startBeat;
  // Eight pieces a beat, held between 96 and 4096 in all: 4 beats give 96, 16 give 128 and 600
  // reach the cap.
  const int n = static_cast<int>(std::max(96.0, std::min(4096.0, std::ceil(span * 8))));
  const double floorBpm = std::min({BENT_RAMP_FLOOR_BPM, T0, T1});
  auto shape = [&](double u) {
    return std::max(floorBpm, T0 + (T1 - T0) * (2 * u * (1 - u) * c + u * u));
  };
  double prevTempo = shape(0);
  for (int j = 0; j < n; ++j) {
    const double a = startBeat + span * j / n;
    // The last piece ends on endBeat itself, so rounding leaves no gap before the next section.
    const double b = j + 1 == n ? endBeat : startBeat + span * (j + 1) / n;
    const double next = shape(static_cast<double>(j + 1) / n);
    out.push_back({a, b, prevTempo, next});
    prevTempo = next;
  }
}

}  // namespace

std::string_view holdKindText(HoldKind kind) {
  return kind == HoldKind::Caesura ? "caesura" : "fermata";
}

std::optional<HoldKind> parseHoldKind(std::string_view text) {
  if (text == "fermata") return HoldKind::Fermata;
  if (text == "caesura") return HoldKind::Caesura;
  return std::nullopt;
}

std::string_view streamerColorText(StreamerColor color) {
  return STREAMER_COLORS[static_cast<std::size_t>(color)];
}

std::optional<StreamerColor> parseStreamerColor(std::string_view text) {
  for (std::size_t i = 0; i < STREAMER_COLORS.size(); ++i)
    if (STREAMER_COLORS[i] == text) return static_cast<StreamerColor>(i);
  return std::nullopt;
}

Cue defaultCue() { return Cue{}; }

HitPoint makeHit(std::string id, Timecode tc, std::string label, bool important,
                 std::optional<HitLock> lock) {
  HitPoint h;
  h.id = std::move(id);
  h.tc = tc;
  h.label = std::move(label);
  h.important = important;
  h.lock = lock;
  return h;
}

TempoMap constantTempoMap(double tempo) { return TempoMap{{TempoEvent{1, tempo, false, {}, {}}}}; }

// The result is never empty and starts at bar 1 beat 1, so compileTempo has a tempo from beat 0
// on. Events with a zero, negative or non-finite tempo are dropped before duplicates are compared,
// so they cannot displace a usable one.
std::vector<TempoEvent> sortedTempoEvents(const TempoMap& map) {
  std::vector<TempoEvent> kept;
  for (const TempoEvent& e : map.events) {
    if (e.startBar < 1 || !(e.tempo > 0) || !std::isfinite(e.tempo)) continue;
    TempoEvent c = e;
    if (c.beat && *c.beat <= 1) c.beat.reset();
    if (c.bend && !std::isfinite(*c.bend)) c.bend.reset();
    auto same = std::find_if(kept.begin(), kept.end(), [&](const TempoEvent& k) {
      return k.startBar == c.startBar && eventBeat(k) == eventBeat(c);
    });
    if (same != kept.end())
      *same = c;  // the later one in list order wins
    else
      kept.push_back(c);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const TempoEvent& a, const TempoEvent& b) {
    if (a.startBar != b.startBar) return a.startBar < b.startBar;
    return eventBeat(a) < eventBeat(b);
  });
  if (kept.empty() || kept.front().startBar != 1 || eventBeat(kept.front()) != 1)
    kept.insert(kept.begin(), TempoEvent{1, DEFAULT_TEMPO, false, {}, {}});
  return kept;
}

std::int64_t cueStartFrames(const Cue& cue) { return tcToFrames(cue.startTC, cue.rate); }

// Negative for a sync point before the cue's start. Both timecodes become real frame counts before
// the subtraction, which keeps skipped drop-frame labels out of the distance.
std::int64_t hitRelFrames(const Cue& cue, const HitPoint& hit) {
  return tcToFrames(hit.tc, cue.rate) - cueStartFrames(cue);
}

double hitRelSeconds(const Cue& cue, const HitPoint& hit) {
  return framesToSeconds(static_cast<double>(hitRelFrames(cue, hit)), cue.rate);
}

double tempoEventBeat(const TempoEvent& event, const std::vector<TimeSignature>& timeSignatures,
                      int beatUnit) {
  return downbeatBeatIndex(event.startBar, timeSignatures, beatUnit) + (eventBeat(event) - 1);
}

TempoSegments compileTempo(const TempoMap& map, const std::vector<TimeSignature>& timeSignatures,
                           int beatUnit) {
  const std::vector<TempoEvent> all = sortedTempoEvents(map);
  // An event on a beat past its bar's end (beat 9 of a 4/4 bar) would sit at
  // or after the next event and leave a section of no length; it is skipped.
  const std::vector<BarSegment> runs = barSegments(timeSignatures, beatUnit);
  std::vector<std::pair<TempoEvent, double>> events;
  for (const TempoEvent& e : all) {
    const double pos = downbeatBeatIndex(e.startBar, runs) + (eventBeat(e) - 1);
    // A 7/8 bar counted in quarters has 3.5 beats: beat 4 starts 3 beats in and stays, beat 5
    // starts 4 beats in and goes. The small margin also rejects a beat exactly on the next
    // downbeat, such as beat 5 of 4/4.
    if (e.beat && *e.beat - 1 > barSegmentAtBar(runs, e.startBar).bpb - 1e-9) continue;
    if (!events.empty() && !(pos > events.back().second)) continue;
    events.emplace_back(e, pos);
  }
  TempoSegments out;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& [e, startBeat] = events[i];
    // The last event has no later tempo to aim for, so its ramp flag has no effect.
    if (i + 1 == events.size()) {
      out.push_back(constantTail(startBeat, e.tempo));
      break;
    }
    const double endBeat = events[i + 1].second;
    const double endTempo = e.ramp ? events[i + 1].first.tempo : e.tempo;
    if (e.ramp && e.bend && std::fabs(*e.bend - 0.5) > 0.001 && endBeat > startBeat)
      appendBentRamp(out, startBeat, endBeat, e.tempo, endTempo, *e.bend);
    else
      out.push_back({startBeat, endBeat, e.tempo, endTempo});
  }
  return out;
}

// The result follows the order of the hold list, not beat order. A length is kept only between 0
// and 1: beat 4 of a first bar in 7/8, counted in quarters, starts at 3 with the next downbeat at
// 3.5, giving 0.5. Otherwise it is stored as 1.
std::vector<BeatHold> compileHolds(const std::vector<Hold>& holds,
                                   const std::vector<TimeSignature>& timeSignatures, int beatUnit) {
  std::vector<BeatHold> out;
  const std::vector<BarSegment> runs = barSegments(timeSignatures, beatUnit);
  for (const Hold& h : holds) {
    if (!(h.seconds > 0) || !std::isfinite(h.seconds)) continue;
    const double beat = downbeatBeatIndex(std::max(1, h.bar), runs) +
                        std::max(0.0, static_cast<double>(h.beat) - 1);
    const bool atOnset = h.kind == HoldKind::Caesura;
    // The bar's last beat may be cut short (7/8 counted in quarters): the
    // fermata then sits on what the beat has.
    const double length = downbeatBeatIndex(std::max(1, h.bar) + 1, runs) - beat;
    // Two holds of one kind on a beat add up, 1.5 s and 2 s making 3.5 s, while a fermata and a
    // caesura there stay separate because their time is inserted at different points.
    auto same = std::find_if(out.begin(), out.end(), [&](const BeatHold& b) {
      return b.beat == beat && b.atOnset == atOnset;
    });
    if (same != out.end())
      same->seconds += h.seconds;
    else
      out.push_back({beat, h.seconds, atOnset, length > 0 && length < 1 ? length : 1.0});
  }
  return out;
}

TempoSegments compileCueTempo(const Cue& cue) { return compileCueTempo(cue, cue.tempo); }

TempoSegments compileCueTempo(const Cue& cue, const TempoMap& tempo) {
  return insertHolds(compileTempo(tempo, cue.timeSignatures, cue.beatUnit),
                     compileHolds(cue.holds, cue.timeSignatures, cue.beatUnit));
}

HeldTime::HeldTime(const Cue& cue) : HeldTime(cue, cue.tempo) {}

// withoutHolds_ is copied from withHolds_ while that is still free of holds, so the class must
// declare withHolds_ first: members are initialised in declaration order. The body then replaces
// withHolds_ with the woven map.
HeldTime::HeldTime(const Cue& cue, const TempoMap& tempo)
    : runs_(barSegments(cue.timeSignatures, cue.beatUnit)),
      withHolds_(compileTempo(tempo, cue.timeSignatures, cue.beatUnit)),
      withoutHolds_(withHolds_) {
  withHolds_ =
      insertHolds(withoutHolds_, compileHolds(cue.holds, cue.timeSignatures, cue.beatUnit));
}

double HeldTime::betweenBeats(double fromBeat, double toBeat) const {
  return heldSecondsBetween(withHolds_, withoutHolds_, fromBeat, toBeat);
}

double HeldTime::downbeat(int bar) const { return downbeatBeatIndex(std::max(1, bar), runs_); }

double HeldTime::betweenBars(int fromBar, int toBar) const {
  return betweenBeats(downbeat(fromBar), downbeat(toBar));
}

// Compiles the tempo map anew on each call; for many bar ranges of one cue, build one HeldTime and
// query it.
double heldSecondsBetweenBars(const Cue& cue, int fromBar, int toBar) {
  return HeldTime(cue).betweenBars(fromBar, toBar);
}

// The last switch at or before the bar decides, and the click is on until the first one. The early
// break needs the list in ascending bar order.
bool clickOnAtBar(const Cue& cue, int bar) {
  bool on = true;
  if (!cue.clickSwitches) return on;
  for (const ClickSwitch& s : *cue.clickSwitches) {
    if (s.bar > bar) break;
    on = s.on;
  }
  return on;
}

// With the click off from bar 5 and on again at bar 9, bar 8 is the warning bar.
bool isWarningBar(const Cue& cue, int bar) {
  return !clickOnAtBar(cue, bar) && clickOnAtBar(cue, bar + 1);
}

// A ramp flag counts only when the next event's tempo differs, so one on the last event is
// ignored.
bool isRamp(const TempoMap& map) {
  const std::vector<TempoEvent> events = sortedTempoEvents(map);
  for (std::size_t i = 0; i + 1 < events.size(); ++i)
    if (events[i].ramp && std::fabs(events[i + 1].tempo - events[i].tempo) > 1e-12) return true;
  return false;
}

}  // namespace tf
