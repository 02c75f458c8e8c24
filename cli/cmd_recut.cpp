// tallyframe-cli recut PROJECT --old OLD --new NEW [--rate R]: conforms every
// cue to an editorial recut given as the old and the new EDL or marker list.
// The pairs of matching events give each picture region's shift; every sync
// point of every cue moves by the shift of its region (the store keeps the
// project as a version first), and the project is saved with a backup.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli_files.h"
#include "files/conform.h"
#include "files/spotting.h"
#include "files/store_logic.h"
#include "files/text_decode.h"
#include "recut_changes.h"
#include "store_cli.h"

namespace {

struct RecutOptions {
  std::string project;
  std::string oldList;
  std::string newList;
  std::optional<std::string> rate;
  bool force = false;
};

std::vector<tf::files::SpottedHit> readList(const std::string& path, tf::RateKey rate) {
  const std::string text = tf::files::decodeTextBytes(tf::cli::readFileBytes(path));
  auto list = tf::files::parseSpottingText(text, rate);
  if (list.empty()) {
    throw tf::cli::Failure("No timecodes found in " + path + " at " +
                           std::string(tf::rateKeyText(rate)) + " fps. Nothing was changed");
  }
  return list;
}

std::string signedSeconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%+.2fs", s);
  return buf;
}

void runRecut(const RecutOptions& o) {
  auto s = tf::cli::openProject(o.project);
  tf::RateKey rate = s->store.cue().rate;
  if (o.rate) {
    const auto r = tf::parseRateKey(*o.rate);
    if (!r) throw CLI::ValidationError("--rate", "unknown frame rate " + *o.rate);
    rate = *r;
  }
  const auto oldList = readList(o.oldList, rate);
  const auto newList = readList(o.newList, rate);
  const auto shifts = tf::files::changeListShifts(tf::files::changeEventsOf(oldList, rate),
                                                  tf::files::changeEventsOf(newList, rate));
  if (shifts.empty()) {
    throw tf::cli::Failure("The two lists cannot be paired: no event of " + o.oldList +
                           " has a partner of the same name or position in " + o.newList +
                           ". Nothing was changed");
  }
  const tf::cli::ProjectLandings before = tf::cli::landingsOf(s->store);
  std::cout << shifts.size() << (shifts.size() == 1 ? " matched event" : " matched events")
            << " of " << oldList.size() << " \u00b7 shifts";
  for (std::size_t i = 0; i < shifts.size() && i < 5; ++i) {
    std::cout << (i ? ", " : " ") << signedSeconds(shifts[i].deltaSec);
  }
  std::cout << (shifts.size() > 5 ? "\u2026\n" : "\n");
  s->store.applyChangeList(tf::files::shiftAtTime(shifts));
  const auto& versions = s->store.versions();
  const int moved = tf::cli::printChanges(before, s->store);
  tf::cli::saveProject(*s, o.project, o.force);
  std::cout << "Conformed to the change list: " << moved
            << (moved == 1 ? " sync point" : " sync points")
            << " moved across all cues \u00b7 kept \u201c"
            << (versions.empty() ? std::string() : versions.back().name) << "\u201d\n";
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto o = std::make_shared<RecutOptions>();
  auto* sub = app.add_subcommand(
      "recut",
      "Conform every cue to a recut from the old and the new EDL or marker list, and save");
  sub->add_option("PROJECT", o->project, "Project file (.tallyframe)")->required();
  sub->add_option("--old", o->oldList, "The EDL or marker list of the cut the cues were spotted on")
      ->required();
  sub->add_option("--new", o->newList, "The EDL or marker list of the recut")->required();
  sub->add_option("--rate", o->rate, "Frame rate of the lists (default: the open cue's)");
  tf::cli::addForceOption(sub, o->force);
  sub->callback([o] { runRecut(*o); });
});

}  // namespace
