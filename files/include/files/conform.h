#pragma once
// Keeping a project true to a recut picture: ripple at an edit point, respot
// against a fresh marker list, and shifts from an editorial change list.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "document/ripple.h"
#include "files/spotting.h"
#include "timing/cue.h"

namespace tf::files {

struct RespotMove {
  std::string id;
  std::string label;
  Timecode oldTC;
  Timecode newTC;
  std::int64_t deltaFrames = 0;
  bool operator==(const RespotMove&) const = default;
};

struct RespotMissing {
  std::string id;
  std::string label;
  Timecode tc;
  bool operator==(const RespotMissing&) const = default;
};

struct RespotDiff {
  std::vector<RespotMove> moved;
  int unchanged = 0;
  std::vector<SpottedHit> added;  // unnamed entries first
  std::vector<RespotMissing> missing;
  std::vector<std::string> ambiguous;  // names that occur more than once on either side
  bool operator==(const RespotDiff&) const = default;
};

struct RespotOptions {
  bool addNew = false;
  bool removeMissing = false;
};

struct RespotCountsApplied {
  int moved = 0;
  int added = 0;
  int removed = 0;
  bool operator==(const RespotCountsApplied&) const = default;
};

// Labels compared trimmed and without letter case; a blank label never matches.
std::string normalizedLabel(std::string_view label);

// Matches a fresh marker list against the cue's hits by name.
RespotDiff respotDiff(const Cue& cue, const std::vector<SpottedHit>& incoming, RateKey rate);

// Carries out an approved comparison on the cue; new hits take identifiers
// from `makeHitId`.
RespotCountsApplied applyRespot(Cue& cue, const RespotDiff& diff, const RespotOptions& options,
                                const std::function<std::string()>& makeHitId);

// One event of an editorial marker list: its time in real seconds and label.
struct ChangeEvent {
  double seconds = 0;
  std::string label;
};

struct ChangeShift {
  double atSec = 0;     // the old event's time
  double deltaSec = 0;  // new time minus old time
  std::string label;    // the old label, or "event {n}"
  bool operator==(const ChangeShift&) const = default;
};

// The events of a parsed marker list, each at its timecode's real seconds.
std::vector<ChangeEvent> changeEventsOf(const std::vector<SpottedHit>& list, RateKey rate);

// Pairs the old and the new list (by name, then unnamed events by position)
// into shifts sorted by time.
std::vector<ChangeShift> changeListShifts(const std::vector<ChangeEvent>& oldEvents,
                                          const std::vector<ChangeEvent>& newEvents);

// The shift that applies at a time: that of the last event at or before it,
// the first event's before the first; 0 without shifts.
double shiftForTime(const std::vector<ChangeShift>& shifts, double seconds);

}  // namespace tf::files
