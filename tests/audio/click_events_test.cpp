#include "audio/click_events.h"

#include <gtest/gtest.h>

namespace tf::audio {
namespace {

Cue cueWith(std::vector<TimeSignature> sigs, int beatUnit, double tempo) {
  Cue c = defaultCue();
  c.timeSignatures = std::move(sigs);
  c.beatUnit = beatUnit;
  c.tempo = constantTempoMap(tempo);
  return c;
}

HitPoint hitAtFrames(const Cue& cue, double frames) {
  return makeHit("h" + std::to_string(frames),
                 framesToTC(static_cast<double>(cueStartFrames(cue)) + frames, cue.rate));
}

std::vector<ClickEvent> firstBar(const std::vector<ClickEvent>& all, double barSeconds) {
  std::vector<ClickEvent> out;
  for (const auto& e : all) {
    if (e.time < barSeconds - 1e-9) out.push_back(e);
  }
  return out;
}

using K = ClickKind;

TEST(ClickEvents, SimpleAndCompoundMetersClickTheirFeltBeats) {
  struct Case {
    const char* what;
    Cue cue;
    double barSeconds;
    std::vector<ClickEvent> bar1;
  };
  const Case cases[] = {
      {"4/4 at 120",
       cueWith({{1, 4, 4}}, 4, 120),
       2.0,
       {{0, K::Down}, {0.5, K::Beat}, {1.0, K::Beat}, {1.5, K::Beat}}},
      {"6/8 in eighths at 240", cueWith({{1, 6, 8}}, 8, 240), 1.5, {{0, K::Down}, {0.75, K::Beat}}},
      // Counted in quarters the grid has three quarter beats a bar, but the
      // felt beats are still the two dotted quarters.
      {"6/8 in quarters at 120",
       cueWith({{1, 6, 8}}, 4, 120),
       1.5,
       {{0, K::Down}, {0.75, K::Beat}}},
      {"12/8 in quarters at 120",
       cueWith({{1, 12, 8}}, 4, 120),
       3.0,
       {{0, K::Down}, {0.75, K::Beat}, {1.5, K::Beat}, {2.25, K::Beat}}},
      {"3/8 counted as written",
       cueWith({{1, 3, 8}}, 8, 120),
       1.5,
       {{0, K::Down}, {0.5, K::Beat}, {1.0, K::Beat}}},
  };
  for (const auto& c : cases) {
    const CueReport report = reportCue(c.cue);
    const auto events = buildClickEvents(c.cue, report, true);
    EXPECT_EQ(firstBar(events, c.barSeconds), c.bar1) << c.what;
    // Every bar of the grid clicks the same way, up to the last downbeat.
    EXPECT_EQ(events.size(), c.bar1.size() * (report.grid.maxBar - 1) + 1) << c.what;
    EXPECT_EQ(events.back().kind, K::Down) << c.what;
  }
}

TEST(ClickEvents, FeltBeatsFollowARampAndTheGridThroughHolds) {
  Cue cue = cueWith({{1, 6, 8}}, 4, 120);
  cue.tempo.events = {{1, 60, true, std::nullopt, std::nullopt},
                      {3, 120, false, std::nullopt, std::nullopt}};
  cue.holds = {{2, 1, 1.0, std::nullopt}};
  const auto events = buildClickEvents(cue, reportCue(cue), false);
  const TempoSegments segs = compileCueTempo(cue);
  ASSERT_GE(events.size(), 4u);
  EXPECT_DOUBLE_EQ(events[1].time, timeAtBeat(segs, 1.5));
  EXPECT_DOUBLE_EQ(events[3].time, timeAtBeat(segs, 4.5));  // after the fermata on bar 2
}

TEST(ClickEvents, FreePassagesWarningBarsAndPunches) {
  Cue cue = cueWith({{1, 4, 4}}, 4, 120);
  cue.clickSwitches = std::vector<ClickSwitch>{{3, false}, {5, true}};
  cue.toleranceFrames = 2;
  cue.hits = {hitAtFrames(cue, 12 + 1),  // 1 frame after beat 2: no punch
              hitAtFrames(cue, 24 + 3),  // 3 frames after beat 3: punch
              hitAtFrames(cue, 48 * 2),  // bar 3's downbeat, click off: punch
              hitAtFrames(cue, -24)};    // before bar 1
  const auto events = buildClickEvents(cue, reportCue(cue), true);
  std::vector<ClickEvent> bars3to5;
  for (const auto& e : events) {
    if (e.kind != K::Hit && e.time >= 4.0 && e.time < 10.0) bars3to5.push_back(e);
  }
  // Bar 3 is free, bar 4 warns with four plain beats, bar 5 clicks again.
  EXPECT_EQ(bars3to5, (std::vector<ClickEvent>{{6.0, K::Beat},
                                               {6.5, K::Beat},
                                               {7.0, K::Beat},
                                               {7.5, K::Beat},
                                               {8.0, K::Down},
                                               {8.5, K::Beat},
                                               {9.0, K::Beat},
                                               {9.5, K::Beat}}));
  std::vector<double> hits;
  for (const auto& e : events) {
    if (e.kind == K::Hit) hits.push_back(e.time);
  }
  EXPECT_EQ(hits, (std::vector<double>{-1.0, 1.125, 4.0}));
  EXPECT_TRUE(std::is_sorted(events.begin(), events.end(),
                             [](const auto& a, const auto& b) { return a.time < b.time; }));
  // Without punches (the stage outside session mode) only beats remain.
  for (const auto& e : buildClickEvents(cue, reportCue(cue), false)) EXPECT_NE(e.kind, K::Hit);
}

TEST(ClickEvents, CountOffIsTwoBarsOfBarOnesGridBeats) {
  const Cue four = cueWith({{1, 4, 4}}, 4, 120);
  std::vector<ClickEvent> expected;
  for (int i = 0; i < 8; ++i) expected.push_back({-4.0 + 0.5 * i, i % 4 == 0 ? K::Down : K::Beat});
  EXPECT_EQ(countOffEvents(four, reportCue(four)), expected);

  const Cue six = cueWith({{1, 6, 8}}, 8, 240);
  const auto c6 = countOffEvents(six, reportCue(six));
  ASSERT_EQ(c6.size(), 12u);  // all six eighths, no felt grouping
  EXPECT_DOUBLE_EQ(c6.front().time, -3.0);
  EXPECT_DOUBLE_EQ(c6.back().time, -0.25);
  EXPECT_EQ(c6[6].kind, K::Down);

  // A fermata on bar 1's downbeat does not slow the count.
  Cue held = four;
  held.holds = {{1, 1, 4.0, std::nullopt}};
  EXPECT_EQ(countOffEvents(held, reportCue(held)), expected);
  Cue caesura = four;
  caesura.holds = {{1, 2, 3.0, HoldKind::Caesura}};
  EXPECT_EQ(countOffEvents(caesura, reportCue(caesura)), expected);
}

}  // namespace
}  // namespace tf::audio
