/*
 * Checks the conversions between frame counts, seconds and timecode labels at each supported rate,
 * together with the rounding they depend on. Two ideas run through the tests: a label counts at
 * the nominal rate while seconds use the true fractional one, and drop-frame rates skip labels,
 * not frames. Tables pin known values and error texts, and two exhaustive loops prove that labels
 * and frame counts invert each other over a day. The later tests cover text: strict parsing,
 * validation, and the looser field entry that adds bare digits and signed offsets.
 */
#include "timing/timecode.h"

#include <gtest/gtest.h>

#include "timing/rounding.h"

namespace tf {
namespace {

TEST(Rounding, HalvesGoTowardPositiveInfinity) {
  struct Case {
    double in, out;
  };
  // The value just below one half is the awkward case: adding 0.5 to it in double arithmetic gives
  // exactly 1, so a bare floor(x + 0.5) would return 1 instead of 0.
  for (const Case& c : {Case{2.5, 3}, Case{-2.5, -2}, Case{0.49999999999999994, 0}, Case{-0.5, 0},
                        Case{-0.5000000001, -1}, Case{1.4999, 1}, Case{7, 7}}) {
    EXPECT_EQ(roundHalfUp(c.in), c.out) << c.in;
  }
  EXPECT_DOUBLE_EQ(roundOneDecimal(90.25), 90.3);
  EXPECT_DOUBLE_EQ(roundToStep(60.75, 0.5), 61.0);
  // The step count is rounded upward too: -60.75 / 0.5 = -121.5 becomes -121, which is -60.5.
  EXPECT_DOUBLE_EQ(roundToStep(-60.75, 0.5), -60.5);
  // Converting NaN or an out-of-range double to int is undefined in C++, so roundToInt must settle
  // these first: NaN gives 0 and large values stop at the int maximum.
  EXPECT_EQ(roundToInt(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(roundToInt(1e300), std::numeric_limits<int>::max());
}

TEST(Timecode, RateTableUsesExactFractions) {
  EXPECT_EQ(rateInfo(RateKey::Fps23976).fps, 24000.0 / 1001.0);
  EXPECT_EQ(rateInfo(RateKey::Fps2997df).fps, 30000.0 / 1001.0);
  EXPECT_TRUE(rateInfo(RateKey::Fps2997df).drop);
  EXPECT_FALSE(rateInfo(RateKey::Fps2997nd).drop);
  for (RateKey k : RATE_KEYS) EXPECT_EQ(parseRateKey(rateKeyText(k)), k);
  // 29.97 exists as drop and non-drop, so the text without a suffix is refused rather than
  // resolved to one of them.
  EXPECT_EQ(parseRateKey("29.97"), std::nullopt);
  EXPECT_EQ(rateInfo(RateKey::Fps5994df).fps, 60000.0 / 1001.0);
  EXPECT_EQ(rateInfo(RateKey::Fps5994df).dropPerMinute(), 4);
  EXPECT_EQ(rateInfo(RateKey::Fps2997df).dropPerMinute(), 2);
  EXPECT_EQ(rateInfo(RateKey::Fps60).dropPerMinute(), 0);
  EXPECT_EQ(parseRateKey("59.94df"), RateKey::Fps5994df);
  EXPECT_EQ(formatTC({1, 0, 0, 12}, RateKey::Fps5994df), "01:00:00;12");
}

TEST(Timecode, LabelledHourAtEachRate) {
  struct Case {
    RateKey key;
    std::int64_t frames;
    double seconds;
    const char* label;
    const char* hint;
  };
  // Drop-frame loses labels in 54 of the 60 minutes, so at 29.97 an hour has 108000 - 2 * 54 =
  // 107892 frames, and at 59.94 it has 216000 - 4 * 54 = 215784. Real seconds divide by the true
  // rate: 86400 * 1001 / 24000 = 3603.6. The drop-frame hour of 3599.9964 s shows as 3600.0 in the
  // hint because that has one decimal.
  const Case cases[] = {
      {RateKey::Fps24, 86400, 3600, "24 fps · film", "1 hr TC = 3600.0 s real"},
      {RateKey::Fps23976, 86400, 3603.6, "23.976 fps · 24p / pulldown",
       "1 hr TC = 3603.6 s real (label runs long)"},
      {RateKey::Fps25, 90000, 3600, "25 fps · PAL", "1 hr TC = 3600.0 s real"},
      {RateKey::Fps2997nd, 108000, 3603.6, "29.97 fps · non-drop",
       "1 hr TC = 3603.6 s real (label runs long)"},
      {RateKey::Fps2997df, 107892, 3599.9964, "29.97 fps · drop-frame", "1 hr TC = 3600.0 s real"},
      {RateKey::Fps30, 108000, 3600, "30 fps", "1 hr TC = 3600.0 s real"},
      {RateKey::Fps48, 172800, 3600, "48 fps · high frame rate film", "1 hr TC = 3600.0 s real"},
      {RateKey::Fps50, 180000, 3600, "50 fps · 50p", "1 hr TC = 3600.0 s real"},
      {RateKey::Fps5994nd, 216000, 3603.6, "59.94 fps · non-drop",
       "1 hr TC = 3603.6 s real (label runs long)"},
      {RateKey::Fps5994df, 215784, 3599.9964, "59.94 fps · drop-frame", "1 hr TC = 3600.0 s real"},
      {RateKey::Fps60, 216000, 3600, "60 fps", "1 hr TC = 3600.0 s real"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rateKeyText(c.key)));
    EXPECT_EQ(tcToFrames({1, 0, 0, 0}, c.key), c.frames);
    EXPECT_NEAR(realSecondsPerLabeledHour(c.key), c.seconds, 1e-9);
    const RateDescription d = rateDescription(c.key);
    EXPECT_EQ(d.label, c.label);
    EXPECT_EQ(d.hint, c.hint);
    EXPECT_EQ(d.drop, rateInfo(c.key).drop);
  }
}

TEST(Timecode, FramesToLabels) {
  struct Case {
    RateKey key;
    double frames;
    Timecode tc;
  };
  // Fractional counts are rounded before they are split into fields, so 86399.5 carries through to
  // a full hour instead of leaving a frame field of 24. Ten drop-frame minutes at 29.97 hold 18000
  // - 9 * 2 = 17982 frames, which is why that count lands on a label ending in ;00. Results wrap
  // at 24 hours in both directions: a full day gives zero, and -25 at 25 fps gives the last second
  // of the day.
  const Case cases[] = {
      {RateKey::Fps2997df, 1799, {0, 0, 59, 29}},
      {RateKey::Fps2997df, 1800, {0, 1, 0, 2}},
      {RateKey::Fps2997df, 17981, {0, 9, 59, 29}},
      {RateKey::Fps2997df, 17982, {0, 10, 0, 0}},
      {RateKey::Fps2997df, 107892, {1, 0, 0, 0}},
      {RateKey::Fps24, 23.5, {0, 0, 1, 0}},
      {RateKey::Fps24, 86399.5, {1, 0, 0, 0}},
      {RateKey::Fps24, 24.0 * 3600 * 24, {0, 0, 0, 0}},
      {RateKey::Fps24, 22.4999, {0, 0, 0, 22}},
      {RateKey::Fps25, -25, {23, 59, 59, 0}},
      {RateKey::Fps2997nd, 1800, {0, 1, 0, 0}},
      // 59.94 drop-frame skips four labels a minute but every tenth.
      {RateKey::Fps5994df, 3599, {0, 0, 59, 59}},
      {RateKey::Fps5994df, 3600, {0, 1, 0, 4}},
      {RateKey::Fps5994df, 35963, {0, 9, 59, 59}},
      {RateKey::Fps5994df, 35964, {0, 10, 0, 0}},
      {RateKey::Fps5994df, 215784, {1, 0, 0, 0}},
      {RateKey::Fps5994nd, 3600, {0, 1, 0, 0}},
      {RateKey::Fps50, 50, {0, 0, 1, 0}},
      {RateKey::Fps48, 47.5, {0, 0, 1, 0}},
      {RateKey::Fps60, 216000, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    EXPECT_EQ(framesToTC(c.frames, c.key), c.tc);
  }
  // A negative index keeps the frames field in range.
  const Timecode neg = framesToTC(-1, RateKey::Fps2997df);
  EXPECT_GE(neg.ff, 0);
  EXPECT_LE(neg.ff, 29);
}

TEST(Timecode, DropFrameRoundTripsOverAWholeDay) {
  const std::int64_t day = 24 * 107892;
  // ASSERT rather than EXPECT stops at the first bad frame; the loop covers more than two million
  // of them.
  for (std::int64_t f = 0; f < day; ++f) {
    const Timecode tc = framesToTC(static_cast<double>(f), RateKey::Fps2997df);
    ASSERT_TRUE(validateTimecode(tc, RateKey::Fps2997df).ok) << f;
    ASSERT_EQ(tcToFrames(tc, RateKey::Fps2997df), f);
  }
}

// Every label of a day at every rate is the next frame index, and that frame
// index gives the label back: no label is skipped but drop-frame's, none repeats.
TEST(Timecode, EveryLabelOfADayRoundTripsAtEveryRate) {
  for (RateKey key : RATE_KEYS) {
    SCOPED_TRACE(std::string(rateKeyText(key)));
    const int nominal = rateInfo(key).nominal;
    // Labels are visited in time order, so the expected index is a simple counter that moves on
    // after a valid label. Skipped drop-frame labels leave it alone, which is how gaps in labels
    // stay free of gaps in frames.
    std::int64_t next = 0;
    for (int hh = 0; hh < 24; ++hh)
      for (int mm = 0; mm < 60; ++mm)
        for (int ss = 0; ss < 60; ++ss)
          for (int ff = 0; ff < nominal; ++ff) {
            const Timecode tc{hh, mm, ss, ff};
            if (!validateTimecode(tc, key).ok) continue;
            ASSERT_EQ(tcToFrames(tc, key), next) << formatTC(tc, key);
            ASSERT_EQ(framesToTC(static_cast<double>(next), key), tc) << next;
            ++next;
          }
    // The counter now holds the length of the day, so it must equal 24 labelled hours, and that
    // index wraps back to zero.
    EXPECT_EQ(next, 24 * tcToFrames({1, 0, 0, 0}, key));
    EXPECT_EQ(framesToTC(static_cast<double>(next), key), (Timecode{0, 0, 0, 0}));
  }
}

TEST(Timecode, SecondsUseTheTrueRate) {
  // 24000 frames at 24000/1001 fps last exactly 1001 s; a rate shortened to 23.976 would miss
  // this.
  EXPECT_DOUBLE_EQ(framesToSeconds(24000, RateKey::Fps23976), 1001.0);
  EXPECT_DOUBLE_EQ(secondsToFrames(1001, RateKey::Fps2997nd), 30000.0);
  // 3603.6 s hold 86400 frames at 23.976, which the label calls one hour.
  EXPECT_EQ(secondsToTC(3603.6, RateKey::Fps23976), (Timecode{1, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(tcToSeconds({0, 0, 1, 0}, RateKey::Fps25), 1.0);
}

TEST(Timecode, FormatAndParse) {
  EXPECT_EQ(formatTC({1, 0, 0, 12}, RateKey::Fps2997nd), "01:00:00:12");
  EXPECT_EQ(formatTC({1, 0, 0, 12}, RateKey::Fps2997df), "01:00:00;12");
  EXPECT_EQ(tcSeparator(RateKey::Fps2997df), ";");
  struct Case {
    const char* text;
    std::optional<Timecode> tc;
  };
  // Parsing needs two to four fields and fills them from the right, so 12:00 means 12 seconds and
  // 0 frames. Colon, semicolon, period and comma all separate fields, and blanks around numbers
  // are ignored. An empty or negative field rejects the whole text.
  const Case cases[] = {
      {"12", std::nullopt},
      {"a:b", std::nullopt},
      {"1:2:3:4:5", std::nullopt},
      {"1::2", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1:-2", std::nullopt},
      {" 01;00.00,12 ", Timecode{1, 0, 0, 12}},
      {"12:00", Timecode{0, 0, 12, 0}},
      {"01:12:00", Timecode{0, 1, 12, 0}},
      {"01:00:12:00", Timecode{1, 0, 12, 0}},
      {" 1 : 2 ", Timecode{0, 0, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseTC(c.text), c.tc) << c.text;
}

TEST(Timecode, Validation) {
  struct Case {
    Timecode tc;
    RateKey key;
    const char* reason;  // nullptr = valid
  };
  // Dropped labels exist at the first second of a minute, except in minutes divisible by ten: two
  // at 29.97 and four at 59.94. A field outside its range has its own message. When several fields
  // are wrong the earlier one is reported, as the last case shows with both minutes and frames
  // negative.
  const Case cases[] = {
      {{0, 1, 0, 0},
       RateKey::Fps2997df,
       "frame ;00 is dropped at minute 1 (drop-frame). First valid frame is ;02"},
      {{0, 1, 0, 1},
       RateKey::Fps2997df,
       "frame ;01 is dropped at minute 1 (drop-frame). First valid frame is ;02"},
      {{0, 10, 0, 0}, RateKey::Fps2997df, nullptr},
      {{0, 1, 0, 2}, RateKey::Fps2997df, nullptr},
      {{0, 1, 0, 3},
       RateKey::Fps5994df,
       "frame ;03 is dropped at minute 1 (drop-frame). First valid frame is ;04"},
      {{0, 1, 0, 4}, RateKey::Fps5994df, nullptr},
      {{0, 20, 0, 0}, RateKey::Fps5994df, nullptr},
      {{0, 1, 0, 0}, RateKey::Fps5994nd, nullptr},
      {{0, 0, 0, 59}, RateKey::Fps60, nullptr},
      {{0, 0, 0, 60}, RateKey::Fps5994nd, "frames must be 0–59 at 59.94nd"},
      {{0, 0, 0, 48}, RateKey::Fps48, "frames must be 0–47 at 48"},
      {{0, 0, 0, 49}, RateKey::Fps50, nullptr},
      {{0, 1, 0, 0}, RateKey::Fps2997nd, nullptr},
      {{0, 0, 0, 24}, RateKey::Fps24, "frames must be 0–23 at 24"},
      {{0, 0, 0, 24}, RateKey::Fps25, nullptr},
      {{0, 0, 0, 30}, RateKey::Fps2997df, "frames must be 0–29 at 29.97df"},
      {{24, 0, 0, 0}, RateKey::Fps24, "hours must be 0–23"},
      {{0, 60, 0, 0}, RateKey::Fps24, "minutes must be 0–59"},
      {{0, 0, 60, 0}, RateKey::Fps24, "seconds must be 0–59"},
      {{0, -1, 0, -1}, RateKey::Fps24, "minutes must be a non-negative integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(formatTC(c.tc, c.key));
    const TCValidation v = validateTimecode(c.tc, c.key);
    EXPECT_EQ(v.ok, c.reason == nullptr);
    if (c.reason) {
      EXPECT_EQ(v.reason, c.reason);
    }
  }
  EXPECT_EQ(parseAndValidateTC("x", RateKey::Fps24).error, "Could not read a timecode");
  EXPECT_EQ(parseAndValidateTC("00:01:00;00", RateKey::Fps2997df).error,
            "frame ;00 is dropped at minute 1 (drop-frame). First valid frame is ;02");
  // The rate decides whether frames are dropped, not the typed separator, so a semicolon is
  // accepted at a non-drop rate.
  EXPECT_EQ(parseAndValidateTC("00:01:00;00", RateKey::Fps2997nd).tc, (Timecode{0, 1, 0, 0}));
}

// Typed into a field: digits filled from the right, separators, and offsets
// from the field's value.
TEST(Timecode, FieldEntry) {
  struct Case {
    const char* text;
    Timecode current;
    RateKey key;
    std::optional<Timecode> tc;
    const char* error;  // when tc is empty
  };
  const Timecode hour{1, 0, 0, 0};
  // Bare digits fill pairs from the right, so 1234510 reads as 1, 23, 45, 10, and a pair out of
  // range is an error, not a carry. Signed entries are offsets in frames, so they do carry: +40 at
  // 24 fps is 1 second and 16 frames. In drop-frame, +1:00 from 00:00:59;29 is frame 1799 + 30 =
  // 1829, labelled 00:01:01;01. Offsets that leave the day are refused, unlike framesToTC, which
  // wraps.
  const Case cases[] = {
      {"01000000", {}, RateKey::Fps24, Timecode{1, 0, 0, 0}, ""},
      {"1000", {}, RateKey::Fps24, Timecode{0, 0, 10, 0}, ""},
      {" 1 ", hour, RateKey::Fps24, Timecode{0, 0, 0, 1}, ""},
      {"1234510", {}, RateKey::Fps25, Timecode{1, 23, 45, 10}, ""},
      {"123456789", {}, RateKey::Fps24, std::nullopt, "Type at most 8 digits (hhmmssff)"},
      {"00000024", {}, RateKey::Fps24, std::nullopt, "frames must be 0–23 at 24"},
      {"00010000",
       {},
       RateKey::Fps2997df,
       std::nullopt,
       "frame ;00 is dropped at minute 1 (drop-frame). First valid frame is ;02"},
      {"01:00:10:00", {}, RateKey::Fps24, Timecode{1, 0, 10, 0}, ""},
      {"10:00", hour, RateKey::Fps24, Timecode{0, 0, 10, 0}, ""},
      {"12", {}, RateKey::Fps24, Timecode{0, 0, 0, 12}, ""},
      {"1:x", {}, RateKey::Fps24, std::nullopt, "Could not read a timecode"},
      {"+10", hour, RateKey::Fps24, Timecode{1, 0, 0, 10}, ""},
      {"+40", hour, RateKey::Fps24, Timecode{1, 0, 1, 16}, ""},
      {"+ 100", hour, RateKey::Fps24, Timecode{1, 0, 1, 0}, ""},
      {"-1:00", hour, RateKey::Fps24, Timecode{0, 59, 59, 0}, ""},
      {"-1", hour, RateKey::Fps2997df, Timecode{0, 59, 59, 29}, ""},
      {"+1:00", {0, 0, 59, 29}, RateKey::Fps2997df, Timecode{0, 1, 1, 1}, ""},
      {"+1", {0, 0, 59, 29}, RateKey::Fps2997df, Timecode{0, 1, 0, 2}, ""},
      {"-1:00:00:01", hour, RateKey::Fps24, std::nullopt, "The offset goes before 00:00:00:00"},
      {"+1", {23, 59, 59, 23}, RateKey::Fps24, std::nullopt, "The offset goes past 24 hours"},
      {"+", hour, RateKey::Fps24, std::nullopt, "Could not read the offset"},
      {"+1:x", hour, RateKey::Fps24, std::nullopt, "Could not read the offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TCParseResult r = parseTCEntry(c.text, c.current, c.key);
    EXPECT_EQ(r.tc, c.tc);
    if (!c.tc) {
      EXPECT_EQ(r.error, c.error);
    }
  }
}

TEST(Timecode, FeetAndFrames) {
  // A foot is 16 frames, so 37 = 2 * 16 + 5. Halves round up first, which turns 15.5 into one full
  // foot.
  EXPECT_EQ(formatFeetFrames(37), "2+05");
  EXPECT_EQ(formatFeetFrames(15.5), "1+00");
  // Feet round down so that the frame part stays from 0 to 15: -1 is -16 + 15.
  EXPECT_EQ(framesToFeetFrames(-1), (FeetFrames{-1, 15}));
  EXPECT_EQ(formatFeetFrames(1600), "100+00");
}

}  // namespace
}  // namespace tf
