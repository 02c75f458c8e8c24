// Compressed MusicXML (".mxl"): a ZIP archive whose META-INF/container.xml
// names the score inside it.
#include <zip.h>

#include <memory>
#include <new>
#include <optional>
#include <pugixml.hpp>
#include <string>

#include "files/score_readers.h"
#include "score_text.h"

namespace tf::files {

namespace {

constexpr const char* UNREADABLE = "Not a readable compressed MusicXML file (.mxl)";
constexpr const char* CONTAINER = "META-INF/container.xml";

// The score text of a big quartet is a few megabytes; an entry claiming more
// than this is not unpacked (a crafted archive could unpack to gigabytes).
constexpr zip_uint64_t MAX_ENTRY_BYTES = MAX_SCORE_TEXT_BYTES;
constexpr std::size_t MIN_ARCHIVE_BYTES = 22;  // the end record alone

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

Archive openArchive(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < MIN_ARCHIVE_BYTES) return nullptr;
  zip_error_t error;
  zip_error_init(&error);
  // The source borrows the bytes; the archive frees it, or this function
  // does when opening fails.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return nullptr;
  }
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) zip_source_free(source);
  return archive;
}

// An entry's whole content; the error text when it is missing, too large or damaged.
MxlText readEntry(zip_t* archive, const std::string& name) {
  const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
  if (index < 0)
    return {std::nullopt, "The compressed MusicXML file names \u201c" + name +
                              "\u201d as its score but does not hold it"};
  const std::string damaged =
      "The compressed MusicXML file is damaged: \u201c" + name + "\u201d cannot be unpacked";
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0)
    return {std::nullopt, damaged};
  const std::string tooLarge =
      "The score inside the compressed MusicXML file is too large to read (over " +
      std::to_string(MAX_SCORE_TEXT_BYTES >> 20) + " MB unpacked)";
  if ((st.valid & ZIP_STAT_SIZE) && st.size > MAX_ENTRY_BYTES) return {std::nullopt, tooLarge};
  std::unique_ptr<zip_file_t, EntryCloser> entry(
      zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!entry) return {std::nullopt, damaged};
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), buf, sizeof buf);
    if (got < 0) return {std::nullopt, damaged};  // bad deflate data or a CRC mismatch
    if (got == 0) break;
    if (text.size() + static_cast<std::size_t>(got) > MAX_ENTRY_BYTES)
      return {std::nullopt, tooLarge};
    text.append(buf, static_cast<std::size_t>(got));
  }
  return {std::move(text), {}};
}

bool isMusicXmlMediaType(std::string_view type) {
  // Absent means MusicXML; the container may also list a PDF or an image.
  return type.empty() || lowerAscii(type).find("musicxml") != std::string::npos;
}

// The score the container names: its first rootfile of a MusicXML media type.
std::optional<std::string> rootfileOf(const std::string& containerText) {
  pugi::xml_document doc;
  if (!doc.load_buffer(containerText.data(), containerText.size(), pugi::parse_default,
                       pugi::encoding_auto))
    return std::nullopt;
  for (pugi::xml_node rootfiles : doc.document_element().children()) {
    if (!equalsNoCase(rootfiles.name(), "rootfiles")) continue;
    for (pugi::xml_node rf : rootfiles.children()) {
      if (!equalsNoCase(rf.name(), "rootfile")) continue;
      const std::string path(trim(rf.attribute("full-path").as_string()));
      if (!path.empty() && isMusicXmlMediaType(trim(rf.attribute("media-type").as_string())))
        return path;
    }
  }
  return std::nullopt;
}

MxlText unpack(std::span<const std::uint8_t> bytes) {
  Archive archive = openArchive(bytes);
  if (!archive) return {std::nullopt, UNREADABLE};
  if (zip_name_locate(archive.get(), CONTAINER, 0) < 0)
    return {
        std::nullopt,
        "No score found inside the compressed MusicXML file (it has no META-INF/container.xml)"};
  MxlText container = readEntry(archive.get(), CONTAINER);
  if (!container.text) return container;
  const std::optional<std::string> root = rootfileOf(*container.text);
  if (!root)
    return {std::nullopt,
            "No score found inside the compressed MusicXML file (META-INF/container.xml names "
            "no MusicXML rootfile)"};
  return readEntry(archive.get(), *root);
}

}  // namespace

MxlText unpackMxl(std::span<const std::uint8_t> bytes) {
  try {
    return unpack(bytes);
  } catch (...) {  // allocation failure inside libzip or pugixml's callers
    return {std::nullopt, UNREADABLE};
  }
}

ImportResult parseMxlStructure(std::span<const std::uint8_t> bytes) {
  const MxlText score = unpackMxl(bytes);
  if (!score.text) return ImportResult::failure(score.error);
  return parseMusicXmlStructure(*score.text);
}

}  // namespace tf::files
