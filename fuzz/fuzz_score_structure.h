/*
 * A failed read only has to explain itself with an error text. A successful one has its bars,
 * tempos, marks and notes tested in turn, and the first false condition ends the process.
 */
#pragma once
// What every successful score read must hold, whatever the input: checked by
// the score fuzz targets (a broken promise aborts the run).

#include <cmath>
#include <cstdlib>

#include "timing/cue.h"

namespace tf::fuzz {

inline void require(bool ok) {
  if (!ok) std::abort();
}

inline void checkImport(const ImportResult& r) {
  if (!r.ok()) {
    require(!r.error.empty());
    return;
  }
  const ImportedStructure& s = *r.structure;
  require(!s.timeSignatures.empty() && s.timeSignatures.front().startBar == 1);
  require(!s.tempoEvents.empty() && s.tempoEvents.front().startBar == 1);
  require(s.beatUnit >= MIN_BEAT_UNIT && s.beatUnit <= MAX_BEAT_UNIT);
  require(s.measureCount >= 1);
  // Equal start bars pass; with the first fixed at 1, this order keeps all later ones at 1 or
  // above.
  for (std::size_t i = 1; i < s.timeSignatures.size(); ++i)
    require(s.timeSignatures[i].startBar >= s.timeSignatures[i - 1].startBar);
  for (const TimeSignature& t : s.timeSignatures) require(t.numerator > 0 && t.denominator > 0);
  for (std::size_t i = 1; i < s.tempoEvents.size(); ++i)
    require(s.tempoEvents[i].startBar >= s.tempoEvents[i - 1].startBar);
  // Infinity passes the first test, so isfinite is needed too.
  for (const TempoEvent& e : s.tempoEvents) require(e.tempo > 0 && std::isfinite(e.tempo));
  for (const ScoreMark& m : s.marks)
    require(!m.text.empty() && m.bar >= 1 && m.bar <= s.measureCount);
  for (int bar : s.fermataBars) require(bar >= 1 && bar <= s.measureCount);
  for (const ScoreNote& n : s.notes) {
    require(n.midi >= 0 && n.midi <= 127);
    // Unlike marks, notes get no upper bar limit here.
    require(n.bar >= 1 && n.durBeats > 0);
    require(!n.tieStop);
  }
}

}  // namespace tf::fuzz
