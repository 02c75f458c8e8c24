// MuseScore ".mscz": a ZIP archive holding the score as ".mscx" text.
#include <zip.h>

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "files/score_readers.h"
#include "score_text.h"

namespace tf::files {

namespace {

constexpr const char* UNREADABLE = "Not a readable MuseScore file (.mscz)";

// A score's text is a few megabytes at most; an entry claiming more than this
// is not read (a crafted archive could otherwise unpack to gigabytes).
constexpr zip_uint64_t MAX_SCORE_BYTES = MAX_SCORE_TEXT_BYTES;

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The smallest ZIP archive is its 22-byte end record; libzip would take
// anything shorter (an empty file) for an empty archive.
constexpr std::size_t MIN_ARCHIVE_BYTES = 22;

ImportResult readMscz(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < MIN_ARCHIVE_BYTES) return ImportResult::failure(UNREADABLE);
  zip_error_t error;
  zip_error_init(&error);
  // The source only borrows the bytes; it is freed by the archive, or here
  // when opening fails.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return ImportResult::failure(UNREADABLE);
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return ImportResult::failure(UNREADABLE);
  }

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::optional<zip_uint64_t> atRoot, anywhere;
  for (zip_int64_t i = 0; i < count && !atRoot; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) continue;
    const std::string_view n(name);
    if (!endsWithNoCase(n, ".mscx")) continue;
    if (n.find('/') == std::string_view::npos)
      atRoot = static_cast<zip_uint64_t>(i);
    else if (!anywhere)
      anywhere = static_cast<zip_uint64_t>(i);
  }
  const std::optional<zip_uint64_t> chosen = atRoot ? atRoot : anywhere;
  if (!chosen) return ImportResult::failure("No score found inside the MuseScore file");

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive.get(), *chosen, 0, &st) != 0) return ImportResult::failure(UNREADABLE);
  const std::string tooLarge = "The score inside the MuseScore file is too large to read (over " +
                               std::to_string(MAX_SCORE_TEXT_BYTES >> 20) + " MB unpacked)";
  if ((st.valid & ZIP_STAT_SIZE) && st.size > MAX_SCORE_BYTES)
    return ImportResult::failure(tooLarge);

  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), *chosen, 0));
  if (!entry) return ImportResult::failure(UNREADABLE);
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), buf, sizeof buf);
    if (got < 0) return ImportResult::failure(UNREADABLE);  // damaged data or a CRC mismatch
    if (got == 0) break;
    if (text.size() + static_cast<std::size_t>(got) > MAX_SCORE_BYTES)
      return ImportResult::failure(tooLarge);
    text.append(buf, static_cast<std::size_t>(got));
  }
  return parseMscxStructure(text);
}

}  // namespace

ImportResult parseMsczStructure(std::span<const std::uint8_t> bytes) {
  try {
    return readMscz(bytes);
  } catch (const std::bad_alloc&) {
    return ImportResult::failure(UNREADABLE);
  } catch (...) {
    return ImportResult::failure(UNREADABLE);
  }
}

ImportResult parseMsczStructure(std::string_view bytes) {
  return parseMsczStructure(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace tf::files
