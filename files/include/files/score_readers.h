#pragma once
// Readers of the timing scaffold and notes of a score: MusicXML (partwise),
// compressed MusicXML (".mxl"), MuseScore ".mscx" text and ".mscz" archives. Each answers a
// structure or an error text; none throws, whatever the input.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "timing/cue.h"

namespace tf::files {

// What a score may hold before it is refused as too large to read: its XML
// text (unpacked, for the archives) and its notes. Bars past MAX_BAR are left
// out with a remark.
inline constexpr std::size_t MAX_SCORE_TEXT_BYTES = std::size_t{32} << 20;
inline constexpr std::size_t MAX_SCORE_NOTES = 200000;

ImportResult parseMusicXmlStructure(std::string_view text);
ImportResult parseMscxStructure(std::string_view text);
ImportResult parseMsczStructure(std::span<const std::uint8_t> bytes);
ImportResult parseMsczStructure(std::string_view bytes);

// The MusicXML text inside a compressed MusicXML archive: the first rootfile
// of a MusicXML media type that its META-INF/container.xml names. When there
// is none, error says why (not an archive, no container, a missing or
// damaged entry).
struct MxlText {
  std::optional<std::string> text;
  std::string error;
};
MxlText unpackMxl(std::span<const std::uint8_t> bytes);
// unpackMxl, then parseMusicXmlStructure of the text.
ImportResult parseMxlStructure(std::span<const std::uint8_t> bytes);

// Joins tie continuations onto the note they continue when both sit in the
// same bar; drops the reader-internal tie flag from every note.
std::vector<ScoreNote> mergeTiedNotes(const std::vector<ScoreNote>& notes);

}  // namespace tf::files
