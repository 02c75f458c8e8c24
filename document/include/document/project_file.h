#pragma once
// The project document: its writer and its tolerant reader (schemas 1 to 3),
// also used for the single-cue documents kept as undo snapshots.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "timing/cue.h"

namespace tf {

inline constexpr int PROJECT_SCHEMA_VERSION = 3;
inline constexpr std::string_view PROJECT_APP_NAME = "Tallyframe";
inline constexpr std::string_view PROJECT_FILE_EXT = ".tallyframe";

struct ProjectMeta {
  std::string title;
  std::string composer;
  // Tempo marks are printed in tenths ("♩=103.6") rather than whole BPM.
  bool printTempoTenths = false;
  bool operator==(const ProjectMeta&) const = default;
};

ProjectMeta emptyProjectMeta();

// A named copy of the whole project: `json` is a complete project document
// of its own, without versions of its own.
struct ProjectVersion {
  std::string name;
  std::string json;
  bool operator==(const ProjectVersion&) const = default;
};

struct ProjectFile {
  std::vector<Cue> cues;
  int activeCue = 0;
  ProjectMeta meta;
  std::vector<ProjectVersion> versions;
  // What the read quietly repaired or dropped, for the caller to show.
  std::vector<std::string> loadWarnings;
};

class ProjectParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The project document text. Writing cannot fail.
std::string serializeProjectFile(const std::vector<Cue>& cues, int activeCue,
                                 const std::optional<ProjectMeta>& meta = std::nullopt,
                                 const std::vector<ProjectVersion>& versions = {});

// The single-cue document text (the undo snapshot shape).
std::string serializeProject(const Cue& cue);

// Reads a document of any schema; throws ProjectParseError with one of the
// failure messages ("File is not valid JSON", ...).
ProjectFile deserializeProjectFile(std::string_view text);

// Reads one cue from a single-cue document; throws ProjectParseError. The
// warnings of the read replace the contents of `loadWarnings` when given.
Cue deserializeProject(std::string_view text, std::vector<std::string>* loadWarnings = nullptr);

// deserializeProjectFile without throwing: the file, or the failure message.
struct ProjectReadResult {
  std::optional<ProjectFile> file;
  std::string error;
  bool ok() const { return file.has_value(); }
};
ProjectReadResult tryDeserializeProjectFile(std::string_view text);

}  // namespace tf
