#pragma once
// The copies the external encoder makes of a picture file, kept beside it so
// each is made once per file:
//  - the proxy "{stem} (Tallyframe proxy).mp4": H.264/AAC that plays anywhere,
//    for pictures whose codec does not decode here;
//  - the scrub copy "{stem} (Tallyframe scrub).mp4": the picture only, at half
//    size, every frame a key frame, with the source's frame times, so a
//    frame-exact seek decodes one frame. Made for long-GOP sources, where a
//    seek decodes up to a whole group of pictures.
// A copy counts only when it is a regular file at least as new as its source:
// a source replaced under the same name (a new cut exported over the old one)
// is copied again instead of showing the old cut's frames.
//
// Jobs run in the background (EncodeJob) with progress and cancel; the
// callbacks come on the job's thread, except for a copy that is already there
// or a failure found before starting: then onFinished is called on the
// caller's thread before start returns. A job must not be destroyed from its
// own callbacks.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/command_table.h"
#include "host/encode_job.h"

namespace tf::host {

std::string scrubCopyPathFor(const std::string& source);

// The scrub copy's encoder arguments ("{partial}" is the output). `hdMatrix`
// tags the copy BT.709, for sources without a colour tag that are 720 lines
// or more (what the picture player assumes for such sources).
std::vector<std::string> scrubCopyArguments(const std::string& source, bool hdMatrix);

// True when `copy` is a regular file at least as new as `source`.
bool copyIsCurrent(const std::string& copy, const std::string& source);
std::optional<std::string> currentProxy(const std::string& source);
std::optional<std::string> currentScrubCopy(const std::string& source);

// Starts making the proxy, or answers the current one at once (outcome Done
// with reused set). Fails "ffmpeg not found", "not a file that can be
// transcoded: {path}", "ffmpeg failed to start: {error}" or "transcode failed —
// the file may be corrupt or an unknown codec".
std::unique_ptr<EncodeJob> startProxy(const std::string& source,
                                      const std::vector<std::string>& candidates,
                                      EncodeJob::Progress onProgress = {},
                                      EncodeJob::Finished onFinished = {});

// The same for the scrub copy; fails as startProxy, except that a failed
// encode is "the scrub copy could not be made from this file".
std::unique_ptr<EncodeJob> startScrubCopy(const std::string& source,
                                          const std::vector<std::string>& candidates,
                                          EncodeJob::Progress onProgress = {},
                                          EncodeJob::Finished onFinished = {});

// The file the picture player should show for `source`: its current scrub copy
// when there is one and the original is not asked for, else the source.
std::string pictureFileFor(const std::string& source, bool showOriginal);

// Registers media_probe (what a movie holds: JSON) and make_scrub_copy (the
// scrub copy's path, made or reused), both background commands.
void registerMediaCopyCommands(CommandTable& table, const HostConfig& config);

}  // namespace tf::host
