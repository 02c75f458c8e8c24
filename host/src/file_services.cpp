#include "host/file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "host/identity.h"

namespace tf::host {

namespace {

[[noreturn]] void throwErrno(int err) { throw std::runtime_error(std::strerror(err)); }

// Closes a descriptor once.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and answers the close error (0 when fine).
  int close() {
    int r = ::close(fd);
    fd = -1;
    return r == 0 ? 0 : errno;
  }
};

// Writes all bytes; returns 0 or the errno of the first failure.
int writeAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return -1;  // accepted no bytes
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

[[noreturn]] void throwWrite(int err) {
  if (err == -1) throw std::runtime_error("failed to write whole buffer");
  throwErrno(err);
}

std::atomic<std::uint64_t> g_tempCounter{0};

constexpr std::int8_t kBad = -1;
constexpr std::array<std::int8_t, 256> kDecodeTable = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = kBad;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

std::string finalComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True for "{base}.tmp-{pid}-{n}{suffix}" left behind by a process that no
// longer runs (a writer killed mid-write); base must match when given.
bool isStaleTemporary(std::string name, const std::string* base, const std::string& suffix = "") {
  if (!suffix.empty()) {
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
    name.resize(name.size() - suffix.size());
  }
  const auto mark = name.rfind(".tmp-");
  if (mark == std::string::npos || mark == 0) return false;
  if (base && name.compare(0, mark, *base) != 0) return false;
  const std::string rest = name.substr(mark + 5);
  const auto dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size()) return false;
  if (rest.find_first_not_of("0123456789-") != std::string::npos ||
      rest.find('-', dash + 1) != std::string::npos || dash > 9)
    return false;
  const long pid = std::stol(rest.substr(0, dash));
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the temporaries of dead writers from a folder: those of `base`
// only, or every one when base is null.
void removeStaleTemporaries(const std::string& folder, const std::string* base,
                            const std::string& suffix = "") {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    if (isStaleTemporary(e->d_name, base, suffix)) stale.push_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : stale) ::unlink((folder + name).c_str());
}

// The folder part of a path, with its trailing slash ("" for a bare name).
std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool makeDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return !ec && std::filesystem::is_directory(dir, ec);
}

void pruneSnapshots(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> entries;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(folder + "/" + name);
  }
  ::closedir(d);
  if (entries.size() <= SNAPSHOT_LIMIT) return;
  // Same folder, so byte-wise name order is path order; equal-length
  // second counts sort oldest first.
  std::sort(entries.begin(), entries.end());
  std::size_t excess = entries.size() - SNAPSHOT_LIMIT;
  for (std::size_t i = 0; i < excess; ++i) ::unlink(entries[i].c_str());
}

Json byteArray(const Bytes& b) {
  Json arr = Json::array();
  auto& vec = arr.get_ref<Json::array_t&>();
  vec.reserve(b.size());
  for (auto v : b) vec.emplace_back(static_cast<std::uint64_t>(v));
  return arr;
}

}  // namespace

std::int64_t nowSecondsOf(const HostConfig& config) {
  if (config.nowSeconds) return std::max<std::int64_t>(0, config.nowSeconds());
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return std::max<std::int64_t>(0, s);
}

Bytes base64Decode(std::string_view text) {
  if (text.size() % 4 != 0)
    throw std::runtime_error("invalid Base64: length " + std::to_string(text.size()) +
                             " is not a multiple of 4");
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; i += 4) {
    const bool last = i + 4 == n;
    int pad = 0;
    if (last) pad = (text[n - 1] == '=') + (text[n - 2] == '=' && text[n - 1] == '=');
    std::uint32_t acc = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const unsigned char c = static_cast<unsigned char>(text[i + j]);
      if (j >= 4 - static_cast<std::size_t>(pad)) {
        acc <<= 6;
        continue;
      }
      const std::int8_t v = kDecodeTable[c];
      if (v == kBad) {
        if (c == '=')
          throw std::runtime_error("invalid Base64: misplaced padding at offset " +
                                   std::to_string(i + j));
        throw std::runtime_error("invalid Base64: byte " + std::to_string(c) + " at offset " +
                                 std::to_string(i + j));
      }
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
    }
    if ((pad == 1 && (acc & 0xFF) != 0) || (pad == 2 && (acc & 0xFFFF) != 0))
      throw std::runtime_error("invalid Base64: non-zero trailing bits at offset " +
                               std::to_string(i + 3 - pad));
    out.push_back(static_cast<std::uint8_t>(acc >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(acc >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(acc));
  }
  return out;
}

std::string base64Encode(const Bytes& data) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  if (std::size_t rest = data.size() - i) {
    std::uint32_t v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += rest == 2 ? a[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string nextTemporaryPath(const std::string& target) {
  const std::uint64_t n = g_tempCounter.fetch_add(1);
  return target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
}

void removeStaleTemporariesOf(const std::string& target, const std::string& suffix) {
  const std::string base = finalComponent(target);
  removeStaleTemporaries(folderOf(target), &base, suffix);
}

namespace {

// The file a path names: symbolic links followed to their end (a link to a
// file that does not exist yet names that file), so saving through a link
// writes its target rather than replacing the link by a regular file.
std::string resolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string link(4096, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return current;
    link.resize(static_cast<std::size_t>(n));
    current = link.front() == '/' ? link : folderOf(current) + link;
  }
  throwErrno(ELOOP);
}

// Refuses a target the user made read-only (no write permission for anyone,
// or none for this process): replacing it by a rename would quietly make it writable.
// A file system mounted read-only fails the write itself, with the system's text.
void refuseReadOnly(const std::string& target, const struct stat& st) {
  if ((st.st_mode & 0222) == 0 || (::access(target.c_str(), W_OK) != 0 && errno == EACCES))
    throw std::runtime_error(finalComponent(target) + " is read-only");
}

// writeAtomic. A file that exists keeps its permissions and, where allowed,
// its owner; a copy (`copyOf` given) takes those of its original instead and
// replaces an older copy whatever its permissions; a new file gets the
// process's defaults.
void writeAtomicAs(const std::string& path, const Bytes& data, const struct stat* copyOf) {
  const std::string target = resolveLinks(path);
  const std::string folder = folderOf(target);
  const std::string base = finalComponent(target);
  removeStaleTemporaries(folder, &base);
  struct stat existing {};
  const struct stat* model = copyOf;
  if (!model && ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    refuseReadOnly(target, existing);
    model = &existing;
  }
  const std::string tmp = nextTemporaryPath(target);
  int err = 0;
  {
    // Private until its permissions are set, so no one can open it in between.
    Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, model ? 0600 : 0666));
    if (f.fd < 0) throwErrno(errno);  // nothing was created
    if (model) {
      // Giving a file away needs privileges; then the group alone is kept where allowed.
      if (::fchown(f.fd, model->st_uid, model->st_gid) != 0 &&
          ::fchown(f.fd, static_cast<uid_t>(-1), model->st_gid) != 0) {
      }
      if (::fchmod(f.fd, model->st_mode & 07777) != 0) err = errno;
    }
    if (err == 0) err = writeAll(f.fd, data.data(), data.size());
    if (err == 0 && ::fsync(f.fd) != 0) err = errno;
    if (err == 0) err = f.close();
  }
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    throwWrite(err);
  }
  // Makes the rename itself durable; a folder that cannot be synced is no failure of the write.
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
}

// Writes bytes kept from a file as a copy of it (same permissions); false on any failure.
bool writeCopy(const Bytes& bytes, const struct stat& original, const std::string& dst) {
  try {
    writeAtomicAs(dst, bytes, &original);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void writeAtomic(const std::string& target, const Bytes& data) {
  writeAtomicAs(target, data, nullptr);
}

std::string previousSaveCopyPath(const std::string& path) { return path + ".bak"; }

std::string snapshotFolderPath(const std::string& path) {
  const std::string name = finalComponent(path);
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return path + ".history";
  return path.substr(0, path.size() - (name.size() - dot)) + ".history";
}

void writeProjectFile(const std::string& path, const Bytes& data, bool rotateBak,
                      std::int64_t nowSeconds) {
  // What writers killed mid-save left of the project and its copy goes first,
  // so no more than the one file being written is ever left over.
  const std::string folder = folderOf(path);
  for (const std::string& base : {finalComponent(path), finalComponent(previousSaveCopyPath(path))})
    removeStaleTemporaries(folder, &base);
  // The previous save is held in memory and copied only once the new file is
  // safely written: on a full disk the copies would take the room the save
  // needs, and a save that fails leaves the copies as they were.
  struct stat st {};
  std::optional<Bytes> previous;
  if (rotateBak && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    try {
      previous = readWholeFile(path);
    } catch (const std::exception&) {
      // A previous save that cannot be read cannot be kept; the save itself goes on.
    }
  }
  writeAtomic(path, data);
  if (!previous) return;
  writeCopy(*previous, st, previousSaveCopyPath(path));
  const std::string history = snapshotFolderPath(path);
  if (makeDirs(history)) {
    // Snapshot names change every second: clear what killed writers left of any of them.
    removeStaleTemporaries(history + "/", nullptr);
    if (writeCopy(*previous, st, history + "/" + std::to_string(nowSeconds) + ".tallyframe"))
      pruneSnapshots(history);
  }
}

Bytes readWholeFile(const std::string& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) throwErrno(errno);
  struct stat st {};
  Bytes out;
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(f.fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno);
    }
    if (r == 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + 1 >= s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) return 0;
  return len;
}

// Bytes to skip for one replacement character: the longest prefix of a valid sequence (at least 1).
std::size_t invalidRunLength(std::string_view s, std::size_t i) {
  std::size_t k = 1;
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
  while (k < want && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80 &&
         !(k == 1 && ((c == 0xE0 && static_cast<unsigned char>(s[i + 1]) < 0xA0) ||
                      (c == 0xED && static_cast<unsigned char>(s[i + 1]) > 0x9F) ||
                      (c == 0xF0 && static_cast<unsigned char>(s[i + 1]) < 0x90) ||
                      (c == 0xF4 && static_cast<unsigned char>(s[i + 1]) > 0x8F))))
    ++k;
  return k;
}

}  // namespace

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string decodeUtf8Lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t n = utf8SequenceLength(s, i)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += invalidRunLength(s, i);
    }
  }
  return out;
}

std::string readFileText(const std::string& path) {
  Bytes b = readWholeFile(path);
  std::string s(b.begin(), b.end());
  if (!isValidUtf8(s)) throw std::runtime_error("stream did not contain valid UTF-8");
  return s;
}

std::uint64_t fileMtimeMs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throwErrno(errno);
  if (st.st_mtim.tv_sec < 0)
    throw std::runtime_error("the modification time is earlier than 1970-01-01");
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
}

std::string resolveDataDir(const std::string& dataDirOverride) {
  if (!dataDirOverride.empty()) return dataDirOverride;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
      throw std::runtime_error(
          "the per-user data folder cannot be found: neither XDG_DATA_HOME nor HOME is set");
    base = std::string(home) + "/.local/share";
  }
  return base + "/" + APP_IDENTIFIER;
}

void logError(const std::string& dataDir, const std::string& line, std::int64_t nowSeconds) {
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  if (ec) throw std::runtime_error(ec.message());
  const std::string logPath = dataDir + "/" + ERROR_LOG_NAME;
  Fd f(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (f.fd < 0) throwErrno(errno);
  const std::string entry = "[" + std::to_string(nowSeconds) + "] " + line + "\n";
  if (int err = writeAll(f.fd, reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()))
    throwWrite(err);
}

std::string readErrorLog(const std::string& dataDir) {
  const std::string logPath = dataDir + "/" + ERROR_LOG_NAME;
  Bytes b;
  try {
    b = readWholeFile(logPath);
  } catch (const std::runtime_error&) {
    struct stat st {};
    // Nothing logged yet: neither the log nor possibly its folder exists.
    if (::stat(logPath.c_str(), &st) != 0 && errno == ENOENT) return {};
    throw;
  }
  return decodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

void registerFileCommands(CommandTable& table, const HostConfig& config) {
  using enum ArgType;
  using enum RunsOn;
  table.add({"write_project_file",
             {{"path", Text}, {"contentsB64", Text}, {"rotateBak", Boolean}},
             CommandThread,
             [config](const Args& a) {
               Bytes data = base64Decode(a.text("contentsB64"));
               writeProjectFile(a.text("path"), data, a.boolean("rotateBak"), nowSecondsOf(config));
               return Answer::none();
             }});
  table.add({"write_file_bytes",
             {{"path", Text}, {"contentsB64", Text}},
             CommandThread,
             [](const Args& a) {
               writeAtomic(a.text("path"), base64Decode(a.text("contentsB64")));
               return Answer::none();
             }});
  table.add({"read_file_text", {{"path", Text}}, CommandThread, [](const Args& a) {
               return Answer::json(readFileText(a.text("path")));
             }});
  table.add({"read_media_bytes", {{"path", Text}}, Background, [](const Args& a) {
               return Answer::bytes(readWholeFile(a.text("path")));
             }});
  table.add({"read_file_bytes", {{"path", Text}}, Background, [](const Args& a) {
               return Answer::json(byteArray(readWholeFile(a.text("path"))));
             }});
  table.add({"file_mtime", {{"path", Text}}, CommandThread, [](const Args& a) {
               return Answer::json(fileMtimeMs(a.text("path")));
             }});
  table.add({"log_error", {{"line", Text}}, CommandThread, [config](const Args& a) {
               logError(resolveDataDir(config.dataDir), a.text("line"), nowSecondsOf(config));
               return Answer::none();
             }});
  table.add({"read_error_log", {}, CommandThread, [config](const Args&) {
               return Answer::json(readErrorLog(resolveDataDir(config.dataDir)));
             }});
}

}  // namespace tf::host
