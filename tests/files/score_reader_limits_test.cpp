// Scores built to stall or swell a reader: answered at once with what they
// hold up to the limits, or refused as too large, never read without bound.
#include <gtest/gtest.h>

#include <string>

#include "files/score_readers.h"
#include "timing/meter.h"

namespace tf::files {
namespace {

// Four staves of 200,000 empty bars whose first staff changes meter every
// bar (100,000 changes): small as text, and quadratic for a reader that
// looks the meter up afresh for every bar of every staff.
std::string alternatingMetersMscx() {
  const std::string meters[2] = {
      "<Measure><TimeSig><sigN>3</sigN><sigD>4</sigD></TimeSig></Measure>",
      "<Measure><TimeSig><sigN>4</sigN><sigD>4</sigD></TimeSig></Measure>"};
  std::string text = "<museScore version=\"3.01\"><Score>";
  for (int staff = 0; staff < 4; ++staff) {
    text += "<Staff id=\"" + std::to_string(staff + 1) + "\">";
    for (int bar = 0; bar < 200000; ++bar)
      text += staff == 0 && bar < 100000 ? meters[bar % 2] : std::string("<Measure/>");
    text += "</Staff>";
  }
  return text + "</Score></museScore>";
}

TEST(ScoreLimits, BarsPastTheLastAreLeftOutWithARemark) {
  const ImportResult mscx = parseMscxStructure(alternatingMetersMscx());
  ASSERT_TRUE(mscx.ok()) << mscx.error;
  EXPECT_EQ(mscx.structure->measureCount, MAX_BAR);
  EXPECT_EQ(mscx.structure->timeSignatures.size(), static_cast<std::size_t>(MAX_BAR));
  EXPECT_EQ(mscx.structure->timeSignatures.back().startBar, MAX_BAR);
  ASSERT_FALSE(mscx.structure->remarks.empty());
  EXPECT_EQ(mscx.structure->remarks.back(),
            "the score has 200000 bars; only the first 9999 were read");

  // MusicXML: 20,000 bars in two parts, one note each.
  std::string xml = "<score-partwise><part-list/>";
  for (const char* id : {"P1", "P2"}) {
    xml += std::string("<part id=\"") + id + "\">";
    for (int bar = 0; bar < 20000; ++bar)
      xml +=
          "<measure><note><pitch><step>C</step><octave>4</octave></pitch>"
          "<duration>4</duration></note></measure>";
    xml += "</part>";
  }
  xml += "</score-partwise>";
  const ImportResult musicXml = parseMusicXmlStructure(xml);
  ASSERT_TRUE(musicXml.ok()) << musicXml.error;
  EXPECT_EQ(musicXml.structure->measureCount, MAX_BAR);
  EXPECT_EQ(musicXml.structure->notes.size(), 2u * MAX_BAR);
  EXPECT_EQ(musicXml.structure->notes.back().bar, MAX_BAR);
  EXPECT_EQ(musicXml.structure->remarks.back(),
            "the score has 20000 bars; only the first 9999 were read");
}

TEST(ScoreLimits, TooManyNotesOrTooMuchTextIsRefusedAsTooLarge) {
  // One bar of MAX_SCORE_NOTES + 1 chord notes.
  std::string xml = "<score-partwise><part-list/><part id=\"P1\"><measure>";
  for (std::size_t i = 0; i <= MAX_SCORE_NOTES; ++i)
    xml +=
        "<note><chord/><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration>"
        "</note>";
  xml += "</measure></part></score-partwise>";
  EXPECT_EQ(parseMusicXmlStructure(xml).error,
            "This score is too large to read (over " + std::to_string(MAX_SCORE_NOTES) + " notes)");
  std::string mscx =
      "<museScore version=\"3.01\"><Score><Staff id=\"1\"><Measure><voice><Chord>"
      "<durationType>quarter</durationType>";
  for (std::size_t i = 0; i <= MAX_SCORE_NOTES; ++i) mscx += "<Note><pitch>60</pitch></Note>";
  mscx += "</Chord></voice></Measure></Staff></Score></museScore>";
  EXPECT_EQ(parseMscxStructure(mscx).error,
            "This score is too large to read (over " + std::to_string(MAX_SCORE_NOTES) + " notes)");

  // More text than a score may hold is refused before it is parsed.
  const std::string huge =
      "<score-partwise>" + std::string(MAX_SCORE_TEXT_BYTES, ' ') + "</score-partwise>";
  EXPECT_EQ(parseMusicXmlStructure(huge).error,
            "This score is too large to read (over 32 MB of text)");
  EXPECT_EQ(parseMscxStructure(huge).error, "This score is too large to read (over 32 MB of text)");
}

}  // namespace
}  // namespace tf::files
