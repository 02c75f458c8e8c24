/*
 * Reads one bar of the cue into plain form values and later turns the edited form back into store
 * calls. Opening keeps the form twice, as a baseline and as the editable copy, with the unrounded
 * tempos beside them. Applying compares the two copies to pick the store calls, so edits are
 * judged against the moment of opening, not the store's current state.
 */
#include "timeline/bar_editor.h"

#include <algorithm>
#include <cmath>

#include "timing/meter.h"
#include "timing/rounding.h"

namespace tf::timeline {

namespace {

double typedTempo(double t) {
  return std::clamp(static_cast<double>(roundToInt(t)), MIN_TEMPO, MAX_TEMPO);
}

}  // namespace

BarEditor openBarEditor(const CueStore& store, int bar, bool fermata, const std::string& holdKind) {
  const Cue& cue = store.cue();
  BarEditor ed;
  ed.bar = std::max(1, bar);
  BarEditorFields& f = ed.fields;
  const TimeSignature sig = timeSignatureAtBar(normalizeTimeSignatures(cue.timeSignatures), ed.bar);
  f.numerator = sig.numerator;
  f.denominator = sig.denominator;
  // Segments give the tempo in force at the downbeat even when the bar has no event of its own.
  ed.exactTempo = tempoAtBeat(store.tempoSegments(),
                              downbeatBeatIndex(ed.bar, cue.timeSignatures, cue.beatUnit));
  f.tempo = roundToInt(ed.exactTempo);
  f.target = f.tempo;
  f.arrivalBar = store.displayBar(ed.bar) + 4;
  const auto events = sortedTempoEvents(cue.tempo);
  // The last event is left out because a ramp takes its target from the event after it.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const TempoEvent& e = events[i];
    if (e.startBar != ed.bar || e.beat.value_or(1) > 1 || !e.ramp) continue;
    const TempoEvent& next = events[i + 1];
    // A ramp between equal tempos keeps the Steady defaults set above.
    if (std::abs(next.tempo - e.tempo) <= 1e-6) break;
    ed.exactTempo = e.tempo;
    ed.exactTarget = next.tempo;
    f.tempo = roundToInt(e.tempo);
    f.target = roundToInt(next.tempo);
    f.arrivalBar = store.displayBar(next.startBar);
    f.gesture = next.tempo > e.tempo ? BarGesture::Accel : BarGesture::Rit;
    break;
  }
  if (fermata) f.gesture = BarGesture::Fermata;
  f.holdKind = holdKind;
  // Copied last, so the ramp and fermata overrides belong to the baseline and don't count as
  // edits.
  ed.opened = f;
  return ed;
}

void chooseGesture(BarEditor& ed, BarGesture gesture) {
  BarEditorFields& f = ed.fields;
  f.gesture = gesture;
  // From 120 with the target still 120, accel. gives 150 and rit. 96; a target already on the
  // right side stays.
  if (gesture == BarGesture::Accel && !(f.target > f.tempo)) f.target = roundToInt(f.tempo * 1.25);
  if (gesture == BarGesture::Rit && !(f.target < f.tempo)) f.target = roundToInt(f.tempo * 0.8);
}

std::string barEditorTitle(const CueStore& store, int bar) {
  const int shown = store.displayBar(bar);
  return "Bar " + std::to_string(shown) + (shown <= 0 ? " \u00b7 pickup" : "");
}

int fermataBeats(const CueStore& store, int bar) {
  return gridBeatsInBar(store.cue().timeSignatures, store.cue().beatUnit, bar);
}

bool removeOffered(const CueStore& store, int bar) {
  if (bar <= 1) return false;
  const Cue& cue = store.cue();
  const auto& ev = cue.tempo.events;
  const auto& sigs = cue.timeSignatures;
  return std::any_of(ev.begin(), ev.end(),
                     [bar](const TempoEvent& e) { return e.startBar == bar; }) ||
         std::any_of(sigs.begin(), sigs.end(),
                     [bar](const TimeSignature& s) { return s.startBar == bar; });
}

void applyBarEditor(CueStore& store, const BarEditor& ed) {
  const BarEditorFields& o = ed.opened;
  const BarEditorFields& f = ed.fields;
  const int b = ed.bar;
  if (f.gesture == BarGesture::Fermata) {
    const int beat = std::clamp(roundToInt(f.fermataBeat), 1, fermataBeats(store, b));
    store.addHold(b, beat, f.fermataSeconds, f.holdKind);
    return;
  }
  const int numerator = std::max(1, roundToInt(f.numerator));
  const int denominator = std::max(1, roundToInt(f.denominator));
  const bool meterChanged = numerator != o.numerator || denominator != o.denominator;
  // An untouched tempo field keeps the exact value it stands for.
  const double start = f.tempo == o.tempo ? ed.exactTempo : typedTempo(f.tempo);
  if (f.gesture == BarGesture::Steady) {
    // Flattening a ramp counts as a tempo change even if the number stays, and then the exact
    // tempo is written.
    const bool tempoChanged = o.gesture != BarGesture::Steady || f.tempo != o.tempo;
    if (tempoChanged) {
      store.editMeasure(b, start, numerator, denominator);
    } else if (meterChanged) {
      store.setMeterAtBar(b, numerator, denominator);
    }
    return;
  }
  if (meterChanged) store.setMeterAtBar(b, numerator, denominator);
  const bool rampChanged = f.gesture != o.gesture || f.tempo != o.tempo || f.target != o.target ||
                           f.arrivalBar != o.arrivalBar;
  if (!rampChanged) return;
  // Converted back from the displayed number and kept at least one bar past the start, so the ramp
  // has length.
  const int arrival = std::max(b + 1, store.actualBar(roundToInt(f.arrivalBar)));
  const bool sameArrival = f.arrivalBar == o.arrivalBar;
  // An arrival of 143.6 shows as 144; editing just the start tempo passes 143.6 on, while moving
  // the arrival bar passes 144.
  const double end = f.target == o.target && sameArrival && ed.exactTarget ? *ed.exactTarget
                                                                           : typedTempo(f.target);
  store.setTempoRamp(b, start, arrival, end);
}

void removeBarChanges(CueStore& store, int bar) {
  if (bar <= 1) return;
  store.removeTempoEventAtBar(bar);
  const auto& sigs = store.cue().timeSignatures;
  // Index 0 is skipped so the cue keeps its first meter; the walk stops after a removal because
  // the list it reads may have changed.
  for (std::size_t i = 1; i < sigs.size(); ++i) {
    if (sigs[i].startBar == bar) {
      store.removeTimeSignature(static_cast<int>(i));
      break;
    }
  }
}

}  // namespace tf::timeline
