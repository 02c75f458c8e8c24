// Edits of the open cue's tempo map, meters and holds: typed events, ramps and
// bends, the live operations behind curve and barline drags, measure edits,
// holds, and applying solved segments and region fits.

#include <algorithm>
#include <cmath>

#include "cue_store_internal.h"
#include "document/load_warnings.h"
#include "document/project_file.h"
#include "timing/bend.h"
#include "timing/meter.h"
#include "timing/tempo.h"

namespace tf {

using namespace store_detail;

namespace {

TempoEvent event(int bar, double tempo, bool ramp = false) {
  return TempoEvent{bar, tempo, ramp, std::nullopt, std::nullopt};
}

TimeSignature cleanSignature(int bar, double numerator, double denominator) {
  return TimeSignature{bar, std::clamp(roundToInt(numerator), 1, 99),
                       std::clamp(roundToInt(denominator), 1, 64)};
}

// A change of the bar-1 denominator makes it the beat unit. Tempos count beat
// units, so to keep the physical speed every tempo of `events` is converted;
// answers the factor for the caller's other tempos.
double adoptBeatUnit(Cue& cue, std::vector<TempoEvent>& events, int denominator) {
  const int unit = effectiveBeatUnit(cue.beatUnit, cue.timeSignatures);
  const double factor = denominator != unit ? static_cast<double>(denominator) / unit : 1.0;
  for (auto& e : events) e.tempo *= factor;
  cue.beatUnit = denominator;
  return factor;
}

}  // namespace

// ---- tempo events ----

// A beat beyond the bar's last beat would place the event at or past the next
// barline, where the tempo function is undefined: it is clamped to the last
// beat of the bar.
void CueStore::setTempoEventAtBar(double bar, double tempo, bool ramp, double beat) {
  if (!finite(bar) || !finite(tempo) || !finite(beat) || !(tempo > 0)) return;
  const int b = barOf(bar);
  const int bt = std::min(std::max(1, roundToInt(beat)),
                          gridBeatsInBar(cue().timeSignatures, cue().beatUnit, b));
  update([&](Cue& c) {
    auto events = cleanEvents(c);
    std::erase_if(events,
                  [&](const TempoEvent& e) { return e.startBar == b && e.beat.value_or(1) == bt; });
    TempoEvent e = event(b, tempo, ramp);
    if (bt > 1) e.beat = bt;
    events.push_back(e);
    sortEvents(events);
    c.tempo.events = std::move(events);
  });
}

void CueStore::removeTempoEventAtBar(double bar) {
  if (!finite(bar)) return;
  const int b = roundToInt(bar);
  if (b <= 1) return;  // the bar-1 event is mandatory
  const auto events = cleanEvents(cue());
  if (eventIndexAtBar(events, b) < 0) return;
  update([&](Cue& c) {
    auto list = cleanEvents(c);
    std::erase_if(list, [b](const TempoEvent& e) { return e.startBar == b; });
    c.tempo.events = std::move(list);
  });
}

void CueStore::setTempoRamp(double fromBar, double fromTempo, double toBar, double toTempo) {
  if (!finite(fromBar) || !finite(toBar) || !finite(fromTempo) || !finite(toTempo)) return;
  if (!(fromTempo > 0) || !(toTempo > 0)) return;
  const int a = barOf(fromBar);
  const int b = std::max(a + 1, roundToInt(toBar));
  update([&](Cue& c) {
    auto events = cleanEvents(c);
    // An event already at the arrival bar starts the next stretch: it keeps
    // its ramp and bend, and only its tempo becomes the arrival tempo.
    TempoEvent arrival = event(b, toTempo, false);
    const int at = eventIndexAtBar(events, b);
    if (at >= 0 && events[static_cast<std::size_t>(at)].beat.value_or(1) <= 1) {
      arrival.ramp = events[static_cast<std::size_t>(at)].ramp;
      arrival.bend = events[static_cast<std::size_t>(at)].bend;
    }
    std::erase_if(events, [&](const TempoEvent& e) { return e.startBar >= a && e.startBar <= b; });
    events.push_back(event(a, fromTempo, true));
    events.push_back(arrival);
    sortEvents(events);
    c.tempo.events = std::move(events);
  });
}

void CueStore::applyRampOver(int fromBar, int toBar) {
  if (toBar <= fromBar) return;
  const auto events = cleanEvents(cue());
  const int i = eventIndexAtBar(events, fromBar);
  const int j = eventIndexAtBar(events, toBar);
  if (i < 0 || j < 0) return;
  const double t0 = events[static_cast<std::size_t>(i)].tempo;
  const double t1 = events[static_cast<std::size_t>(j)].tempo;
  update([&](Cue& c) {
    auto list = cleanEvents(c);
    std::erase_if(
        list, [&](const TempoEvent& e) { return e.startBar >= fromBar && e.startBar <= toBar; });
    list.push_back(event(fromBar, t0, true));
    list.push_back(event(toBar, t1, false));
    sortEvents(list);
    c.tempo.events = std::move(list);
  });
}

// The control is held to what keeps the curve's extreme tempo within 20-400
// BPM: a bend that overshoots further would compile to a tempo the engine and
// every export refuse.
void CueStore::liveBendTempoEventAtBar(double bar, double control) {
  if (!finite(bar) || !finite(control)) return;
  auto events = cleanEvents(cue());
  const int i = eventIndexAtBar(events, roundToInt(bar));
  if (i < 0 || !events[static_cast<std::size_t>(i)].ramp) return;
  const double t0 = events[static_cast<std::size_t>(i)].tempo;
  const double t1 = static_cast<std::size_t>(i) + 1 < events.size()
                        ? events[static_cast<std::size_t>(i) + 1].tempo
                        : t0;
  const double c = clampBend(t0, t1, control);
  live([&](Cue& cue) {
    auto list = cleanEvents(cue);
    auto& e = list[static_cast<std::size_t>(i)];
    if (std::abs(c - 0.5) <= 0.01) {
      e.bend.reset();
    } else {
      e.bend = c;
    }
    cue.tempo.events = std::move(list);
  });
}

void CueStore::liveTuneTempoEventAtBar(double bar, double tempo) {
  if (!finite(bar) || !finite(tempo)) return;
  const auto events = cleanEvents(cue());
  const int i = eventIndexAtBar(events, roundToInt(bar));
  if (i < 0) return;
  live([&](Cue& c) {
    auto list = cleanEvents(c);
    list[static_cast<std::size_t>(i)].tempo = clampTempo(tempo);
    c.tempo.events = std::move(list);
  });
}

void CueStore::liveSetConstTempoAtBar(double bar, double tempo) {
  if (!finite(bar) || !finite(tempo) || !(tempo > 0)) return;
  const int b = barOf(bar);
  live([&](Cue& c) {
    auto list = cleanEvents(c);
    std::erase_if(list, [b](const TempoEvent& e) { return e.startBar == b; });
    list.push_back(event(b, tempo));
    sortEvents(list);
    c.tempo.events = std::move(list);
  });
}

// Per-sync-point constants: a boundary at bar 1 and at every sync point's
// downbeat bar, each stretch constant so every boundary keeps its time.
std::vector<TempoEvent> CueStore::solidifiedEvents() const {
  const Cue& c = cue();
  const auto& segs = tempoSegments();
  std::vector<int> bars{1};
  for (const auto& r : report().reports) bars.push_back(r.nearestDownbeat.bar);
  std::sort(bars.begin(), bars.end());
  bars.erase(std::unique(bars.begin(), bars.end()), bars.end());
  std::vector<TempoEvent> out;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const double beat0 = barBeatIndex(c, bars[i]);
    double tempo = tempoAtBeat(segs, beat0);
    if (i + 1 < bars.size()) {
      const double beats = barBeatIndex(c, bars[i + 1]) - beat0;
      const double t0 = timeAtBeat(segs, beat0);
      const double t1 = timeAtBeat(segs, beat0 + beats);
      const double dt = t1 - t0 - holdSecondsBetween(t0, t1);
      if (dt > 1e-6) tempo = 60 * beats / dt;
    }
    out.push_back(event(bars[i], clampTempo(tempo)));
  }
  return out;
}

void CueStore::solidifyTempo() {
  auto events = solidifiedEvents();
  live([&](Cue& c) { c.tempo.events = std::move(events); });
}

// ---- meters ----

void CueStore::setMeterAtBar(double bar, double numerator, double denominator) {
  if (!finite(bar) || !finite(numerator) || !finite(denominator)) return;
  const int b = barOf(bar);
  const TimeSignature sig = cleanSignature(b, std::max(1.0, numerator), std::max(1.0, denominator));
  update([&](Cue& c) {
    std::erase_if(c.timeSignatures, [b](const TimeSignature& s) { return s.startBar == b; });
    c.timeSignatures.push_back(sig);
    sortSignatures(c.timeSignatures);
    if (b == 1) c.beatUnit = sig.denominator;
    clampEventBeats(c);
  });
}

void CueStore::setTimeSignature(int index, const TimeSignature& signature) {
  if (index < 0 || index >= static_cast<int>(cue().timeSignatures.size())) return;
  const TimeSignature sig =
      cleanSignature(std::max(1, signature.startBar), std::max(1, signature.numerator),
                     std::max(1, signature.denominator));
  update([&](Cue& c) {
    c.timeSignatures[static_cast<std::size_t>(index)] = sig;
    if (index == 0) c.beatUnit = sig.denominator;
    clampEventBeats(c);
  });
}

void CueStore::removeTimeSignature(int index) {
  if (index <= 0 || index >= static_cast<int>(cue().timeSignatures.size())) return;
  update([&](Cue& c) {
    c.timeSignatures.erase(c.timeSignatures.begin() + index);
    clampEventBeats(c);
  });
}

// Editing a pickup bar keeps the picture's first bar at the same absolute time
// by moving the cue's start; an edit that would need a start before
// 00:00:00:00 is refused.
void CueStore::editMeasure(double bar, double tempo, double numerator, double denominator) {
  if (!finite(bar) || !finite(tempo) || !finite(numerator) || !finite(denominator)) return;
  const Cue& cur = cue();
  const int b = barOf(bar);
  const int vs = std::max(1, roundToInt(cur.videoStartBar));
  const bool pin = b < vs;
  const double oldVs = pin ? timeAtBar(vs) : 0;

  double nextTempo = tempoAtBeat(tempoSegments(), barBeatIndex(cur, b + 1));
  bool nextRamp = false;
  for (const auto& e : cleanEvents(cur)) {
    if (e.startBar < b + 1 || (e.startBar == b + 1 && e.beat.value_or(1) <= 1)) nextRamp = e.ramp;
  }

  Cue edited = cur;
  const TimeSignature sig = cleanSignature(b, std::max(1.0, numerator), std::max(1.0, denominator));
  std::erase_if(edited.timeSignatures, [b](const TimeSignature& s) { return s.startBar == b; });
  edited.timeSignatures.push_back(sig);
  sortSignatures(edited.timeSignatures);
  auto events = cleanEvents(edited);
  if (b == 1) {
    const double factor = adoptBeatUnit(edited, events, sig.denominator);
    tempo *= factor;
    nextTempo *= factor;
  }
  std::erase_if(events, [b](const TempoEvent& e) { return e.startBar == b; });
  const bool hasNext = std::any_of(events.begin(), events.end(),
                                   [b](const TempoEvent& e) { return e.startBar == b + 1; });
  if (pin && b + 1 <= vs && !hasNext)
    events.push_back(event(b + 1, clampTempo(nextTempo), nextRamp));
  events.push_back(event(b, clampTempo(tempo)));
  sortEvents(events);
  edited.tempo.events = std::move(events);
  clampEventBeats(edited);

  if (pin) {
    const auto segs = compileCueTempo(edited);
    const double newVs = timeAtBeat(segs, barBeatIndex(edited, vs));
    const double shift = oldVs - newVs;
    if (std::abs(shift) > 1e-6) {
      const double start =
          roundHalfUp(static_cast<double>(cueStartFrames(edited)) + shift * fps(edited));
      if (start < 0) {
        flash("That change would move the cue\u2019s start before 00:00:00:00. Nothing changed");
        return;
      }
      edited.startTC = framesToTC(start, edited.rate);
    }
  }
  update([&](Cue& c) { c = std::move(edited); });
}

// ---- holds ----

void CueStore::addHold(double bar, double beat, double seconds, const std::string& kind) {
  if (!finite(bar) || !finite(beat) || !finite(seconds)) return;
  const int b = barOf(bar);
  // Holds count the bar's grid beats: beat 4 of 6/8 counted in quarters would
  // sit in the next bar.
  const int bt =
      std::clamp(roundToInt(beat), 1, gridBeatsInBar(cue().timeSignatures, cue().beatUnit, b));
  Hold h{b, bt, std::clamp(seconds, 0.1, MAX_HOLD_SECONDS), std::nullopt};
  if (parseHoldKind(kind) == HoldKind::Caesura) h.kind = HoldKind::Caesura;
  update([&](Cue& c) {
    std::erase_if(c.holds, [&](const Hold& x) { return x.bar == b && x.beat == bt; });
    c.holds.push_back(h);
    std::stable_sort(c.holds.begin(), c.holds.end(), [](const Hold& x, const Hold& y) {
      return x.bar != y.bar ? x.bar < y.bar : x.beat < y.beat;
    });
  });
}

void CueStore::removeHold(double bar, double beat) {
  if (!finite(bar) || !finite(beat)) return;
  const int b = roundToInt(bar);
  const int bt = roundToInt(beat);
  auto at = [&](const Hold& x) { return x.bar == b && x.beat == bt; };
  if (std::none_of(cue().holds.begin(), cue().holds.end(), at)) return;
  update([&](Cue& c) { std::erase_if(c.holds, at); });
}

// ---- solved segments ----

namespace {

bool validOpts(const ApplySegmentOpts& o) {
  return finite(o.tempo) && o.tempo > 0 &&
         (!o.endTempo || (finite(*o.endTempo) && *o.endTempo > 0));
}

// Beat index of an event's position.
double eventBeat(const Cue& c, const TempoEvent& e) {
  return barBeatIndex(c, e.startBar) + (e.beat.value_or(1) - 1);
}

// Leaves out of a sorted event list the constant events that an apply wrote
// although the tempo in force already is theirs (a constant before them at the
// same tempo): they would only repeat a marking in the report, the timing
// sheet, the timeline and the score. An event the composer wrote in `written`
// stays. The compiled map is the same either way.
void dropAddedRepeats(std::vector<TempoEvent>& events, const std::vector<TempoEvent>& written) {
  std::vector<TempoEvent> out;
  out.reserve(events.size());
  for (const TempoEvent& e : events) {
    const bool repeats = !out.empty() && !e.ramp && !out.back().ramp &&
                         std::abs(out.back().tempo - e.tempo) <= 1e-9 * std::max(1.0, e.tempo);
    const bool wasWritten = std::find(written.begin(), written.end(), e) != written.end();
    if (repeats && !wasWritten) continue;
    out.push_back(e);
  }
  events = std::move(out);
}

bool sameMeter(const TimeSignature& a, const TimeSignature& b) {
  return a.numerator == b.numerator && a.denominator == b.denominator;
}

// Replaces the signatures from bar `from` to bar `last` inclusive by sig at
// `from`. The new signature is left out when the meter before `from` already
// is sig (a written change would only repeat it in the timing sheet and the
// score), unless the composer had written that very signature there.
void setSpanMeter(Cue& c, int from, int last, const TimeSignature& sig) {
  const bool written =
      std::any_of(c.timeSignatures.begin(), c.timeSignatures.end(),
                  [&](const TimeSignature& s) { return s.startBar == from && sameMeter(s, sig); });
  std::erase_if(c.timeSignatures,
                [&](const TimeSignature& s) { return s.startBar >= from && s.startBar <= last; });
  const bool repeats = from > 1 && !c.timeSignatures.empty() &&
                       sameMeter(timeSignatureAtBar(c.timeSignatures, from - 1), sig);
  if (!repeats || written) c.timeSignatures.push_back(sig);
  sortSignatures(c.timeSignatures);
}

// When the tempo in force at bar `from` is a ramp heading past it (or arriving
// on it), the solved tempo that now starts at `from` would become that ramp's
// new target and move every bar before `from`. The ramp, together with any
// ramps that lead into it, is therefore cut at `from`: from the chain's first
// event on, the map becomes one constant per stretch between sync points, each
// keeping its boundary's time. Everything before the chain stays as it is.
// A straight ramp that already arrives at `newTempo` on `from` keeps its shape:
// the line up to `from` is unchanged.
std::vector<TempoEvent> cutRampAt(const Cue& c, const CueReport& report, int from,
                                  double newTempo) {
  auto events = cleanEvents(c);
  const double fromBeat = barBeatIndex(c, from);
  int g = -1;  // the event governing from's downbeat
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (eventBeat(c, events[i]) < fromBeat - 1e-9) g = static_cast<int>(i);
  }
  if (g < 0 || !events[static_cast<std::size_t>(g)].ramp) return events;
  if (static_cast<std::size_t>(g) + 1 >= events.size()) {
    // The last event holds its tempo whatever its ramp flag says; with a new
    // event after it that flag would start ramping toward it.
    events[static_cast<std::size_t>(g)].ramp = false;
    events[static_cast<std::size_t>(g)].bend.reset();
    return events;
  }
  const TempoEvent& ge = events[static_cast<std::size_t>(g)];
  const TempoEvent& next = events[static_cast<std::size_t>(g) + 1];
  const bool straight = !ge.bend || std::abs(*ge.bend - 0.5) <= 0.001;
  if (straight) {
    const double b0 = eventBeat(c, ge);
    const double b1 = eventBeat(c, next);
    const double atFrom = ge.tempo + (next.tempo - ge.tempo) * (fromBeat - b0) / (b1 - b0);
    if (std::abs(atFrom - newTempo) <= 1e-9 * std::max(1.0, newTempo)) return events;
  }
  int s = g;
  while (s > 0 && events[static_cast<std::size_t>(s) - 1].ramp) --s;
  const double startBeat = eventBeat(c, events[static_cast<std::size_t>(s)]);

  // Boundaries: the chain's start, every sync point's graded bar and beat and
  // nearest downbeat inside the stretch, and from.
  std::vector<std::pair<double, BarBeat>> bounds{
      {startBeat,
       BarBeat{events[static_cast<std::size_t>(s)].startBar,
               static_cast<double>(events[static_cast<std::size_t>(s)].beat.value_or(1))}}};
  auto addBound = [&](const BeatHitTarget& t) {
    if (t.beatIndex > startBeat + 1e-9 && t.beatIndex < fromBeat - 1e-9)
      bounds.push_back({t.beatIndex, BarBeat{t.bar, static_cast<double>(t.beat)}});
  };
  for (const auto& r : report.reports) {
    addBound(r.nearestDownbeat);
    addBound(r.target);
  }
  std::sort(bounds.begin(), bounds.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  bounds.erase(
      std::unique(bounds.begin(), bounds.end(),
                  [](const auto& a, const auto& b) { return std::abs(a.first - b.first) < 1e-9; }),
      bounds.end());

  // Tempo time only: held seconds stay with their beats when the holds are
  // woven in again, so each boundary keeps its time.
  const TempoSegments pure = compileTempo(c.tempo, c.timeSignatures, c.beatUnit);
  std::vector<TempoEvent> out(events.begin(), events.begin() + s);
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const double b0 = bounds[i].first;
    const double b1 = i + 1 < bounds.size() ? bounds[i + 1].first : fromBeat;
    const double dt = timeAtBeat(pure, b1) - timeAtBeat(pure, b0);
    const double tempo = dt > 1e-9 ? 60 * (b1 - b0) / dt : tempoAtBeat(pure, b0);
    TempoEvent e = event(bounds[i].second.bar, clampTempo(tempo));
    if (bounds[i].second.beat > 1) e.beat = bounds[i].second.beat;
    out.push_back(e);
  }
  for (std::size_t i = static_cast<std::size_t>(g) + 1; i < events.size(); ++i)
    out.push_back(events[i]);
  return out;
}

}  // namespace

namespace {

// The open cue with a solved segment applied and its landed sync point (the
// selected segment's) pinned: both "Use this" and its preview are this cue.
Cue segmentApplied(const CueStore& store, const ApplySegmentOpts& o) {
  Cue c = store.cue();
  if (!validOpts(o)) return c;
  const int from = barOf(o.fromBar);
  const int lands = std::max(from, roundToInt(o.landsBar));
  double tempo = o.tempo;
  // A ramp needs a span: a solve landing on its own bar is a constant.
  const bool ramp = o.endTempo && lands > from;
  double endTempo = o.endTempo.value_or(0);
  auto events = from > 1 ? cutRampAt(c, store.report(), from, tempo) : cleanEvents(c);
  if (o.numerator && o.denominator) {
    const TimeSignature sig =
        cleanSignature(from, std::max(1, *o.numerator), std::max(1, *o.denominator));
    // The solved span assumes one meter; a change at lands belongs to the next section.
    setSpanMeter(c, from, lands - 1, sig);
    if (from == 1) {
      const double factor = adoptBeatUnit(c, events, sig.denominator);
      tempo *= factor;
      endTempo *= factor;
    }
  }
  std::erase_if(events,
                [&](const TempoEvent& e) { return e.startBar >= from && e.startBar <= lands; });
  events.push_back(event(from, tempo, ramp));
  if (ramp) events.push_back(event(lands, endTempo));
  sortEvents(events);
  dropAddedRepeats(events, cleanEvents(store.cue()));
  c.tempo.events = std::move(events);
  clampEventBeats(c);
  if (const auto seg = store.selectedSegment()) {
    for (auto& h : c.hits) {
      if (h.id == seg->toHitId) h.lock = HitLock{lands, 1};
    }
  }
  return c;
}

}  // namespace

void CueStore::applySegment(const ApplySegmentOpts& opts) {
  if (!validOpts(opts)) return;
  Op op(*this);
  Cue next = segmentApplied(*this, opts);
  update([&](Cue& c) { c = std::move(next); });
  previewCue_.reset();
  changed(StoreChange::Selection);
}

Cue CueStore::previewOf(const ApplySegmentOpts& opts) const { return segmentApplied(*this, opts); }

// ---- region fits ----

namespace {

struct RegionArgs {
  int a;
  int b;
  double tempo;
  int numerator;
  int denominator;
  std::optional<double> endTempo;
};

}  // namespace

// One uniform meter and tempo over [a, b]. Before a the map is kept (a ramp
// running into the region is cut at a), so every earlier sync point keeps its
// landing; after b it becomes the per-sync-point constants, and the stretch
// from b to the next sync point's bar is given a constant that lands that bar
// at its old time, so the sync points after the region stay where they were.
Cue CueStore::previewRegionOf(double fromBar, double throughBar, double tempoBU, int numerator,
                              int denominator, std::optional<double> endTempoBU) const {
  Cue c = cue();
  if (!finite(fromBar) || !finite(throughBar) || !finite(tempoBU) || !(tempoBU > 0)) return c;
  if (endTempoBU && (!finite(*endTempoBU) || !(*endTempoBU > 0))) return c;
  RegionArgs r{barOf(fromBar), 0, tempoBU, numerator, denominator, endTempoBU};
  r.b = std::max(r.a, roundToInt(throughBar));
  const auto solid = solidifiedEvents();

  // The first boundary after the region, and its time now.
  std::optional<int> nextBar;
  for (const auto& e : solid) {
    if (e.startBar > r.b) {
      nextBar = e.startBar;
      break;
    }
  }
  const double nextOld = nextBar ? timeAtBar(*nextBar) : 0;

  // Before the region the map stays as written, but for a ramp running into
  // it, which is cut at a as a solved segment cuts it.
  std::vector<TempoEvent> events;
  if (r.a > 1) {
    const double aBeat = barBeatIndex(c, r.a);
    for (const auto& e : cutRampAt(c, report(), r.a, r.tempo)) {
      if (eventBeat(c, e) < aBeat - 1e-9) events.push_back(e);
    }
  }
  for (const auto& e : solid) {
    if (e.startBar > r.b) events.push_back(e);
  }
  const TimeSignature sig = cleanSignature(r.a, std::max(1, numerator), std::max(1, denominator));
  setSpanMeter(c, r.a, r.b, sig);
  if (r.a == 1) {
    const double factor = adoptBeatUnit(c, events, sig.denominator);
    r.tempo *= factor;
    if (r.endTempo) *r.endTempo *= factor;
  }
  const bool ramp = r.endTempo && r.b > r.a;
  events.push_back(event(r.a, r.tempo, ramp));
  if (ramp) events.push_back(event(r.b, *r.endTempo));
  sortEvents(events);
  c.tempo.events = events;

  // The landing-keeping constant: at b after a constant fit, at b + 1 after a
  // ramp (whose arrival tempo at b the fit needs).
  const int keepBar = ramp ? r.b + 1 : r.b;
  if (nextBar && keepBar > r.a && keepBar < *nextBar) {
    const auto segs = compileCueTempo(c);
    const double beat0 = downbeatBeatIndex(keepBar, c.timeSignatures, c.beatUnit);
    const double beat1 = downbeatBeatIndex(*nextBar, c.timeSignatures, c.beatUnit);
    const double t0 = timeAtBeat(segs, beat0);
    const double beats = beat1 - beat0;
    // Held time inside the stretch does not scale with the tempo.
    const double held = HeldTime(c).betweenBeats(beat0, beat1);
    const double want = nextOld - t0 - held;
    if (beats > 0 && want > 1e-6) {
      std::erase_if(events, [&](const TempoEvent& e) { return e.startBar == keepBar; });
      events.push_back(event(keepBar, clampTempo(60 * beats / want)));
      sortEvents(events);
    }
  }
  dropAddedRepeats(events, cleanEvents(cue()));
  c.tempo.events = std::move(events);
  clampEventBeats(c);
  return c;
}

void CueStore::applyRegion(double fromBar, double throughBar, double tempoBU, int numerator,
                           int denominator, std::optional<double> endTempoBU) {
  if (!finite(fromBar) || !finite(throughBar) || !finite(tempoBU) || !(tempoBU > 0)) return;
  Op op(*this);
  Cue next = previewRegionOf(fromBar, throughBar, tempoBU, numerator, denominator, endTempoBU);
  update([&](Cue& c) { c = std::move(next); });
  previewCue_.reset();
  selectedHitIds_.clear();
  selectionChanged();
}

}  // namespace tf
