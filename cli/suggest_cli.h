#pragma once
// The suggestions of a segment or a region asked exactly as the tempo tools
// panel asks for them, shared by "suggest" (which lists them) and "apply"
// (which applies one).

#include <optional>
#include <string>
#include <vector>

#include "document/cue_store.h"
#include "timing/suggest.h"

namespace tf::cli {

// The n-th segment (1 = the first) with its target in pure tempo time (held
// seconds inside the stretch taken out); a pinned target keeps only
// suggestions that land on its pinned bar. A segment outside the cue fails.
std::vector<Suggestion> segmentSuggestions(const CueStore& store, int n, bool includeOdd,
                                           std::optional<int> limit);

// Selects the sync points with the given ids (the region target) and fits
// them; an unknown id or fewer than two sync points fails.
std::vector<RegionSuggestion> regionSuggestions(CueStore& store,
                                                const std::vector<std::string>& ids,
                                                bool includeOdd, std::optional<int> limit);

}  // namespace tf::cli
