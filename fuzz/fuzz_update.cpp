// libFuzzer target: the updater's readers of bytes from the update service
// and from an installed copy: the manifest and the offer chosen from it, a
// signature file, its signed trusted comment, the configured key, and the
// list of installed files. Each answers or throws UpdateError; a list it
// accepts names only plain paths inside the prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/update_error.h"

using namespace tf::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Manifest m = parseManifest(text);
    for (const char* platform : {PLATFORM_TARBALL, PLATFORM_DEB, PLATFORM_SINGLE_FILE}) {
      try {
        if (const auto offer = chooseOffer(m, "0.2.13", platform)) {
          (void)packageKindOf(offer->download.url);
          checkSignedRelease({offer->version, downloadFileName(offer->download.url), 1}, *offer,
                             "0.2.13");
        }
      } catch (const UpdateError&) {
      }
    }
  } catch (const UpdateError&) {
  }
  try {
    (void)parseSignature(text);
  } catch (const UpdateError&) {
  }
  try {
    const SignedRelease r = parseSignedRelease(text);
    if (r.file.empty() || r.version.empty()) std::abort();
  } catch (const UpdateError&) {
  }
  try {
    (void)parsePublicKey(text);
  } catch (const UpdateError&) {
  }
  try {
    for (const std::string& path : parseInstalledFiles(text)) {
      const std::filesystem::path p(path);
      if (path.empty() || p.is_absolute()) std::abort();
      for (const auto& part : p)
        if (part.empty() || part == "." || part == "..") std::abort();
    }
  } catch (const UpdateError&) {
  }
  return 0;
}
