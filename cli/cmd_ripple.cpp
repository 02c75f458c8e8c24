// tallyframe-cli ripple PROJECT --at TC --frames ±N [--cue N | --all]: editorial
// added or removed frames at an edit point. Everything at or after it slides by
// the same number of frames, in one cue or in all of them (the store's ripple);
// a named version is kept first and the project is saved with a backup.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "recut_changes.h"
#include "store_cli.h"

namespace {

struct RippleOptions {
  std::string project;
  std::string at;
  long long frames = 0;
  std::optional<int> cue;
  bool all = false;
  bool force = false;
};

void runRipple(const RippleOptions& o) {
  auto s = tf::cli::openProject(o.project);
  tf::CueStore& store = s->store;
  const int open = store.activeIndex();
  tf::cli::chooseCue(store, o.cue);
  const tf::RateKey rate = store.cue().rate;
  const tf::TCParseResult at = tf::parseAndValidateTC(o.at, rate);
  if (!at.ok()) throw CLI::ValidationError("--at", at.error);
  if (o.frames == 0) throw tf::cli::Failure("Set how many frames the picture moved (\u00b1)");
  const tf::cli::ProjectLandings before = tf::cli::landingsOf(store);
  // The all-cue ripple keeps its own version; one cue's ripple is kept here.
  if (!o.all)
    store.saveVersion("before ripple (" + std::to_string(store.versions().size() + 1) + ")");
  const std::string result = store.recutRipple(static_cast<double>(tf::tcToFrames(*at.tc, rate)),
                                               static_cast<double>(o.frames), o.all);
  tf::cli::printChanges(before, store);
  store.switchCue(open);  // the project keeps the cue it had open
  tf::cli::saveProject(*s, o.project, o.force);
  const auto& versions = store.versions();
  std::cout << result << " \u00b7 kept \u201c" << (versions.empty() ? "" : versions.back().name)
            << "\u201d\n";
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto o = std::make_shared<RippleOptions>();
  auto* sub = app.add_subcommand(
      "ripple", "Slide everything at or after an edit point by a number of frames, and save");
  sub->add_option("PROJECT", o->project, "Project file (.tallyframe)")->required();
  sub->add_option("--at", o->at, "The edit point's timecode (at the cue's rate)")->required();
  sub->add_option("--frames", o->frames, "Frames added (+N) or removed (-N) at the edit point")
      ->required()
      ->allow_extra_args(false);
  auto* cueOpt = sub->add_option(
      "--cue", o->cue, "The N-th cue of the project, 1 for the first (default: the open cue)");
  auto* allOpt = sub->add_flag("--all", o->all, "Every cue of the project");
  cueOpt->excludes(allOpt);
  tf::cli::addForceOption(sub, o->force);
  sub->callback([o] { runRipple(*o); });
});

}  // namespace
