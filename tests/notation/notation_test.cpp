// The simple renderer's notation decisions, from tables of cases.
#include <gtest/gtest.h>

#include <limits>

#include "notation/notation.h"

namespace tf::notation {
namespace {

TEST(ClassifyDuration, StraightDottedTripletAndFallbacks) {
  struct Case {
    double q;
    DurationGlyph want;
  };
  const Case cases[] = {
      {1, {.base = 4}},
      {1.5, {.base = 4, .dots = 1}},
      {0.667, {.base = 4, .triplet = true}},
      {0.33, {.base = 8, .triplet = true}},
      {3, {.base = 2, .dots = 1}},
      {2.667, {.base = 1, .triplet = true}},
      {4, {.base = 1}},
      {0.25, {.base = 16}},
      {0.9, {.base = 8}},    // largest straight value not above it
      {5, {.base = 1}},      // longer than a whole: a whole
      {0.05, {.base = 32}},  // shorter than anything: a thirty-second
      {0.0, {.base = 32}},
  };
  for (const Case& c : cases) EXPECT_EQ(classifyDuration(c.q), c.want) << "q=" << c.q;
}

std::vector<std::vector<std::size_t>> indicesOf(const std::vector<BeamGroup>& groups) {
  std::vector<std::vector<std::size_t>> out;
  for (const BeamGroup& g : groups) out.push_back(g.indices);
  return out;
}

TEST(BeamGroups, CellsContiguityAndTriplets) {
  struct Case {
    const char* name;
    std::vector<BeamNote> notes;
    std::vector<BeamGroup> want;
  };
  const double t = 1.0 / 3.0;
  const Case cases[] = {
      {"four sixteenths in one quarter",
       {{0, 0.25, 60}, {0.25, 0.25, 62}, {0.5, 0.25, 64}, {0.75, 0.25, 65}},
       {{.indices = {0, 1, 2, 3}, .beams = 2}}},
      {"eighths at 0.5 and 1.0 lie in different cells", {{0.5, 0.5, 60}, {1.0, 0.5, 62}}, {}},
      {"two sixteenths with a sixteenth of silence between", {{0, 0.25, 60}, {0.5, 0.25, 62}}, {}},
      {"triplet eighth next to a straight eighth", {{0, t, 60}, {t, 0.5, 62}}, {}},
      {"eighth and two sixteenths: one beam",
       {{0, 0.5, 60}, {0.5, 0.25, 62}, {0.75, 0.25, 64}},
       {{.indices = {0, 1, 2}, .beams = 1}}},
      {"three triplet eighths",
       {{0, t, 60}, {t, t, 62}, {2 * t, t, 64}},
       {{.indices = {0, 1, 2}, .beams = 1, .triplet = true}}},
      {"a quarter between eighths ends the group",
       {{0, 0.5, 60}, {0.5, 0.5, 62}, {1, 1, 64}, {2, 0.5, 65}, {2.5, 0.5, 67}},
       {{.indices = {0, 1}}, {.indices = {3, 4}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(beamGroups(c.notes), c.want) << c.name;

  // Cells of a dotted quarter (6/8): three eighths per group.
  const std::vector<BeamNote> sixEight = {{0, 0.5, 60},   {0.5, 0.5, 62}, {1, 0.5, 64},
                                          {1.5, 0.5, 65}, {2, 0.5, 67},   {2.5, 0.5, 69}};
  EXPECT_EQ(indicesOf(beamGroups(sixEight, 1.5)),
            (std::vector<std::vector<std::size_t>>{{0, 1, 2}, {3, 4, 5}}));
}

TEST(BeamGroups, ChordCountsAsOneMember) {
  const std::vector<BeamNote> loneChord = {{0, 0.5, 60}, {0, 0.5, 64}, {0, 0.5, 67}};
  EXPECT_TRUE(beamGroups(loneChord).empty());

  const std::vector<BeamNote> twoChords = {
      {0, 0.5, 60}, {0, 0.5, 64}, {0.5, 0.5, 62}, {0.5, 0.5, 65}};
  EXPECT_EQ(beamGroups(twoChords), (std::vector<BeamGroup>{{.indices = {0, 1, 2, 3}, .beams = 1}}));

  // A chord holding a quarter is not beamed with the eighths around it.
  const std::vector<BeamNote> mixed = {{0, 0.5, 60}, {0.5, 0.5, 62}, {0.5, 1, 67}, {1, 0.5, 64}};
  EXPECT_TRUE(beamGroups(mixed).empty());
}

TEST(RestsFor, GapsOnTheBeatGrid) {
  struct Case {
    std::vector<Interval> occupied;
    double bar;
    std::vector<RestGlyph> want;
  };
  const Case cases[] = {
      {{{0, 1}}, 4, {{.offBeats = 1, .base = 4}, {.offBeats = 2, .base = 2}}},
      {{{0, 1.5}}, 4, {{.offBeats = 1.5, .base = 8}, {.offBeats = 2, .base = 2}}},
      {{}, 3, {{.offBeats = 0, .base = 1}}},
      {{{0, 3}}, 4, {{.offBeats = 3, .base = 4}}},
      {{{0, 4}}, 4, {}},
      // touching and overlapping intervals merge; unsorted input is sorted
      {{{2, 3}, {0, 1.01}, {1, 2}}, 4, {{.offBeats = 3, .base = 4}}},
      // a gap before the first note, and a sixteenth gap inside a beat
      {{{1, 1.75}},
       3,
       {{.offBeats = 0, .base = 4}, {.offBeats = 1.75, .base = 16}, {.offBeats = 2, .base = 4}}},
      // a half may not start on an odd beat: two quarters
      {{{0, 1}}, 3, {{.offBeats = 1, .base = 4}, {.offBeats = 2, .base = 4}}},
      // a half on beat 0 before the last beat's note
      {{{2, 3}}, 3, {{.offBeats = 0, .base = 2}}},
  };
  for (const Case& c : cases) {
    const auto got = restsFor(c.occupied, c.bar);
    ASSERT_EQ(got.size(), c.want.size()) << "bar " << c.bar << ", first " << c.want.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].offBeats, c.want[i].offBeats, 1e-9);
      EXPECT_EQ(got[i].base, c.want[i].base);
      EXPECT_EQ(got[i].dots, 0);
    }
  }
}

TEST(KeyAlterFor, SharpAndFlatKeys) {
  struct Case {
    char letter;
    int fifths;
    int want;
  };
  const Case cases[] = {{'F', 1, 1},  {'C', 1, 0},   {'C', 2, 1},   {'B', 7, 1}, {'B', -1, -1},
                        {'E', -1, 0}, {'E', -2, -1}, {'F', -7, -1}, {'F', 0, 0}, {'x', 3, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(keyAlterFor(c.letter, c.fifths), c.want) << c.letter << " " << c.fifths;
}

ScoreNote written(const char* step, int alter, int midi, int fifths, int staff = 0) {
  ScoreNote n;
  n.step = step;
  n.alter = alter;
  n.midi = midi;
  n.keyFifths = fifths;
  n.staff = staff;
  return n;
}

TEST(Spell, AccidentalsLastToTheEndOfTheBar) {
  std::map<std::string, int> bar;
  // G major: F♯ needs nothing; F natural needs a natural, once per octave and staff.
  EXPECT_EQ(spell(written("F", 1, 66, 1), bar), (Spelled{.steps = 4 * 7 + 3, .accidental = ""}));
  EXPECT_EQ(spell(written("F", 0, 65, 1), bar), (Spelled{.steps = 31, .accidental = "\u266E"}));
  EXPECT_EQ(spell(written("F", 0, 65, 1), bar), (Spelled{.steps = 31, .accidental = ""}));
  EXPECT_EQ(spell(written("F", 0, 77, 1), bar), (Spelled{.steps = 38, .accidental = "\u266E"}));
  EXPECT_EQ(spell(written("F", 0, 65, 1, 1), bar).accidental, "\u266E");  // another staff
  // back to F♯ in the same octave: the sharp is shown again
  EXPECT_EQ(spell(written("F", 1, 66, 1), bar).accidental, "\u266F");
}

TEST(Spell, WrittenAlterationsAndSharpsForUnspelledPitches) {
  struct Case {
    ScoreNote note;
    Spelled want;
  };
  ScoreNote unspelled61;
  unspelled61.midi = 61;
  ScoreNote unspelled60;
  unspelled60.midi = 60;
  const Case cases[] = {
      {unspelled61, {.steps = 28, .accidental = "\u266F"}},  // C♯4 in C major
      {unspelled60, {.steps = 28, .accidental = ""}},
      {written("B", -1, 70, -2), {.steps = 4 * 7 + 6, .accidental = ""}},  // B♭ in B♭ major
      {written("B", -1, 70, 0), {.steps = 34, .accidental = "\u266D"}},
      {written("C", -1, 59, 0), {.steps = 28, .accidental = "\u266D"}},  // C♭4 sounds as B3
      {written("F", 2, 67, 0), {.steps = 31, .accidental = "\U0001D12A"}},
      {written("B", -2, 69, 0), {.steps = 34, .accidental = "\U0001D12B"}},
      {written("B", 0, 71, -1), {.steps = 34, .accidental = "\u266E"}},
  };
  for (const Case& c : cases) {
    std::map<std::string, int> bar;
    EXPECT_EQ(spell(c.note, bar), c.want) << c.note.midi;
  }
}

// Bars are kept when their span overlaps the visible range, so a view inside
// one long bar still draws it though neither its downbeat nor the next lies in view.
TEST(BarsOverlapping, KeepsEveryBarWhoseSpanOverlapsTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> downbeats = {0, 4, 8, 12};
  struct Case {
    double windowStart, span;
    std::vector<std::size_t> want;
  };
  const Case cases[] = {
      {5, 1, {1}},             // inside bar 2 only (a long bar at a high zoom)
      {3.5, 1, {0, 1}},        // straddles a barline
      {0, 16, {0, 1, 2, 3}},   // everything
      {20, 4, {3}},            // the last bar runs on
      {-10, 5, {}},            // before the first downbeat
      {4.25, 3.5, {0, 1, 2}},  // range 3.9..8.1: bar 1 reaches into it, bar 3 starts at its edge
  };
  for (const Case& c : cases)
    EXPECT_EQ(barsOverlapping(downbeats, inf, visibleRange(c.windowStart, c.span)), c.want)
        << "window " << c.windowStart << " + " << c.span;
  // A finite end: the last bar stops there.
  EXPECT_TRUE(barsOverlapping(downbeats, 16, visibleRange(20, 4)).empty());
}

}  // namespace
}  // namespace tf::notation
