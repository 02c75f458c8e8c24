/*
 * Reads the update manifest and decides whether it offers something newer, then holds that offer
 * against what the signature vouches for. parseManifest checks the structure and chooseOffer picks
 * the download for one platform. parseSignedRelease reads version, file name and size from a
 * signature's trusted comment, and checkSignedRelease compares them with the offer. Those fields
 * are worth no more than the signature over the comment, so the comment has to be verified before
 * they are relied on.
 */
#include "updater/manifest.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "updater/update_error.h"
#include "updater/version.h"

namespace tf::updater {

namespace {

// A missing optional key gives empty text, but a key that is present with another type, null
// included, throws whether required or not. where is put before the key in the message to tell
// which platform entry is meant.
std::string text(const nlohmann::json& object, const char* key, bool required,
                 const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (required) throw UpdateError("update manifest: " + where + "\"" + key + "\" is missing");
    return {};
  }
  if (!it->is_string())
    throw UpdateError("update manifest: " + where + "\"" + key + "\" is not text");
  return it->get<std::string>();
}

}  // namespace

Manifest parseManifest(std::string_view json) {
  // The false argument turns off the parser's exceptions; bad input gives a discarded value, which
  // the next line turns into an UpdateError.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) throw UpdateError("update manifest: not JSON");
  if (!doc.is_object()) throw UpdateError("update manifest: not a JSON object");
  Manifest m;
  m.version = text(doc, "version", true, "");
  if (!parseVersion(m.version))
    throw UpdateError("update manifest: \"" + m.version + "\" is not a version");
  m.notes = text(doc, "notes", false, "");
  m.pubDate = text(doc, "pub_date", false, "");
  const auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    throw UpdateError("update manifest: \"platforms\" is missing or not an object");
  // One bad entry rejects the whole manifest, even if it is for another platform. An empty object
  // passes here and fails in chooseOffer once a newer version is offered.
  for (const auto& [key, entry] : platforms->items()) {
    const std::string where = "platform \"" + key + "\": ";
    if (!entry.is_object()) throw UpdateError("update manifest: " + where + "not an object");
    Download d{.url = text(entry, "url", true, where),
               .signature = text(entry, "signature", true, where)};
    if (d.url.empty()) throw UpdateError("update manifest: " + where + "empty url");
    if (d.signature.empty()) throw UpdateError("update manifest: " + where + "empty signature");
    m.platforms.emplace(key, std::move(d));
  }
  return m;
}

// None means there is nothing newer, which is also the answer when runningVersion is not a
// version.
std::optional<Offer> chooseOffer(const Manifest& manifest, std::string_view runningVersion,
                                 std::string_view platform) {
  // Tested before the platform lookup, so a manifest that is not newer gives none even when it
  // lacks this platform.
  if (!isNewer(manifest.version, runningVersion)) return std::nullopt;
  const auto it = manifest.platforms.find(std::string(platform));
  if (it == manifest.platforms.end())
    throw UpdateError("update manifest: version " + manifest.version + " has no download for " +
                      std::string(platform));
  return Offer{.version = manifest.version, .notes = manifest.notes, .download = it->second};
}

// Splits the comment at spaces and tabs, so a value cannot contain either. From "tallyframe
// version:1.2.0 file:x.deb size:1000" come version 1.2.0, file x.deb and size 1000; the order of
// the named fields does not matter.
SignedRelease parseSignedRelease(std::string_view comment) {
  std::vector<std::string_view> fields;
  while (!comment.empty()) {
    const std::size_t start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const std::size_t end = comment.find_first_of(" \t");
    fields.push_back(comment.substr(0, end));
    comment.remove_prefix(end == std::string_view::npos ? comment.size() : end);
  }
  if (fields.empty() || fields.front() != "tallyframe")
    throw UpdateError("signed release: the trusted comment is not a Tallyframe release");
  SignedRelease r;
  bool haveVersion = false, haveFile = false, haveSize = false;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const std::string_view f = fields[i];
    // Only the first colon separates, so "file:a:b" has the value "a:b". A field without a colon
    // gets an empty value, which once refuses for the three known names.
    const std::size_t colon = f.find(':');
    const std::string_view name = f.substr(0, colon);
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view() : f.substr(colon + 1);
    // Refuses a repeated field, so a later value cannot silently replace an earlier one.
    auto once = [&](bool& seen) {
      if (seen) throw UpdateError("signed release: \"" + std::string(name) + "\" repeated");
      if (value.empty())
        throw UpdateError("signed release: \"" + std::string(name) + "\" has no value");
      seen = true;
    };
    if (name == "version") {
      once(haveVersion);
      r.version = std::string(value);
      if (!parseVersion(r.version))
        throw UpdateError("signed release: \"" + r.version + "\" is not a version");
    } else if (name == "file") {
      once(haveFile);
      r.file = std::string(value);
    } else if (name == "size") {
      once(haveSize);
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), r.size);
      // from_chars stops at the first character that does not fit, so "12k" would pass as 12
      // without the test on end. A number too large for the field sets ec.
      if (ec != std::errc() || end != value.data() + value.size())
        throw UpdateError("signed release: size \"" + std::string(value) + "\" is not a number");
    }
    // Other fields are for people reading the signature.
  }
  if (!haveVersion || !haveFile || !haveSize)
    throw UpdateError(std::string("signed release: the trusted comment names no ") +
                      (!haveVersion ? "version"
                       : !haveFile  ? "file"
                                    : "size"));
  return r;
}

// The query is cut before the last slash is sought, since it may hold slashes of its own:
// "dir/x.deb?p=a/b" gives "x.deb". A URL path that ends in a slash gives an empty name, which no
// release from parseSignedRelease can match.
std::string downloadFileName(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// Returns quietly when everything agrees and throws at the first mismatch. It compares claims
// only; the downloaded bytes are not looked at.
void checkSignedRelease(const SignedRelease& release, const Offer& offer,
                        std::string_view runningVersion, std::uint64_t maxBytes) {
  const auto signedVersion = parseVersion(release.version);
  const auto offered = parseVersion(offer.version);
  // Compares parsed versions and not text, so "v1.2.0" and "1.2.0" agree.
  if (!signedVersion || !offered || compareVersions(*signedVersion, *offered) != 0)
    throw UpdateError("signed release: the signature is for version " + release.version +
                      ", the manifest offers " + offer.version);
  // Asked again of the signed version, so the decision to update does not rest on the manifest's
  // word alone.
  if (!isNewer(release.version, runningVersion))
    throw UpdateError("signed release: version " + release.version +
                      " is not newer than the running " + std::string(runningVersion));
  const std::string name = downloadFileName(offer.download.url);
  if (release.file != name)
    throw UpdateError("signed release: the signature is for " + release.file +
                      ", the manifest offers " + name);
  // The caller can lower the limit but not raise it above MAX_DOWNLOAD_BYTES. A size equal to the
  // limit is allowed.
  const std::uint64_t cap = std::min(maxBytes, MAX_DOWNLOAD_BYTES);
  if (release.size > cap)
    throw UpdateError("signed release: " + std::to_string(release.size) +
                      " bytes is larger than the " + std::to_string(cap) + " bytes allowed");
}

}  // namespace tf::updater
