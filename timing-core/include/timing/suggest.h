#pragma once
// Tempo and meter suggestions for a stretch between sync points or for a
// region of several. Three tempo units meet here: the search range is in
// quarter-note beats per minute (minQuarterTempo, maxQuarterTempo), a suggestion's `tempo`
// and `endTempo` count the suggested meter's denominator, and `tempoBU` and
// `endTempoBU` count the cue's beat unit (what the store applies). Seconds run
// from bar 1's downbeat: a segment's target is in pure tempo time (the held
// seconds taken out first, and named), a region's sync points in real time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timing/cue.h"

namespace tf {

struct SegmentTarget {
  int fromBar = 1;
  double fromSec = 0;
  double toSec = 0;  // pure tempo time: held seconds already subtracted
  // The held seconds taken off toSec (the sync point's real time is toSec +
  // heldSec). Each suggestion is solved against the held time its own bars
  // will carry once applied, counted on the applied cue's compiled map, so a
  // suggestion landing before, after or across a hold lands where it says.
  double heldSec = 0;
  bool operator==(const SegmentTarget&) const = default;
};

struct SuggestOptions {
  std::optional<double> minQuarterTempo;  // default 40 (quarter-equivalent)
  std::optional<double> maxQuarterTempo;  // default 208
  std::optional<int> maxBars;             // default 24
  std::optional<bool> includeOdd;         // default true
  std::optional<int> limit;               // default 24 (segments), 12 (regions)
  std::optional<int> maxBeats;            // regions only, default 128
  bool operator==(const SuggestOptions&) const = default;
};

enum class SuggestionKind { Constant, Ramp };
std::string_view suggestionKindText(SuggestionKind kind);  // "constant", "ramp"

struct Suggestion {
  int numerator = 4;
  int denominator = 4;
  int bars = 1;
  int landsBar = 2;
  SuggestionKind kind = SuggestionKind::Constant;
  double denominatorTempo = 0;  // in the suggested meter's denominator (a ramp's start)
  std::optional<double> endDenominatorTempo;  // ramps only
  double beatUnitTempo = 0;                   // in the cue's beat unit (what the store applies)
  std::optional<double> endBeatUnitTempo;
  int framesOff = 0;
  double exactFramesOff = 0;
  bool isWhole = false;
  bool withinTolerance = false;
  std::string label;
  bool operator==(const Suggestion&) const = default;
};

struct RegionTarget {
  int fromBar = 1;
  double fromSec = 0;
  std::vector<double> hitSecs;
  std::optional<std::vector<std::optional<int>>> lockedBars;  // parallel to hitSecs
  bool operator==(const RegionTarget&) const = default;
};

struct RegionHitFit {
  int framesOff = 0;
  double exactFramesOff = 0;
  int bar = 1;
  int beat = 1;
  bool onDownbeat = true;
  bool withinTolerance = false;
  bool operator==(const RegionHitFit&) const = default;
};

struct RegionSuggestion {
  int numerator = 4;
  int denominator = 4;
  double denominatorTempo = 0;
  double beatUnitTempo = 0;
  std::optional<double> endDenominatorTempo;
  std::optional<double> endBeatUnitTempo;
  bool isWhole = false;
  std::vector<RegionHitFit> perHit;  // ascending time order
  int worstFramesOff = 0;
  int totalFramesOff = 0;
  bool allWithinTolerance = false;
  std::string label;
  bool operator==(const RegionSuggestion&) const = default;
};

std::vector<Suggestion> suggestSegment(const Cue& cue, const SegmentTarget& target,
                                       const SuggestOptions& options = {});
std::vector<RegionSuggestion> suggestRegion(const Cue& cue, const RegionTarget& target,
                                            const SuggestOptions& options = {});

// The held seconds a suggestion in meter numerator/denominator from fromBar
// carries once applied, between fromBar's downbeat and the downbeat `bars`
// bars later: what segment suggestions and region fits count.
double appliedHeldSeconds(const Cue& cue, int fromBar, int numerator, int denominator, int bars);

namespace detail {
// suggestRegion with a choice of the two-anchor ramp solver: the fast one
// (the default) or plain bisection, which the fast one must match.
std::vector<RegionSuggestion> suggestRegionUsing(const Cue& cue, const RegionTarget& target,
                                                 const SuggestOptions& options,
                                                 bool plainBisection);
}  // namespace detail

}  // namespace tf
