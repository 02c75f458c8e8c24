#pragma once
// Release versions as the update manifest and the application write them:
// "MAJOR.MINOR.PATCH", optionally followed by "-PRERELEASE" (which sorts before
// the release of the same numbers: 0.3.0-rc.1 < 0.3.0).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tf::updater {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  std::string prerelease;  // empty for a release
  bool operator==(const Version&) const = default;
};

// None when the text is not a version (a leading "v" is accepted).
std::optional<Version> parseVersion(std::string_view text);

// Negative, zero or positive as a is older than, the same as, or newer than b.
int compareVersions(const Version& a, const Version& b);

// True only when both texts are versions and candidate is strictly newer.
bool isNewer(std::string_view candidate, std::string_view running);

}  // namespace tf::updater
