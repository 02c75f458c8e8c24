#pragma once
// The score view's own staves, for scores it has no engraving of (a MuseScore
// file, a MIDI mockup, or the engraver missing): every visible bar's notes
// placed in the timeline's time-to-x mapping, with the notation layer's
// values, beams, rests and accidentals. Plain values; the widget draws them.
//
// Heights are from the staff's top line (y 0, lines 8 px apart, the bottom
// line at 32); x is the view's.

#include <optional>
#include <string>
#include <vector>

#include "notation/notation.h"
#include "timeline/score_layout.h"
#include "timing/cue.h"
#include "timing/meter.h"
#include "timing/report.h"
#include "timing/tempo.h"

namespace tf::timeline {

inline constexpr double STAFF_LINE_GAP = 8;
inline constexpr double STAFF_TOP = 30;  // the first staff's top line
inline constexpr double STEM_LENGTH = 24;
inline constexpr double STEM_OFFSET = 4.2;  // from the head's centre
inline constexpr double REST_Y = 21;        // the rests' baseline below the top line

struct StaffNote {
  double x = 0;       // the head's centre
  double y = 0;       // the head's centre
  double length = 0;  // the true length as a faint bar, at least 2 px
  notation::DurationGlyph value;
  std::string accidental;       // "" for none
  std::vector<double> ledgers;  // heights of its ledger lines
  bool stemUp = true;
  bool beamed = false;
  double stemEnd = 0;  // the stem's far end: 24 px from the head, or on its beam
};

struct StaffBeam {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the outer beam's ends
  int beams = 1;
  bool stemsUp = true;
  bool triplet = false;
};

struct StaffRest {
  double x = 0;
  int base = 4;  // 1 whole, 2 half, 4 quarter, 8, 16
};

struct DrawnStaff {
  int staff = 0;     // the score's staff index
  std::string name;  // "" for the lone empty staff
  bool treble = true;
  double top = STAFF_TOP;  // the top line's y in the view
  std::vector<StaffNote> notes;
  std::vector<StaffBeam> beams;
  std::vector<StaffRest> rests;
};

struct StavesInput {
  const ScoreLayoutInput* layout = nullptr;  // the mapping and the visible window
  const std::vector<GridBeat>* downbeats = nullptr;
  const TempoSegments* segments = nullptr;
  std::vector<TimeSignature> timeSignatures{DEFAULT_TIME_SIGNATURE};
  int beatUnit = 4;
  const std::vector<ScoreNote>* notes = nullptr;  // may be null
};

// The staves in index order, named by their staffName or "staff {index + 1}";
// one empty treble staff without a name when there are no notes. Bars are
// those of layoutScore (every bar overlapping the visible range).
std::vector<DrawnStaff> layoutStaves(const StavesInput& in, const ScoreLayout& layout);

// The rest glyph of a rest value in the music font.
const char* restGlyph(int base);

}  // namespace tf::timeline
