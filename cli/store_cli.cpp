/*
 * Carries a project through a command-line run: a file's bytes are deserialized and loaded into a
 * cue store, a cue may be opened by number, and the store is serialized back to disk. Warnings
 * from the read stay with the loaded project, because the save checks them before writing. Read,
 * range and write problems surface as Failure exceptions.
 */
#include "store_cli.h"

#include <iostream>
#include <vector>

#include "cli_files.h"
#include "document/load_warnings.h"
#include "files/store_logic.h"
#include "files/text_decode.h"
#include "host/command_table.h"
#include "host/file_services.h"

namespace tf::cli {

// The store holds references to clock and ids, so both must stay declared before it: members are
// built in declaration order and destroyed in reverse.
CliStore::CliStore() : store(clock, ids, files::spottingParser()) {}

std::unique_ptr<CliStore> openProject(const std::string& path) {
  const std::string bytes = readFileBytes(path);
  ProjectFile file;
  try {
    file = deserializeProjectFile(bytes);
  } catch (const ProjectParseError& e) {
    throw Failure(e.what());
  }
  auto s = std::make_unique<CliStore>();
  s->path = path;
  s->loadWarnings = file.loadWarnings;
  for (const std::string& w : s->loadWarnings)
    std::cerr << "tallyframe-cli: warning: " << w << "\n";
  if (!s->loadWarnings.empty())
    std::cerr << "tallyframe-cli: \u26a0 " << loadWarningSummary(s->loadWarnings) << "\n";
  s->store.loadProject(std::move(file.cues), file.activeCue, path, file.meta,
                       std::move(file.versions));
  return s;
}

void chooseCue(CueStore& store, const std::optional<int>& n) {
  if (!n) return;
  const int count = static_cast<int>(store.cues().size());
  // With three cues, 3 passes and becomes index 2, while 0 and 4 fail.
  if (*n < 1 || *n > count) {
    throw Failure("No cue " + std::to_string(*n) + ": the project has " + std::to_string(count) +
                  (count == 1 ? " cue" : " cues"));
  }
  store.switchCue(*n - 1);
}

void saveProject(const CliStore& s, const std::string& path, bool force) {
  if (!s.loadWarnings.empty() && !force && path == s.path) {
    throw Failure(path + " was not read whole (" + loadWarningSummary(s.loadWarnings) +
                  "); nothing was saved. --force saves it without what was dropped");
  }
  const std::string text = s.store.serialize();
  host::CommandTable table(1);
  host::registerHostCommands(table);
  // Base64 lets the project's bytes travel unchanged inside a JSON string.
  host::Json args{{"path", path},
                  {"contentsB64", host::base64Encode(host::Bytes(text.begin(), text.end()))},
                  {"rotateBak", true}};
  // A failed write comes back in the answer, so it has to be checked and turned into a Failure
  // here.
  const host::Answer answer = table.call("write_project_file", args);
  if (!answer.ok()) throw Failure("Could not write " + path + ": " + answer.error());
}

void addForceOption(CLI::App* sub, bool& force) {
  sub->add_flag("--force", force,
                "Save even when the project was not read whole (what was dropped is lost)");
}

void addCueOption(CLI::App* sub, std::optional<int>& cue) {
  sub->add_option("--cue", cue,
                  "The N-th cue of the project, 1 for the first (default: the open cue)");
}

}  // namespace tf::cli
