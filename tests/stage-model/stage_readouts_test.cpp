// The readouts, the picture-alignment notes, the picture grip's clamps and
// the follow link's quality.

#include "stage/stage_readouts.h"

#include <gtest/gtest.h>

#include "session/session.h"

namespace tf::stage {
namespace {

// Checks the text and figures shown around the stage: position, tempo, pickup notes, picture
// height and follow-link quality. The position and tempo readouts are computed from a live session
// and its store, so those tests edit the session or store and ask for the readout again. The other
// functions are given plain values and need no fixture. The session refers to the store and
// settings, which must therefore be declared before it.
struct ReadoutFixture : ::testing::Test {
  ManualScheduler clock;
  MemorySettingsStore settings;
  CountingIdSource ids;
  CueStore store{clock, ids};
  Session session{store, settings};
};

TEST_F(ReadoutFixture, PositionAndTempo) {
  session.seek(5);  // 4/4 at 120 from 01:00:00:00, 24 fps: bar 3, beat 3
  // The second argument is the cue time at which the picture starts. Feet and frames stay empty
  // until the setting is switched on.
  PositionReadout p = positionReadout(session, 0);
  EXPECT_EQ(p.timecode, "01:00:05:00");
  EXPECT_FALSE(p.feetFrames);
  EXPECT_EQ(p.bar, "bar 3:3");
  session.setFeetFrames(true);
  p = positionReadout(session, 1);  // 4 s of picture = 96 frames = 6 feet
  ASSERT_TRUE(p.feetFrames);
  EXPECT_EQ(*p.feetFrames, "6+00");
  // The picture starts at 9 s and the playhead is at 5 s; the count is held at zero instead of
  // going negative.
  EXPECT_EQ(positionReadout(session, 9).feetFrames.value_or(""), "0+00");  // before the picture

  TempoReadout t = tempoReadout(session);
  EXPECT_EQ(t.tempo, "\u2669=120");
  EXPECT_EQ(t.meter, "4/4");
  store.setMeterAtBar(1, 6, 8);
  store.setBeatUnit(8);
  // The stored tempo counts eighths here, and three eighths make one felt dotted quarter: 312 / 3
  // = 104. The 311 below gives 103.67, shown with one decimal.
  store.setTempoEventAtBar(1, 312, false);
  t = tempoReadout(session);
  EXPECT_EQ(t.tempo, "\u2669.=104");
  EXPECT_EQ(t.meter, "6/8");
  store.setTempoEventAtBar(1, 311, false);
  EXPECT_EQ(tempoReadout(session).tempo, "\u2669.=103.7");
}

TEST(PictureAlignment, PickupFieldAndNotes) {
  EXPECT_EQ(pickupBarsField(3), 2);
  // Bars are shown relative to the picture's bar, which reads as 1. With the picture at bar 3, the
  // first bar shows as 1 - 3 + 1 = -1; with it at bar 2, as 0.
  EXPECT_EQ(pickupNote(3), "bars -1\u20260 play first (video waits), then picture at bar 1");
  EXPECT_EQ(pickupNote(2), "bars 0\u20260 play first (video waits), then picture at bar 1");
  EXPECT_EQ(pickupNote(1), "no pickup: picture starts at bar 1");
  EXPECT_EQ(pickupBarsField(1), 0);
  EXPECT_EQ(videoStartBarFromField(2), 3);
  // The field holds a number of pickup bars, so the start bar is one more than it. A negative or
  // empty field means no pickup, bar 1.
  EXPECT_EQ(videoStartBarFromField(-4), 1);
  EXPECT_EQ(videoStartBarFromField(std::nullopt), 1);
  EXPECT_EQ(reelNote(true, "01:00:00:00"),
            "editorial reel: this cue starts 01:00:00:00, picture aligned by timecode");
  EXPECT_EQ(reelNote(false, "01:00:00:00"),
            "type the file's burn-in/slate TC. Cues can share one reel QuickTime");
}

TEST(PictureSize, GripClampsAndTheAutomaticHeight) {
  struct Case {
    double distance, window, want;
  };
  const Case cases[] = {
      {80, 900, 120},  {300, 900, 300}, {719, 900, 719},
      {900, 900, 720}, {-50, 900, 120}, {200, 100, 120},  // a tiny window still keeps 120
  };
  // The height follows the grip between 120 and an upper limit that depends on the window, 720 for
  // a window of 900. When the window is so small that the two limits cross, the lower one wins.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    EXPECT_DOUBLE_EQ(gripViewerH(c.distance, c.window), c.want);
  }
  EXPECT_DOUBLE_EQ(pictureAreaHeight(333, 900, false), 333);
  // The automatic height agrees with 36 % of the window: 360 of 1000. For 480 that would be 172.8,
  // raised to 200; with the last argument true the floor is 150, which a window of 300 reaches.
  EXPECT_DOUBLE_EQ(pictureAreaHeight(std::nullopt, 1000, false), 360);
  EXPECT_DOUBLE_EQ(pictureAreaHeight(std::nullopt, 480, false), 200);
  EXPECT_DOUBLE_EQ(pictureAreaHeight(std::nullopt, 300, true), 150);
}

TEST(FollowLink, AgeDriftAndStaleness) {
  TransportState t;
  LinkQuality q = linkQuality(t, 5000);
  // With no report yet the link is both unreported and stale, so staleness alone does not tell a
  // lost master from one never heard.
  EXPECT_FALSE(q.reported);
  EXPECT_TRUE(q.stale);
  EXPECT_EQ(linkQualityText(q), "waiting for MuseScore's first report");

  // A playing master reported 10 s at 4800 ms; 200 ms later it is at 10.2 s.
  t.playheadSec = 10.188;
  t.followTarget = FollowTarget{true, 10.0, 7, 4800};
  q = linkQuality(t, 5000);
  EXPECT_EQ(q.ageMs, 200);
  // Drift is the master's position minus the playhead, 10.2 - 10.188, so a positive value means
  // the playhead is behind.
  EXPECT_NEAR(q.drift, 0.012, 1e-9);
  EXPECT_FALSE(q.stale);
  EXPECT_EQ(linkQualityText(q), "last report 0.2 s ago \u00b7 drift +12 ms");

  // A stopped master does not move on; an old report turns the link stale.
  t.followTarget->playing = false;
  // The report is now 1001 ms old. The link goes stale only above 1000 ms, which is why the same
  // report at 5800 still counts as fresh, while the text rounds both ages to 1.0 s.
  q = linkQuality(t, 5801);
  EXPECT_NEAR(q.drift, -0.188, 1e-9);
  EXPECT_TRUE(q.stale);
  EXPECT_EQ(linkQualityText(q), "last report 1.0 s ago \u00b7 drift -188 ms");
  EXPECT_FALSE(linkQuality(t, 5800).stale);
}

}  // namespace
}  // namespace tf::stage
