#pragma once
// What the simple staff renderer draws, decided without drawing anything.
//
// Units: onsets and durations are in quarter notes ("quarter beats") counted
// from the bar's downbeat, whatever the cue's beat unit; the caller converts
// (beats × 4 ÷ beat unit). Values within EPS of each other count as equal, so
// the small errors of a tempo-derived or tuplet duration do not change a glyph.
// Pitch steps count diatonic steps above C0 (octave × 7 + letter index).

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "timing/cue.h"

namespace tf::notation {

inline constexpr double EPS = 0.02;

// base: 1 whole, 2 half, 4 quarter, 8 eighth, 16, 32.
struct DurationGlyph {
  int base = 4;
  int dots = 0;  // 0 or 1
  bool triplet = false;
  bool operator==(const DurationGlyph&) const = default;
};

struct BeamNote {
  double onset = 0;     // quarter beats from the bar's start
  double duration = 0;  // quarter beats
  int pitch = 60;       // MIDI
};

struct BeamGroup {
  // Positions in the caller's note list; the notes of a chord (one onset) are
  // all members, next to each other.
  std::vector<std::size_t> indices;
  int beams = 1;  // 2 when every member is a sixteenth or shorter
  bool triplet = false;
  bool operator==(const BeamGroup&) const = default;
};

struct RestGlyph {
  double offBeats = 0;  // quarter beats from the bar's start
  int base = 1;         // 1, 2, 4, 8 or 16
  int dots = 0;         // always 0: no dotted rests
  bool operator==(const RestGlyph&) const = default;
};

struct Spelled {
  int steps = 0;           // diatonic steps above C0
  std::string accidental;  // "♯", "♭", "♮", "𝄪", "𝄫", or empty for none
  bool operator==(const Spelled&) const = default;
};

// Half-open interval [start, end) of a bar's quarter beats.
struct Interval {
  double start = 0;
  double end = 0;
};

// The note value drawn for a duration of q quarter notes: a straight, dotted
// or triplet value within EPS, else the largest straight value not above q,
// else a thirty-second.
DurationGlyph classifyDuration(double quarterBeats);

// Beamed groups of one staff's notes in one bar, sorted by onset. Notes
// sharing an onset are one chord: they join or leave a group together and
// count as one member, so a lone eighth-note chord stays unbeamed (flagged).
// Groups stay within one cell of cellQuarters (one beat unit) and are
// contiguous; triplet and straight values are not mixed.
std::vector<BeamGroup> beamGroups(std::span<const BeamNote> notes, double cellQuarters = 1.0);

// The rests that fill the gaps between occupied intervals of a bar of
// barBeats quarter beats, placed on the beat grid (no dotted rests).
std::vector<RestGlyph> restsFor(std::vector<Interval> occupied, double barBeats);

// The key signature's alteration of a letter ("C".."B", or 'C'..'B'): +1, −1 or 0.
int keyAlterFor(char letter, int fifths);

// Accidentals last to the end of the bar: barState maps "{staff}:{letter}{octave}"
// to the alteration last shown and is updated. Notes without a written step
// are spelled with sharps.
Spelled spell(const ScoreNote& note, std::map<std::string, int>& barState);

// The time span a staff view draws: a tenth of the window either side, so
// glyphs that start just outside it still show at the edge.
struct VisibleRange {
  double start = 0;
  double end = 0;
};
VisibleRange visibleRange(double windowStart, double windowSpan);

// Indices of the bars to draw: every bar whose span [its downbeat, the next
// downbeat) overlaps the visible range, the last bar ending at lastBarEnd.
// A bar longer than the range (a view inside one long bar) is kept.
// downbeats must be ascending (seconds).
std::vector<std::size_t> barsOverlapping(std::span<const double> downbeats, double lastBarEnd,
                                         VisibleRange range);

}  // namespace tf::notation
