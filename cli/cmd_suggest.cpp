// tallyframe-cli suggest PROJECT [--cue N] (--segment I | --hits ID,ID,...)
// [--limit K] [--no-odd] [--readable] [--json]: tempo suggestions for a segment
// or a region, asked exactly as the tempo tools panel asks; --readable lets the
// suggestions that land equally well once printed trade places by readability
// and shows each one's readability note.
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/suggestion_apply.h"
#include "store_cli.h"
#include "store_json.h"
#include "suggest_cli.h"
#include "timing/readable.h"
#include "timing/suggest.h"

namespace {

struct SuggestCliOptions {
  std::string project;
  std::optional<int> cue;
  std::optional<int> segment;
  std::vector<std::string> hits;
  std::optional<int> limit;
  bool noOdd = false;
  bool readable = false;
  bool json = false;
};

// The target in pure tempo time (held seconds inside the stretch taken out).
tf::SegmentTarget segmentTarget(const tf::CueStore& store, int n) {
  return tf::segmentAsk(store, store.segments()[static_cast<std::size_t>(n - 1)]).target;
}

// Asked as the tempo tools panel asks: a pinned target keeps only
// suggestions that land on its pinned bar, and each suggestion counts the held
// time that its own bars will carry.
std::vector<tf::Suggestion> segmentSuggestions(const tf::CueStore& store, int n,
                                               const SuggestCliOptions& o) {
  return tf::cli::segmentSuggestions(store, n, !o.noOdd, o.limit);
}

std::vector<tf::RegionSuggestion> regionSuggestions(tf::CueStore& store,
                                                    const SuggestCliOptions& o) {
  return tf::cli::regionSuggestions(store, o.hits, !o.noOdd, o.limit);
}

void runSuggest(const SuggestCliOptions& o) {
  if (o.segment.has_value() == !o.hits.empty()) {
    throw CLI::ValidationError("give either --segment I or --hits ID,ID,...");
  }
  auto s = tf::cli::openProject(o.project);
  tf::cli::chooseCue(s->store, o.cue);
  tf::Json list = tf::Json::array();
  std::vector<std::string> labels;
  std::vector<std::string> notes;
  auto readabilityJson = [](const tf::Readability& r) {
    return tf::Json{{"note", r.note()},
                    {"printed", r.printed},
                    {"printedFramesOff", r.printedFramesOff},
                    {"penalty", r.penalty()}};
  };
  const tf::Cue& cue = s->store.cue();
  if (o.segment) {
    // Readable order trades places within the whole default list, then cuts it.
    SuggestCliOptions ask = o;
    if (o.readable) ask.limit = std::max(o.limit.value_or(24), 24);
    auto found = segmentSuggestions(s->store, *o.segment, ask);
    const tf::SegmentTarget target = segmentTarget(s->store, *o.segment);
    if (o.readable) {
      found = tf::readableOrder(cue, target, std::move(found));
      found.resize(std::min(found.size(), static_cast<std::size_t>(o.limit.value_or(24))));
    }
    for (const auto& sug : found) {
      const tf::Readability r = tf::segmentReadability(cue, target, sug);
      tf::Json j = tf::cli::suggestionJson(sug);
      j["readability"] = readabilityJson(r);
      list.push_back(std::move(j));
      labels.push_back(sug.label);
      notes.push_back(r.note());
    }
  } else {
    SuggestCliOptions ask = o;
    if (o.readable) ask.limit = std::max(o.limit.value_or(12), 12);
    auto found = regionSuggestions(s->store, ask);
    const tf::RegionTarget target = *s->store.regionTarget();
    if (o.readable) {
      found = tf::readableOrder(cue, target, std::move(found));
      found.resize(std::min(found.size(), static_cast<std::size_t>(o.limit.value_or(12))));
    }
    for (const auto& sug : found) {
      const tf::Readability r = tf::regionReadability(cue, target, sug);
      tf::Json j = tf::cli::regionSuggestionJson(sug);
      j["readability"] = readabilityJson(r);
      list.push_back(std::move(j));
      labels.push_back(sug.label);
      notes.push_back(r.note());
    }
  }
  if (o.json) {
    tf::Json doc = tf::Json::object();
    doc["suggestions"] = std::move(list);
    std::cout << tf::dumpJson(doc) << "\n";
    return;
  }
  if (labels.empty()) std::cout << "No sensible tempo lands this.\n";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::cout << labels[i];
    if (o.readable) std::cout << "  (" << notes[i] << ")";
    std::cout << "\n";
  }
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
  sub->add_flag("--readable", o->readable,
                "Among suggestions that land equally once printed, the easiest to read "
                "first; with each one's readability note");
  sub->add_flag("--json", o->json, "Print one JSON document");
  sub->callback([o] { runSuggest(*o); });
});

}  // namespace
