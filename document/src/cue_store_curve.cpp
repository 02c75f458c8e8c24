/*
 * Adds a tempo event at a downbeat by finding the event that governs it and computing the curve's
 * tempo there. The work is done on a separate event list that a single store update writes back,
 * so the early returns leave the cue untouched.
 */
#include <algorithm>
#include <cmath>

#include "cue_store_internal.h"
#include "document/tempo_curve.h"
#include "timing/bend.h"

namespace tf {

using namespace store_detail;

bool splitTempoCurveAtBar(CueStore& store, double bar) {
  if (!finite(bar)) return false;
  const int b = roundToInt(bar);
  if (b <= 1) return false;
  const Cue& cue = store.cue();
  auto events = cleanEvents(cue);
  if (std::any_of(events.begin(), events.end(),
                  [b](const TempoEvent& e) { return e.startBar == b; }))
    return false;
  const double beat = barBeatIndex(cue, b);
  auto beatOf = [&](const TempoEvent& e) {
    return tempoEventBeat(e, cue.timeSignatures, cue.beatUnit);
  };
  std::size_t g = 0;  // the governing event: the last one starting before the downbeat
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (beatOf(events[i]) < beat) g = i;
  }
  TempoEvent& gov = events[g];
  TempoEvent split{b, gov.tempo, gov.ramp, std::nullopt, std::nullopt};
  // Without a ramp to a following event the tempo is constant here, so the split keeps the
  // governing tempo.
  if (gov.ramp && g + 1 < events.size()) {
    const TempoEvent& next = events[g + 1];
    const double b0 = beatOf(gov);
    const double b1 = beatOf(next);
    // Fraction of the ramp in beats: from 100 at beat 0 to 120 at beat 16, beat 4 gives 0.25 and
    // tempo 105.
    const double s = (beat - b0) / (b1 - b0);
    if (gov.bend) {
      const SplitBend halves = splitBend(gov.tempo, next.tempo, *gov.bend, s);
      split.tempo = halves.tempoAtCut;
      gov.bend = halves.left;
      split.bend = halves.right;
    } else {
      split.tempo = gov.tempo + (next.tempo - gov.tempo) * s;  // linear in beats
    }
  }
  // This may reallocate the list, so gov must not be used afterwards.
  events.push_back(split);
  sortEvents(events);
  store.update([&](Cue& c) { c.tempo.events = std::move(events); });
  return true;
}

}  // namespace tf
