#pragma once
// Readers of the timing scaffold and notes of a score: MusicXML (partwise),
// MuseScore ".mscx" text and ".mscz" archives. Each answers a structure or an
// error text; none throws, whatever the input.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "timing/cue.h"

namespace tf::files {

ImportResult parseMusicXmlStructure(std::string_view text);
ImportResult parseMscxStructure(std::string_view text);
ImportResult parseMsczStructure(std::span<const std::uint8_t> bytes);
ImportResult parseMsczStructure(std::string_view bytes);

// Joins tie continuations onto the note they continue when both sit in the
// same bar; drops the reader-internal tie flag from every note.
std::vector<ScoreNote> mergeTiedNotes(const std::vector<ScoreNote>& notes);

}  // namespace tf::files
