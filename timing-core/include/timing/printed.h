#pragma once
// Landings "as printed": players and notation programs read a tempo mark as it
// is written (♩=103.6 becomes ♩=104 in a part), so a cue is also checked with
// every tempo event (and so every ramp end) rounded the way it is printed,
// holds and meters unchanged. A must-land sync point that the rounding pushes
// outside the tolerance gets a warning naming the smallest fix.

#include <optional>
#include <string>
#include <vector>

#include "timing/cue.h"
#include "timing/report.h"

namespace tf {

// How tempo marks are written into the score: whole BPM (the default) or tenths.
enum class PrintedPrecision { Whole, Tenths };

// The tempo (in the cue's beat unit) as a part prints it: the felt tempo of the
// meter (♩.=104 in 6/8 counted in eighths) rounded to the precision, halves up,
// converted back to beat units.
double printedTempo(double tempo, const TimeSignature& meter, int beatUnit,
                    PrintedPrecision precision);

// The cue's cleaned tempo events with every tempo as printed; ramps, beats and
// bends kept.
TempoMap printedTempoMap(const Cue& cue, PrintedPrecision precision);

// A sync point that has to land: an important (★) or a pinned one.
bool mustLand(const HitPoint& hit);

// One sync point graded against the same bar:beat under the exact and under
// the printed tempo map.
struct PrintedLanding {
  std::string hitId;
  std::string label;
  bool mustLand = false;
  int bar = 1;  // the graded target (internal bar)
  int beat = 1;
  FramesOff exact;
  FramesOff printed;
  // The rounded frames-off or the verdict differs between the two.
  bool differs = false;
  bool operator==(const PrintedLanding&) const = default;
};

// The smallest change to what is printed that brings the pushed sync points
// back: one decimal for that tempo, else that tempo nudged by one (felt) BPM
// with the next tempo re-solved to whole BPM.
struct PrintedFix {
  enum class Kind { OneDecimal, Nudge };
  Kind kind = Kind::OneDecimal;
  double tempo = 0;                 // the tempo to print instead, beat units
  std::optional<int> nextBar;       // Nudge: the next event's bar ...
  std::optional<int> nextBeat;      // ... its beat when after 1 ...
  std::optional<double> nextTempo;  // ... and its re-solved tempo, beat units
  bool operator==(const PrintedFix&) const = default;
};

// One tempo whose printed rounding pushes must-land sync points outside the
// tolerance.
struct PrintedWarning {
  int bar = 1;  // the tempo event's internal bar
  std::optional<int> beat;
  double exactTempo = 0;               // beat units
  double printedTempo = 0;             // beat units
  std::string glyph;                   // of the felt tempo at that bar
  double feltFactor = 1;               // beat-unit tempo / felt tempo (3 for compound meters)
  std::vector<PrintedLanding> pushed;  // the sync points it pushes out, in hit order
  std::optional<PrintedFix> fix;       // none when no small change lands them
  bool operator==(const PrintedWarning&) const = default;
};

struct PrintedReport {
  PrintedPrecision precision = PrintedPrecision::Whole;
  TempoMap map;                          // the printed tempo map
  std::vector<PrintedLanding> landings;  // one per hit, in hit order
  bool anyDifference = false;
  std::vector<PrintedWarning> warnings;  // in event order
  bool operator==(const PrintedReport&) const = default;
};

// `exact` must be reportCue(cue); the overload without it computes it.
PrintedReport reportPrinted(const Cue& cue, const CueReport& exact,
                            PrintedPrecision precision = PrintedPrecision::Whole);
PrintedReport reportPrinted(const Cue& cue, PrintedPrecision precision = PrintedPrecision::Whole);

// The timing sheet's "as printed" grade of each sync point against its nearest
// downbeat (the bar the sheet shows it on), in hit order: the frames-off
// under the printed map, and whether the rounded frames or the verdict differ
// from the exact one. `exact` must be reportCue(cue).
struct PrintedDownbeat {
  FramesOff printed;
  bool differs = false;
  bool operator==(const PrintedDownbeat&) const = default;
};
std::vector<PrintedDownbeat> printedDownbeats(const Cue& cue, const CueReport& exact,
                                              const PrintedReport& printed);

// "♩=104" for a tempo in beat units at a bar, felt as the meter counts it.
std::string printedMarking(const Cue& cue, int bar, double tempo);

// The warning as one instruction line, with composer-facing bar numbers
// (displayBar = b − videoStartBar + 1): "bar 5: ♩=103.6 prints as ♩=104 and
// puts “glass” 3 frames late. Print one decimal: ♩=103.6".
std::string printedWarningText(const Cue& cue, const PrintedWarning& warning);

}  // namespace tf
