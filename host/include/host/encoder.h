#pragma once
// Finding the external ffmpeg program and making H.264/AAC proxies with it.
// Failures throw std::runtime_error carrying the command's failure text.

#include <optional>
#include <string>
#include <vector>

#include "host/command_table.h"

namespace tf::host {

// The places ffmpeg is looked for, in order. A bare name is looked up on the
// program search path (absolute folders only); other entries must be absolute
// paths, so entries of other systems are skipped here.
const std::vector<std::string>& defaultFfmpegCandidates();

// The first candidate that starts with "-version" and exits with success, as
// the path it was run from. Searches again on every call.
std::optional<std::string> findFfmpeg(const std::vector<std::string>& candidates);

// "{folder}/{stem} (Tallyframe proxy).mp4" beside the source.
std::string proxyPathFor(const std::string& source);

// The encoder's arguments for one transcode (inputs and outputs as file: paths).
std::vector<std::string> transcodeArguments(const std::string& source, const std::string& output);

// Makes the proxy of a regular file (or answers an existing one) and answers its path.
std::string transcodeToProxy(const std::string& source, const std::vector<std::string>& candidates);

// Registers ffmpeg_available (command thread) and transcode_to_proxy (background).
void registerEncoderCommands(CommandTable& table, const HostConfig& config);

}  // namespace tf::host
