#pragma once
// How easy a suggestion is to read in a part. Among suggestions that land
// equally well once their tempos are printed (whole BPM), a part reads more
// easily with no meter change, whole-number tempos, no one-beat bars and no new
// tempo after a single bar. The suggestion lists keep their own order; these
// functions only describe and, when asked, reorder them.

#include <string>
#include <vector>

#include "timing/suggest.h"

namespace tf {

struct Readability {
  bool meterChange = false;    // the meter differs from the one in force at fromBar
  bool wholeTempo = false;     // prints exactly as solved (both ends of a ramp)
  bool oneBeatBars = false;    // a meter of one beat a bar
  bool tempoEveryBar = false;  // a new tempo that lasts a single bar
  std::string printed;         // the marking as printed: "♩=104", "accel. ♩=88→104"
  int printedFramesOff = 0;    // frames off with the printed tempo, rounded (worst for a region)
  // Lower reads more easily: one point per difficulty above.
  int penalty() const;
  // "prints as ♩=104 · no meter change", "prints as ♪=180 · meter change to 7/8 · …".
  std::string note() const;
  bool operator==(const Readability&) const = default;
};

Readability segmentReadability(const Cue& cue, const SegmentTarget& target, const Suggestion& s);
Readability regionReadability(const Cue& cue, const RegionTarget& target,
                              const RegionSuggestion& s);

// The list in its own order, except that suggestions landing equally (the same
// rounded frames off once printed) trade places among themselves so that the
// most readable of them comes first (stable among equals).
std::vector<Suggestion> readableOrder(const Cue& cue, const SegmentTarget& target,
                                      std::vector<Suggestion> list);
std::vector<RegionSuggestion> readableOrder(const Cue& cue, const RegionTarget& target,
                                            std::vector<RegionSuggestion> list);

}  // namespace tf
