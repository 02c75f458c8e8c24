#pragma once
// Ripple at an edit point of a recut: frames are absolute frames at the cue's
// rate (the timecode label's own count), and a positive delta slides later.

#include <cstdint>

#include "timing/cue.h"

namespace tf {

struct RippleResult {
  int shifted = 0;        // hits whose timecode changed
  bool wholeCue = false;  // the whole cue slid, start timecode included
  bool operator==(const RippleResult&) const = default;
};

struct RipplePreview {
  int affected = 0;  // hits that would move
  bool wholeCue = false;
  bool operator==(const RipplePreview&) const = default;
};

// Slides everything at or after `fromFrames` (absolute frames at the cue's
// rate) by `deltaFrames`, never before 00:00:00:00. A cue wholly after the
// edit point slides whole; otherwise only its later hits (and its out point
// when it lies at or after the edit point) move.
RippleResult rippleCue(Cue& cue, std::int64_t fromFrames, std::int64_t deltaFrames);
RipplePreview ripplePreview(const Cue& cue, std::int64_t fromFrames);

}  // namespace tf
