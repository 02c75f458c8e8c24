/*
 * Turns a path as Qt shows it into the bytes the file system knows it by. A name that is not valid
 * in the file name encoding loses bytes when decoded, so encoding it again may name nothing; the
 * path is then rebuilt part by part from folder listings.
 */
#include "ui/common/local_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <optional>
#include <vector>

namespace tf::ui {

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a link with a missing target still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

// The one entry of `folder` that the toolkit shows as `shown`, if exactly one.
std::optional<std::string> entryShownAs(const std::string& folder, const QString& shown) {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> matches;
  while (dirent* e = ::readdir(d)) {
    if (QFile::decodeName(QByteArray(e->d_name)) == shown) matches.emplace_back(e->d_name);
  }
  ::closedir(d);
  // Two different names can decode to the same text; with no single match the caller keeps the
  // part as encoded.
  if (matches.size() != 1) return std::nullopt;
  return matches.front();
}

}  // namespace

std::string localPathBytes(const QString& path) {
  const QByteArray direct = QFile::encodeName(path);
  std::string bytes(direct.constData(), static_cast<std::size_t>(direct.size()));
  if (path.isEmpty() || exists(bytes)) return bytes;
  const QStringList parts = path.split(QLatin1Char('/'));
  std::string built;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (i > 0) built += '/';
    const QString& part = parts[i];
    if (part.isEmpty()) continue;
    const QByteArray asWritten = QFile::encodeName(part);
    std::string next =
        built + std::string(asWritten.constData(), static_cast<std::size_t>(asWritten.size()));
    // A part found neither way stays as written, so a file yet to be created still gets a path
    // under its real folder.
    if (!exists(next)) {
      if (const auto entry = entryShownAs(built, part)) next = built + *entry;
    }
    built = std::move(next);
  }
  return built;
}

}  // namespace tf::ui
