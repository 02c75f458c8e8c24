#pragma once
// The delivery package: every cue's timing sheet, MIDI tempo track, score
// template and click track in one folder, plus the master cue list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/project_file.h"
#include "timing/cue.h"

namespace tf::files {

// Where deliverables are written. The application binds it to the host's
// write_file_bytes; a failed write throws (its text is the host's).
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) = 0;
};

struct PackageResult {
  int files = 0;
  int cues = 0;
  std::string message;  // "Exported 9 files for 2 cues"
};

// Writes "{folder}/{cue base}-timing.html", "-tempo.mid", "-skeleton.musicxml"
// and "-click.wav" for each cue in order, then "{folder}/{title base} cue
// list.html" (title base "master" without a title). A failing write throws
// out of here; files already written stay.
PackageResult writeDeliveryPackage(const std::string& folder, const std::vector<Cue>& cues,
                                   const ProjectMeta& meta, int sampleRate, FileWriter& writer,
                                   std::optional<uint64_t> noiseSeed = std::nullopt);

}  // namespace tf::files
