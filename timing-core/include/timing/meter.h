#pragma once
// Meters, bars and beats. Bars are 1-based internal bars (bar 1 is the cue's
// first bar; the composer sees display bars, with the picture's first bar as 1
// and pickups as 0, −1, …). A global beat index counts beat units from 0 at
// bar 1's downbeat, so a 6/8 bar counted in quarters is 3 beats long; a beat
// within a bar is 1-based and may be fractional between beats.

#include <optional>
#include <string>
#include <vector>

namespace tf {

struct TimeSignature {
  int startBar = 1;
  int numerator = 4;
  int denominator = 4;
  bool operator==(const TimeSignature&) const = default;
};

inline constexpr TimeSignature DEFAULT_TIME_SIGNATURE{1, 4, 4};

// Highest bar any grid or export enumerates; keeps every enumeration bounded.
inline constexpr int MAX_BAR = 9999;
// Valid beat units; anything else counts as the bar-1 denominator.
inline constexpr int MIN_BEAT_UNIT = 1;
inline constexpr int MAX_BEAT_UNIT = 64;

struct BarSegment {
  int startBar = 1;
  double endBar = 0;  // +infinity for the last run
  double bpb = 4;     // beats per bar, in beat units
  double startBeatIndex = 0;
  bool operator==(const BarSegment&) const = default;
};

struct BarBeat {
  int bar = 1;
  double beat = 1;  // 1-based, fractional between beats
  double bpb = 4;
  bool operator==(const BarBeat&) const = default;
};

struct EnumeratedBeat {
  double beatIndex = 0;
  int bar = 1;
  int beat = 1;
  bool isDownbeat = false;
  bool operator==(const EnumeratedBeat&) const = default;
};

// A signature read from outside numbers: dropped (nothing) unless the bar is
// finite and >= 1 and both terms are finite and > 0; then rounded and clamped
// (numerator 1..99, denominator 1..64). Readers of stored files use this.
std::optional<TimeSignature> cleanTimeSignature(double startBar, double numerator,
                                                double denominator);

double beatsPerBar(const TimeSignature& sig, int beatUnit);
std::vector<TimeSignature> normalizeTimeSignatures(const std::vector<TimeSignature>& list);
// The beat unit actually used: `beatUnit` when 1..64, else the bar-1 denominator.
int effectiveBeatUnit(int beatUnit, const std::vector<TimeSignature>& list);
std::vector<BarSegment> barSegments(const std::vector<TimeSignature>& list, int beatUnit);
double downbeatBeatIndex(int bar, const std::vector<TimeSignature>& list, int beatUnit);
// The same queries over runs already built by barSegments, for callers that
// ask many of them.
double downbeatBeatIndex(int bar, const std::vector<BarSegment>& runs);
const BarSegment& barSegmentAtBar(const std::vector<BarSegment>& runs, int bar);
BarBeat beatIndexToBarBeat(double beatIndex, const std::vector<BarSegment>& runs);
TimeSignature timeSignatureAtBar(const std::vector<TimeSignature>& list, int bar);
// The grid beats whose onset lies inside the bar, at least 1: 4 in 4/4, 3 in
// 6/8 counted in quarters, 4 in 7/8 counted in quarters, 4 in 2/2 counted in
// quarters. Beats stored on a bar (holds, events) count these.
int gridBeatsInBar(const std::vector<TimeSignature>& list, int beatUnit, int bar);
BarBeat beatIndexToBarBeat(double beatIndex, const std::vector<TimeSignature>& list, int beatUnit);
std::string formatBarBeat(const BarBeat& barBeat);
// maxBar is clamped to 1..MAX_BAR.
std::vector<EnumeratedBeat> enumerateBeats(int maxBar, const std::vector<TimeSignature>& list,
                                           int beatUnit);

}  // namespace tf
