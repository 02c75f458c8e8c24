// tallyframe-cli suggest PROJECT [--cue N] (--segment I | --hits ID,ID,...)
// [--limit K] [--no-odd] [--json]: tempo suggestions for a segment or a region,
// asked exactly as the tempo tools panel asks.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store_cli.h"
#include "store_json.h"
#include "timing/suggest.h"

namespace {

struct SuggestCliOptions {
  std::string project;
  std::optional<int> cue;
  std::optional<int> segment;
  std::vector<std::string> hits;
  std::optional<int> limit;
  bool noOdd = false;
  bool json = false;
};

const tf::HitPoint* findHit(const tf::Cue& c, const std::string& id) {
  for (const auto& h : c.hits) {
    if (h.id == id) return &h;
  }
  return nullptr;
}

// The target in pure tempo time (held seconds inside the stretch taken out);
// a pinned target keeps only suggestions that land on its pinned bar.
std::vector<tf::Suggestion> segmentSuggestions(const tf::CueStore& store, int n,
                                               const SuggestCliOptions& o) {
  const auto& segs = store.segments();
  if (n < 1 || n > static_cast<int>(segs.size())) {
    throw tf::cli::Failure("No segment " + std::to_string(n) + ": the cue has " +
                           std::to_string(segs.size()) +
                           (segs.size() == 1 ? " segment" : " segments"));
  }
  const tf::Segment& seg = segs[static_cast<std::size_t>(n - 1)];
  tf::SegmentTarget target{seg.fromBar, seg.fromSec,
                           seg.toSec - store.holdSecondsBetween(seg.fromSec, seg.toSec)};
  tf::SuggestOptions opts;
  opts.includeOdd = !o.noOdd;
  const tf::HitPoint* hit = findHit(store.cue(), seg.toHitId);
  if (hit && hit->lock) {
    opts.limit = 500;
    auto all = tf::suggestSegment(store.cue(), target, opts);
    std::vector<tf::Suggestion> kept;
    for (auto& s : all) {
      if (s.landsBar == hit->lock->bar) kept.push_back(std::move(s));
    }
    if (kept.size() > static_cast<std::size_t>(o.limit.value_or(24))) {
      kept.resize(static_cast<std::size_t>(o.limit.value_or(24)));
    }
    return kept;
  }
  opts.limit = o.limit;
  return tf::suggestSegment(store.cue(), target, opts);
}

std::vector<tf::RegionSuggestion> regionSuggestions(tf::CueStore& store,
                                                    const SuggestCliOptions& o) {
  for (const auto& id : o.hits) {
    if (!findHit(store.cue(), id)) throw tf::cli::Failure("No sync point with id " + id);
    store.toggleHitSelection(id);
  }
  const auto& target = store.regionTarget();
  if (!target) throw tf::cli::Failure("A region needs two or more different sync points");
  tf::SuggestOptions opts;
  opts.includeOdd = !o.noOdd;
  opts.limit = o.limit;
  return tf::suggestRegion(store.cue(), *target, opts);
}

void runSuggest(const SuggestCliOptions& o) {
  if (o.segment.has_value() == !o.hits.empty()) {
    throw CLI::ValidationError("give either --segment I or --hits ID,ID,...");
  }
  auto s = tf::cli::openProject(o.project);
  tf::cli::chooseCue(s->store, o.cue);
  tf::Json list = tf::Json::array();
  std::vector<std::string> labels;
  if (o.segment) {
    for (const auto& sug : segmentSuggestions(s->store, *o.segment, o)) {
      list.push_back(tf::cli::suggestionJson(sug));
      labels.push_back(sug.label);
    }
  } else {
    for (const auto& sug : regionSuggestions(s->store, o)) {
      list.push_back(tf::cli::regionSuggestionJson(sug));
      labels.push_back(sug.label);
    }
  }
  if (o.json) {
    tf::Json doc = tf::Json::object();
    doc["suggestions"] = std::move(list);
    std::cout << tf::dumpJson(doc) << "\n";
    return;
  }
  if (labels.empty()) std::cout << "No sensible tempo lands this.\n";
  for (const auto& l : labels) std::cout << l << "\n";
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto o = std::make_shared<SuggestCliOptions>();
  auto* sub = app.add_subcommand("suggest", "Tempo suggestions for a segment or a region");
  sub->add_option("PROJECT", o->project, "Project file (.tallyframe)")->required();
  tf::cli::addCueOption(sub, o->cue);
  auto* seg = sub->add_option("--segment", o->segment,
                              "The I-th stretch between sync points, 1 for the first");
  auto* hits = sub->add_option("--hits", o->hits, "Two or more sync point ids, comma-separated")
                   ->delimiter(',');
  seg->excludes(hits);
  sub->add_option("--limit", o->limit, "How many suggestions (default 24, regions 12)")
      ->check(CLI::PositiveNumber);
  sub->add_flag("--no-odd", o->noOdd, "Leave out 5/4, 7/4, 5/8 and 7/8");
  sub->add_flag("--json", o->json, "Print one JSON document");
  sub->callback([o] { runSuggest(*o); });
});

}  // namespace
