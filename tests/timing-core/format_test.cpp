/*
 * Checks the text made from tempos, frame offsets and clock times, mostly with inputs on a
 * rounding edge or next to zero, where a wrong digit, plural or sign would show.
 */
#include "timing/format.h"

#include <gtest/gtest.h>

namespace tf {
namespace {

TEST(Format, Tempos) {
  struct Case {
    double in;
    const char* bpm;
    const char* label;
  };
  // Both texts round to a tenth, but the label keeps the decimal unless the tempo is whole to
  // begin with: 96.96 gives 97 and 97.0. A tiny negative loses its sign.
  const Case cases[] = {
      {104, "104", "104"},       {103.6, "103.6", "103.6"}, {90.25, "90.3", "90.3"},
      {96.96, "97", "97.0"},     {97.5, "97.5", "97.5"},    {120.0000000001, "120", "120"},
      {158.951, "159", "159.0"}, {-0.04, "0", "0.0"},       {60.05, "60.1", "60.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmtBpm(c.in), c.bpm) << c.in;
    EXPECT_EQ(fmtTempoLabel(c.in), c.label) << c.in;
  }
}

TEST(Format, Frames) {
  struct Case {
    int n;
    const char* sign;
    const char* phrase;
    const char* shortText;
  };
  const Case cases[] = {{0, "0", "spot-on", "on"},
                        {1, "+1", "1 frame late", "1 late"},
                        {3, "+3", "3 frames late", "3 late"},
                        {-1, "-1", "1 frame early", "1 early"},
                        {-12, "-12", "12 frames early", "12 early"}};
  for (const Case& c : cases) {
    EXPECT_EQ(signedFrames(c.n), c.sign);
    EXPECT_EQ(framesPhrase(c.n), c.phrase);
    EXPECT_EQ(framesShort(c.n), c.shortText);
  }
  // Being within tolerance outranks the rounded count, so 1.6 frames reads as spot-on although it
  // rounds to 2.
  EXPECT_EQ(landingPhrase({1.6, 2, true}), "spot-on");
  EXPECT_EQ(landingPhrase({2.4, 2, false}), "2 frames late");
  EXPECT_EQ(landingPhrase({-3, -3, false}), "3 frames early");
  // Zero goes by the rounded count; other offsets are Good within tolerance and Warn outside it.
  EXPECT_EQ(framesClass({0.4, 0, true}), FramesClass::Zero);
  EXPECT_EQ(framesClass({1.2, 1, true}), FramesClass::Good);
  EXPECT_EQ(framesClass({-2.6, -3, false}), FramesClass::Warn);
}

TEST(Format, Clock) {
  struct Case {
    double s;
    const char* seconds;
    const char* clock;
  };
  // Rounding to thousandths comes before the split into minutes, so 3599.9996 becomes 60:00.000
  // and not 59:60.000. Minutes run past 59.
  const Case cases[] = {{32, "32.000", "0:32.000"},     {64.5, "64.500", "1:04.500"},
                        {-2, "-2.000", "-0:02.000"},    {0.0005, "0.001", "0:00.001"},
                        {-0.0004, "0.000", "0:00.000"}, {3599.9996, "3600.000", "60:00.000"},
                        {61.25, "61.250", "1:01.250"}};
  for (const Case& c : cases) {
    EXPECT_EQ(fmtSeconds(c.s), c.seconds) << c.s;
    EXPECT_EQ(fmtClock(c.s), c.clock) << c.s;
  }
}

}  // namespace
}  // namespace tf
