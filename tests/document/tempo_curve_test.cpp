// Tempo-curve edits that keep the bars where they are: splits, ramps that
// arrive on an existing event, holds kept inside their bar.

#include "document/tempo_curve.h"

#include <cmath>

#include "store_fixture.h"

namespace tf::test {
namespace {

using TempoCurve = StoreFixture;

std::vector<TempoEvent> events(const CueStore& s) { return sortedTempoEvents(s.cue().tempo); }

std::vector<double> barTimes(const CueStore& s, int last) {
  std::vector<double> out;
  for (int b = 1; b <= last; ++b) out.push_back(s.timeAtBar(b));
  return out;
}

// A bent accel. from bar 1 to 9: the split at bar 4 gives each half its exact
// bend, so no bar moves (the compiled curve samples each half on its own
// pieces: the difference stays far below a millisecond).
TEST_F(TempoCurve, SplittingABentRampMovesNoBar) {
  store.setTempoRamp(1, 90, 9, 150);
  store.beginHistory();
  store.liveBendTempoEventAtBar(1, 0.85);
  const auto before = barTimes(store, 12);
  ASSERT_TRUE(splitTempoCurveAtBar(store, 4));
  const auto ev = events(store);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[1].startBar, 4);
  EXPECT_TRUE(ev[1].ramp);
  ASSERT_TRUE(ev[0].bend && ev[1].bend);
  EXPECT_NE(*ev[0].bend, 0.85);
  const auto after = barTimes(store, 12);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-5) << i + 1;
  store.undo();
  EXPECT_EQ(events(store).size(), 2u);
}

TEST_F(TempoCurve, SplitsOfStraightRampsAndConstants) {
  store.setTempoRamp(1, 100, 5, 140);
  ASSERT_TRUE(splitTempoCurveAtBar(store, 3));
  auto ev = events(store);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_DOUBLE_EQ(ev[1].tempo, 120);  // halfway in beats
  EXPECT_TRUE(ev[1].ramp);
  EXPECT_FALSE(ev[1].bend);
  // Past the last event the tempo is constant: the new node holds it.
  ASSERT_TRUE(splitTempoCurveAtBar(store, 8));
  ev = events(store);
  EXPECT_EQ(ev.back().tempo, 140);
  EXPECT_FALSE(ev.back().ramp);
  // Bar 1 and bars with an event already are left alone, with no undo step:
  // one undo still takes back the last split.
  EXPECT_FALSE(splitTempoCurveAtBar(store, 1));
  EXPECT_FALSE(splitTempoCurveAtBar(store, 3));
  store.undo();
  EXPECT_EQ(events(store).size(), 3u);
}

// Shaping bar 1 of a 1 -> 5 -> 9 accel./rit. again must leave the rit. from
// bar 5 as it is: the event at the arrival bar keeps its ramp and bend.
TEST_F(TempoCurve, ARampArrivingOnAnEventKeepsThatEventsRamp) {
  store.setTempoRamp(1, 90, 5, 130);
  store.setTempoRamp(5, 130, 9, 100);
  store.beginHistory();
  store.liveBendTempoEventAtBar(5, 0.3);
  const double rit = store.timeAtBar(9) - store.timeAtBar(5);
  store.setTempoRamp(1, 92, 5, 130);
  const auto ev = events(store);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_TRUE(ev[1].ramp);
  EXPECT_EQ(ev[1].bend, std::optional<double>(0.3));
  EXPECT_EQ(ev[1].tempo, 130);
  EXPECT_NEAR(store.timeAtBar(9) - store.timeAtBar(5), rit, 1e-9);  // the rit. is untouched
}

// Holds count the bar's grid beats: 6/8 counted in quarters has three, 2/2
// counted in quarters four.
TEST_F(TempoCurve, HoldsStayInsideTheirBar) {
  store.setMeterAtBar(1, 4, 4);
  store.setMeterAtBar(2, 6, 8);
  store.setMeterAtBar(3, 2, 2);
  store.setMeterAtBar(4, 4, 4);
  store.addHold(2, 6, 1.0);
  store.addHold(3, 4, 1.0);
  store.addHold(4, 7, 1.0);
  ASSERT_EQ(store.cue().holds.size(), 3u);
  EXPECT_EQ(store.cue().holds[0].beat, 3);
  EXPECT_EQ(store.cue().holds[1].beat, 4);
  EXPECT_EQ(store.cue().holds[2].beat, 4);
}

}  // namespace
}  // namespace tf::test
