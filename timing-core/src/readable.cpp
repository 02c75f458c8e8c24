/*
 * Judges how easily a suggested meter and tempo can be read from a part, and how far it lands off
 * once its tempo is rounded for print. Segment and region suggestions are measured separately but
 * fill the same Readability record. readableOrder then uses the printed frame offset as a class
 * key and the penalty as the order within a class. Tempos here are counted in the suggested
 * meter's denominator, except where the incoming tempo is compared in beat units.
 */
#include "timing/readable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "timing/format.h"
#include "timing/meter.h"
#include "timing/printed.h"
#include "timing/report.h"
#include "timing/rounding.h"
#include "timing/tempo.h"

namespace tf {

namespace {

bool sameTempo(double a, double b) { return std::fabs(a - b) <= 1e-9; }

// A tempo of the suggested meter's denominator as a part prints it.
double printedDen(double tempo, const TimeSignature& meter) {
  return printedTempo(tempo, meter, meter.denominator, PrintedPrecision::Whole);
}

std::string marking(double tempo, const TimeSignature& meter) {
  const FeltTempo felt = feltTempo(tempo, meter, meter.denominator);
  return felt.glyph + "=" + fmtBpm(felt.tempo);
}

std::string rampMarking(double from, double to, const TimeSignature& meter) {
  const FeltTempo a = feltTempo(from, meter, meter.denominator);
  const FeltTempo b = feltTempo(to, meter, meter.denominator);
  return std::string(to > from ? "accel. " : "rit. ") + a.glyph + "=" + fmtBpm(a.tempo) + "\u2192" +
         fmtBpm(b.tempo);
}

// Reorders, within the slots each class holds, the members of every class of
// equal key by penalty (stable).
template <typename T, typename KeyOf, typename PenaltyOf>
std::vector<T> reorderWithinClasses(std::vector<T> list, KeyOf keyOf, PenaltyOf penaltyOf) {
  // A class keeps the positions it had in the list. Keys 0, 1, 0 with penalties 2, 0, 1 put the
  // third item in slot 0 and the first in slot 2, while the second stays put.
  std::map<int, std::vector<std::size_t>> classes;
  std::vector<int> keys(list.size());
  std::vector<int> penalties(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Keys and penalties are read up front, before items are moved out of the list below; the
    // comparison then uses the stored numbers alone.
    keys[i] = keyOf(list[i]);
    penalties[i] = penaltyOf(list[i]);
    classes[keys[i]].push_back(i);
  }
  std::vector<T> out(list.size());
  for (auto& [key, slots] : classes) {
    std::vector<std::size_t> members = slots;
    std::stable_sort(members.begin(), members.end(),
                     [&](std::size_t a, std::size_t b) { return penalties[a] < penalties[b]; });
    // members is a permutation of slots, so an item is moved from once and a slot is filled once.
    for (std::size_t k = 0; k < slots.size(); ++k) out[slots[k]] = std::move(list[members[k]]);
  }
  return out;
}

}  // namespace

int Readability::penalty() const {
  // Ranges from 0 to 4, one point for each drawback, with equal weight.
  return (meterChange ? 1 : 0) + (wholeTempo ? 0 : 1) + (oneBeatBars ? 1 : 0) +
         (tempoEveryBar ? 1 : 0);
}

std::string Readability::note() const {
  std::string text = "prints as " + printed;
  text += meterChange ? " \u00b7 meter change" : " \u00b7 no meter change";
  if (oneBeatBars) text += " \u00b7 one-beat bars";
  if (tempoEveryBar) text += " \u00b7 new tempo after one bar";
  return text;
}

Readability segmentReadability(const Cue& cue, const SegmentTarget& target, const Suggestion& s) {
  Readability r;
  const TimeSignature meter{1, s.numerator, s.denominator};
  // The suggestion is compared with the meter in force at the segment's first bar, so repeating
  // that meter is not a change.
  const TimeSignature current = timeSignatureAtBar(cue.timeSignatures, target.fromBar);
  r.meterChange = current.numerator != s.numerator || current.denominator != s.denominator;
  r.oneBeatBars = s.numerator == 1;
  // Length in denominator beats: 4 bars of 3 make 12, which at a printed tempo of 90 last 60 * 12
  // / 90 = 8 seconds.
  const double denBeats = static_cast<double>(s.bars) * s.numerator;
  const double p0 = printedDen(s.denominatorTempo, meter);
  double landing;
  if (s.kind == SuggestionKind::Ramp && s.endDenominatorTempo) {
    const double p1 = printedDen(*s.endDenominatorTempo, meter);
    // A ramp counts as whole only if both of its ends survive rounding unchanged.
    r.wholeTempo = sameTempo(p0, s.denominatorTempo) && sameTempo(p1, *s.endDenominatorTempo);
    r.printed = rampMarking(p0, p1, meter);
    landing = timeForBeats(denBeats, p0, p1, denBeats);
  } else {
    r.wholeTempo = sameTempo(p0, s.denominatorTempo);
    r.printed = marking(p0, meter);
    landing = 60 * denBeats / p0;
  }
  // One bar at a new tempo means another tempo mark right after it.
  const TempoSegments segs = compileCueTempo(cue);
  // Taken from the cue's current map at the segment's first downbeat, in beat units, which is why
  // it is compared with beatUnitTempo and not with the denominator tempo.
  const double incomingBU =
      tempoAtBeat(segs, downbeatBeatIndex(target.fromBar, cue.timeSignatures, cue.beatUnit));
  r.tempoEveryBar = s.bars == 1 && std::fabs(s.beatUnitTempo - incomingBU) > 1e-6;
  // Held time the suggestion's bars carry once applied sounds on top.
  landing += appliedHeldSeconds(cue, target.fromBar, s.numerator, s.denominator, s.bars);
  // The sign is kept: positive means the target moment comes after the printed landing. The
  // target's held time is added on one side and the held time of the suggested bars on the other,
  // so pauses do not show up as tempo error.
  r.printedFramesOff = roundToInt(
      secondsToFrames(target.toSec + target.heldSec - (target.fromSec + landing), cue.rate));
  return r;
}

Readability regionReadability(const Cue& cue, const RegionTarget& target,
                              const RegionSuggestion& s) {
  Readability r;
  const TimeSignature meter{1, s.numerator, s.denominator};
  const TimeSignature current = timeSignatureAtBar(cue.timeSignatures, target.fromBar);
  r.meterChange = current.numerator != s.numerator || current.denominator != s.denominator;
  r.oneBeatBars = s.numerator == 1;
  const double p0 = printedDen(s.denominatorTempo, meter);
  if (s.endDenominatorTempo) {
    // A ramp's tempos are solved to half BPM; its printed landing is taken
    // as fitted.
    const double p1 = printedDen(*s.endDenominatorTempo, meter);
    r.wholeTempo = sameTempo(p0, s.denominatorTempo) && sameTempo(p1, *s.endDenominatorTempo);
    r.printed = rampMarking(p0, p1, meter);
    // Returns here, so for a ramp the offset is the suggestion's own and does not reflect the
    // rounding of p0 and p1.
    r.printedFramesOff = s.worstFramesOff;
    return r;
  }
  r.wholeTempo = sameTempo(p0, s.denominatorTempo);
  r.printed = marking(p0, meter);
  std::vector<double> secs = target.hitSecs;
  // Times are paired with perHit by index, so perHit has to follow ascending time. Extra entries
  // in the longer list are ignored.
  std::sort(secs.begin(), secs.end());
  // Four beats at a printed 120 give 4 * 60 / 120 = 2 seconds for one bar.
  const double barSec = s.numerator * 60 / p0;
  double worst = 0;
  for (std::size_t i = 0; i < secs.size() && i < s.perHit.size(); ++i) {
    // Whole bars from the region's start to the bar this hit lands on; a hit on the first bar
    // gives 0 and so lands at fromSec plus held time.
    const int bars = s.perHit[i].bar - target.fromBar;
    const double landing =
        target.fromSec + bars * barSec +
        appliedHeldSeconds(cue, target.fromBar, s.numerator, s.denominator, bars);
    // The largest miss in either direction, so a steady region's offset has no sign, unlike that
    // of a segment.
    worst = std::max(worst, std::fabs(secondsToFrames(secs[i] - landing, cue.rate)));
  }
  r.printedFramesOff = roundToInt(worst);
  return r;
}

std::vector<Suggestion> readableOrder(const Cue& cue, const SegmentTarget& target,
                                      std::vector<Suggestion> list) {
  // Ranking between different offsets is left as it arrived; readability just settles the order
  // among equals. The key is signed, so -1 and +1 are separate classes.
  return reorderWithinClasses(
      std::move(list),
      [&](const Suggestion& s) { return segmentReadability(cue, target, s).printedFramesOff; },
      [&](const Suggestion& s) { return segmentReadability(cue, target, s).penalty(); });
}

std::vector<RegionSuggestion> readableOrder(const Cue& cue, const RegionTarget& target,
                                            std::vector<RegionSuggestion> list) {
  // For a ramp the key is the fitted worstFramesOff, for a steady tempo the rounded worst miss
  // after printing.
  return reorderWithinClasses(
      std::move(list),
      [&](const RegionSuggestion& s) { return regionReadability(cue, target, s).printedFramesOff; },
      [&](const RegionSuggestion& s) { return regionReadability(cue, target, s).penalty(); });
}

}  // namespace tf
