#include "suggest_cli.h"

#include <algorithm>

#include "cli_common.h"

namespace tf::cli {

namespace {

const HitPoint* findHit(const Cue& c, const std::string& id) {
  for (const auto& h : c.hits) {
    if (h.id == id) return &h;
  }
  return nullptr;
}

}  // namespace

std::vector<Suggestion> segmentSuggestions(const CueStore& store, int n, bool includeOdd,
                                           std::optional<int> limit) {
  const auto& segs = store.segments();
  if (n < 1 || n > static_cast<int>(segs.size())) {
    throw Failure("No segment " + std::to_string(n) + ": the cue has " +
                  std::to_string(segs.size()) + (segs.size() == 1 ? " segment" : " segments"));
  }
  const Segment& seg = segs[static_cast<std::size_t>(n - 1)];
  const double held = store.holdSecondsBetween(seg.fromSec, seg.toSec);
  const SegmentTarget target{seg.fromBar, seg.fromSec, seg.toSec - held};
  SuggestOptions opts;
  opts.includeOdd = includeOdd;
  opts.heldSec = held;
  const HitPoint* hit = findHit(store.cue(), seg.toHitId);
  if (hit && hit->lock) {
    opts.limit = 500;
    auto all = suggestSegment(store.cue(), target, opts);
    std::vector<Suggestion> kept;
    for (auto& s : all) {
      if (s.landsBar == hit->lock->bar) kept.push_back(std::move(s));
    }
    const auto most = static_cast<std::size_t>(limit.value_or(24));
    if (kept.size() > most) kept.resize(most);
    return kept;
  }
  opts.limit = limit;
  return suggestSegment(store.cue(), target, opts);
}

std::vector<RegionSuggestion> regionSuggestions(CueStore& store,
                                                const std::vector<std::string>& ids,
                                                bool includeOdd, std::optional<int> limit) {
  store.clearHitSelection();
  for (const auto& id : ids) {
    if (!findHit(store.cue(), id)) throw Failure("No sync point with id " + id);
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
