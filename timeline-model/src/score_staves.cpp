/*
 * Turns score notes into drawable staves for the bars that the score layout has already chosen.
 * layoutStaves groups the notes by staff, picks a clef from their mean pitch and hands each bar to
 * placeBar, which appends notes, beams and rests to the staff. Horizontal positions come from
 * beats converted to seconds through the tempo segments and then to x by scoreX, so the notation
 * follows tempo changes.
 */
#include "timeline/score_staves.h"

#include <algorithm>
#include <map>

namespace tf::timeline {

namespace {

// A note far off the staff gets at most this many ledger lines.
constexpr int MAX_LEDGERS = 12;

// The pointers refer into the caller's note list, which must stay unchanged while the staves are
// laid out.
struct StaffNotes {
  std::string name;
  double pitchSum = 0;
  std::vector<const ScoreNote*> notes;
};

// Needs bar.index to be inside in.downbeats; layoutStaves checks that before calling. The notes
// are taken by value because they are sorted here.
void placeBar(const StavesInput& in, const ScoreBar& bar, std::vector<const ScoreNote*> notes,
              DrawnStaff& staff) {
  const ScoreLayoutInput& L = *in.layout;
  const GridBeat& down = (*in.downbeats)[bar.index];
  const TempoSegments& seg = *in.segments;
  // A beat unit of 8 gives 0.5, so three beats are 1.5 quarters.
  const double quarters = 4.0 / std::max(1, in.beatUnit);  // quarter notes per beat
  std::stable_sort(notes.begin(), notes.end(), [](const ScoreNote* a, const ScoreNote* b) {
    return a->offBeats < b->offBeats;
  });
  std::map<std::string, int> accidentals;  // fresh for every bar
  std::vector<notation::BeamNote> beamNotes;
  std::vector<notation::Interval> occupied;
  // beamNotes grows in step with staff.notes, so index i of a beam group is staff.notes[first +
  // i], even with earlier bars already on the staff.
  const std::size_t first = staff.notes.size();
  const double topSteps = staff.treble ? 38 : 26;  // F5 or A3 on the top line
  for (const ScoreNote* n : notes) {
    const double start = down.beatIndex + n->offBeats;
    const double t0 = timeAtBeat(seg, start);
    const double t1 = timeAtBeat(seg, start + std::max(0.05, n->durBeats));
    const notation::Spelled spelled = notation::spell(*n, accidentals);
    StaffNote note;
    note.x = scoreX(L, t0);
    // One diatonic step is 4 units and staff lines lie 8 apart, from 0 at the top to 32. On a
    // treble staff, steps 28 gives y 40, which earns exactly one ledger line, at 40.
    note.y = (topSteps - spelled.steps) * 4;
    note.length = std::max(2.0, scoreX(L, t1) - note.x - 3);
    note.value = notation::classifyDuration(n->durBeats * quarters);
    note.accidental = spelled.accidental;
    for (int k = 1; k <= MAX_LEDGERS && -8.0 * k >= note.y - 1; ++k)
      note.ledgers.push_back(-8.0 * k);
    for (int k = 0; k < MAX_LEDGERS && 40 + 8.0 * k <= note.y + 1; ++k)
      note.ledgers.push_back(40 + 8.0 * k);
    // y 16 is the middle line; a note exactly on it gets a downward stem.
    note.stemUp = note.y > 16;
    note.stemEnd = note.y + (note.stemUp ? -STEM_LENGTH : STEM_LENGTH);
    staff.notes.push_back(std::move(note));
    beamNotes.push_back({n->offBeats * quarters, n->durBeats * quarters, n->midi});
    occupied.push_back({n->offBeats * quarters, (n->offBeats + n->durBeats) * quarters});
  }

  for (const notation::BeamGroup& g : notation::beamGroups(beamNotes, 1.0)) {
    std::size_t up = 0;
    for (const std::size_t i : g.indices) up += staff.notes[first + i].stemUp ? 1 : 0;
    // A tie goes up: one upward stem out of two gives 2 >= 2.
    const bool stemsUp = up * 2 >= g.indices.size();
    for (const std::size_t i : g.indices) {
      staff.notes[first + i].stemUp = stemsUp;
      staff.notes[first + i].beamed = true;
    }
    const StaffNote& a = staff.notes[first + g.indices.front()];
    const StaffNote& b = staff.notes[first + g.indices.back()];
    const double dx = stemsUp ? STEM_OFFSET : -STEM_OFFSET;
    const double dy = stemsUp ? -STEM_LENGTH : STEM_LENGTH;
    const StaffBeam beam{a.x + dx, a.y + dy, b.x + dx, b.y + dy, g.beams, stemsUp, g.triplet};
    // Every member's stem reaches the beam.
    for (const std::size_t i : g.indices) {
      StaffNote& n = staff.notes[first + i];
      // The share of the way along the beam gives the height: with x from 100 to 140 and y from 10
      // to 18, a stem at 120 ends at 14. A beam without width uses its starting height, avoiding a
      // division by zero.
      const double f = beam.x1 > beam.x0 ? (n.x + dx - beam.x0) / (beam.x1 - beam.x0) : 0;
      n.stemEnd = beam.y0 + f * (beam.y1 - beam.y0);
    }
    staff.beams.push_back(beam);
  }

  const TimeSignature meter = timeSignatureAtBar(in.timeSignatures, down.bar);
  // 6/8 gives 6 * 4 / 8 = 3 quarters.
  const double barQuarters = meter.denominator > 0 ? meter.numerator * 4.0 / meter.denominator : 4;
  const notation::VisibleRange range = notation::visibleRange(L.windowStart, L.windowSpan);
  for (const notation::RestGlyph& r : notation::restsFor(std::move(occupied), barQuarters)) {
    // Rest offsets come back in quarters, so they are divided back into beats before the tempo
    // lookup.
    const double t = timeAtBeat(seg, down.beatIndex + r.offBeats / quarters);
    if (t < range.start || t > range.end) continue;
    staff.rests.push_back({scoreX(L, t), r.base});
  }
}

}  // namespace

std::vector<DrawnStaff> layoutStaves(const StavesInput& in, const ScoreLayout& layout) {
  std::map<int, StaffNotes> byStaff;
  if (in.notes)
    for (const ScoreNote& n : *in.notes) {
      StaffNotes& s = byStaff[n.staff];
      if (s.name.empty() && n.staffName) s.name = *n.staffName;
      s.pitchSum += n.midi;
      s.notes.push_back(&n);
    }
  std::vector<DrawnStaff> out;
  if (byStaff.empty()) {
    out.push_back(DrawnStaff{});
    return out;
  }
  const double spacing = staffSpacing(static_cast<int>(byStaff.size()));
  // Without these inputs the staves still come out with name, clef and position, but empty.
  const bool canPlace = in.layout && in.downbeats && in.segments && !in.segments->empty();
  for (auto& [index, s] : byStaff) {
    DrawnStaff staff;
    staff.staff = index;
    staff.name = s.name.empty() ? "staff " + std::to_string(index + 1) : s.name;
    // The divisor cannot be zero, since a staff entry is created only together with its first
    // note. Pitches 60 and 53 average 56.5 and so miss the treble clef.
    staff.treble = s.pitchSum / static_cast<double>(s.notes.size()) >= 57;
    // Rows follow the count of staves already output, not the staff number, so staves 0 and 3 take
    // adjacent rows.
    staff.top = STAFF_TOP + static_cast<double>(out.size()) * spacing;
    if (canPlace) {
      std::map<int, std::vector<const ScoreNote*>> byBar;
      for (const ScoreNote* n : s.notes) byBar[n->bar].push_back(n);
      for (const ScoreBar& bar : layout.bars) {
        if (bar.index >= in.downbeats->size()) continue;
        const auto it = byBar.find((*in.downbeats)[bar.index].bar);
        // A bar without notes is still placed, with an empty list, so that its rests are worked
        // out.
        placeBar(in, bar, it == byBar.end() ? std::vector<const ScoreNote*>{} : it->second, staff);
      }
    }
    out.push_back(std::move(staff));
  }
  return out;
}

// Bases other than 1, 2, 4 and 8 share the sixteenth rest, so a base of 32 is drawn as a sixteenth
// too.
const char* restGlyph(int base) {
  switch (base) {
    case 1:
      return "\U0001D13B";
    case 2:
      return "\U0001D13C";
    case 4:
      return "\U0001D13D";
    case 8:
      return "\U0001D13E";
    default:
      return "\U0001D13F";
  }
}

}  // namespace tf::timeline
