#pragma once
// Putting a verified download in place.
//
// A tarball holds a whole install prefix (bin/tallyframe, bin/tallyframe-cli,
// share/…) and, in share/tallyframe/installed-files, the list of every file it
// installs. A copy whose prefix holds that list is updated in place: the new
// files replace the listed old ones, files the old list names and the new one
// does not are removed, and nothing the list does not name is ever touched, so
// a prefix shared with other programs (~/.local) keeps every file of theirs.
// An update that would have to overwrite a file the old list does not name is
// refused before anything changes, and a failure part-way puts every replaced
// file back.
// A copy that is one self-contained file (an AppImage) is replaced by the new
// file, written beside it and renamed over it. Anywhere else (a system prefix
// such as /usr, or a prefix without the list) the Debian package goes to the
// system's package installer.

#include <string>
#include <string_view>
#include <vector>

namespace tf::updater {

enum class InstallMode { ReplacePrefix, ReplaceFile, SystemInstaller };

// Where the list of installed files lies, relative to the prefix.
inline constexpr const char* INSTALLED_FILES = "share/tallyframe/installed-files";

struct InstallPlan {
  InstallMode mode = InstallMode::SystemInstaller;
  std::string prefix;    // the running copy's prefix (parent of its bin folder), or its file
  std::string platform;  // the manifest's platform key to download
  bool operator==(const InstallPlan&) const = default;
};

// The AppImage the process says it runs from: the image file and the folder
// it is mounted on (the APPIMAGE and APPDIR variables its runtime sets).
struct AppImageRun {
  std::string image;
  std::string mountDir;
};

// From the path of the running executable and the AppImage variables. The
// image is replaced only when the executable lies inside its mount (a mount
// point other than the root), so a copy started from another AppImage's
// environment never writes that application. A prefix is updated in place
// only when it holds the list of installed files naming the executable, is
// not /usr, and the user may write it.
InstallPlan planInstall(const std::string& executablePath, const AppImageRun& appImage = {});

// The list's text: one relative path per line. Throws UpdateError for a path
// that is absolute, empty, or climbs out of the prefix ("..", ".").
std::vector<std::string> parseInstalledFiles(std::string_view text);

enum class PackageKind { Tarball, Deb, SingleFile };
// From the download's URL (".tar.gz", ".tgz", ".deb" or ".AppImage", before any
// query); throws UpdateError for anything else.
PackageKind packageKindOf(std::string_view url);

// Unpacks the tarball into a folder inside prefix and moves its listed files
// into place, replacing only files the prefix's own list names. Throws
// UpdateError, leaving prefix as it was, when the prefix has no list, the
// tarball does not unpack completely, holds no bin/tallyframe-cli, holds a file
// its list does not name (or a link or device), or would overwrite a file the
// old list does not name.
void installTarball(const std::string& tarballPath, const std::string& prefix);

// Writes the download beside target as an executable and renames it over
// target. Throws UpdateError (leaving target untouched) when any step fails.
void installSingleFile(const std::string& downloadPath, const std::string& target);

}  // namespace tf::updater
