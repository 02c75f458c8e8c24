#pragma once
// The Standard MIDI File tempo map of a cue: format 0, one track, 480 ticks
// per quarter, a tempo step per beat of the bar grid wherever the average
// tempo changes, the meters, and a marker at every sync point.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "timing/cue.h"

namespace tf::files {

inline constexpr int PPQ = 480;
// The tempo field is 24 bits wide.
inline constexpr int64_t MAX_MPQN = 0xFFFFFF;

struct MidiTempoStep {
  int64_t tick = 0;
  int64_t mpqn = 500000;  // microseconds per quarter note
  bool operator==(const MidiTempoStep&) const = default;
};

struct MidiTempoSteps {
  std::vector<MidiTempoStep> steps;
  int64_t endTick = 0;
};

// A beat longer than the tempo field can carry is written at MAX_MPQN: the
// later beats keep their ticks (bars stay aligned) and arrive early by the
// excess.
MidiTempoSteps midiTempoSteps(const Cue& cue);

// Variable-length quantity: 0 → 00, 128 → 81 00, 9600 → CB 00.
std::vector<uint8_t> midiVarLen(int64_t value);

// One byte per character: the low seven bits of its code (of the first
// UTF-16 unit beyond the Basic Multilingual Plane), cut to `maxChars`.
std::string midiText(std::string_view utf8, size_t maxChars);

std::vector<uint8_t> exportMidiTempo(const Cue& cue);

// "{cue base}-tempo.mid"
std::string midiFileName(const Cue& cue);

}  // namespace tf::files
