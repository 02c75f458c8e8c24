/*
 * Measures how far the hits of a cue fall from its bars and beats. The tempo map is compiled to
 * segments, a beat grid is built far enough to cover the last hit, and the hits are then matched
 * against the grid's sorted times. A hit is graded against its nearest beat unless a lock names
 * another one. The later functions choose how tempos and note values are written and describe the
 * tempo map in words.
 */
#include "timing/report.h"

#include <algorithm>
#include <cmath>

#include "timing/format.h"
#include "timing/rounding.h"

namespace tf {

FramesOff framesOff(double hitSeconds, double targetSeconds, RateKey rate, double toleranceFrames) {
  FramesOff f;
  // Positive means the hit comes after the target. Tolerance is tested on the unrounded value, so
  // 1.3 frames rounds to 1 yet fails a tolerance of 1.
  f.exact = secondsToFrames(hitSeconds - targetSeconds, rate);
  f.rounded = roundToInt(f.exact);
  f.withinTolerance = std::fabs(f.exact) <= toleranceFrames;
  return f;
}

// Requires ascending values and returns -1 for an empty list. For {0, 2, 4} and 3 the search ends
// between indexes 1 and 2, and the tie gives 1.
int nearestIndexByValue(const std::vector<double>& v, double x) {
  if (v.empty()) return -1;
  if (x <= v.front()) return 0;
  const int last = static_cast<int>(v.size()) - 1;
  if (x >= v.back()) return last;
  int lo = 0, hi = last;  // v[lo] < x < v[hi]
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    if (v[mid] == x) return mid;
    if (v[mid] < x)
      lo = mid;
    else
      hi = mid;
  }
  // Halfway goes to the earlier entry: the later one only when strictly nearer.
  return (v[hi] - x < x - v[lo]) ? hi : lo;
}

int coverageMaxBar(const Cue& cue, const TempoSegments& segments, int marginBars) {
  double lastSec = 0;
  for (const HitPoint& h : cue.hits) lastSec = std::max(lastSec, hitRelSeconds(cue, h));
  // Without a hit after time 0 there is nothing to cover, so the minimum grid is used, as it is
  // when the beat index is not finite.
  if (!(lastSec > 0)) return GRID_MIN_BARS;
  // Rounded up to the next beat so that the bar found is not short of the hit.
  const double beat = std::ceil(beatAtTime(segments, lastSec));
  if (!std::isfinite(beat)) return GRID_MIN_BARS;
  const int bar = beatIndexToBarBeat(beat, cue.timeSignatures, cue.beatUnit).bar;
  // Widened first because bar can already be the largest int, and adding the margin would
  // overflow.
  const long long wanted = static_cast<long long>(bar) + marginBars;
  return static_cast<int>(std::clamp<long long>(wanted, GRID_MIN_BARS, MAX_BAR));
}

BeatGrid buildBeatGrid(const Cue& cue, const TempoSegments& segments) {
  return buildBeatGrid(cue, segments, coverageMaxBar(cue, segments));
}

BeatGrid buildBeatGrid(const Cue& cue, const TempoSegments& segments, int maxBar) {
  const std::vector<EnumeratedBeat> beats =
      enumerateBeats(maxBar, cue.timeSignatures, cue.beatUnit);
  std::vector<double> indices;
  indices.reserve(beats.size());
  for (const EnumeratedBeat& b : beats) indices.push_back(b.beatIndex);
  BeatGrid g;
  // All beats are timed in one call, and entry i matches beats[i]. The downbeat vectors are filled
  // together below, so an index found in downbeatTimes is valid in downbeats.
  g.beatTimes = timesAtBeats(segments, indices);
  g.beats.reserve(beats.size());
  const std::size_t downbeatCount = static_cast<std::size_t>(std::count_if(
      beats.begin(), beats.end(), [](const EnumeratedBeat& b) { return b.isDownbeat; }));
  g.downbeats.reserve(downbeatCount);
  g.downbeatTimes.reserve(downbeatCount);
  for (std::size_t i = 0; i < beats.size(); ++i) {
    const EnumeratedBeat& b = beats[i];
    GridBeat gb{b.beatIndex, b.bar, b.beat, b.isDownbeat, g.beatTimes[i]};
    g.beats.push_back(gb);
    if (b.isDownbeat) {
      g.downbeats.push_back(gb);
      g.downbeatTimes.push_back(gb.timeSec);
    }
  }
  // Taken from the last downbeat built, not from the argument, since enumerateBeats may stop
  // before the requested bar.
  g.maxBar = g.downbeats.empty() ? 0 : g.downbeats.back().bar;
  return g;
}

namespace {

BeatHitTarget targetOf(const GridBeat& b, double relSeconds, const Cue& cue) {
  return BeatHitTarget{b.bar, b.beat, b.beatIndex, b.timeSec,
                       framesOff(relSeconds, b.timeSec, cue.rate, cue.toleranceFrames)};
}

}  // namespace

HitReport reportHit(const Cue& cue, const HitPoint& hit, const BeatGrid& grid) {
  HitReport r;
  r.hitId = hit.id;
  r.label = hit.label;
  r.important = hit.important;
  r.relSeconds = hitRelSeconds(cue, hit);
  const int d = nearestIndexByValue(grid.downbeatTimes, r.relSeconds);
  const int b = nearestIndexByValue(grid.beatTimes, r.relSeconds);
  if (d >= 0) r.nearestDownbeat = targetOf(grid.downbeats[d], r.relSeconds, cue);
  if (b >= 0) r.nearestBeat = targetOf(grid.beats[b], r.relSeconds, cue);
  // The nearest beat is the default target. If the locked beat is not on the grid the loop finds
  // nothing, and the hit is graded as though it had no lock.
  r.target = r.nearestBeat;
  if (hit.lock) {
    for (const GridBeat& gb : grid.beats) {
      if (gb.bar == hit.lock->bar && gb.beat == hit.lock->beat) {
        r.target = targetOf(gb, r.relSeconds, cue);
        r.anchored = true;
        break;
      }
    }
  }
  return r;
}

CueReport reportCue(const Cue& cue) { return reportCue(cue, cue.tempo); }

// The result is indexed by bar number, with slot 0 unused and null for a bar without a hit. The
// pointers refer to report.reports, so the report must outlive them and that vector must not be
// resized.
std::vector<const HitReport*> closestHitPerBar(const CueReport& report,
                                               BeatHitTarget HitReport::*target) {
  const int bars = std::max(0, report.grid.maxBar);
  std::vector<const HitReport*> out(static_cast<std::size_t>(bars) + 1, nullptr);
  for (const HitReport& r : report.reports) {
    const BeatHitTarget& t = r.*target;
    if (t.bar < 1 || t.bar > bars) continue;
    const HitReport*& cur = out[static_cast<std::size_t>(t.bar)];
    // Compares unrounded distances regardless of sign. The strict test lets the earlier report
    // keep the bar on a tie.
    if (!cur || std::abs(t.framesOff.exact) < std::abs(((*cur).*target).framesOff.exact)) cur = &r;
  }
  return out;
}

// Grades the cue's hits under a tempo map passed in, while meters, rate and tolerance still come
// from the cue. Reports keep the order of cue.hits, which printed.cpp relies on.
CueReport reportCue(const Cue& cue, const TempoMap& tempo) {
  const TempoSegments segments = compileCueTempo(cue, tempo);
  CueReport rep;
  rep.grid = buildBeatGrid(cue, segments, coverageMaxBar(cue, segments));
  rep.maxBar = rep.grid.maxBar;
  rep.reports.reserve(cue.hits.size());
  for (const HitPoint& h : cue.hits) rep.reports.push_back(reportHit(cue, h, rep.grid));
  return rep;
}

int feltGroup(const TimeSignature& s) {
  // 6/8, 9/8 and 12/8 are felt in threes; 3/8 and 6/4 are not.
  return (s.denominator >= 8 && s.numerator > 3 && s.numerator % 3 == 0) ? 3 : 1;
}

FeltTempo feltTempo(double tempo, const TimeSignature& signature, int beatUnit) {
  // Applies when the tempo counts the denominator itself: 180 eighths in 6/8 become 60 dotted
  // quarters. Halving the denominator gives the glyph to dot, 8 / 2 = 4.
  if (feltGroup(signature) == 3 && beatUnit == signature.denominator)
    return FeltTempo{tempo / 3, noteGlyph(signature.denominator / 2) + "."};
  return FeltTempo{tempo, noteGlyph(beatUnit)};
}

// Units without a glyph here are written as a fraction, so 32 gives "1/32".
std::string noteGlyph(int beatUnit) {
  switch (beatUnit) {
    case 1:
      return "\U0001D15D";
    case 2:
      return "\U0001D157\U0001D165";
    case 4:
      return "\u2669";
    case 8:
      return "\u266A";
    case 16:
      return "\U0001D158\U0001D165\U0001D16F";
    default:
      return "1/" + std::to_string(beatUnit);
  }
}

std::vector<const HitReport*> nearestHitPerDownbeat(const CueReport& report) {
  return closestHitPerBar(report, &HitReport::nearestDownbeat);
}

// Each tempo in the unit of the meter in force where it starts.
std::string describeTempoMap(const Cue& cue) {
  const std::vector<TempoEvent> events = sortedTempoEvents(cue.tempo);
  const int unit = effectiveBeatUnit(cue.beatUnit, cue.timeSignatures);
  auto meterAt = [&](const TempoEvent& e) {
    return timeSignatureAtBar(cue.timeSignatures, e.startBar);
  };
  // A single tempo covers the whole cue and is written without a bar range.
  if (events.size() == 1) return tempoText(events[0].tempo, unit, meterAt(events[0]));
  std::string out;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const TempoEvent& e = events[i];
    if (i) out += ", ";
    // The last event has no end, so it is written as "(bar 9+)" and its ramp flag is not read:
    // there is no later tempo to head for.
    if (i + 1 == events.size()) {
      out += tempoText(e.tempo, unit, meterAt(e)) + " (bar " + std::to_string(e.startBar) + "+)";
      break;
    }
    const TempoEvent& n = events[i + 1];
    const std::string bars =
        " (bars " + std::to_string(e.startBar) + "\u2013" + std::to_string(n.startBar) + ")";
    // A ramp between equal tempos reads as a steady one. The range ends on the bar where the next
    // event starts, so neighbouring ranges share that number.
    if (e.ramp && std::fabs(n.tempo - e.tempo) > 1e-9)
      out += rampTempoText(e.tempo, n.tempo, unit, meterAt(e)) + bars;
    else
      out += tempoText(e.tempo, unit, meterAt(e)) + bars;
  }
  return out;
}

}  // namespace tf
