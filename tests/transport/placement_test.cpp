// Where the picture and the music sit on the transport, and the rehearse span.

#include "transport/placement.h"

#include <gtest/gtest.h>

#include "timing/timecode.h"

namespace tf::transport {
namespace {

double barTime(int bar) { return (bar - 1) * 2.0; }

TEST(Placement, VideoTimecodeOrStartBarPlacesThePicture) {
  Cue cue = defaultCue();
  cue.rate = RateKey::Fps24;
  cue.startTC = Timecode{1, 0, 0, 0};
  cue.videoTC = Timecode{0, 59, 52, 0};
  cue.videoStartBar = 3;
  EXPECT_DOUBLE_EQ(videoStartPlayhead(cue, barTime), -8.0);
  cue.videoTC.reset();
  EXPECT_DOUBLE_EQ(videoStartPlayhead(cue, barTime), 4.0);
  cue.musicStartBar = 2;
  cue.musicOffsetSec = 0.25;
  EXPECT_DOUBLE_EQ(musicStartSec(cue, barTime), 2.25);
}

TEST(Placement, RehearseSpanRunsTwoBarsBeforeThroughTheTargetBar) {
  EXPECT_EQ(rehearseSpan(9, 16.5, "door", barTime), (RehearseSpan{11.6, 17.6, "door"}));
  // A hit on the last beat of its bar gets a whole extra bar.
  EXPECT_EQ(rehearseSpan(9, 17.7, "", barTime), (RehearseSpan{11.6, 19.6, "sync point"}));
  EXPECT_EQ(rehearseSpan(1, 0.5, "a", barTime).start, 0.0);
  EXPECT_NEAR(rehearseSpan(2, 2.5, "a", barTime).start, 0.0, 1e-12);
}

}  // namespace
}  // namespace tf::transport
