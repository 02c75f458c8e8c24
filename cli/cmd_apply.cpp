// tallyframe-cli apply PROJECT (--segment I | --hits ID,ID,...) --choice K
// [--cue N] [--json]: applies the K-th suggestion that "suggest" lists, through
// the same store operation as "Use this" in the tempo tools panel (one undo
// step, the landed sync point pinned), saves the project and prints the new
// landings.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/suggestion_apply.h"
#include "store_cli.h"
#include "store_json.h"
#include "suggest_cli.h"
#include "timing/format.h"
#include "timing/report.h"
#include "timing/suggest.h"

namespace {

// Exactly one of segment and hits must be given, which runApply checks. Both segment and choice
// count from 1.
struct ApplyCliOptions {
  std::string project;
  std::optional<int> cue;
  std::optional<int> segment;
  std::vector<std::string> hits;
  int choice = 1;
  bool json = false;
  bool force = false;
};

// Picks the k-th entry counting from 1, so k = 2 returns list[1]. With two suggestions for segment
// 4, k = 3 fails with "No choice 3: segment 4 has 2 suggestions". The result refers into the list,
// so the caller must keep that list alive while using it.
template <typename T>
const T& chosen(const std::vector<T>& list, int k, const std::string& what) {
  if (list.empty()) throw tf::cli::Failure("No sensible tempo lands " + what + ".");
  if (k < 1 || k > static_cast<int>(list.size())) {
    throw tf::cli::Failure("No choice " + std::to_string(k) + ": " + what + " has " +
                           std::to_string(list.size()) +
                           (list.size() == 1 ? " suggestion" : " suggestions"));
  }
  return list[static_cast<std::size_t>(k - 1)];
}

// Applies the chosen segment suggestion; answers the notice line.
std::string applySegment(tf::CueStore& store, int n, int k) {
  const auto list = tf::cli::segmentSuggestions(store, n, true, std::nullopt);
  const tf::Suggestion& s = chosen(list, k, "segment " + std::to_string(n));
  // Segment numbers start at 1 and the vector at 0, so segment 1 is element 0. The copy is taken
  // before applySegment changes the cue, so the notice is given the stretch as it stood.
  const tf::Segment seg = store.segments()[static_cast<std::size_t>(n - 1)];
  const tf::ApplySegmentOpts opts = tf::segmentApplyOpts(seg, s);
  // applySegment gets no segment number, so the selection has to be made first.
  store.selectSegment(n - 1);
  store.applySegment(opts);
  return tf::segmentAppliedNotice(store, seg, opts);
}

// Applies the chosen region fit; answers the notice line.
std::string applyRegion(tf::CueStore& store, const std::vector<std::string>& ids, int k) {
  const auto list = tf::cli::regionSuggestions(store, ids, true, std::nullopt);
  // regionTarget takes no ids, so it is read after regionSuggestions, the call that was given
  // them. The copy is made before applyRegion alters the store.
  const tf::RegionTarget target = *store.regionTarget();
  const tf::RegionSuggestion& f = chosen(list, k, "this region");
  const tf::ApplySegmentOpts applied = tf::regionApplyOpts(target, f);
  // The landing bar comes from the computed options, while tempo and meter come straight from the
  // suggestion.
  store.applyRegion(target.fromBar, applied.landsBar, f.beatUnitTempo, f.numerator, f.denominator,
                    f.endBeatUnitTempo);
  return tf::appliedTempoText(store, applied);
}

// Builds all rows first, heading included, because a column's width is known only once its longest
// cell has been seen. Then it prints them line by line.
void printLandings(const tf::CueStore& store) {
  const tf::Cue& c = store.cue();
  const tf::CueReport& r = store.report();
  std::cout << tf::describeTempoMap(c) << "\n";
  std::vector<std::vector<std::string>> rows{
      {"", "sync point", "timecode", "target", "off", "landing"}};
  // Report i is paired with hit i of the cue, so both lists must be in the same order.
  for (std::size_t i = 0; i < r.reports.size(); ++i) {
    const tf::HitReport& h = r.reports[i];
    rows.push_back({h.important ? "\u2605" : "", h.label.empty() ? "(unnamed)" : h.label,
                    tf::formatTC(c.hits[i].tc, c.rate),
                    std::to_string(store.displayBar(h.target.bar)) + ":" +
                        std::to_string(h.target.beat) + (h.anchored ? " \u2316" : ""),
                    tf::signedFrames(h.target.framesOff.rounded),
                    tf::landingPhrase(h.target.framesOff)});
  }
  // Cells are measured with textWidth and not by size(), since marks such as the star take several
  // bytes in UTF-8 but are one character.
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < row.size(); ++k)
      widths[k] = std::max(widths[k], tf::cli::textWidth(row[k]));
  }
  for (const auto& row : rows) {
    std::string line;
    // The last column is left unpadded, so lines don't end in filler spaces; the others are
    // followed by a gap of two.
    for (std::size_t k = 0; k < row.size(); ++k)
      line += k + 1 < row.size() ? tf::cli::padded(row[k], widths[k]) + "  " : row[k];
    std::cout << line << "\n";
  }
}

// Gives the same landings as the table, but with each sync point's id, so a script can refer to it
// again. The notice goes in under "applied" instead of on a line of its own, which keeps the
// output one JSON document.
void printJson(const tf::CueStore& store, const std::string& notice) {
  const tf::Cue& c = store.cue();
  tf::Json hits = tf::Json::array();
  for (const auto& h : store.report().reports) {
    tf::Json j = tf::Json::object();
    j["id"] = h.hitId;
    j["label"] = h.label;
    j["target"] = tf::cli::targetJson(h.target);
    j["anchored"] = h.anchored;
    j["landing"] = tf::landingPhrase(h.target.framesOff);
    hits.push_back(std::move(j));
  }
  tf::Json doc = tf::Json::object();
  doc["applied"] = notice;
  doc["tempo"] = tf::describeTempoMap(c);
  doc["hits"] = std::move(hits);
  std::cout << tf::dumpJson(doc) << "\n";
}

void runApply(const ApplyCliOptions& o) {
  // The two sides are equal when both options are given (true, true) and when neither is (false,
  // false), so one test refuses both cases.
  if (o.segment.has_value() == !o.hits.empty()) {
    throw CLI::ValidationError("give either --segment I or --hits ID,ID,...");
  }
  auto s = tf::cli::openProject(o.project);
  const int open = s->store.activeIndex();
  tf::cli::chooseCue(s->store, o.cue);
  const std::string notice = o.segment ? applySegment(s->store, *o.segment, o.choice)
                                       : applyRegion(s->store, o.hits, o.choice);
  // Printing comes before switchCue, because both printers read whichever cue is active in the
  // store.
  if (o.json) {
    printJson(s->store, notice);
  } else {
    std::cout << notice << "\n";
    printLandings(s->store);
  }
  s->store.switchCue(open);  // the project keeps the cue it had open
  tf::cli::saveProject(*s, o.project, o.force);
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto o = std::make_shared<ApplyCliOptions>();
  auto* sub = app.add_subcommand(
      "apply", "Apply one suggestion for a segment or a region, save, and show the landings");
  sub->add_option("PROJECT", o->project, "Project file (.tallyframe)")->required();
  tf::cli::addCueOption(sub, o->cue);
  auto* seg = sub->add_option("--segment", o->segment,
                              "The I-th stretch between sync points, 1 for the first");
  auto* hits = sub->add_option("--hits", o->hits, "Two or more sync point ids, comma-separated")
                   ->delimiter(',');
  // The parser refuses the two together; giving neither is caught in runApply.
  seg->excludes(hits);
  // Only the lower bound can be checked here. The upper one depends on how many suggestions are
  // found, so chosen() checks it later.
  sub->add_option("--choice", o->choice,
                  "The K-th suggestion as \"suggest\" lists it, 1 for the first")
      ->required()
      ->check(CLI::PositiveNumber);
  sub->add_flag("--json", o->json, "Print one JSON document");
  tf::cli::addForceOption(sub, o->force);
  sub->callback([o] { runApply(*o); });
});

}  // namespace
