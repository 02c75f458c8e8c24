#pragma once
// Edits of the open cue's tempo curve that keep every bar where it is. Bars
// are internal bars; tempos count the cue's beat unit.

#include "document/cue_store.h"

namespace tf {

// Splits the tempo curve at a bar's downbeat, as one undoable change: a new
// event there with the curve's exact tempo at that downbeat, inheriting the
// governing event's ramp flag, and a bent ramp's shape shared between its two
// halves (each the exact restriction of the curve), so no bar moves. Answers
// false, changing nothing, at bar 1 or before or where an event already
// starts.
bool splitTempoCurveAtBar(CueStore& store, double bar);

}  // namespace tf
