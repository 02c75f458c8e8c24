/*
 * Exports cues to MusicXML and looks for the expected elements in the text, then has whole
 * documents checked by a schema validator. Most checks first cut out one measure, so an element in
 * the wrong bar fails even if its content is right. Lengths and offsets are in divisions, 480 to a
 * quarter note, whatever beat unit the cue counts in. The searches include exact spacing in
 * places, so a change of layout alone can break them. The validator test is skipped when xmllint
 * is not installed.
 */
#include "files/musicxml_export.h"

#include <gtest/gtest.h>

#include <regex>

#include "export_fixtures.h"

namespace tf::files {
namespace {

using namespace test;

int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The text of measure `bar`.
std::string measure(const std::string& x, int bar) {
  // The closing quote is part of the search text, so bar 1 does not match bar 10. The result keeps
  // the opening tag but stops before the closing one.
  const std::string open = "<measure number=\"" + std::to_string(bar) + "\">";
  const auto b = x.find(open);
  // A missing bar gives an empty string, in which later searches find nothing. A check that
  // something is absent would therefore also pass for a bar that does not exist.
  if (b == std::string::npos) return "";
  return x.substr(b, x.find("</measure>", b) - b);
}

TEST(MusicXmlExport, TheTenMeasureSkeleton) {
  Cue cue = defaultCue();
  cue.name = "Door & slam";
  const std::string x = exportMusicXml(cue);
  // Finding the text at position 0 means the document starts with it.
  EXPECT_EQ(x.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE score-partwise PUBLIC "
                    "\"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
                    "\"http://www.musicxml.org/dtds/partwise.dtd\">\n<score-partwise "
                    "version=\"4.0\">\n",
                    0),
            0u);
  EXPECT_NE(x.find("<work-title>Door &amp; slam</work-title>"), std::string::npos);
  EXPECT_NE(x.find("<software>Tallyframe</software>"), std::string::npos);
  EXPECT_NE(x.find("<score-part id=\"P1\">\n      <part-name>Timing</part-name>"),
            std::string::npos);
  EXPECT_EQ(count(x, "<measure number="), 10);
  EXPECT_EQ(measure(x, 11), "");
  EXPECT_EQ(
      count(x, "<note><rest measure=\"yes\"/><duration>1920</duration><voice>1</voice></note>"),
      10);
  // Compares the whole first measure, which fixes the order of its parts: attributes, then tempo,
  // then the rest. The trailing blanks are the indent of the closing tag.
  EXPECT_EQ(measure(x, 1),
            "<measure number=\"1\">\n"
            "      <attributes>\n"
            "        <divisions>480</divisions>\n"
            "        <key><fifths>0</fifths></key>\n"
            "        <time><beats>4</beats><beat-type>4</beat-type></time>\n"
            "        <clef><sign>G</sign><line>2</line></clef>\n"
            "      </attributes>\n"
            "      <direction placement=\"above\">\n"
            "        <direction-type>\n"
            "          <metronome><beat-unit>quarter</beat-unit><per-minute>120</per-minute>"
            "</metronome>\n"
            "        </direction-type>\n"
            "        <sound tempo=\"120\"/>\n"
            "      </direction>\n"
            "      <note><rest measure=\"yes\"/><duration>1920</duration><voice>1</voice></note>\n"
            "    ");
  // The meter stays the same throughout, so later measures do not repeat the attributes.
  EXPECT_EQ(count(x, "<attributes>"), 1);
  EXPECT_TRUE(x.ends_with("    </measure>\n  </part>\n</score-partwise>\n"));
  // The space, ampersand and space in the name become a single underscore.
  EXPECT_EQ(musicXmlFileName(cue), "Door_slam-skeleton.musicxml");
}

TEST(MusicXmlExport, MetersTemposMarksAndHolds) {
  // 6/8 in eighths at 180: a quarter-note tempo of 90 and bars of 1440.
  const std::string six = exportMusicXml(cueWith({{1, 6, 8}}, 8, {ev(1, 180)}));
  EXPECT_NE(six.find("<per-minute>90</per-minute>"), std::string::npos);
  EXPECT_NE(six.find("<sound tempo=\"90\"/>"), std::string::npos);
  EXPECT_EQ(count(six, "<duration>1440</duration>"), 10);

  // A rising ramp writes accel. before its metronome; a falling one rit.
  Cue ramp =
      cueWith({{1, 4, 4}}, 4, {ev(1, 100), ev(5, 88, true), ev(9, 120, true), ev(11, 72.333)});
  const std::string r = exportMusicXml(ramp);
  const std::string m5 = measure(r, 5);
  ASSERT_NE(m5.find("<words>accel.</words>"), std::string::npos);
  EXPECT_LT(m5.find("accel."), m5.find("<per-minute>88</per-minute>"));
  EXPECT_NE(measure(r, 9).find("<words>rit.</words>"), std::string::npos);
  EXPECT_NE(measure(r, 11).find("<per-minute>72.33</per-minute>"), std::string::npos);
  EXPECT_EQ(count(r, "<measure number="), 13);  // two past the last tempo change

  // Marks: pinned to bar 12 beat 3 (offset 960), on a downbeat (no offset),
  // beat 2 of a 7/8 bar counted in quarters (480), escaped and defaulted.
  Cue marks = cueWith({{1, 4, 4}, {14, 7, 8}}, 4, {ev(1, 120)});
  // Frame 720 is 30 seconds in, which at two seconds a bar would be the downbeat of bar 16. The
  // lock overrides that and puts the mark in bar 12, two quarters after the downbeat.
  marks.hits = {hitAtFrames(marks, 24 * 30, "Pinned", HitLock{12, 3}),
                hitAtFrames(marks, 48, "  Cat & <dog>  "), hitAtFrames(marks, 0, "")};
  const double bar14 = 13 * 2.0;  // seconds of bar 14's downbeat at 120
  // Half a second at 120 is one quarter, so the mark belongs 480 divisions into bar 14.
  marks.hits.push_back(hitAtFrames(marks, (bar14 + 0.5) * 24, "Seven"));
  const std::string mk = exportMusicXml(marks);
  EXPECT_NE(
      measure(mk, 12).find("<rehearsal>Pinned</rehearsal></direction-type><offset>960</offset>"),
      std::string::npos);
  // The blanks around the name are gone, and the direction closes straight after the mark, which
  // shows that no offset was written.
  EXPECT_NE(measure(mk, 2).find("<rehearsal>Cat &amp; &lt;dog&gt;</rehearsal></direction-type>"
                                "</direction>"),
            std::string::npos);
  EXPECT_NE(measure(mk, 1).find("<rehearsal>sync point</rehearsal>"), std::string::npos);
  EXPECT_NE(measure(mk, 14).find("<rehearsal>Seven</rehearsal></direction-type><offset>480"),
            std::string::npos);
  EXPECT_NE(measure(mk, 14).find("<time><beats>7</beats><beat-type>8</beat-type></time>"),
            std::string::npos);
  // Seven eighths of 240 divisions each.
  EXPECT_NE(measure(mk, 14).find("<duration>1680</duration>"), std::string::npos);

  // Holds: the first hold of a bar marks its rest.
  Cue held = defaultCue();
  // Bar 7 has two holds but only one rest to carry a sign, so the caesura on beat 1 wins over the
  // hold on beat 3. A hold without a kind is written as a fermata.
  held.holds = {
      {7, 1, 2.0, HoldKind::Caesura}, {7, 3, 1.0, std::nullopt}, {3, 2, 1.5, std::nullopt}};
  const std::string h = exportMusicXml(held);
  EXPECT_NE(measure(h, 7).find("<notations><articulations><caesura/></articulations></notations>"),
            std::string::npos);
  EXPECT_EQ(measure(h, 7).find("fermata"), std::string::npos);
  EXPECT_NE(measure(h, 3).find("<notations><fermata type=\"upright\"/></notations>"),
            std::string::npos);
}

TEST(MusicXmlExport, ATempoChangeAfterTheDownbeatIsOffsetToItsBeat) {
  // The last argument is the beat, counted from 1: beat 3 lies two quarters in, at 960, and beat 2
  // at 480.
  Cue cue =
      cueWith({{1, 4, 4}}, 4, {ev(1, 120), ev(5, 90, false, 3), ev(6, 100, true, 2), ev(8, 80)});
  const std::string x = exportMusicXml(cue);
  const std::string m5 = measure(x, 5);
  EXPECT_NE(
      m5.find("</direction-type>\n        <offset>960</offset>\n        <sound tempo=\"90\"/>"),
      std::string::npos);
  const std::string m6 = measure(x, 6);
  // The ramp's word and its metronome are separate directions, so each needs its own offset.
  // Otherwise the word would stand at the downbeat.
  EXPECT_NE(m6.find("<words>rit.</words></direction-type><offset>480</offset>"), std::string::npos);
  EXPECT_NE(m6.find("<offset>480</offset>\n        <sound tempo=\"100\"/>"), std::string::npos);
  // Eighth-note beats: beat 3 is a quarter from the downbeat.
  const std::string e = exportMusicXml(cueWith({{1, 6, 8}}, 8, {ev(1, 180), ev(2, 150, false, 3)}));
  // Two eighths of 240 divisions each, so the offset follows the cue's beat unit.
  EXPECT_NE(measure(e, 2).find("<offset>480</offset>"), std::string::npos);
}

// Validation against the MusicXML 4.0 schema, offline through the catalog.
TEST(MusicXmlExport, ValidatesAgainstTheSchema) {
  if (!haveProgram("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  const std::string schema = std::string(TF_CORPUS_DIR) + "/schema";
  // Between them the cues cover escaped text, changing meters, eighth-note beats, ramps, holds and
  // pinned marks. New kinds of output need a cue here to be checked against the schema.
  std::vector<std::pair<std::string, Cue>> cues;
  Cue example = defaultCue();
  example.name = "Door & 'slam'";
  example.hits = {hitAtFrames(example, 100, "Door"), hitAtFrames(example, 0, "")};
  cues.push_back({"example", example});
  cues.push_back({"meters", cueWith({{1, 4, 4}, {3, 7, 8}, {5, 3, 4}}, 4, {ev(1, 96)})});
  cues.push_back({"six-eight", cueWith({{1, 6, 8}}, 8, {ev(1, 180), ev(4, 150, false, 4)})});
  cues.push_back(
      {"ramps", cueWith({{1, 4, 4}}, 4, {ev(1, 88, true), ev(9, 120, true), ev(12, 70)})});
  Cue holds = defaultCue();
  holds.holds = {{2, 1, 2, std::nullopt}, {4, 3, 1, HoldKind::Caesura}};
  holds.hits = {hitAtFrames(holds, 200, "Pinned", HitLock{6, 3}), hitAtFrames(holds, 30, "x")};
  cues.push_back({"holds-pins", holds});
  // Each label becomes a file name and part of an unquoted shell command, so it must contain no
  // blanks or shell characters.
  for (const auto& [name, cue] : cues) {
    const std::string xml = exportMusicXml(cue);
    const auto path = writeTemp(name + ".musicxml", xml);
    // Network access is turned off, so the document type and schema references have to resolve
    // through the local catalog. Error output is merged in so that a failure shows the validator's
    // own message.
    const auto r =
        run("XML_CATALOG_FILES=" + schema + "/catalog.xml xmllint --nonet --noout --schema " +
            schema + "/musicxml.xsd " + path.string() + " 2>&1");
    EXPECT_EQ(r.status, 0) << name << ": " << r.out;
  }
}

}  // namespace
}  // namespace tf::files
