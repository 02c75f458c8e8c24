#include "document/ripple.h"

#include <algorithm>

namespace tf {

namespace {

Timecode clampedTC(std::int64_t frames, RateKey rate) {
  return framesToTC(static_cast<double>(std::max<std::int64_t>(0, frames)), rate);
}

}  // namespace

RippleResult rippleCue(Cue& cue, std::int64_t fromFrames, std::int64_t deltaFrames) {
  const RateKey rate = cue.rate;
  // Far beyond any timecode, and safe from overflow when added to one.
  constexpr std::int64_t LIMIT = std::int64_t{1} << 50;
  deltaFrames = std::clamp(deltaFrames, -LIMIT, LIMIT);
  const RipplePreview preview = ripplePreview(cue, fromFrames);
  if (preview.wholeCue) {
    cue.startTC = clampedTC(tcToFrames(cue.startTC, rate) + deltaFrames, rate);
  }
  for (auto& hit : cue.hits) {
    const std::int64_t frames = tcToFrames(hit.tc, rate);
    if (frames >= fromFrames) hit.tc = clampedTC(frames + deltaFrames, rate);
  }
  // The out point belongs to the picture after the edit point like a hit does.
  if (cue.endTC && tcToFrames(*cue.endTC, rate) >= fromFrames) {
    cue.endTC = clampedTC(tcToFrames(*cue.endTC, rate) + deltaFrames, rate);
  }
  return {preview.affected, preview.wholeCue};
}

RipplePreview ripplePreview(const Cue& cue, std::int64_t fromFrames) {
  RipplePreview preview;
  for (const auto& hit : cue.hits) {
    if (tcToFrames(hit.tc, cue.rate) >= fromFrames) ++preview.affected;
  }
  preview.wholeCue =
      cueStartFrames(cue) >= fromFrames && preview.affected == static_cast<int>(cue.hits.size());
  return preview;
}

}  // namespace tf
