#pragma once
// Notes of a Standard MIDI File laid onto a cue's meters (a sequencer mockup).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "timing/cue.h"

namespace tf::files {

struct MidiNotes {
  std::vector<ScoreNote> notes;
  int tracks = 0;  // staves produced: tracks that hold notes
  bool operator==(const MidiNotes&) const = default;
};

// None when the file cannot be read (not a MIDI file, SMPTE timing) or holds
// no notes. Never reads past the end of the bytes.
std::optional<MidiNotes> parseMidiNotes(std::span<const std::uint8_t> bytes,
                                        const std::vector<TimeSignature>& timeSignatures,
                                        int beatUnit);
std::optional<MidiNotes> parseMidiNotes(std::string_view bytes,
                                        const std::vector<TimeSignature>& timeSignatures,
                                        int beatUnit);

}  // namespace tf::files
