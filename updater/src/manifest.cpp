#include "updater/manifest.h"

#include <nlohmann/json.hpp>

#include "updater/update_error.h"
#include "updater/version.h"

namespace tf::updater {

namespace {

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

std::optional<Offer> chooseOffer(const Manifest& manifest, std::string_view runningVersion,
                                 std::string_view platform) {
  if (!isNewer(manifest.version, runningVersion)) return std::nullopt;
  const auto it = manifest.platforms.find(std::string(platform));
  if (it == manifest.platforms.end())
    throw UpdateError("update manifest: version " + manifest.version + " has no download for " +
                      std::string(platform));
  return Offer{.version = manifest.version, .notes = manifest.notes, .download = it->second};
}

}  // namespace tf::updater
