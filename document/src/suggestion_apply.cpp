/*
 * Turns a stretch between two sync points, or a region, into tempo suggestions, and turns a chosen
 * suggestion into the options for applying it. A segment is first reduced to its musical time and
 * any pinned landing bar, which steer the search. The picked suggestion then becomes an
 * ApplySegmentOpts. The notice functions take those same options but read tempos, meters and
 * landings back from the store, so call them only after the options have been applied.
 */
#include "document/suggestion_apply.h"

#include <algorithm>
#include <cmath>

#include "timing/format.h"
#include "timing/meter.h"
#include "timing/report.h"
#include "timing/tempo.h"

namespace tf {

// Held time is taken out of the span because no beats pass during a hold: from 10 s to 20 s with 2
// s held, the target ends at 18 s and carries the 2 s separately. pinnedBar stays empty when the
// landing hit is missing or has no lock.
SegmentAsk segmentAsk(const CueStore& store, const Segment& seg) {
  SegmentAsk ask;
  ask.heldSec = store.holdSecondsBetween(seg.fromSec, seg.toSec);
  ask.target = SegmentTarget{seg.fromBar, seg.fromSec, seg.toSec - ask.heldSec, ask.heldSec};
  for (const auto& h : store.cue().hits) {
    if (h.id == seg.toHitId && h.lock) ask.pinnedBar = h.lock->bar;
  }
  return ask;
}

std::vector<Suggestion> offeredSegmentSuggestions(const CueStore& store, const Segment& seg,
                                                  bool includeOdd, std::optional<int> limit) {
  const SegmentAsk ask = segmentAsk(store, seg);
  SuggestOptions opts;
  opts.includeOdd = includeOdd;
  // No limit means 24, and a negative one means an empty list.
  const auto most = static_cast<std::size_t>(std::max(0, limit.value_or(24)));
  if (!ask.pinnedBar) {
    opts.limit = static_cast<int>(most);
    return suggestSegment(store.cue(), ask.target, opts);
  }
  // A pinned landing: search widely, then keep what lands on the pinned bar.
  opts.limit = 500;
  auto list = suggestSegment(store.cue(), ask.target, opts);
  std::erase_if(list, [&](const Suggestion& s) { return s.landsBar != *ask.pinnedBar; });
  // Trim only after the filter. Asking the search for the final count would let suggestions
  // landing on other bars use up the places.
  if (list.size() > most) list.resize(most);
  return list;
}

ApplySegmentOpts segmentApplyOpts(const Segment& seg, const Suggestion& s) {
  ApplySegmentOpts opts;
  opts.fromBar = seg.fromBar;
  opts.landsBar = s.landsBar;
  opts.tempo = s.beatUnitTempo;
  // The end tempo is passed on only for a ramp that has one, since its presence is what makes
  // appliedTempoText word the change as a ramp.
  const bool ramp = s.kind == SuggestionKind::Ramp && s.endBeatUnitTempo;
  opts.endTempo = ramp ? s.endBeatUnitTempo : std::nullopt;
  opts.numerator = s.numerator;
  opts.denominator = s.denominator;
  return opts;
}

// Gives a hint only when the denominator changes and the felt pulse stays within
// PIVOT_SAME_PULSE_BPM across the bar line. The new note glyph comes first, then the old one.
std::optional<PivotHint> pivotHint(const CueStore& store, const Segment& seg, const Suggestion& s) {
  const Cue& cue = store.cue();
  // At bar 1 there is no bar before, so the meter of bar 1 itself is used.
  const TimeSignature before = timeSignatureAtBar(cue.timeSignatures, std::max(1, seg.fromBar - 1));
  if (before.denominator == s.denominator) return std::nullopt;
  // The tempo arriving at the bar: read a hundredth of a beat before its
  // downbeat, so a step or ramp starting on the downbeat is not counted yet.
  constexpr double ARRIVING_BEATS = 0.01;
  const double downbeat = downbeatBeatIndex(seg.fromBar, cue.timeSignatures, cue.beatUnit);
  const double incoming = tempoAtBeat(store.tempoSegments(), downbeat - ARRIVING_BEATS);
  const FeltTempo oldFelt = feltTempo(incoming, before, cue.beatUnit);
  const FeltTempo newFelt = feltTempo(
      s.beatUnitTempo, TimeSignature{seg.fromBar, s.numerator, s.denominator}, cue.beatUnit);
  if (std::abs(oldFelt.tempo - newFelt.tempo) >= PIVOT_SAME_PULSE_BPM) return std::nullopt;
  return PivotHint{newFelt.glyph, oldFelt.glyph};
}

// The furthest bar that a hit of the fit lands on, never before the region's start. A fit without
// hits gives fromBar.
int regionFitThroughBar(const RegionTarget& target, const RegionSuggestion& fit) {
  int through = target.fromBar;
  for (const auto& h : fit.perHit) through = std::max(through, h.bar);
  return through;
}

ApplySegmentOpts regionApplyOpts(const RegionTarget& target, const RegionSuggestion& fit) {
  ApplySegmentOpts opts;
  opts.fromBar = target.fromBar;
  opts.landsBar = regionFitThroughBar(target, fit);
  opts.tempo = fit.beatUnitTempo;
  opts.endTempo = fit.endBeatUnitTempo;
  opts.numerator = fit.numerator;
  opts.denominator = fit.denominator;
  return opts;
}

std::string appliedTempoText(const CueStore& store, const ApplySegmentOpts& opts) {
  std::string notice = "Bars " + std::to_string(store.displayBar(opts.fromBar)) + "\u2013" +
                       std::to_string(store.displayBar(std::max(opts.fromBar, opts.landsBar))) +
                       ": ";
  // Read from the applied map, so the numbers are the tempos it holds (a
  // meter set at bar 1 converted them to its denominator).
  const Cue& cue = store.cue();
  // Clamped so that the lookups below start at bar 1 or later and the landing never precedes the
  // start.
  const int from = std::max(1, opts.fromBar);
  const int lands = std::max(from, opts.landsBar);
  const TimeSignature meter = timeSignatureAtBar(cue.timeSignatures, from);
  // The options only decide whether a meter is mentioned; its numbers come from the cue.
  if (opts.numerator && opts.denominator) {
    notice += std::to_string(meter.numerator) + "/" + std::to_string(meter.denominator) + " ";
  }
  const TempoSegments pure = compileTempo(cue.tempo, cue.timeSignatures, cue.beatUnit);
  const double start = tempoAtBeat(pure, downbeatBeatIndex(from, cue.timeSignatures, cue.beatUnit));
  // A landing on the starting bar leaves no room for a ramp, so a single tempo is printed.
  if (opts.endTempo && lands > from) {
    // The arrival tempo, where the ramp lands (the tempo in force from there).
    const double end =
        tempoAtBeat(pure, downbeatBeatIndex(lands, cue.timeSignatures, cue.beatUnit));
    notice += rampTempoText(start, end, cue.beatUnit, meter);
  } else {
    notice += tempoText(start, cue.beatUnit, meter);
  }
  return notice;
}

// Adds where the segment's end hit now lands, from the first report with its id. Without such a
// report the landing phrase is left out, but the closing pin mark still follows.
std::string segmentAppliedNotice(const CueStore& store, const Segment& seg,
                                 const ApplySegmentOpts& opts) {
  std::string notice = appliedTempoText(store, opts);
  for (const auto& r : store.report().reports) {
    if (r.hitId != seg.toHitId) continue;
    notice += " \u00b7 \u201c" +
              (seg.toLabel.empty() ? std::string("this sync point") : seg.toLabel) + "\u201d " +
              landingPhrase(r.target.framesOff);
    break;
  }
  return notice + " \u00b7 pinned \u2316";
}

}  // namespace tf
