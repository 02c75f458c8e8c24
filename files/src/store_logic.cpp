#include "files/store_logic.h"

#include <cmath>
#include <memory>

#include "files/spotting.h"
#include "files/write_in.h"

namespace tf {

CueFileLogic cueFileLogic() {
  CueFileLogic logic;
  logic.parseSpotting = [](const std::string& text, RateKey rate) {
    std::vector<SpottedEntry> out;
    for (auto& h : parseSpottingText(text, rate)) out.emplace_back(h.tc, std::move(h.label));
    return out;
  };
  logic.computeWriteIn = [](const Cue& cue, PrintedPrecision precision) {
    return std::make_shared<const std::vector<WriteInItem>>(computeWriteIn(cue, precision));
  };
  logic.detectStairsteps = [](const Cue& cue) {
    return std::make_shared<const std::vector<RampCandidate>>(detectStairsteps(cue));
  };
  logic.rippleCue = [](Cue& cue, double fromFrames, double deltaFrames) {
    const auto r = rippleCue(cue, static_cast<std::int64_t>(std::llround(fromFrames)),
                             static_cast<std::int64_t>(std::llround(deltaFrames)));
    return std::pair<int, bool>(r.shifted, r.wholeCue);
  };
  return logic;
}

RespotApplier respotApplier(RespotDiff diff, RespotOptions options) {
  return [diff = std::move(diff), options](Cue& cue, const std::function<std::string()>& makeId) {
    const auto r = applyRespot(cue, diff, options, makeId);
    return RespotCounts{r.moved, r.added, r.removed};
  };
}

ShiftAtTime shiftAtTime(std::vector<ChangeShift> shifts) {
  return [shifts = std::move(shifts)](double seconds) { return shiftForTime(shifts, seconds); };
}

}  // namespace tf
