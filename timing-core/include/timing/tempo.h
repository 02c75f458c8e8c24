#pragma once
// The tempo function. Musical time is counted in beats of the cue's beat unit
// from 0 at bar 1's downbeat, real time in seconds from that downbeat. Tempo
// is in beats per minute of the beat unit, linear in beats inside a ramp (a
// bend makes it quadratic); the last piece is a constant tail. Holds add real
// seconds at a beat without advancing the beat count.

#include <optional>
#include <vector>

namespace tf {

// Equality tolerance of the tempo engine (BPM and beats).
inline constexpr double TEMPO_EPS = 1e-12;

// The tempos a map may hold, in beats per minute of the beat unit: typed,
// dragged, solved and bent tempos are kept within this range.
inline constexpr double MIN_TEMPO = 20;
inline constexpr double MAX_TEMPO = 400;

// One piece of the tempo function over [startBeat, endBeat); tempo is linear
// in beats between startTempo and endTempo. endBeat is +infinity for the tail.
struct TempoSegment {
  double startBeat = 0;
  double endBeat = 0;
  double startTempo = 0;
  double endTempo = 0;
  bool operator==(const TempoSegment&) const = default;
};

using TempoSegments = std::vector<TempoSegment>;

// Held time: a fermata (atOnset false: the beat sounds, then time stops on
// it) or a caesura (atOnset true: the time is inserted just before the beat).
struct BeatHold {
  double beat = 0;
  double seconds = 0;
  bool atOnset = false;
  // Beats the held beat lasts: 1, or less for a bar's last beat cut short (the
  // last half beat of 7/8 counted in quarters). A fermata's time sits in the
  // middle of its beat, so it always ends before the next downbeat.
  double length = 1;
  bool operator==(const BeatHold&) const = default;
};

// Width in beats of the sliver that carries a hold's time.
inline constexpr double HOLD_DELTA = 0.001;

// Held seconds of a compiled map between two beats: the time the map with
// its holds woven in takes from fromBeat to toBeat, less the time the same map
// takes without them. This is the only count of held time: placement, merged
// holds, a fermata on a beat cut short and a sliver that a piece boundary
// crosses are whatever the compiled map makes of them.
double heldSecondsBetween(const TempoSegments& withHolds, const TempoSegments& withoutHolds,
                          double fromBeat, double toBeat);

struct RampTempos {
  double t0 = 0;  // start tempo, BPM
  double t1 = 0;  // end tempo, BPM
  bool operator==(const RampTempos&) const = default;
};

// Seconds to reach beat B from the start of a ramp from T0 to T1 BPM over N beats.
double timeForBeats(double B, double T0, double T1, double N);
TempoSegment constantTail(double startBeat, double tempo);

// Per-piece laws (local beats / seconds measured from the piece's start).
double segmentTimeForBeats(const TempoSegment& s, double localBeats);
double segmentBeatsForTime(const TempoSegment& s, double localSeconds);
double segmentTempoAt(const TempoSegment& s, double localBeats);
double segmentDuration(const TempoSegment& s);
// Each segment's end in seconds from bar 1's downbeat (held time excluded),
// summed in order; with them beatAtTime finds its segment by a binary search
// and answers exactly what the linear search answers.
std::vector<double> segmentEndTimes(const TempoSegments& segments);
double beatAtTime(const TempoSegments& segments, const std::vector<double>& endTimes, double t);

double timeAtBeat(const TempoSegments& segments, double B);
double beatAtTime(const TempoSegments& segments, double t);
double tempoAtBeat(const TempoSegments& segments, double B);
TempoSegments insertHolds(const TempoSegments& segments, const std::vector<BeatHold>& holds);

std::optional<double> solveRampT1(double B, double T0, double tHit, double lo = MIN_TEMPO,
                                  double hi = MAX_TEMPO);
std::optional<RampTempos> solveRampBoth(double B1, double t1, double B2, double t2);
// The same solve by plain bisection of up to 200 steps; the reference that
// solveRampBoth's faster root finder must agree with.
std::optional<RampTempos> solveRampBothBisection(double B1, double t1, double B2, double t2);

// Times of ascending beats in one forward walk: equal to timeAtBeat per beat.
// `beats` must be sorted ascending.
std::vector<double> timesAtBeats(const TempoSegments& segments, const std::vector<double>& beats);

namespace detail {
// insertHolds as one full pass over the list per hold; insertHolds gives
// the same pieces faster for the contiguous lists the compiler makes.
TempoSegments insertHoldsSequential(const TempoSegments& segments,
                                    const std::vector<BeatHold>& holds);
}  // namespace detail

}  // namespace tf
