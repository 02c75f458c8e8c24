#pragma once
// The suggestions a segment is offered, turning a chosen one into the store
// edit that applies it, and the notice that says what it did: one rule for the
// tempo tools panel and the command line, so "Find the tempo", `suggest`,
// "Use this" and `apply` offer, change and say the same thing.
// Bars are internal bar numbers; tempos are in the cue's beat unit.

#include <optional>
#include <string>
#include <vector>

#include "document/cue_store.h"
#include "timing/suggest.h"

namespace tf {

// A segment as its suggestions are solved: the target in pure tempo time (the
// held seconds inside the stretch taken off), those held seconds, and the bar
// its landing sync point is pinned to, if it is.
struct SegmentAsk {
  SegmentTarget target;
  double heldSec = 0;
  std::optional<int> pinnedBar;
};
SegmentAsk segmentAsk(const CueStore& store, const Segment& seg);

// The suggestions offered for `seg`, best first: each counts the held time its
// own bars will carry, and a pinned landing keeps only those that land on its
// pinned bar. At most `limit` (24 unless given).
std::vector<Suggestion> offeredSegmentSuggestions(const CueStore& store, const Segment& seg,
                                                  bool includeOdd = true,
                                                  std::optional<int> limit = std::nullopt);

// The edit that applies segment suggestion `s` to the stretch `seg`.
ApplySegmentOpts segmentApplyOpts(const Segment& seg, const Suggestion& s);

// A metric modulation the score should mark: the suggestion changes the
// meter's denominator at its first bar while the felt pulse stays the same
// (within PIVOT_SAME_PULSE_BPM), so the marking names the pivot, "♩.=♩".
inline constexpr double PIVOT_SAME_PULSE_BPM = 0.6;
struct PivotHint {
  std::string newGlyph;  // the felt beat after the change
  std::string oldGlyph;  // the felt beat before it
};
std::optional<PivotHint> pivotHint(const CueStore& store, const Segment& seg, const Suggestion& s);

// The last bar a region fit re-tempos: the farthest bar it lands a sync point
// on, never before the region's first bar.
int regionFitThroughBar(const RegionTarget& target, const RegionSuggestion& fit);

// A region fit as the tempo change it applies: from the region's first bar
// through `regionFitThroughBar` (as landsBar).
ApplySegmentOpts regionApplyOpts(const RegionTarget& target, const RegionSuggestion& fit);

// What an applied tempo change did, "Bars 8–12: 4/4 ♩=102" or "Bars 1–9: 4/4
// accel. ♩=88→120" (display bars; the tempos the applied map holds, written
// in the unit of the applied meter). Asked after `opts` was applied. A region
// fit says this alone.
std::string appliedTempoText(const CueStore& store, const ApplySegmentOpts& opts);

// The notice after `opts` was applied to `seg` in `store`:
// the applied tempo text, then how the segment's sync point lands and that it
// is pinned: "Bars 8–12: 4/4 ♩=102 · “glass” spot-on · pinned ⌖".
std::string segmentAppliedNotice(const CueStore& store, const Segment& seg,
                                 const ApplySegmentOpts& opts);

}  // namespace tf
