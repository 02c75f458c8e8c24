/*
 * Works out what happens to sync points when tempos are rounded to the values a part prints. The
 * exact report fixes which beat a hit aims for; the rounded map then retimes those same beats, and
 * the two offsets are compared. For must-land hits that fall out of tolerance, reportPrinted
 * blames one tempo and searches for a nearby printable replacement. Event lists are paired by
 * index throughout, so the exact, printed and trial lists must keep the same sorted order.
 */
#include "timing/printed.h"

#include <algorithm>
#include <cmath>

#include "timing/format.h"
#include "timing/meter.h"
#include "timing/rounding.h"
#include "timing/tempo.h"

namespace tf {

namespace {

// Beat-unit tempo per felt BPM at a bar: 3 in a compound meter counted in its
// own denominator, else 1.
double feltFactorAt(const Cue& cue, int bar) {
  const TimeSignature meter = timeSignatureAtBar(cue.timeSignatures, bar);
  return feltGroup(meter) == 3 && cue.beatUnit == meter.denominator ? 3.0 : 1.0;
}

double eventPosition(const Cue& cue, const TempoEvent& e) {
  // The written beat is 1-based, so beat 3 adds 2 to the downbeat index; an event without a beat
  // sits on the downbeat.
  return downbeatBeatIndex(e.startBar, cue.timeSignatures, cue.beatUnit) + (e.beat.value_or(1) - 1);
}

// Printed tempos are divided and multiplied by the felt factor, so an unchanged tempo may differ
// in its last bits. The tolerance keeps that from counting as a change.
bool sameTempo(double a, double b) { return std::fabs(a - b) <= 1e-9; }

// The landings of every graded target under a list of tempo events.
std::vector<FramesOff> landingsUnder(const Cue& cue, const std::vector<TempoEvent>& events,
                                     const std::vector<PrintedLanding>& landings,
                                     const CueReport& exact) {
  const TempoSegments segs = compileCueTempo(cue, TempoMap{events});
  std::vector<FramesOff> out;
  out.reserve(landings.size());
  for (std::size_t k = 0; k < landings.size(); ++k) {
    // Entry k of landings and of exact.reports must be the same hit. The target beat stays the one
    // chosen under the exact map and just its time is recomputed, so a hit cannot slip to another
    // beat that happens to be nearer.
    const HitReport& r = exact.reports[k];
    out.push_back(framesOff(r.relSeconds, timeAtBeat(segs, r.target.beatIndex), cue.rate,
                            cue.toleranceFrames));
  }
  return out;
}

// The last event whose printed tempo differs from the exact one among the
// events that shape the time of beat B: those starting before it, and the end
// of a ramp that runs through it.
std::optional<std::size_t> responsibleEvent(const Cue& cue, const std::vector<TempoEvent>& exact,
                                            const std::vector<TempoEvent>& printed, double B) {
  std::optional<std::size_t> last;
  std::size_t affecting = 0;
  for (std::size_t i = 0; i < exact.size(); ++i) {
    if (eventPosition(cue, exact[i]) < B) affecting = i + 1;
  }
  // A ramp heads for the tempo of the event after it, so that event shapes B as well although it
  // starts at or after B.
  if (affecting > 0 && affecting < exact.size() && exact[affecting - 1].ramp) ++affecting;
  for (std::size_t i = 0; i < affecting; ++i) {
    if (!sameTempo(exact[i].tempo, printed[i].tempo)) last = i;
  }
  return last;
}

}  // namespace

double printedTempo(double tempo, const TimeSignature& meter, int beatUnit,
                    PrintedPrecision precision) {
  // Rounding is done on the felt tempo and scaled back. In 6/8 counted in eighths, 310 is felt as
  // 103.33, prints as 103 and returns 103 * 3 = 309.
  const FeltTempo felt = feltTempo(tempo, meter, beatUnit);
  // A zero, negative or NaN felt tempo is returned as it came, since the factor below divides by
  // it.
  if (!(felt.tempo > 0)) return tempo;
  const double factor = tempo / felt.tempo;
  const double step = precision == PrintedPrecision::Tenths ? 0.1 : 1.0;
  // Tenths go through whole tenths so that 103.6 stays exactly 1036 / 10.
  const double rounded = precision == PrintedPrecision::Tenths ? roundHalfUp(felt.tempo * 10) / 10
                                                               : roundToStep(felt.tempo, step);
  return rounded * factor;
}

TempoMap printedTempoMap(const Cue& cue, PrintedPrecision precision) {
  // Sorting here the same way as exactEvents in reportPrinted is what lets index i name one event
  // in both lists.
  TempoMap map{sortedTempoEvents(cue.tempo)};
  for (TempoEvent& e : map.events) {
    e.tempo = printedTempo(e.tempo, timeSignatureAtBar(cue.timeSignatures, e.startBar),
                           cue.beatUnit, precision);
  }
  return map;
}

bool mustLand(const HitPoint& hit) { return hit.important || hit.lock.has_value(); }

std::string printedMarking(const Cue& cue, int bar, double tempo) {
  const FeltTempo felt =
      feltTempo(tempo, timeSignatureAtBar(cue.timeSignatures, bar), cue.beatUnit);
  return felt.glyph + "=" + fmtBpm(felt.tempo);
}

PrintedReport reportPrinted(const Cue& cue, PrintedPrecision precision) {
  return reportPrinted(cue, reportCue(cue), precision);
}

// Expects exact to be the report of this same cue, with reports in the order of cue.hits: mustLand
// is read from hits[k] and the rest from reports[k]. The shorter of the two lists sets the count.
PrintedReport reportPrinted(const Cue& cue, const CueReport& exact, PrintedPrecision precision) {
  PrintedReport out;
  out.precision = precision;
  out.map = printedTempoMap(cue, precision);
  const std::vector<TempoEvent> exactEvents = sortedTempoEvents(cue.tempo);
  const std::vector<TempoEvent>& printedEvents = out.map.events;

  const std::size_t n = std::min(cue.hits.size(), exact.reports.size());
  out.landings.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const HitReport& r = exact.reports[k];
    PrintedLanding l;
    l.hitId = r.hitId;
    l.label = r.label;
    l.mustLand = mustLand(cue.hits[k]);
    l.bar = r.target.bar;
    l.beat = r.target.beat;
    l.exact = r.target.framesOff;
    out.landings.push_back(std::move(l));
  }
  // Needs the landings filled in above, because their number decides how many offsets come back.
  const std::vector<FramesOff> printedOffs = landingsUnder(cue, printedEvents, out.landings, exact);
  for (std::size_t k = 0; k < n; ++k) {
    PrintedLanding& l = out.landings[k];
    l.printed = printedOffs[k];
    // A shift that changes neither the rounded frame count nor the tolerance verdict is not
    // reported as a difference.
    l.differs = l.printed.rounded != l.exact.rounded ||
                l.printed.withinTolerance != l.exact.withinTolerance;
    out.anyDifference = out.anyDifference || l.differs;
  }

  // Tempo by tempo in map order: the must-land sync points that land under the
  // exact map but not as printed (with the fixes of earlier tempos taken),
  // blamed on the changed tempo nearest them. A fix found becomes part of what
  // the later tempos are checked against, so fixes never contradict.
  std::vector<TempoEvent> baseline = printedEvents;
  for (std::size_t i = 0; i < exactEvents.size(); ++i) {
    // Compared with baseline, not with the printed list, because the fix of the event before may
    // already have moved this tempo.
    if (sameTempo(exactEvents[i].tempo, baseline[i].tempo)) continue;
    const std::vector<FramesOff> baseOffs = landingsUnder(cue, baseline, out.landings, exact);
    std::vector<std::size_t> pushedHere;
    for (std::size_t k = 0; k < n; ++k) {
      const PrintedLanding& l = out.landings[k];
      if (!l.mustLand || !l.exact.withinTolerance || baseOffs[k].withinTolerance) continue;
      // An empty optional compares unequal to i, so a hit with no changed tempo before it is
      // blamed on nothing here.
      if (responsibleEvent(cue, exactEvents, baseline, exact.reports[k].target.beatIndex) == i)
        pushedHere.push_back(k);
    }
    if (pushedHere.empty()) continue;
    const TempoEvent& e = exactEvents[i];
    PrintedWarning w;
    w.bar = e.startBar;
    w.beat = e.beat;
    w.exactTempo = e.tempo;
    w.printedTempo = printedEvents[i].tempo;
    w.feltFactor = feltFactorAt(cue, e.startBar);
    w.glyph =
        feltTempo(e.tempo, timeSignatureAtBar(cue.timeSignatures, e.startBar), cue.beatUnit).glyph;
    for (std::size_t k : pushedHere) {
      w.pushed.push_back(out.landings[k]);
      w.pushed.back().printed = baseOffs[k];
    }

    // A change is acceptable when every pushed sync point lands again and no
    // must-land sync point that lands now is pushed out by it.
    auto acceptable = [&](const std::vector<TempoEvent>& events) {
      const std::vector<FramesOff> offs = landingsUnder(cue, events, out.landings, exact);
      for (std::size_t k : pushedHere) {
        if (!offs[k].withinTolerance) return false;
      }
      for (std::size_t k = 0; k < n; ++k) {
        if (out.landings[k].mustLand && baseOffs[k].withinTolerance && !offs[k].withinTolerance)
          return false;
      }
      return true;
    };

    const double tenths = printedTempo(e.tempo, timeSignatureAtBar(cue.timeSignatures, e.startBar),
                                       cue.beatUnit, PrintedPrecision::Tenths);
    std::vector<TempoEvent> trial = baseline;
    // One decimal is tried before nudging. When the report itself is in tenths the value equals
    // the printed one and the trial is skipped.
    if (!sameTempo(tenths, w.printedTempo)) {
      trial[i].tempo = tenths;
      if (acceptable(trial)) w.fix = PrintedFix{PrintedFix::Kind::OneDecimal, tenths, {}, {}, {}};
    }
    if (!w.fix) {
      // Toward the exact tempo first, then away from it.
      const double toward = e.tempo < w.printedTempo ? -1.0 : 1.0;
      const bool hasNext = i + 1 < exactEvents.size();
      const double nextFactor = hasNext ? feltFactorAt(cue, exactEvents[i + 1].startBar) : 1.0;
      for (double d : {toward, -toward}) {
        // A nudge is one felt BPM. With 310 printed as 309 at factor 3, toward is +1, so 312 (felt
        // 104) is tried first and 306 (felt 102) second.
        const double t = w.printedTempo + d * w.feltFactor;
        if (!(t > 0)) continue;
        trial = baseline;
        trial[i].tempo = t;
        // With a following event, its tempo is moved too, by 0 to 6 felt BPM down and up, smallest
        // shift first. Without one, the nudge gets a single trial.
        const int maxStep = hasNext ? 6 : 0;
        for (int step = 0; step <= maxStep && !w.fix; ++step) {
          for (int sign : {-1, 1}) {
            // Step 0 is the same trial for both signs, so it runs once.
            if (step == 0 && sign == 1) continue;
            if (hasNext) {
              // Counted from baseline rather than from the last trial, so shifts do not add up
              // between rounds.
              const double next = baseline[i + 1].tempo + sign * step * nextFactor;
              if (!(next > 0)) continue;
              trial[i + 1].tempo = next;
            }
            if (acceptable(trial)) {
              PrintedFix f{PrintedFix::Kind::Nudge, t, {}, {}, {}};
              // The next fields stay empty when the following tempo is left alone; the warning
              // text uses that to decide whether to mention a second bar.
              if (hasNext && step != 0) {
                f.nextBar = exactEvents[i + 1].startBar;
                f.nextBeat = exactEvents[i + 1].beat;
                f.nextTempo = trial[i + 1].tempo;
              }
              w.fix = f;
              break;
            }
          }
        }
        if (w.fix) break;
      }
    }
    if (w.fix) {
      // Both halves of a fix go into baseline before the next event is checked. A warning without
      // a fix is still recorded and leaves baseline as it was.
      baseline[i].tempo = w.fix->tempo;
      if (w.fix->nextTempo) baseline[i + 1].tempo = *w.fix->nextTempo;
    }
    out.warnings.push_back(std::move(w));
  }
  return out;
}

std::string printedWarningText(const Cue& cue, const PrintedWarning& w) {
  const int vs = std::max(1, roundToInt(static_cast<double>(cue.videoStartBar)));
  // Bars are shown counting from the video's start bar: with vs = 3, bar 5 reads as 3 and bar 3 as
  // 1.
  auto disp = [&](int b) { return b - vs + 1; };
  auto marking = [&](double tempo, double factor) {
    return w.glyph + "=" + fmtBpm(tempo / factor);
  };
  std::string text = "bar " + std::to_string(disp(w.bar));
  if (w.beat && *w.beat > 1) text += ", beat " + std::to_string(*w.beat);
  text += ": " + marking(w.exactTempo, w.feltFactor) + " prints as " +
          marking(w.printedTempo, w.feltFactor) + " and puts ";
  for (std::size_t k = 0; k < w.pushed.size(); ++k) {
    const PrintedLanding& l = w.pushed[k];
    // Joins the pushed hits as "a, b and c": the last takes " and ", the ones between take a
    // comma.
    if (k > 0) text += k + 1 == w.pushed.size() ? " and " : ", ";
    text += "\u201c" +
            (l.label.empty() ? std::string("bar ") + std::to_string(disp(l.bar)) : l.label) +
            "\u201d " + framesPhrase(l.printed.rounded);
  }
  text += ". ";
  if (!w.fix) return text + "No nearby printed tempo lands it: print the exact tempo";
  if (w.fix->kind == PrintedFix::Kind::OneDecimal)
    return text + "Print one decimal: " + marking(w.fix->tempo, w.feltFactor);
  text += "Print " + marking(w.fix->tempo, w.feltFactor);
  if (w.fix->nextTempo && w.fix->nextBar) {
    // The next event can stand in another meter, so its tempo needs its own felt factor and glyph.
    const double nf = feltFactorAt(cue, *w.fix->nextBar);
    const std::string nextGlyph =
        feltTempo(*w.fix->nextTempo, timeSignatureAtBar(cue.timeSignatures, *w.fix->nextBar),
                  cue.beatUnit)
            .glyph;
    text += " and re-solve bar " + std::to_string(disp(*w.fix->nextBar));
    if (w.fix->nextBeat && *w.fix->nextBeat > 1)
      text += ", beat " + std::to_string(*w.fix->nextBeat);
    text += " to " + nextGlyph + "=" + fmtBpm(*w.fix->nextTempo / nf);
  }
  return text;
}

// Entry k belongs to exact.reports[k]. The nearest downbeat stays the one found under the exact
// map and is timed again under the printed one, so both offsets describe the same bar line.
std::vector<PrintedDownbeat> printedDownbeats(const Cue& cue, const CueReport& exact,
                                              const PrintedReport& printed) {
  const TempoSegments segs = compileCueTempo(cue, printed.map);
  std::vector<PrintedDownbeat> out;
  out.reserve(exact.reports.size());
  for (const HitReport& r : exact.reports) {
    PrintedDownbeat d;
    d.printed = framesOff(r.relSeconds, timeAtBeat(segs, r.nearestDownbeat.beatIndex), cue.rate,
                          cue.toleranceFrames);
    const FramesOff& e = r.nearestDownbeat.framesOff;
    d.differs = d.printed.rounded != e.rounded || d.printed.withinTolerance != e.withinTolerance;
    out.push_back(d);
  }
  return out;
}

}  // namespace tf
