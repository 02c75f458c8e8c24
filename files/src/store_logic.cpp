/*
 * Wraps parsing, respotting and shift lookup as callables that carry their own settings; the first
 * two also repackage what they get into the result types their callers expect.
 */
#include "files/store_logic.h"

#include "files/spotting.h"

namespace tf::files {

SpottingParser spottingParser() {
  return [](const std::string& text, RateKey rate) {
    std::vector<SpottedEntry> out;
    for (auto& h : parseSpottingText(text, rate)) out.emplace_back(h.tc, std::move(h.label));
    return out;
  };
}

RespotApplier respotApplier(RespotDiff diff, RespotOptions options) {
  // The closure owns the diff, so it can outlive this call.
  return [diff = std::move(diff), options](Cue& cue, const std::function<std::string()>& makeId) {
    const auto r = applyRespot(cue, diff, options, makeId);
    return RespotCounts{r.moved, r.added, r.removed};
  };
}

ShiftAtTime shiftAtTime(std::vector<ChangeShift> shifts) {
  return [shifts = std::move(shifts)](double seconds) { return shiftForTime(shifts, seconds); };
}

}  // namespace tf::files
