#pragma once
// The update manifest, "{host}/updates/latest.json":
//
//   { "version": "0.3.0", "notes": "…", "pub_date": "2027-01-20T10:00:00Z",
//     "platforms": { "linux-x86_64":     { "url": "…tar.gz", "signature": "…" },
//                    "linux-x86_64-deb": { "url": "…deb",    "signature": "…" },
//                    "linux-x86_64-appimage": { "url": "…AppImage", "signature": "…" } } }
//
// A platform's signature is the Base64 text of the download's minisign
// signature file (the ".minisig" file, all four lines).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tf::updater {

// The platform keys this build looks for.
inline constexpr const char* PLATFORM_TARBALL = "linux-x86_64";
inline constexpr const char* PLATFORM_DEB = "linux-x86_64-deb";
inline constexpr const char* PLATFORM_SINGLE_FILE = "linux-x86_64-appimage";
inline constexpr const char* MANIFEST_PATH = "/updates/latest.json";

struct Download {
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
  bool operator==(const Download&) const = default;
};

struct Manifest {
  std::string version;
  std::string notes;
  std::string pubDate;
  std::map<std::string, Download> platforms;
  bool operator==(const Manifest&) const = default;
};

// Throws UpdateError naming what is wrong: not JSON, a missing or mistyped
// member, a version that is not a version, an empty URL or signature.
Manifest parseManifest(std::string_view json);

// What to fetch: the running version and the wanted platform against the
// manifest. None when the manifest's version is not newer than the running
// one; throws UpdateError when it is newer but has no download for platform.
struct Offer {
  std::string version;
  std::string notes;
  Download download;
  bool operator==(const Offer&) const = default;
};
std::optional<Offer> chooseOffer(const Manifest& manifest, std::string_view runningVersion,
                                 std::string_view platform);

// No download is ever larger than this, whatever its signature says.
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = std::uint64_t{512} << 20;

// What the signature vouches for. The manifest itself is not signed, so the
// version, the file and its size are taken from the download's signed trusted
// comment, written by scripts/sign-release as
//
//   tallyframe version:0.3.0 file:tallyframe-0.3.0-linux-x86_64.tar.gz size:48213760
//
// (fields separated by spaces or tabs, in any order after "tallyframe").
struct SignedRelease {
  std::string version;
  std::string file;
  std::uint64_t size = 0;
  bool operator==(const SignedRelease&) const = default;
};
// Throws UpdateError when a field is missing, repeated or malformed.
SignedRelease parseSignedRelease(std::string_view trustedComment);

// The file name of a download URL: its last path segment, before any query.
std::string downloadFileName(std::string_view url);

// Accepts the signed release for the offer: same version as offered, strictly
// newer than the running one, the same file name as the URL, and a size no
// larger than maxBytes (at most MAX_DOWNLOAD_BYTES). Throws UpdateError
// naming the mismatch, so an older or replayed signed build is refused.
void checkSignedRelease(const SignedRelease& release, const Offer& offer,
                        std::string_view runningVersion,
                        std::uint64_t maxBytes = MAX_DOWNLOAD_BYTES);

}  // namespace tf::updater
