#pragma once
// Notes of a Standard MIDI File laid onto a cue's meters (a sequencer mockup).

#include <cstddef>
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
  // The file holds more than MAX_MIDI_NOTES notes: none are kept.
  bool tooLarge = false;
  bool operator==(const MidiNotes&) const = default;
};

// The most notes a mockup may hold.
inline constexpr std::size_t MAX_MIDI_NOTES = 200000;

// None when the file cannot be read (not a MIDI file, SMPTE timing) or holds
// no notes; no notes and tooLarge when it holds too many. Never reads past the
// end of the bytes.
std::optional<MidiNotes> parseMidiNotes(std::span<const std::uint8_t> bytes,
                                        const std::vector<TimeSignature>& timeSignatures,
                                        int beatUnit);
std::optional<MidiNotes> parseMidiNotes(std::string_view bytes,
                                        const std::vector<TimeSignature>& timeSignatures,
                                        int beatUnit);

}  // namespace tf::files
