/*
 * Chooses the glyphs of a staff from note times and pitches: note values, beams, rests,
 * accidentals and the bars in view. The functions are independent apart from two links: beamGroups
 * classifies its chords with classifyDuration, and spell falls back on keyAlterFor when a note has
 * no earlier entry in the bar. The one state carried between calls is the caller's barState map,
 * so spell needs a bar's notes in reading order and a fresh map for each bar.
 */
#include "notation/notation.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace tf::notation {

namespace {

bool near(double a, double b) { return std::abs(a - b) < EPS; }

struct StraightValue {
  double quarters;
  int base;
};
// Longest first: both loops of classifyDuration take the first match, so this order decides the
// result.
constexpr StraightValue STRAIGHT[] = {{4, 1}, {2, 2}, {1, 4}, {0.5, 8}, {0.25, 16}, {0.125, 32}};

// A chord (the notes of one onset) as one member of a beam group.
struct Member {
  std::vector<std::size_t> indices;
  double onset = 0;
  double end = 0;
  DurationGlyph glyph;
};

bool onWholeBeat(double a) { return near(a, std::round(a)); }

}  // namespace

// With q = 0.667 the whole and half rows miss, then the quarter row matches 1 × 2/3 and gives a
// quarter triplet. With q = 1.25 no row matches, and the second loop settles on a plain quarter.
DurationGlyph classifyDuration(double q) {
  for (const StraightValue& v : STRAIGHT) {
    if (near(q, v.quarters)) return {.base = v.base};
    if (near(q, 1.5 * v.quarters)) return {.base = v.base, .dots = 1};
    if (near(q, v.quarters * 2.0 / 3.0)) return {.base = v.base, .triplet = true};
  }
  for (const StraightValue& v : STRAIGHT)
    if (q >= v.quarters - EPS) return {.base = v.base};
  // Reached by zero and negative durations, for instance.
  return {.base = 32};
}

std::vector<BeamGroup> beamGroups(std::span<const BeamNote> notes, double cellQuarters) {
  // Chords first: a member's value is that of its longest note, so a chord
  // holding a quarter is not beamed.
  std::vector<Member> members;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const BeamNote& n = notes[i];
    // Compares with the chord's first onset, which stays fixed as notes join, so small offsets
    // cannot add up. This relies on the notes being sorted.
    if (!members.empty() && near(members.back().onset, n.onset)) {
      Member& m = members.back();
      m.indices.push_back(i);
      m.end = std::max(m.end, n.onset + n.duration);
    } else {
      members.push_back(
          {.indices = {i}, .onset = n.onset, .end = n.onset + n.duration, .glyph = {}});
    }
  }
  for (Member& m : members) m.glyph = classifyDuration(m.end - m.onset);

  std::vector<BeamGroup> groups;
  // Points into members, which must not grow from here on.
  std::vector<const Member*> open;
  long openCell = 0;
  // Emits the open run if it has at least two chords, and empties it either way. One eighth among
  // sixteenths brings the whole group down to a single beam.
  const auto close = [&] {
    if (open.size() >= 2) {
      BeamGroup g{.indices = {}, .beams = 2, .triplet = open.front()->glyph.triplet};
      for (const Member* m : open) {
        g.indices.insert(g.indices.end(), m->indices.begin(), m->indices.end());
        if (m->glyph.base < 16) g.beams = 1;
      }
      groups.push_back(std::move(g));
    }
    open.clear();
  };
  const double cell = cellQuarters > 0 ? cellQuarters : 1.0;
  for (const Member& m : members) {
    if (m.glyph.base < 8) {
      close();
      continue;
    }
    // EPS keeps a slightly early onset in the cell it belongs to: 0.99 with a cell of 1 gives
    // floor(1.01) = 1, not 0.
    const long c = static_cast<long>(std::floor(m.onset / cell + EPS));
    if (!open.empty()) {
      const Member& last = *open.back();
      // Overlapping notes count as contiguous; only a real gap, where a rest would stand, breaks
      // the beam.
      const bool contiguous = near(last.end, m.onset) || last.end > m.onset - EPS;
      if (!contiguous || c != openCell || last.glyph.triplet != m.glyph.triplet) close();
    }
    if (open.empty()) openCell = c;
    open.push_back(&m);
  }
  // The last run has no following note to close it.
  close();
  return groups;
}

std::vector<RestGlyph> restsFor(std::vector<Interval> occupied, double barBeats) {
  std::sort(occupied.begin(), occupied.end(),
            [](const Interval& a, const Interval& b) { return a.start < b.start; });
  std::vector<Interval> merged;
  for (const Interval& iv : occupied) {
    if (!merged.empty() && iv.start <= merged.back().end + EPS)
      merged.back().end = std::max(merged.back().end, iv.end);
    else
      merged.push_back(iv);
  }
  // An empty bar gets a whole rest whatever its length.
  if (merged.empty()) return {RestGlyph{.offBeats = 0, .base = 1}};

  std::vector<Interval> gaps;
  double pos = 0;
  for (const Interval& iv : merged) {
    if (iv.start > pos + EPS) gaps.push_back({pos, iv.start});
    pos = std::max(pos, iv.end);
  }
  if (barBeats - pos > EPS) gaps.push_back({pos, barBeats});

  // Largest first; each may start only where the beat grid allows it.
  struct Candidate {
    double length;
    int base;
  };
  // A gap from 0.75 to 4 becomes a sixteenth at 0.75, a quarter at 1 (a half may start only on an
  // even beat) and a half at 2.
  constexpr Candidate CANDIDATES[] = {{2, 2}, {1, 4}, {0.5, 8}, {0.25, 16}};
  constexpr int MAX_RESTS_PER_GAP = 64;
  std::vector<RestGlyph> rests;
  for (const Interval& gap : gaps) {
    double a = gap.start;
    for (int k = 0; k < MAX_RESTS_PER_GAP && gap.end - a > EPS; ++k) {
      const Candidate* chosen = nullptr;
      for (const Candidate& c : CANDIDATES) {
        if (c.length > gap.end - a + EPS) continue;
        bool allowed = false;
        if (c.base == 2) {
          allowed = onWholeBeat(a) && static_cast<long>(std::round(a)) % 2 == 0;
        } else if (c.base == 4) {
          allowed = onWholeBeat(a);
        } else {
          // Short rests may not cross the next whole beat: at 0.75 an eighth would end at 1.25, so
          // a sixteenth is taken.
          allowed = a + c.length <= std::floor(a + EPS) + 1 + EPS;
        }
        if (allowed) {
          chosen = &c;
          break;
        }
      }
      // A remainder shorter than a sixteenth gets no rest.
      if (!chosen) break;
      rests.push_back({.offBeats = a, .base = chosen->base});
      a += chosen->length;
    }
  }
  return rests;
}

int keyAlterFor(char letter, int fifths) {
  constexpr std::string_view SHARPS = "FCGDAEB";
  constexpr std::string_view FLATS = "BEADGCF";
  if (fifths > 0) {
    // The position in the string is the order in which sharps are added: with fifths = 2, F (0)
    // and C (1) are raised and G (2) is not.
    const std::size_t at = SHARPS.find(letter);
    return at != std::string_view::npos && static_cast<int>(at) < fifths ? 1 : 0;
  }
  if (fifths < 0) {
    const std::size_t at = FLATS.find(letter);
    return at != std::string_view::npos && static_cast<int>(at) < -fifths ? -1 : 0;
  }
  return 0;
}

Spelled spell(const ScoreNote& note, std::map<std::string, int>& barState) {
  constexpr std::string_view LETTERS = "CDEFGAB";
  constexpr char SHARP_LETTERS[12] = {'C', 'C', 'D', 'D', 'E', 'F', 'F', 'G', 'G', 'A', 'A', 'B'};
  constexpr int SHARP_ALTERS[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};

  char letter = 0;
  int alteration = 0;
  if (note.step && note.step->size() == 1 &&
      LETTERS.find((*note.step)[0]) != std::string_view::npos) {
    letter = (*note.step)[0];
    alteration = note.alter.value_or(0);
  } else {
    // The second modulo brings negative pitches into 0 to 11, so -1 becomes 11.
    const int pc = ((note.midi % 12) + 12) % 12;
    letter = SHARP_LETTERS[pc];
    alteration = SHARP_ALTERS[pc];
  }
  // floor division: pitches below C0 (rare, but readable) keep their octave
  const int shifted = note.midi - alteration;
  // The octave belongs to the written letter, not the sounding pitch: B♯ at MIDI 60 shifts to 59
  // and is spelled in octave 3.
  const int octave = (shifted >= 0 ? shifted / 12 : -((-shifted + 11) / 12)) - 1;
  const int letterIndex = static_cast<int>(LETTERS.find(letter));

  Spelled out{.steps = octave * 7 + letterIndex, .accidental = {}};
  const std::string key =
      std::to_string(note.staff) + ":" + std::string(1, letter) + std::to_string(octave);
  const auto shown = barState.find(key);
  // In one sharp, an F natural differs from the key's +1, shows ♮ and stores 0; a later F♯ in that
  // octave then differs from 0 and shows ♯ again.
  const int prevailing =
      shown != barState.end() ? shown->second : keyAlterFor(letter, note.keyFifths.value_or(0));
  if (alteration != prevailing) {
    switch (alteration) {
      case 2:
        out.accidental = "\U0001D12A";
        break;
      case 1:
        out.accidental = "\u266F";
        break;
      case -1:
        out.accidental = "\u266D";
        break;
      case -2:
        out.accidental = "\U0001D12B";
        break;
      default:
        out.accidental = "\u266E";
        break;
    }
    barState[key] = alteration;
  }
  return out;
}

VisibleRange visibleRange(double windowStart, double windowSpan) {
  return {windowStart - 0.1 * windowSpan, windowStart + 1.1 * windowSpan};
}

std::vector<std::size_t> barsOverlapping(std::span<const double> downbeats, double lastBarEnd,
                                         VisibleRange range) {
  std::vector<std::size_t> bars;
  for (std::size_t i = 0; i < downbeats.size(); ++i) {
    const double start = downbeats[i];
    const double end = i + 1 < downbeats.size() ? downbeats[i + 1] : lastBarEnd;
    // A bar starting exactly at range.end is still kept, while one ending exactly at range.start
    // is left out.
    if (start > range.end) break;  // ascending: nothing later can overlap
    if (end > range.start) bars.push_back(i);
  }
  return bars;
}

}  // namespace tf::notation
