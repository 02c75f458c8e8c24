/*
 * Works out the user's Documents folder by the XDG rules and keeps the MuseScore plugin file below
 * it in step with the text it is given. Both commands take the same path: a folder source names
 * Documents, a fixed path is built under it, and the bytes go to a temporary sibling that is then
 * renamed into place. Install creates missing folders and writes whatever was there before, while
 * refresh rewrites a file only if it exists and differs. A missing folder or a failed write comes
 * back as the text of a failed host answer.
 */
#include "bridge/plugin_install.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "plugin/follow_plugin.h"

namespace tf::bridge {

namespace fs = std::filesystem;

namespace {

// The value of XDG_DOCUMENTS_DIR in a user-dirs file: "$HOME/…" or an absolute path.
std::optional<fs::path> userDirsDocuments(const fs::path& file, const fs::path& home) {
  // A file that can't be opened yields no lines, so the result stays empty and the caller falls
  // back to its default.
  std::ifstream in(file);
  std::string line;
  // The loop goes on after a match, so the last usable line wins, as it would if a shell read the
  // file.
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.substr(0, key.size()) != key) continue;
    l.remove_prefix(key.size());
    std::size_t end = l.find('"');
    if (end == std::string_view::npos) continue;
    std::string_view value = l.substr(0, end);
    if (value.substr(0, 5) == "$HOME") {
      std::string_view rest = value.substr(5);
      // "$HOMEWORK/x" leaves "WORK/x" here and is skipped, since it names a different variable.
      if (!rest.empty() && rest.front() != '/') continue;
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      // The leading slashes must be gone by now, because joining an absolute path would discard
      // home. With home /home/u, "$HOME/Docs" gives /home/u/Docs and a bare "$HOME" gives /home/u.
      found = rest.empty() ? home : home / fs::path(std::string(rest));
    } else if (!value.empty() && value.front() == '/') {
      found = fs::path(std::string(value));
    }
  }
  return found;
}

// Replaces the file atomically: a temporary sibling written, flushed and renamed over it.
std::optional<std::string> writeWhole(const fs::path& target, std::string_view bytes) {
  // A sibling is in the target's own directory, which keeps the rename within one directory
  // instead of moving data between file systems.
  fs::path tmp = target;
  tmp += ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return std::strerror(errno);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
  // Saved at once, because fclose and remove may overwrite errno before the message is built.
  int err = errno;
  // The file is closed even after a failed write. The error of fclose counts only if the write had
  // succeeded, so the first cause is the one reported.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::strerror(err);
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return ec.message();
  }
  return std::nullopt;
}

// An empty file gives an empty string, while no value means that opening or reading failed.
std::optional<std::string> readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

KnownFolder xdgDocumentsFolder(const std::function<const char*(const char*)>& env) {
  const char* home = env("HOME");
  if (!home || !*home) return {std::nullopt, "HOME is not set"};
  const fs::path homeDir(home);
  const char* config = env("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config.
  fs::path configDir = (config && *config == '/') ? fs::path(config) : homeDir / ".config";
  if (auto docs = userDirsDocuments(configDir / "user-dirs.dirs", homeDir)) return {docs, {}};
  return {homeDir / "Documents", {}};
}

KnownFolder systemDocumentsFolder() {
  return xdgDocumentsFolder([](const char* name) { return std::getenv(name); });
}

// Install and refresh both build the path here, so refresh looks exactly where install wrote.
fs::path pluginFilePath(const fs::path& documents) {
  return documents / "MuseScore4" / "Plugins" / fs::path(std::string(PLUGIN_FILE_NAME));
}

host::Answer installMuseScorePlugin(const KnownFolderSource& documents,
                                    std::string_view pluginText) {
  KnownFolder docs = documents();
  if (!docs.path) return host::Answer::failure("no Documents folder: " + docs.error);
  const fs::path file = pluginFilePath(*docs.path);
  std::error_code ec;
  // Folders that already exist are not an error here.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return host::Answer::failure(ec.message());
  if (auto failure = writeWhole(file, pluginText)) return host::Answer::failure(*failure);
  return host::Answer::json(file.string());
}

// Answers true only after a rewrite; false covers both a file that isn't there and one whose text
// already matches.
host::Answer refreshMuseScorePlugin(const KnownFolderSource& documents,
                                    std::string_view pluginText) {
  KnownFolder docs = documents();
  if (!docs.path) return host::Answer::failure("no Documents folder: " + docs.error);
  const fs::path file = pluginFilePath(*docs.path);
  std::error_code ec;
  fs::file_status st = fs::status(file, ec);
  if (ec || !fs::exists(st)) return host::Answer::json(false);  // never installed
  auto current = readWhole(file);
  // A file that exists but can't be read is not taken as equal, so it goes on to the rewrite.
  if (current && *current == pluginText) return host::Answer::json(false);
  if (auto failure = writeWhole(file, pluginText)) return host::Answer::failure(*failure);
  return host::Answer::json(true);
}

// Each handler captures its own copy of the folder source, so it stays usable after this function
// returns. The folder is looked up when a command runs, not at registration.
void registerPluginCommands(host::CommandTable& table, KnownFolderSource documents) {
  table.add(
      {"install_musescore_plugin", {}, host::RunsOn::CommandThread, [documents](const host::Args&) {
         return installMuseScorePlugin(documents, plugin::followPluginQml());
       }});
  table.add(
      {"refresh_musescore_plugin", {}, host::RunsOn::CommandThread, [documents](const host::Args&) {
         return refreshMuseScorePlugin(documents, plugin::followPluginQml());
       }});
}

}  // namespace tf::bridge
