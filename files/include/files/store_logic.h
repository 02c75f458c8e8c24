#pragma once
// The files layer's readers and conform logic bound into the shapes the cue
// store takes: the spotting-list parser for pasted text, and the per-call
// respot and change-list appliers.

#include <vector>

#include "document/cue_store.h"
#include "files/conform.h"

namespace tf::files {

// The store's text-import reader: a pasted spotting list at the cue's rate.
SpottingParser spottingParser();

// The store's applyRespotDiff argument for an approved comparison.
RespotApplier respotApplier(RespotDiff diff, RespotOptions options);

// The store's applyChangeList argument for the shifts of a change list.
ShiftAtTime shiftAtTime(std::vector<ChangeShift> shifts);

}  // namespace tf::files
