#pragma once
// Reading timecoded marks out of spotting lists: plain lines, CSV/TSV marker
// exports and CMX3600 edit decision lists.

#include <string>
#include <string_view>
#include <vector>

#include "timing/timecode.h"

namespace tf {

struct SpottedHit {
  Timecode tc;
  std::string label;
  bool operator==(const SpottedHit&) const = default;
};

// The marks found in `text`, in the order found. Lines without a valid
// timecode at `rate` are skipped. Never throws.
std::vector<SpottedHit> parseSpottingText(std::string_view text, RateKey rate);

// A cell that is never used as a label: a bare number, a track name such as
// "V" or "A2", or a colour word.
bool isNoiseCell(std::string_view cell);

// The timecode of `cell` (trimmed) when it parses and is valid at `rate`.
std::optional<Timecode> validTimecodeCell(std::string_view cell, RateKey rate);

}  // namespace tf
