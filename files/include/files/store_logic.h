#pragma once
// The files layer's pure logic, bound into the shape the cue store takes:
// the spotting-list parser, the write-in checklist, stair-step detection and
// the cue ripple, plus the per-call respot and change-list appliers.

#include <vector>

#include "document/cue_store.h"
#include "files/conform.h"

namespace tf {

CueFileLogic cueFileLogic();

// The store's applyRespotDiff argument for an approved comparison.
RespotApplier respotApplier(RespotDiff diff, RespotOptions options);

// The store's applyChangeList argument for the shifts of a change list.
ShiftAtTime shiftAtTime(std::vector<ChangeShift> shifts);

}  // namespace tf
