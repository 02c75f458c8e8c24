#include "updater/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "updater/manifest.h"
#include "updater/update_error.h"

extern char** environ;

namespace tf::updater {

namespace fs = std::filesystem;

namespace {

// A prefix Tallyframe may replace whole: its bin folder holds nothing but
// Tallyframe's own programs, so no other program goes with the swap.
bool ownedPrefix(const fs::path& prefix) {
  static const std::set<std::string> OURS = {"tallyframe", "tallyframe-cli"};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(prefix / "bin", ec))
    if (!OURS.contains(entry.path().filename().string())) return false;
  return !ec;
}

bool writable(const fs::path& p) { return ::access(p.c_str(), W_OK) == 0; }

struct RunResult {
  int status = -1;
  std::string messages;  // what the program wrote on standard error
};

RunResult run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    throw UpdateError("install: no pipe: " + std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    throw UpdateError("install: cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  RunResult result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      if (result.messages.size() < 16384)
        result.messages.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw UpdateError("install: lost " + argv[0]);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string lastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const std::size_t n = text.rfind('\n');
  return n == std::string::npos ? text : text.substr(n + 1);
}

}  // namespace

InstallPlan planInstall(const std::string& executablePath, const std::string& singleFile) {
  std::error_code ec;
  if (!singleFile.empty()) {
    const fs::path file = fs::weakly_canonical(singleFile, ec);
    if (!ec && fs::is_regular_file(file) && writable(file) && writable(file.parent_path()))
      return {InstallMode::ReplaceFile, file.string(), PLATFORM_SINGLE_FILE};
    return {InstallMode::SystemInstaller, file.parent_path().string(), PLATFORM_DEB};
  }
  fs::path exe = fs::weakly_canonical(executablePath, ec);
  if (ec) exe = executablePath;
  const fs::path prefix = exe.parent_path().parent_path();
  const bool replaceable = exe.parent_path().filename() == "bin" && !prefix.empty() &&
                           prefix.has_parent_path() && prefix != prefix.root_path() &&
                           ownedPrefix(prefix) && writable(prefix) &&
                           writable(prefix.parent_path());
  if (replaceable) return {InstallMode::ReplacePrefix, prefix.string(), PLATFORM_TARBALL};
  return {InstallMode::SystemInstaller, prefix.string(), PLATFORM_DEB};
}

PackageKind packageKindOf(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  if (url.ends_with(".tar.gz") || url.ends_with(".tgz")) return PackageKind::Tarball;
  if (url.ends_with(".deb")) return PackageKind::Deb;
  if (url.ends_with(".AppImage")) return PackageKind::SingleFile;
  throw UpdateError("install: the download is not a .deb, .tar.gz or .AppImage: " +
                    std::string(url));
}

void installTarball(const std::string& tarballPath, const std::string& prefixText) {
  const fs::path prefix = fs::path(prefixText).lexically_normal();
  if (!fs::is_directory(prefix)) throw UpdateError("install: no folder " + prefix.string());
  std::string pattern =
      (prefix.parent_path() / ("." + prefix.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    throw UpdateError("install: cannot make a folder beside " + prefix.string() + ": " +
                      std::strerror(errno));
  const fs::path staging = pattern;
  auto discard = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  // tar refuses members that climb out of the folder ("..") and strips
  // leading slashes; a short write (disk full) makes it fail.
  const RunResult tar = run({"tar", "-xzf", tarballPath, "-C", staging.string(), "--no-same-owner",
                             "--no-same-permissions"});
  if (tar.status != 0) {
    discard();
    throw UpdateError("install: the download did not unpack (tar exit status " +
                      std::to_string(tar.status) + ": " + lastLine(tar.messages) + ")");
  }
  if (!fs::is_regular_file(staging / "bin" / "tallyframe-cli")) {
    discard();
    throw UpdateError("install: the download holds no bin/tallyframe-cli");
  }
  ::chmod(staging.c_str(), 0755);
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, prefix.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    discard();
    throw UpdateError("install: cannot swap in the new copy: " + std::string(std::strerror(err)));
  }
  // The staging path now holds the old copy.
  discard();
}

void installSingleFile(const std::string& downloadPath, const std::string& targetText) {
  const fs::path target = fs::path(targetText).lexically_normal();
  std::string pattern =
      (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int out = ::mkstemp(pattern.data());
  if (out < 0)
    throw UpdateError("install: cannot write beside " + target.string() + ": " +
                      std::strerror(errno));
  const fs::path staging = pattern;
  auto failWith = [&](const std::string& why) {
    ::close(out);
    std::error_code ignored;
    fs::remove(staging, ignored);
    throw UpdateError("install: " + why);
  };
  const int in = ::open(downloadPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) failWith("cannot read " + downloadPath + ": " + std::strerror(errno));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(in);
      failWith("cannot read " + downloadPath + ": " + std::strerror(err));
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        const int err = errno;
        ::close(in);
        failWith("cannot write the new copy: " + std::string(std::strerror(err)));
      }
      done += w;
    }
  }
  ::close(in);
  if (::fchmod(out, 0755) != 0 || ::fsync(out) != 0)
    failWith("cannot finish the new copy: " + std::string(std::strerror(errno)));
  if (::close(out) != 0) {
    std::error_code ignored;
    fs::remove(staging, ignored);
    throw UpdateError("install: cannot finish the new copy: " + std::string(std::strerror(errno)));
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    const int err = errno;
    std::error_code ignored;
    fs::remove(staging, ignored);
    throw UpdateError("install: cannot replace " + target.string() + ": " + std::strerror(err));
  }
}

}  // namespace tf::updater
