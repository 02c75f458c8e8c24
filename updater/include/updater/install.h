#pragma once
// Putting a verified download in place.
//
// A tarball holds a whole install prefix (bin/tallyframe, bin/tallyframe-cli,
// share/…). It replaces the running copy's prefix when that prefix belongs to
// Tallyframe alone and the user may write it and its parent folder: the
// tarball is unpacked into a folder beside the prefix and the two are swapped
// in one atomic rename, so a failure at any step leaves the old copy whole.
// A copy that is one self-contained file (an AppImage) is replaced by the new
// file, written beside it and renamed over it. Anywhere else (a system prefix
// such as /usr, or one shared with other programs) the Debian package goes to
// the system's package installer.

#include <string>
#include <string_view>

namespace tf::updater {

enum class InstallMode { ReplacePrefix, ReplaceFile, SystemInstaller };

struct InstallPlan {
  InstallMode mode = InstallMode::SystemInstaller;
  std::string prefix;    // the running copy's prefix (parent of its bin folder), or its file
  std::string platform;  // the manifest's platform key to download
  bool operator==(const InstallPlan&) const = default;
};

// From the path of the running executable, or of the single file the copy
// runs from when it is one (empty otherwise).
InstallPlan planInstall(const std::string& executablePath, const std::string& singleFile = {});

enum class PackageKind { Tarball, Deb, SingleFile };
// From the download's URL (".tar.gz", ".tgz", ".deb" or ".AppImage", before any
// query); throws UpdateError for anything else.
PackageKind packageKindOf(std::string_view url);

// Unpacks the tarball beside prefix and swaps it in atomically. Throws
// UpdateError (leaving prefix untouched) when the tarball does not unpack
// completely or holds no bin/tallyframe-cli.
void installTarball(const std::string& tarballPath, const std::string& prefix);

// Writes the download beside target as an executable and renames it over
// target. Throws UpdateError (leaving target untouched) when any step fails.
void installSingleFile(const std::string& downloadPath, const std::string& target);

}  // namespace tf::updater
