// tallyframe-cli add-hits PROJECT FILE [--cue N]: appends a spotting list's
// marks to a cue as sync points and saves the project (keeping a ".bak").
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli_files.h"
#include "files/spotting.h"
#include "files/text_decode.h"
#include "store_cli.h"

namespace {

// Filled by the option parser and read by runAddHits; cue stays empty when --cue isn't given.
struct AddHitsOptions {
  std::string project;
  std::string file;
  std::optional<int> cue;
  bool force = false;
};

// Notes go to standard error and the final count to standard output. A failure is thrown before
// saveProject is reached.
void runAddHits(const AddHitsOptions& o) {
  auto s = tf::cli::openProject(o.project);
  const std::string text = tf::files::decodeTextBytes(tf::cli::readFileBytes(o.file));
  // Must be read before chooseCue, which may make another cue the active one.
  const int open = s->store.activeIndex();
  tf::cli::chooseCue(s->store, o.cue);
  const tf::RateKey rate = s->store.cue().rate;
  // This reading supplies the rate and the two notes; addHitsFromText below is handed the text
  // itself.
  const tf::files::SpottingRead read = tf::files::readSpottingText(text, rate);
  if (const std::string note = tf::files::statedRateNote(read, rate); !note.empty())
    std::cerr << note << "\n";
  if (const std::string note = tf::files::skippedLinesNote(read, rate); !note.empty())
    std::cerr << note << "\n";
  const int added = s->store.addHitsFromText(text);
  if (added == 0) {
    throw tf::cli::Failure("No timecodes found at " + std::string(tf::rateKeyText(rate)) + " fps.");
  }
  // Copied before switchCue, because afterwards store.cue() means the cue that was open, not the
  // one that got the marks.
  const std::string cueName = s->store.cue().name;
  s->store.switchCue(open);  // the project keeps the cue it had open
  tf::cli::saveProject(*s, o.project, o.force);
  std::cout << "Added " << added << (added == 1 ? " sync point" : " sync points") << " to \u201c"
            << cueName << "\u201d\n";
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  // Shared ownership keeps the options alive after this lambda returns, since the parser fills
  // them and the callback reads them later.
  auto o = std::make_shared<AddHitsOptions>();
  auto* sub = app.add_subcommand("add-hits", "Add a spotting list's marks as sync points and save");
  sub->add_option("PROJECT", o->project, "Project file (.tallyframe)")->required();
  sub->add_option("FILE", o->file, "Spotting list, CSV/TSV marker export or CMX3600 EDL")
      ->required();
  tf::cli::addCueOption(sub, o->cue);
  tf::cli::addForceOption(sub, o->force);
  sub->callback([o] { runAddHits(*o); });
});

}  // namespace
