// The score view's own staves: notes placed in the timeline's mapping with
// the notation layer's values, beams, rests, accidentals, clefs and spacing.

#include "timeline/score_staves.h"

#include <gtest/gtest.h>

#include "timeline/geometry.h"

namespace tf::timeline::test {
namespace {

// ♩=60 in 4/4 (beat unit 4): a bar every 4 s, a beat every second.
struct Fixture {
  ScoreLayoutInput layout;
  std::vector<GridBeat> downbeats;
  TempoSegments segments{{0, 1e18, 60, 60}};
  std::vector<ScoreNote> notes;

  Fixture(int bars, double start, double span) {
    layout.width = 1044;  // inner width 1000
    layout.windowStart = start;
    layout.windowSpan = span;
    for (int i = 0; i < bars; ++i) {
      downbeats.push_back({4.0 * i, i + 1, 1, true, 4.0 * i});
      layout.downbeats.push_back(4.0 * i);
      layout.bars.push_back(i + 1);
    }
    layout.lastBarEnd = 4.0 * bars;
  }
  void note(int bar, double off, double dur, int midi, int staff = 0) {
    ScoreNote n;
    n.bar = bar;
    n.offBeats = off;
    n.durBeats = dur;
    n.midi = midi;
    n.staff = staff;
    notes.push_back(n);
  }
  std::vector<DrawnStaff> staves() const {
    StavesInput in;
    in.layout = &layout;
    in.downbeats = &downbeats;
    in.segments = &segments;
    in.notes = &notes;
    return layoutStaves(in, layoutScore(layout));
  }
};

TEST(ScoreStaves, WithoutNotesOneUnnamedEmptyTrebleStaffShows) {
  Fixture f(4, 0, 16);
  const auto staves = f.staves();
  ASSERT_EQ(staves.size(), 1u);
  EXPECT_TRUE(staves[0].name.empty());
  EXPECT_TRUE(staves[0].treble);
  EXPECT_TRUE(staves[0].notes.empty() && staves[0].rests.empty());
}

TEST(ScoreStaves, NotesSitInTheTimelinesMappingWithTheirValuesLedgersAndRests) {
  Fixture f(4, 0, 16);    // 62.5 px per second
  f.note(2, 0, 1, 60);    // middle C, a quarter: one ledger line below
  f.note(2, 1, 0.5, 61);  // C♯ eighth, then an eighth D: beamed in one beat
  f.note(2, 1.5, 0.5, 62);
  f.note(3, 0, 4, 72);  // a whole C5 fills bar 3
  const auto staves = f.staves();
  ASSERT_EQ(staves.size(), 1u);
  const DrawnStaff& s = staves[0];
  EXPECT_EQ(s.name, "staff 1");
  EXPECT_TRUE(s.treble);  // mean pitch 63.75
  ASSERT_EQ(s.notes.size(), 4u);
  const StaffNote& c4 = s.notes[0];
  EXPECT_NEAR(c4.x, MARGIN + 4 * 62.5, 1e-9);
  EXPECT_DOUBLE_EQ(c4.y, 40);
  EXPECT_EQ(c4.ledgers, std::vector<double>{40});
  EXPECT_EQ(c4.value, (notation::DurationGlyph{4, 0, false}));
  EXPECT_TRUE(c4.stemUp);
  EXPECT_FALSE(c4.beamed);
  EXPECT_NEAR(c4.length, 62.5 - 3, 1e-9);
  EXPECT_EQ(s.notes[1].accidental, "\u266F");
  EXPECT_TRUE(s.notes[1].beamed && s.notes[2].beamed);
  ASSERT_EQ(s.beams.size(), 1u);
  EXPECT_NEAR(s.beams[0].x0, s.notes[1].x + STEM_OFFSET, 1e-9);
  EXPECT_NEAR(s.beams[0].y1, s.notes[2].y - STEM_LENGTH, 1e-9);
  EXPECT_NEAR(s.notes[1].stemEnd, s.beams[0].y0, 1e-9);  // stems meet the beam
  EXPECT_NEAR(s.notes[2].stemEnd, s.beams[0].y1, 1e-9);
  EXPECT_EQ(s.notes[3].value.base, 1);
  // Bar 1 and bar 4 are empty (whole rests); bar 2 rests on beats 3-4 as a half.
  std::vector<std::pair<double, int>> rests;
  for (const StaffRest& r : s.rests) rests.emplace_back(r.x, r.base);
  const std::vector<std::pair<double, int>> want{
      {MARGIN, 1}, {MARGIN + 6 * 62.5, 2}, {MARGIN + 12 * 62.5, 1}};
  ASSERT_EQ(rests.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(rests[i].first, want[i].first, 1e-9);
    EXPECT_EQ(rests[i].second, want[i].second);
  }
}

TEST(ScoreStaves, ALoneEighthChordIsFlaggedNotBeamed) {
  Fixture f(2, 0, 8);
  f.note(1, 0, 0.5, 64);
  f.note(1, 0, 0.5, 67);
  const auto staves = f.staves();
  EXPECT_TRUE(staves[0].beams.empty());
  for (const StaffNote& n : staves[0].notes) EXPECT_FALSE(n.beamed);
}

TEST(ScoreStaves, AViewInsideOneLongBarStillDrawsItsNotes) {
  Fixture f(10, 21, 2.5);  // inside bar 6 (20 s .. 24 s)
  f.note(6, 1, 1, 67);
  f.note(6, 2, 1, 69);
  const auto staves = f.staves();
  ASSERT_EQ(staves[0].notes.size(), 2u);
  EXPECT_NEAR(staves[0].notes[0].x, MARGIN, 1e-9);
}

TEST(ScoreStaves, ClefsSpacingAndNames) {
  Fixture f(2, 0, 8);
  f.note(1, 0, 1, 56, 0);  // mean 56: bass
  f.note(1, 0, 1, 57, 1);  // mean 57: treble
  f.notes.back().staffName = "Viola";
  auto staves = f.staves();
  ASSERT_EQ(staves.size(), 2u);
  EXPECT_FALSE(staves[0].treble);
  EXPECT_DOUBLE_EQ(staves[0].notes[0].y, (26 - (3 * 7 + 4)) * 4);  // G♯3, a line below A3
  EXPECT_TRUE(staves[1].treble);
  EXPECT_EQ(staves[1].name, "Viola");
  EXPECT_DOUBLE_EQ(staves[1].top, STAFF_TOP + SCORE_STAFF_SPACING);
  for (int s = 2; s < 13; ++s) f.note(1, 0, 1, 60, s);
  staves = f.staves();
  ASSERT_EQ(staves.size(), 13u);
  EXPECT_DOUBLE_EQ(staves[1].top, STAFF_TOP + SCORE_STAFF_SPACING_DENSE);
}

}  // namespace
}  // namespace tf::timeline::test
