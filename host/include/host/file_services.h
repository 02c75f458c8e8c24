#pragma once
// File services behind the host commands: atomic writes, project saves with
// their previous-save copy and snapshot folder, whole-file reads, modification
// times and the per-user error log. Failures throw std::runtime_error carrying
// the one-line text the command answers.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/command_table.h"

namespace tf::host {

inline constexpr std::size_t SNAPSHOT_LIMIT = 12;
inline constexpr const char* ERROR_LOG_NAME = "errors.log";

// Strict standard Base64: "=" padding required; non-canonical padding and
// non-zero trailing bits are refused. Throws with a description of the fault.
Bytes base64Decode(std::string_view text);
std::string base64Encode(const Bytes& data);

// Writes bytes so the target keeps either its old contents or the whole new
// contents: a temporary sibling "{target}.tmp-{pid}-{n}" is written, flushed
// and renamed over the target. On failure the temporary file is removed.
void writeAtomic(const std::string& target, const Bytes& data);
// The temporary name the next atomic write of this process would use (takes a counter value).
std::string nextTemporaryPath(const std::string& target);
// Removes the temporaries "{target}.tmp-{pid}-{n}{suffix}" of processes that
// no longer run (killed while writing); those of running ones stay.
void removeStaleTemporariesOf(const std::string& target, const std::string& suffix = "");

// "{path}.bak" and the snapshot folder (extension replaced by "history").
std::string previousSaveCopyPath(const std::string& path);
std::string snapshotFolderPath(const std::string& path);

// Saves a project: with rotateBak and an existing target, first keeps the
// previous save as ".bak" and as a snapshot "{seconds}.tallyframe" (folder
// pruned to SNAPSHOT_LIMIT entries); then writes atomically. Copy failures are silent.
void writeProjectFile(const std::string& path, const Bytes& data, bool rotateBak,
                      std::int64_t nowSeconds);

Bytes readWholeFile(const std::string& path);
// Whole file as UTF-8 text; fails with "stream did not contain valid UTF-8".
std::string readFileText(const std::string& path);
bool isValidUtf8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string decodeUtf8Lossy(std::string_view s);
// Last-write time in milliseconds since the Unix epoch (links followed).
std::uint64_t fileMtimeMs(const std::string& path);

// The per-user data folder: dataDirOverride when set, else the XDG data home
// (or ~/.local/share) joined with APP_IDENTIFIER.
std::string resolveDataDir(const std::string& dataDirOverride);
// Appends "[{seconds}] {line}\n" to errors.log in dataDir (created when missing).
void logError(const std::string& dataDir, const std::string& line, std::int64_t nowSeconds);
// The whole log; empty when no log exists yet. Other read failures throw.
std::string readErrorLog(const std::string& dataDir);

// Registers the file commands (write_project_file, write_file_bytes,
// read_file_text, read_media_bytes, read_file_bytes, file_mtime, log_error,
// read_error_log).
void registerFileCommands(CommandTable& table, const HostConfig& config);

// Current whole seconds since the epoch (0 before it) from config or the system clock.
std::int64_t nowSecondsOf(const HostConfig& config);

}  // namespace tf::host
