#pragma once
// The bar editor: the popover that shapes one measure (steady tempo, accel.,
// rit., fermata, meter). Its fields open with the bar's values rounded for
// typing; "Set" changes only what the composer changed, so a Set that
// changes nothing leaves the map (and the history) alone, and an unchanged
// tempo keeps its exact, unrounded value.

#include <optional>
#include <string>

#include "document/cue_store.h"

namespace tf::timeline {

enum class BarGesture { Steady, Accel, Rit, Fermata };

struct BarEditorFields {
  BarGesture gesture = BarGesture::Steady;
  double tempo = 120;
  double target = 120;
  int arrivalBar = 5;  // as displayed
  int numerator = 4;
  int denominator = 4;
  double fermataBeat = 1;
  double fermataSeconds = 2;
  std::string holdKind = "fermata";  // "fermata" or "caesura"
  bool operator==(const BarEditorFields&) const = default;
};

struct BarEditor {
  int bar = 1;                        // internal
  BarEditorFields opened;             // the values the editor opened with
  BarEditorFields fields;             // the values as edited
  double exactTempo = 120;            // the unrounded tempo at the bar's downbeat
  std::optional<double> exactTarget;  // the unrounded arrival tempo of a ramp starting here
};

// Opens the editor on a bar (in fermata mode for "Add a fermata…"), with the
// hold kind last chosen.
BarEditor openBarEditor(const CueStore& store, int bar, bool fermata = false,
                        const std::string& holdKind = "fermata");

// Choosing a gesture: accel. with a target not above the tempo sets it to
// round(tempo × 1.25), rit. with one not below to round(tempo × 0.8).
void chooseGesture(BarEditor& editor, BarGesture gesture);

// The head: "Bar {n}", with " · pickup" for display bars 0 and below.
std::string barEditorTitle(const CueStore& store, int bar);
// The beats a fermata may sit on: 1 … the bar's grid beats.
int fermataBeats(const CueStore& store, int bar);
// "Remove" is offered only after bar 1 where a tempo event or a meter change starts.
bool removeOffered(const CueStore& store, int bar);

// "Set": for a fermata, adds the hold; otherwise changes the meter when it
// differs from its opening value and the tempo (steady, or the ramp with its
// arrival) when any of its fields differs.
void applyBarEditor(CueStore& store, const BarEditor& editor);
// "Remove": the bar's tempo events, and its meter change unless it is the first.
void removeBarChanges(CueStore& store, int bar);

}  // namespace tf::timeline
