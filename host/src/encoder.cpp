/*
 * Finds a working ffmpeg and uses it to make an H.264/AAC proxy beside a source file, waiting
 * until the encode is over. Candidates are resolved to absolute programs and tried with
 * "-version"; the first that succeeds is used. transcodeToProxy then checks the source, reuses a
 * current proxy or hands the encode to an EncodeJob, and reports failures by throwing, which the
 * command table turns into failure answers. No search result is kept, so each request probes
 * ffmpeg again.
 */
#include "host/encoder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/encode_job.h"
#include "host/file_services.h"
#include "host/media_copies.h"

extern char** environ;

namespace tf::host {

namespace {

constexpr const char* kTranscodeFailed =
    "transcode failed \xE2\x80\x94 the file may be corrupt or an unknown codec";

// The regular-file test matters because folders usually carry execute permission too. stat follows
// links, so a link to a program counts.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A bare program name on the search path; empty and relative entries (the
// current folder) are never searched.
std::optional<std::string> searchPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  if (!env) return std::nullopt;
  std::string path = env;
  std::size_t from = 0;
  // Using <= gives an empty last entry its turn and still ends: for "/a:/b" (5 characters) from
  // goes 0, 3, 6, and 6 stops the loop.
  while (from <= path.size()) {
    std::size_t colon = path.find(':', from);
    if (colon == std::string::npos) colon = path.size();
    const std::string dir = path.substr(from, colon - from);
    from = colon + 1;
    if (dir.empty() || dir[0] != '/') continue;
    const std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// The program a candidate names, or nothing when it cannot name one here.
std::optional<std::string> resolveCandidate(const std::string& candidate) {
  if (candidate.empty()) return std::nullopt;
  if (candidate.find('/') == std::string::npos && candidate.find('\\') == std::string::npos)
    return searchPath(candidate);
  // An absolute path is returned unchecked; findFfmpeg finds out whether it runs. Relative paths
  // and drive-letter paths such as "C:\\..." fall through to nothing.
  if (candidate[0] == '/') return candidate;
  return std::nullopt;
}

struct RunResult {
  int startError = 0;  // errno when the program could not be started
  // True only for a normal exit with status 0; an end by signal does not count.
  bool success = false;
};

// Runs a program with its standard streams on /dev/null and waits for it.
RunResult run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // posix_spawn takes non-const pointers but does not write through them. They borrow from program
  // and args, which must stay unchanged until the spawn returns.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return {err, false};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // An interrupted wait is retried; with another error the exit status is unknown, so the run
    // counts as unsuccessful.
    if (errno != EINTR) return {0, false};
  }
  return {0, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// Follows links, so a link to a media file is accepted, while folders, pipes and devices are not.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Order is preference: the search path first, then fixed places for when PATH does not include
// them. Entries that resolveCandidate cannot use on this platform are skipped.
const std::vector<std::string>& defaultFfmpegCandidates() {
  static const std::vector<std::string> list = {
      "ffmpeg",
      "/opt/homebrew/bin/ffmpeg",
      "/usr/local/bin/ffmpeg",
      "/usr/bin/ffmpeg",
      "C:\\ffmpeg\\bin\\ffmpeg.exe",
      "C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe",
  };
  return list;
}

std::optional<std::string> findFfmpeg(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    const auto program = resolveCandidate(c);
    // Being present is not enough: the program has to start and exit with 0, so a broken
    // installation is passed over for the next candidate.
    if (program && run(*program, {"-version"}).success) return program;
  }
  return std::nullopt;
}

// Works on the text of the path alone, without touching the disk. "/v/clip.final.mov" gives
// "/v/clip.final (Tallyframe proxy).mp4", ".mov" keeps its whole name as stem, and a bare
// "clip.mov" gets the folder ".".
std::string proxyPathFor(const std::string& source) {
  const auto slash = source.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : source.substr(0, slash);
  const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  // The stem drops the last extension; a name whose only dot leads keeps it.
  const auto dot = name.find_last_of('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  if (name == "..") stem.clear();
  // A source ending in a slash has an empty name; it and a stem that is not valid UTF-8 get a
  // fixed stem.
  if (stem.empty() || !isValidUtf8(stem)) stem = "video";
  return folder + "/" + stem + " (Tallyframe proxy).mp4";
}

std::vector<std::string> transcodeArguments(const std::string& source, const std::string& output) {
  // The "file:" prefix keeps a path with a colon or a leading dash from being read as a protocol
  // or an option. The output must stay the last argument, because transcodeToProxy replaces it by
  // position.
  return {"-y",   "-i",        "file:" + source, "-c:v",          "libx264", "-preset", "veryfast",
          "-crf", "18",        "-pix_fmt",       "yuv420p",       "-c:a",    "aac",     "-b:a",
          "192k", "-movflags", "+faststart",     "file:" + output};
}

std::string transcodeToProxy(const std::string& source,
                             const std::vector<std::string>& candidates) {
  // Looked up first, so a missing ffmpeg is reported before anything about the source.
  const auto ffmpeg = findFfmpeg(candidates);
  if (!ffmpeg) throw std::runtime_error("ffmpeg not found");
  // Only an existing file of the user's is handed to the encoder.
  if (!isRegularFile(source))
    throw std::runtime_error("not a file that can be transcoded: " + source);
  const std::string proxy = proxyPathFor(source);
  // A proxy older than its source does not count and is encoded again.
  if (copyIsCurrent(proxy, source)) return proxy;

  // The encoder writes a temporary sibling; only a finished proxy takes the proxy's name.
  EncodeRequest request;
  request.program = *ffmpeg;
  request.args = transcodeArguments(source, "");
  // EncodeJob substitutes only an argument that equals "{partial}" exactly, so the whole last
  // argument is replaced; "file:{partial}" would reach ffmpeg literally.
  request.args.back() = "{partial}";
  request.output = proxy;
  request.failureText = kTranscodeFailed;
  EncodeJob job(std::move(request));
  job.wait();
  // wait returns once the outcome is set, so it can be dereferenced here.
  const EncodeOutcome out = *job.outcome();
  if (out.state != EncodeState::Done) throw std::runtime_error(out.error);
  return out.path;
}

void registerEncoderCommands(CommandTable& table, const HostConfig& config) {
  // The commands capture their own copies of this list, so they do not depend on config outliving
  // the registration.
  const std::vector<std::string> candidates =
      config.ffmpegCandidates.empty() ? defaultFfmpegCandidates() : config.ffmpegCandidates;
  table.add({"ffmpeg_available", {}, RunsOn::CommandThread, [candidates](const Args&) {
               return Answer::json(findFfmpeg(candidates).has_value());
             }});
  // A background command, since an encode can take long and would otherwise hold up the
  // command-thread commands.
  table.add({"transcode_to_proxy",
             {{"path", ArgType::Text}},
             RunsOn::Background,
             [candidates](const Args& a) {
               return Answer::json(transcodeToProxy(a.text("path"), candidates));
             }});
}

}  // namespace tf::host
