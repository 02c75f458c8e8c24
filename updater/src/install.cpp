/*
 * Works out how the running copy can be updated and carries out the two kinds of update that need
 * no system installer. planInstall turns the place the program runs from into a mode, a target
 * path and a platform key, while packageKindOf sorts a download by the end of its URL.
 * installTarball replaces a prefix file by file, guided by the old and the new list of installed
 * files, and reverses its moves on failure; installSingleFile swaps one file. Both build the new
 * copy on the target's own file system so that renames can put it in place. Neither checks a
 * signature, so that has to happen before they are called.
 */
#include "updater/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "updater/manifest.h"
#include "updater/update_error.h"

extern char** environ;

namespace tf::updater {

namespace fs = std::filesystem;

namespace {

bool writable(const fs::path& p) { return ::access(p.c_str(), W_OK) == 0; }

struct RunResult {
  // Also -1 for a program that was ended by a signal instead of exiting.
  int status = -1;
  std::string messages;  // what the program wrote on standard error
};

// Starts a program found through PATH, without a shell, and waits for it to end. A non-zero exit
// status is returned for the caller to judge; UpdateError means the program could not be started
// or waited for.
RunResult run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the spawn. The null added after them marks the
  // end of the array.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends from leaking into the child; the dup2 below still gives it
  // the write end as standard error.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    throw UpdateError("install: no pipe: " + std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so the message below uses rc and not errno.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    throw UpdateError("install: cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  RunResult result;
  char buffer[4096];
  // Reads until standard error is closed. End of file can arrive only because the parent has
  // already closed its own write end.
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      // Output past the cap is read and dropped, so a talkative child cannot block on a full pipe.
      // The size is tested before appending, so at most 16383 + 4096 = 20479 bytes are kept.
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

// Trailing line ends and spaces go first, so "a\nb\n" gives "b" and not an empty line.
std::string lastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const std::size_t n = text.rfind('\n');
  return n == std::string::npos ? text : text.substr(n + 1);
}

}  // namespace

// Accepts LF and CRLF line ends and skips blank lines. One bad path rejects the whole list,
// because installTarball joins these names to the prefix and moves or deletes what they point at.
// The result is sorted and free of duplicates, which the binary searches and the comparison with
// the unpacked files rely on.
std::vector<std::string> parseInstalledFiles(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t n = text.find('\n');
    std::string_view line = text.substr(0, n);
    text.remove_prefix(n == std::string_view::npos ? text.size() : n + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const fs::path p(line);
    bool bad = p.is_absolute() || line.find('\0') != std::string_view::npos;
    for (const auto& part : p)
      if (part.empty() || part == "." || part == "..") bad = true;
    // Catches spellings that the check of the parts misses: "bin//tool" splits into two good parts
    // but normalises to "bin/tool". With one spelling per file, names can be compared as text.
    if (bad || p.lexically_normal().string() != line)
      throw UpdateError("install: the list of installed files names \"" + std::string(line) +
                        "\", which is not a plain path inside the prefix");
    out.emplace_back(line);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

// None means that no list could be opened; a list that is too long or names a bad path throws
// instead.
std::optional<std::vector<std::string>> readInstalledFiles(const fs::path& prefix) {
  std::ifstream in(prefix / INSTALLED_FILES, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[4096];
  // The last block is usually short: read then reports failure although gcount is above zero, and
  // the second test keeps those bytes.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // 8 << 20 is 8388608 bytes (8 MiB). Testing after each block bounds the memory used.
    if (text.size() > (8u << 20))
      throw UpdateError("install: the list of installed files is too long");
  }
  return parseInstalledFiles(text);
}

// A folder that is a mount point of its own (not the root): its device
// differs from its parent's.
bool ownMountPoint(const fs::path& dir) {
  struct stat self {};
  struct stat parent {};
  if (::stat(dir.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  // For the root folder ".." is the folder itself, so the devices match and the answer is false.
  if (::stat((dir / "..").c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev;
}

}  // namespace

// Tries the AppImage first, then the prefix, and falls back to the system installer. It only
// inspects the file system and changes nothing.
InstallPlan planInstall(const std::string& executablePath, const AppImageRun& appImage) {
  std::error_code ec;
  // Links are resolved so that a program started through one is judged by where its file really
  // lies. If that fails, the path is only tidied as text.
  fs::path exe = fs::weakly_canonical(executablePath, ec);
  if (ec) exe = fs::path(executablePath).lexically_normal();
  if (!appImage.image.empty() && !appImage.mountDir.empty()) {
    const fs::path file = fs::weakly_canonical(appImage.image, ec);
    std::error_code mountEc;
    const fs::path mount = fs::canonical(appImage.mountDir, mountEc);
    // With the program at /m/usr/bin/x and the mount at /m this is usr/bin/x. A program outside
    // the mount gives a path that starts with "..", which the test below turns down.
    const fs::path inside = exe.lexically_relative(mount);
    const bool runsFromImage = !ec && !mountEc && mount != mount.root_path() && !inside.empty() &&
                               *inside.begin() != ".." && ownMountPoint(mount);
    if (runsFromImage) {
      // The folder must be writable as well as the file, because installSingleFile creates its new
      // copy there and renames it.
      if (fs::is_regular_file(file) && writable(file) && writable(file.parent_path()))
        return {InstallMode::ReplaceFile, file.string(), PLATFORM_SINGLE_FILE};
      return {InstallMode::SystemInstaller, file.parent_path().string(), PLATFORM_DEB};
    }
    // Variables inherited from another program's AppImage: not this copy's.
  }
  // For /opt/app/bin/x the prefix is /opt/app, and its list has to name bin/x.
  const fs::path prefix = exe.parent_path().parent_path();
  bool listed = false;
  if (exe.parent_path().filename() == "bin" && !prefix.empty() && prefix.has_parent_path() &&
      prefix != prefix.root_path() && prefix != "/usr" && writable(prefix)) {
    // A broken list counts as no list, so the plan falls back to the system installer instead of
    // failing.
    try {
      const auto files = readInstalledFiles(prefix);
      const std::string self = "bin/" + exe.filename().string();
      listed = files && std::binary_search(files->begin(), files->end(), self);
    } catch (const UpdateError&) {
      listed = false;
    }
  }
  if (listed) return {InstallMode::ReplacePrefix, prefix.string(), PLATFORM_TARBALL};
  return {InstallMode::SystemInstaller, prefix.string(), PLATFORM_DEB};
}

// The suffix test is case-sensitive. A query or fragment is cut off first, so "a.deb?x=1" is
// judged as "a.deb"; without either, the whole text is kept.
PackageKind packageKindOf(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  if (url.ends_with(".tar.gz") || url.ends_with(".tgz")) return PackageKind::Tarball;
  if (url.ends_with(".deb")) return PackageKind::Deb;
  if (url.ends_with(".AppImage")) return PackageKind::SingleFile;
  throw UpdateError("install: the download is not a .deb, .tar.gz or .AppImage: " +
                    std::string(url));
}

namespace {

// Every entry under root that is not a folder, relative to root; throws for a
// link, a device or anything else that is not a plain file.
std::vector<std::string> plainFilesUnder(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // symlink_status describes the link itself, so a link is refused below even when it leads to a
    // plain file or a folder.
    const fs::file_status st = it->symlink_status();
    if (fs::is_directory(st)) continue;
    const std::string rel = it->path().lexically_relative(root).string();
    if (!fs::is_regular_file(st))
      throw UpdateError("install: the download holds " + rel + ", which is not a plain file");
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Unpacks and checks the new copy in a staging folder, then tests every target, and only then
// starts moving files. A failure before the first move leaves the old files as they were.
void installTarball(const std::string& tarballPath, const std::string& prefixText) {
  const fs::path prefix = fs::path(prefixText).lexically_normal();
  if (!fs::is_directory(prefix)) throw UpdateError("install: no folder " + prefix.string());
  const auto oldFiles = readInstalledFiles(prefix);
  if (!oldFiles)
    throw UpdateError("install: " + prefix.string() + " holds no " + INSTALLED_FILES +
                      ", so it is not known which of its files are Tallyframe's");
  // The new copy is unpacked inside the prefix, so every move below is a
  // rename on one file system.
  std::string pattern = (prefix / ".tallyframe-update-XXXXXX").string();
  // mkdtemp writes the chosen name into pattern, so staging can be set only after this call.
  if (!::mkdtemp(pattern.data()))
    throw UpdateError("install: cannot make a folder in " + prefix.string() + ": " +
                      std::strerror(errno));
  const fs::path staging = pattern;
  // Errors are ignored so that a leftover folder neither hides the error being reported nor fails
  // an update that is already in place.
  auto discard = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  // Undo log: files moved into place (exchanged with an old one, or added),
  // and folders made for them.
  struct Moved {
    std::string rel;
    bool exchanged;
  };
  // An entry is added only after its step succeeded, so rollBack does not reverse something that
  // did not happen.
  std::vector<Moved> moved;
  std::vector<fs::path> madeFolders;
  // Works backwards. A second exchange returns the old file to the prefix, and an added file goes
  // back to staging. Folders come last and deepest first, since rmdir removes only empty ones.
  auto rollBack = [&] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      const fs::path from = staging / it->rel;
      const fs::path to = prefix / it->rel;
      if (it->exchanged)
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
      else
        ::rename(to.c_str(), from.c_str());
    }
    for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) ::rmdir(it->c_str());
    discard();
  };
  try {
    // tar refuses members that climb out of the folder ("..") and strips
    // leading slashes; a short write (disk full) makes it fail.
    const RunResult tar = run({"tar", "-xzf", tarballPath, "-C", staging.string(),
                               "--no-same-owner", "--no-same-permissions"});
    if (tar.status != 0)
      throw UpdateError("install: the download did not unpack (tar exit status " +
                        std::to_string(tar.status) + ": " + lastLine(tar.messages) + ")");
    if (!fs::is_regular_file(staging / "bin" / "tallyframe-cli"))
      throw UpdateError("install: the download holds no bin/tallyframe-cli");
    const auto newFiles = readInstalledFiles(staging);
    if (!newFiles)
      throw UpdateError(std::string("install: the download holds no ") + INSTALLED_FILES);
    const std::vector<std::string> unpacked = plainFilesUnder(staging);
    // Both sides are sorted without duplicates, so equality means the same set of files. The list
    // is itself a plain file in staging and therefore has to name itself.
    if (unpacked != *newFiles) {
      std::vector<std::string> odd;
      std::set_symmetric_difference(unpacked.begin(), unpacked.end(), newFiles->begin(),
                                    newFiles->end(), std::back_inserter(odd));
      throw UpdateError("install: the download's list of files does not match its contents (" +
                        odd.front() + ")");
    }
    // Nothing moves unless every target is a file of the old copy or free.
    for (const std::string& rel : *newFiles) {
      const fs::path target = prefix / rel;
      for (fs::path folder = target.parent_path(); folder != prefix;
           folder = folder.parent_path()) {
        const fs::file_status st = fs::status(folder);
        if (fs::exists(st) && !fs::is_directory(st))
          throw UpdateError("install: " + folder.string() + " is in the way (not a folder)");
      }
      // Looks at the link itself, so a link whose destination is gone still counts as an existing
      // target.
      const fs::file_status st = fs::symlink_status(target);
      if (!fs::exists(st)) continue;
      if (fs::is_directory(st))
        throw UpdateError("install: " + target.string() + " is a folder in the way");
      if (!std::binary_search(oldFiles->begin(), oldFiles->end(), rel))
        throw UpdateError("install: the update would replace " + target.string() +
                          ", which this copy did not install");
    }
    for (const std::string& rel : *newFiles) {
      const fs::path target = prefix / rel;
      std::vector<fs::path> missing;
      // Collected deepest first and made outermost first: for a/b/f with neither folder present,
      // missing holds a/b and a, and the next loop makes a before a/b.
      for (fs::path folder = target.parent_path(); folder != prefix && !fs::exists(folder);
           folder = folder.parent_path())
        missing.push_back(folder);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0755) != 0)
          throw UpdateError("install: cannot make " + it->string() + ": " + std::strerror(errno));
        madeFolders.push_back(*it);
      }
      const fs::path from = staging / rel;
      if (fs::exists(fs::symlink_status(target))) {
        // The exchange is atomic, so the target name does not vanish in between. The old file
        // lands at the same relative path in staging, where rollBack looks for it.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
          throw UpdateError("install: cannot replace " + target.string() + ": " +
                            std::strerror(errno));
        moved.push_back({rel, true});
      } else {
        // RENAME_NOREPLACE makes the move fail if something has appeared at the target since the
        // check, instead of overwriting it.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
          throw UpdateError("install: cannot add " + target.string() + ": " + std::strerror(errno));
        moved.push_back({rel, false});
      }
    }
    // Committed. Files of the old copy that the new one no longer has go,
    // and with them folders of Tallyframe's own that are left empty.
    for (const std::string& rel : *oldFiles) {
      if (std::binary_search(newFiles->begin(), newFiles->end(), rel)) continue;
      const fs::path target = prefix / rel;
      const fs::file_status st = fs::symlink_status(target);
      if (fs::is_regular_file(st) || fs::is_symlink(st)) ::unlink(target.c_str());
      const fs::path own = prefix / "share" / "tallyframe";
      // For a/b/f inside own, this tries a/b, then a, and stops at own, which stays. The "/" in
      // the test keeps out siblings whose names merely begin alike. rmdir fails on a folder that
      // still holds something, which ends the climb.
      for (fs::path folder = target.parent_path();
           folder != own && folder.string().starts_with(own.string() + "/");
           folder = folder.parent_path())
        if (::rmdir(folder.c_str()) != 0) break;
    }
  } catch (...) {
    // Catching everything also covers exceptions from std::filesystem and failed allocations.
    rollBack();
    throw;
  }
  // The staging folder now holds the replaced files of the old copy.
  discard();
}

// Copies the download to a temporary file in the target's folder and renames it over the target,
// so that name leads to the whole old file or the whole new one. The download may lie on another
// file system and is left in place.
void installSingleFile(const std::string& downloadPath, const std::string& targetText) {
  const fs::path target = fs::path(targetText).lexically_normal();
  std::string pattern =
      (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int out = ::mkstemp(pattern.data());
  if (out < 0)
    throw UpdateError("install: cannot write beside " + target.string() + ": " +
                      std::strerror(errno));
  const fs::path staging = pattern;
  // Ends in a throw, so callers do not continue past it. It may be used only while out is still
  // open.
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
      // Saved first, because close may change errno.
      const int err = errno;
      ::close(in);
      failWith("cannot read " + downloadPath + ": " + std::strerror(err));
    }
    // write may take less than asked: if 40000 of 65536 bytes are taken, the next round sends the
    // other 25536. Zero counts as a failure, so the loop cannot spin.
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
  // mkstemp makes a file that only its owner can read and nobody can run, so the mode must be set.
  // fsync gets the contents to disk before the rename exposes them under the target's name.
  if (::fchmod(out, 0755) != 0 || ::fsync(out) != 0)
    failWith("cannot finish the new copy: " + std::string(std::strerror(errno)));
  // failWith would close the descriptor a second time, so failures from here on clean up by
  // themselves.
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
