/*
 * Gets tempo suggestions for one numbered segment or for a region spanned by chosen sync points.
 * The segment query only reads the store, while the region query replaces the store's sync point
 * selection and then fits the region target derived from it. Both throw Failure when the request
 * names something the cue does not have.
 */
#include "suggest_cli.h"

#include <algorithm>

#include "cli_common.h"
#include "document/suggestion_apply.h"

namespace tf::cli {

std::vector<Suggestion> segmentSuggestions(const CueStore& store, int n, bool includeOdd,
                                           std::optional<int> limit) {
  const auto& segs = store.segments();
  if (n < 1 || n > static_cast<int>(segs.size())) {
    throw Failure("No segment " + std::to_string(n) + ": the cue has " +
                  std::to_string(segs.size()) + (segs.size() == 1 ? " segment" : " segments"));
  }
  return offeredSegmentSuggestions(store, segs[static_cast<std::size_t>(n - 1)], includeOdd, limit);
}

std::vector<RegionSuggestion> regionSuggestions(CueStore& store,
                                                const std::vector<std::string>& ids,
                                                bool includeOdd, std::optional<int> limit) {
  store.clearHitSelection();
  for (const auto& id : ids) {
    const auto& hits = store.cue().hits;
    if (std::none_of(hits.begin(), hits.end(), [&](const HitPoint& h) { return h.id == id; }))
      throw Failure("No sync point with id " + id);
    // Selecting is a toggle, so a repeated id must be skipped or its second turn would deselect
    // it: a, b, a leaves a and b selected.
    if (std::find(store.selectedHitIds().begin(), store.selectedHitIds().end(), id) ==
        store.selectedHitIds().end())
      store.toggleHitSelection(id);
  }
  const auto& target = store.regionTarget();
  if (!target) throw Failure("A region needs two or more different sync points");
  SuggestOptions opts;
  opts.includeOdd = includeOdd;
  opts.limit = limit;
  return suggestRegion(store.cue(), *target, opts);
}

}  // namespace tf::cli
