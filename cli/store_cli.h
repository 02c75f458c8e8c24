#pragma once
// The cue store as the command-line subcommands use it: a project read from a
// file, the files layer's logic bound in, a cue chosen by --cue, and saving
// through the host's write_project_file command (keeping the ".bak" copy).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_common.h"
#include "document/cue_store.h"
#include "document/project_file.h"

namespace tf::cli {

// A store with a hand-driven clock and random identifiers.
struct CliStore {
  ManualScheduler clock;
  RandomIdSource ids;
  CueStore store;
  std::string path;  // where the project was read from
  // What the read dropped or changed (printed as it was read); a project
  // with any is not saved over without --force.
  std::vector<std::string> loadWarnings;

  CliStore();
};

// Reads the project at path into a fresh store; a project that cannot be read
// fails with the reader's message. What the read dropped or changed is printed
// on standard error, each item and then the window's summary line.
std::unique_ptr<CliStore> openProject(const std::string& path);

// Opens the cue numbered n (1 = the first cue), or keeps the project's open cue
// when n is absent; a number outside the project fails.
void chooseCue(CueStore& store, const std::optional<int>& n);

// Writes the store's project to path through write_project_file with
// rotateBak. A project that was not read whole is not saved over the file it
// came from unless `force`: the save would lose what the read dropped.
void saveProject(const CliStore& s, const std::string& path, bool force);

// Adds --force (save a project that was not read whole) to a subcommand.
void addForceOption(CLI::App* sub, bool& force);

// Adds the --cue option (1-based) to a subcommand.
void addCueOption(CLI::App* sub, std::optional<int>& cue);

}  // namespace tf::cli
