// tallyframe-cli import-score PROJECT FILE [--cue N]: reads a score's meters,
// tempi and marks into a cue exactly as "⤓ Check once" does, and saves the
// project (the previous file kept as ".bak" and in history).
#include <cctype>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cli_files.h"
#include "files/controllers.h"
#include "files/score_readers.h"
#include "store_cli.h"

namespace {

struct ImportScoreOptions {
  std::string project;
  std::string score;
  std::optional<int> cue;
  bool force = false;
};

bool endsWithNoCase(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char a = s[s.size() - suffix.size() + i];
    if (std::tolower(static_cast<unsigned char>(a)) != suffix[i]) return false;
  }
  return true;
}

// Read as the application reads a chosen score; a .mscx is MuseScore text.
tf::files::IngestOutcome ingest(tf::CueStore& store, const std::string& path) {
  const std::string bytes = tf::cli::readFileBytes(path);
  const std::string name = tf::files::baseName(path);
  if (endsWithNoCase(path, ".mscz"))
    return tf::files::ingestScoreInto(store, std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                      name);
  if (endsWithNoCase(path, ".mxl"))
    return tf::files::ingestMxlInto(
        store,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      bytes.size()),
        name);
  if (endsWithNoCase(path, ".mscx"))
    return tf::files::ingestReadScore(store, tf::files::parseMscxStructure(bytes), std::nullopt,
                                      name);
  return tf::files::ingestScoreInto(store, bytes, name);
}

void runImportScore(const ImportScoreOptions& o) {
  auto s = tf::cli::openProject(o.project);
  const int open = s->store.activeIndex();
  tf::cli::chooseCue(s->store, o.cue);
  const tf::files::IngestOutcome outcome = ingest(s->store, o.score);
  if (!outcome.ok) throw tf::cli::Failure(outcome.message);
  s->store.switchCue(open);  // the project keeps the cue it had open
  tf::cli::saveProject(*s, o.project, o.force);
  std::cout << outcome.message << "\n";
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto o = std::make_shared<ImportScoreOptions>();
  auto* sub = app.add_subcommand(
      "import-score",
      "Read a score's meters, tempi and rehearsal marks into a cue and save the project");
  sub->add_option("PROJECT", o->project, "Project file (.tallyframe)")->required();
  sub->add_option("FILE", o->score, "MusicXML (.musicxml, .xml, .mxl), MuseScore .mscx or .mscz")
      ->required();
  tf::cli::addCueOption(sub, o->cue);
  tf::cli::addForceOption(sub, o->force);
  sub->callback([o] { runImportScore(*o); });
});

}  // namespace
