/*
 * Parses version texts strictly and orders them. parseVersion consumes its input from the left,
 * with takeNumber removing each number, and gives none at the first departure from the format.
 * compareVersions goes from major to patch and turns to comparePrerelease only when the numbers
 * are equal and both sides have a pre-release part. isNewer joins the two for callers that hold
 * plain text.
 */
#include "updater/version.h"

#include <charconv>

namespace tf::updater {

namespace {

// Removes the number from the front of s on success and leaves s unchanged on failure. The digit
// test comes first so that empty text and signs are refused.
bool takeNumber(std::string_view& s, std::uint32_t& out) {
  if (s.empty() || s.front() < '0' || s.front() > '9') return false;
  // "01" is not a version number: one spelling per number.
  if (s.size() > 1 && s.front() == '0' && s[1] >= '0' && s[1] <= '9') return false;
  // Stops at the first non-digit, so "12.3" gives 12 and leaves ".3". A value above 4294967295
  // does not fit and fails.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc()) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return true;
}

bool isIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '-';
}

bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Pre-release fields compare numerically when both are numbers, else as text;
// a numeric field sorts before a textual one, and fewer fields sort first.
int comparePrerelease(std::string_view a, std::string_view b) {
  while (true) {
    // A side that runs out first is older: "rc" against "rc.1" passes the equal first field and
    // then gives -1. Empty text can stand for the end because parseVersion admits no empty fields.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    const std::size_t ia = a.find('.');
    const std::size_t ib = b.find('.');
    const std::string_view fa = a.substr(0, ia);
    const std::string_view fb = b.substr(0, ib);
    const bool na = allDigits(fa);
    const bool nb = allDigits(fb);
    if (na && nb) {
      // Compares digits without converting them, so long fields cannot overflow: in "rc.2" against
      // "rc.10" the shorter "2" sorts first.
      if (fa.size() != fb.size()) return fa.size() < fb.size() ? -1 : 1;
      if (const int c = fa.compare(fb); c != 0) return c < 0 ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (const int c = fa.compare(fb); c != 0) {
      return c < 0 ? -1 : 1;
    }
    a = ia == std::string_view::npos ? std::string_view() : a.substr(ia + 1);
    b = ib == std::string_view::npos ? std::string_view() : b.substr(ib + 1);
  }
}

}  // namespace

// All three numbers are required, so "1.2" gives none. So do "1.2.3-", which has nothing after the
// dash, and "1.2.3+5", as "+" is not accepted.
std::optional<Version> parseVersion(std::string_view s) {
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  Version v;
  if (!takeNumber(s, v.major) || s.empty() || s.front() != '.') return std::nullopt;
  s.remove_prefix(1);
  if (!takeNumber(s, v.minor) || s.empty() || s.front() != '.') return std::nullopt;
  s.remove_prefix(1);
  if (!takeNumber(s, v.patch)) return std::nullopt;
  if (s.empty()) return v;
  if (s.front() != '-' || s.size() < 2) return std::nullopt;
  s.remove_prefix(1);
  for (char c : s)
    if (!isIdentifierChar(c)) return std::nullopt;
  // s is not empty here, because the size test above required a character after the dash; front
  // and back are therefore valid.
  if (s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos)
    return std::nullopt;
  v.prerelease = std::string(s);
  return v;
}

int compareVersions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release is newer than any of its pre-releases.
  if (a.prerelease.empty() || b.prerelease.empty())
    return a.prerelease.empty() == b.prerelease.empty() ? 0 : (a.prerelease.empty() ? 1 : -1);
  return comparePrerelease(a.prerelease, b.prerelease);
}

// Text that is not a version gives false on either side, so a caller cannot tell it from a version
// that is not newer.
bool isNewer(std::string_view candidate, std::string_view running) {
  const auto c = parseVersion(candidate);
  const auto r = parseVersion(running);
  return c && r && compareVersions(*c, *r) > 0;
}

}  // namespace tf::updater
