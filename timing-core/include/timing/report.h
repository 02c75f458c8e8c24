#pragma once
// Landing reports: where each sync point falls on the beat grid. Frames-off
// is signed, positive when the sync point comes after its beat ("late"); the
// tolerance is judged on the exact value, while texts show the rounded one
// (halves up). Bars are internal bars, seconds count from bar 1's downbeat.

#include <string>
#include <vector>

#include "timing/cue.h"

namespace tf {

// Signed distance of a hit from a target in frames; positive = hit is late.
struct FramesOff {
  double exact = 0;
  int rounded = 0;
  bool withinTolerance = true;
  bool operator==(const FramesOff&) const = default;
};

struct GridBeat {
  double beatIndex = 0;
  int bar = 1;
  int beat = 1;
  bool isDownbeat = false;
  double timeSec = 0;
  bool operator==(const GridBeat&) const = default;
};

struct BeatGrid {
  int maxBar = 0;
  std::vector<GridBeat> beats;
  std::vector<GridBeat> downbeats;
  std::vector<double> beatTimes;
  std::vector<double> downbeatTimes;
  bool operator==(const BeatGrid&) const = default;
};

struct BeatHitTarget {
  int bar = 1;
  int beat = 1;
  double beatIndex = 0;
  double timeSec = 0;
  FramesOff framesOff;
  bool operator==(const BeatHitTarget&) const = default;
};

struct HitReport {
  std::string hitId;
  std::string label;
  bool important = false;
  double relSeconds = 0;
  BeatHitTarget nearestDownbeat;
  BeatHitTarget nearestBeat;
  BeatHitTarget target;
  bool anchored = false;
  bool operator==(const HitReport&) const = default;
};

struct CueReport {
  int maxBar = 0;
  BeatGrid grid;
  std::vector<HitReport> reports;
  bool operator==(const CueReport&) const = default;
};

struct FeltTempo {
  double tempo = 0;
  std::string glyph;
  bool operator==(const FeltTempo&) const = default;
};

inline constexpr int GRID_MARGIN_BARS = 4;
inline constexpr int GRID_MIN_BARS = 8;

FramesOff framesOff(double hitSeconds, double targetSeconds, RateKey rate, double toleranceFrames);
int nearestIndexByValue(const std::vector<double>& sortedValues, double x);
int coverageMaxBar(const Cue& cue, const TempoSegments& segments,
                   int marginBars = GRID_MARGIN_BARS);
BeatGrid buildBeatGrid(const Cue& cue, const TempoSegments& segments);
BeatGrid buildBeatGrid(const Cue& cue, const TempoSegments& segments, int maxBar);
HitReport reportHit(const Cue& cue, const HitPoint& hit, const BeatGrid& grid);
CueReport reportCue(const Cue& cue);

// The sync point each bar shows in a timing sheet: of the reports whose chosen
// target (&HitReport::nearestDownbeat or &HitReport::nearestBeat) lies in bar
// b, the one with the smallest exact frames off, the earlier on a tie. Indexed
// by bar from 0 to the grid's last bar; bar 0 and bars without one are null.
std::vector<const HitReport*> closestHitPerBar(const CueReport& report,
                                               BeatHitTarget HitReport::*target);
// The sync point every table of downbeats shows against a bar (the timing
// sheet's downbeats, the measures CSV, the sheet tab): the one nearest that
// bar's downbeat, by closestHitPerBar of the nearest downbeats.
std::vector<const HitReport*> nearestHitPerDownbeat(const CueReport& report);
CueReport reportCue(const Cue& cue, const TempoMap& tempo);

int feltGroup(const TimeSignature& signature);
FeltTempo feltTempo(double tempo, const TimeSignature& signature, int beatUnit);
std::string noteGlyph(int beatUnit);
std::string describeTempoMap(const Cue& cue);

}  // namespace tf
