#pragma once
// The write-in list: what the timing map says that the score does not say
// yet, as instructions to type into the notation program; and stair-step
// detection over imported tempo steps.

#include <optional>
#include <string>
#include <vector>

#include "document/json_text.h"
#include "timing/cue.h"
#include "timing/printed.h"

namespace tf {

// A structured edit the companion plugin can carry out in the score.
struct WriteInApply {
  enum class Kind { Meter, Tempo, Ramp };
  Kind kind = Kind::Tempo;
  int bar = 1;
  int numerator = 0;        // meter
  int denominator = 0;      // meter
  std::optional<int> beat;  // tempo, only on a beat after 1
  double bpm = 0;           // tempo and ramp, in cue beat units
  int endBar = 0;           // ramp
  double endBpm = 0;        // ramp
  int beatUnit = 4;         // tempo and ramp
  bool operator==(const WriteInApply&) const = default;
};

// {"kind":"meter","bar",..} / {"kind":"tempo",...} / {"kind":"ramp",...}.
Json writeInApplyJson(const WriteInApply& apply);

struct WriteInItem {
  std::string
      key;      // "meter@{bar}", "meter-@{bar}", "tempo@{bar}", "tempo-@{bar}", "hold@{bar}:{beat}"
  int bar = 1;  // internal bar, the sorting key
  std::string text;      // the instruction, with composer-facing bar numbers
  std::string copyText;  // empty for a removal
  std::optional<WriteInApply> apply;
  // A warning rather than an edit: a tempo whose printed rounding pushes a
  // must-land sync point out ("printed@{bar}" or "printed@{bar}:{beat}").
  bool warning = false;
  bool operator==(const WriteInItem&) const = default;
};

struct RampCandidate {
  int fromBar = 1;
  int toBar = 1;
  double from = 0;
  double to = 0;
  int steps = 0;
  bool operator==(const RampCandidate&) const = default;
};

// The items that bring the score (the cue's lastSynced) to the timing map,
// sorted by bar; empty while no score has been read. Each bar's items end with
// the warnings of its tempos that print rounded (whole BPM unless asked for
// tenths) and so push a must-land sync point outside the tolerance.
std::vector<WriteInItem> computeWriteIn(const Cue& cue);
std::vector<WriteInItem> computeWriteIn(const Cue& cue, PrintedPrecision precision);

// Runs of three or more tempo steps that look like one written accel./rit.
std::vector<RampCandidate> detectStairsteps(const Cue& cue);

}  // namespace tf
