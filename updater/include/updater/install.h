#pragma once
// Putting a verified download in place.
//
// A tarball holds a whole install prefix (bin/tallyframe, bin/tallyframe-cli,
// share/…). It replaces the running copy's prefix when that prefix belongs to
// Tallyframe alone and the user may write it and its parent folder: the
// tarball is unpacked into a folder beside the prefix and the two are swapped
// in one atomic rename, so a failure at any step leaves the old copy whole.
// Anywhere else (a system prefix such as /usr, or one shared with other
// programs) the Debian package goes to the system's package installer.

#include <string>
#include <string_view>

namespace tf::updater {

enum class InstallMode { ReplacePrefix, SystemInstaller };

struct InstallPlan {
  InstallMode mode = InstallMode::SystemInstaller;
  std::string prefix;    // the running copy's prefix (parent of its bin folder)
  std::string platform;  // the manifest's platform key to download
  bool operator==(const InstallPlan&) const = default;
};

// From the path of the running executable.
InstallPlan planInstall(const std::string& executablePath);

enum class PackageKind { Tarball, Deb };
// From the download's URL (".tar.gz", ".tgz" or ".deb", before any query);
// throws UpdateError for anything else.
PackageKind packageKindOf(std::string_view url);

// Unpacks the tarball beside prefix and swaps it in atomically. Throws
// UpdateError (leaving prefix untouched) when the tarball does not unpack
// completely or holds no bin/tallyframe-cli.
void installTarball(const std::string& tarballPath, const std::string& prefix);

}  // namespace tf::updater
