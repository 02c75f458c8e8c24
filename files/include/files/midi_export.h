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

// A grid beat held longer than the tempo field can carry (a fermata of more
// than about 16 s on a quarter) is written over k times its own ticks at a
// tempo k times faster, and its bar is written that much longer (a 4/4 bar
// with one extra quarter reads 5/4): every later beat keeps its true time and
// every later bar its number.
struct MidiStretch {
  double beat = 0;  // grid beat index of the held beat
  int bar = 1;
  int64_t tick = 0;        // where the held beat starts in the file
  int64_t ticks = 0;       // the ticks it takes in the file, extra included
  int64_t extraTicks = 0;  // beyond its own length
  double startSec = 0;
  double endSec = 0;
};

struct MidiTempoSteps {
  std::vector<MidiTempoStep> steps;
  int64_t endTick = 0;
  std::vector<MidiStretch> stretches;  // in beat order
};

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
