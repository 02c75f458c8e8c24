// MusicXML structure and note reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/score_readers.h"
#include "reader_test_util.h"
#include "timing/meter.h"

namespace tf::files {
namespace {

using testing::corpus;
using testing::expectPinned;
using testing::markText;
using testing::meterText;
using testing::readBytes;
using testing::StructurePin;
using testing::tempoText;

// A one-part partwise score around the given measures.
std::string partwise(const std::string& measures, const std::string& partList = "") {
  // The part list is written even when empty, so a score built without one has a part P1 with no
  // name. Text goes in unescaped, which lets a test pass in raw or odd markup.
  return "<?xml version=\"1.0\"?>\n<score-partwise version=\"4.0\"><part-list>" + partList +
         "</part-list><part id=\"P1\">" + measures + "</part></score-partwise>";
}

// Divisions are ticks per quarter note, and every duration in a measure is counted in them. At the
// default of 1, a duration of 1 is a quarter, so rest(6) in a 6/8 bar lasts twelve eighths. That
// overfills the bar, which does no harm here because a pickup needs a bar shorter than its meter.
std::string timeAttr(int beats, int type, int divisions = 1) {
  return "<attributes><divisions>" + std::to_string(divisions) + "</divisions><time><beats>" +
         std::to_string(beats) + "</beats><beat-type>" + std::to_string(type) +
         "</beat-type></time></attributes>";
}

// The extra markup lands after the duration but still inside the note, so ties, notations and the
// chord flag can all go through it. Grace notes are spelled out by hand in the tests because this
// helper always writes a duration.
std::string note(const std::string& step, int octave, int duration, const std::string& extra = "") {
  return "<note><pitch><step>" + step + "</step><octave>" + std::to_string(octave) +
         "</octave></pitch><duration>" + std::to_string(duration) + "</duration>" + extra +
         "</note>";
}

// A rest moves the time position forward and adds nothing to the note list, so it fills a bar
// without changing the expected notes.
std::string rest(int duration) {
  return "<note><rest/><duration>" + std::to_string(duration) + "</duration></note>";
}

// A sound tempo counts quarter notes per minute whatever the meter. The expected tempi below are
// in the score's beat unit instead, so 60 here reads as 120 in 6/8.
std::string soundTempo(const std::string& tempo) {
  return "<direction><sound tempo=\"" + tempo + "\"/></direction>";
}

// No sound element is written, so the tempo has to come from the beat unit, the dot and the
// per-minute text. That last one is a string so that a test can add spaces or words around the
// number.
std::string metronome(const std::string& unit, bool dot, const std::string& perMinute) {
  return "<direction><direction-type><metronome><beat-unit>" + unit + "</beat-unit>" +
         (dot ? "<beat-unit-dot/>" : "") + "<per-minute>" + perMinute +
         "</per-minute></metronome></direction-type></direction>";
}

// The attribute text follows the tag name directly, so it must begin with a space.
std::string measure(const std::string& content, const std::string& attrs = "") {
  return "<measure" + attrs + ">" + content + "</measure>";
}

// For input that should parse. A failure is recorded but the test goes on with a default
// structure, since a gtest ASSERT cannot be used in a function that returns a value. Callers that
// index into the result must therefore check its size first.
ImportedStructure read(const std::string& xml) {
  const ImportResult r = parseMusicXmlStructure(xml);
  EXPECT_TRUE(r.ok()) << r.error;
  return r.structure.value_or(ImportedStructure{});
}

// Expected meters and tempi are lists of value@bar. Two meters on the same bar mark a pickup:
// "4/4@1 1/4@1 4/4@2" is a nominal 4/4, a first bar one quarter long, and 4/4 again from bar 2.
struct StructureCase {
  const char* what;
  std::string xml;
  std::string meters;
  std::string tempi;
  int beatUnit;
};

// Each row feeds one small score through the reader and compares meters, tempi and beat unit
// together, because they depend on each other. The beat unit comes from the first meter with a
// usable beat type, and written tempi are converted to it: 60 quarters a minute with unit 8 is 60
// * 8 / 4 = 120. The default of 120 is not converted.
TEST(MusicXmlStructure, MetersTempiAndBeatUnit) {
  // Three rows worth tracing. A dotted quarter at 60 is 60 * 1.5 = 90, equal to the tempo in
  // force, so bar 5 adds no event. A first tempo in bar 2 is also copied to bar 1, giving "100@1
  // 100@2". In the longest-voice row C fills 2 ticks, the chord and grace notes add none, the
  // backup returns to 0 and G runs to tick 4, which is two quarters at divisions 2.
  const std::vector<StructureCase> cases = {
      {"implicit pickup of one quarter in 4/4",
       partwise(measure(timeAttr(4, 4) + note("C", 4, 1), " number=\"0\" implicit=\"yes\"") +
                measure(note("C", 4, 4)) + measure(note("C", 4, 4))),
       "4/4@1 1/4@1 4/4@2", "120@1", 4},
      {"an implicit bar as long as the meter is no pickup",
       partwise(measure(timeAttr(3, 4) + note("C", 4, 3), " implicit=\"yes\"") +
                measure(note("C", 4, 3))),
       "3/4@1", "120@1", 4},
      {"sound tempo, then an equal dotted-quarter metronome",
       partwise(measure(timeAttr(4, 4) + soundTempo("90") + note("C", 4, 4)) + measure(rest(4)) +
                measure(rest(4)) + measure(rest(4)) +
                measure(metronome("quarter", true, "60") + rest(4))),
       "4/4@1", "90@1", 4},
      {"sound tempo wins over the metronome of the same bar",
       partwise(measure(timeAttr(4, 4) + metronome("quarter", false, "100") + soundTempo("72") +
                        rest(4))),
       "4/4@1", "72@1", 4},
      {"6/8 counts eighths", partwise(measure(timeAttr(6, 8) + soundTempo("60") + rest(6))),
       "6/8@1", "120@1", 8},
      {"no meter and no tempo", partwise(measure(rest(4)) + measure(rest(4))), "4/4@1", "120@1", 4},
      {"first meter and first tempo after bar 1",
       partwise(measure(rest(4)) + measure(soundTempo("100") + rest(4)) +
                measure(timeAttr(3, 4) + rest(3))),
       "4/4@1 3/4@3", "100@1 100@2", 4},
      {"a tempo before the first meter is counted again in its beat unit",
       partwise(measure(soundTempo("60") + rest(4)) + measure(timeAttr(6, 8) + rest(6)) +
                measure(soundTempo("90") + rest(6))),
       "4/4@1 6/8@2", "120@1 180@3", 8},
      {"a beat type beyond 64 does not become the beat unit; the next valid one does",
       partwise(measure(timeAttr(3, 128) + soundTempo("60") + rest(1)) +
                measure(timeAttr(2, 8) + rest(1))),
       "3/128@1 2/8@2", "120@1", 8},
      {"non-numeric beats read as no meter change",
       partwise(
           measure(timeAttr(3, 4) + rest(3)) +
           measure(
               "<attributes><time><beats>x</beats><beat-type>4</beat-type></time></attributes>" +
               rest(3)) +
           measure("<attributes><time><senza-misura/></time></attributes>" + rest(3))),
       "3/4@1", "120@1", 4},
      {"composite beats read their leading integer",
       partwise(measure(
           "<attributes><time><beats>3+2</beats><beat-type>8</beat-type></time></attributes>" +
           rest(5))),
       "3/8@1", "120@1", 8},
      {"a pickup restores the meter even when the next bar repeats it",
       partwise(measure(timeAttr(4, 4) + note("C", 4, 2), " implicit=\"yes\"") +
                measure(timeAttr(4, 4) + rest(4))),
       "4/4@1 2/4@1 4/4@2", "120@1", 4},
      {"a pickup restores the meter when the next bar's time is unreadable",
       partwise(
           measure(timeAttr(4, 4) + note("C", 4, 1), " implicit=\"yes\"") +
           measure(
               "<attributes><time><beats>x</beats><beat-type>4</beat-type></time></attributes>" +
               rest(4))),
       "4/4@1 1/4@1 4/4@2", "120@1", 4},
      {"a later implicit bar is measured in the divisions declared before it",
       partwise(measure(timeAttr(4, 4, 8) + rest(32)) + measure(rest(32)) +
                measure(note("C", 4, 8) + note("D", 4, 8), " implicit=\"yes\"") +
                measure(rest(32))),
       "4/4@1 2/4@3 4/4@4", "120@1", 4},
      {"pickup length counts the longest voice, not chord members or grace notes",
       partwise(measure(timeAttr(4, 4, 2) + note("C", 4, 2) + note("E", 4, 2, "<chord/>") +
                            "<note><grace/><pitch><step>D</step><octave>4</octave></pitch></note>" +
                            "<backup><duration>2</duration></backup>" + note("G", 3, 4),
                        " implicit=\"yes\"") +
                measure(rest(8))),
       "4/4@1 2/4@1 4/4@2", "120@1", 4},
  };
  // The row's description is attached to each failure, and the checks are EXPECTs, so one bad row
  // does not hide the ones after it.
  for (const StructureCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ImportedStructure s = read(c.xml);
    EXPECT_EQ(meterText(s), c.meters);
    EXPECT_EQ(tempoText(s), c.tempi);
    EXPECT_EQ(s.beatUnit, c.beatUnit);
  }
}

// A pickup bar keeps its real length: in the meter's beats when it holds a
// whole number of them, else in the smallest note value that holds it (down
// to 64ths). A first bar shorter than its meter is a pickup even when the
// score does not mark it implicit, and the read says so.
TEST(MusicXmlStructure, PickupBarsKeepTheirRealLength) {
  // Fits rows at divisions 2 in 4/4. Rows with other divisions or meters write their own following
  // bar, since the same 8 ticks would be another length there.
  const std::string full = measure(rest(8)) + measure(rest(8));  // two 4/4 bars at divisions 2
  // The bar is numbered 0 in the score, yet the expected results call it bar 1: bars are counted
  // by position, not by their number attribute.
  const std::string implicit = " number=\"0\" implicit=\"yes\"";
  // An empty remark means that no remark at all is expected. That covers marked pickups as well as
  // bars that are no pickup.
  struct Case {
    const char* what;
    std::string xml;
    std::string meters;
    std::string remark;
  };
  // The dotted eighth is 3 of 4 ticks, or 0.75 of a quarter; that is 1.5 eighths, still not whole,
  // but exactly 3 sixteenths, hence 3/16. The triplet eighth is a third of a quarter, 16 / 3 =
  // 5.33 64ths, which rounds to 5/64. A quarter in 6/8 is already two whole eighths, so it stays
  // 2/8 and is not reduced to 1/4. An empty first bar has no length to measure and is not treated
  // as a pickup.
  const std::vector<Case> cases = {
      {"an eighth in 4/4", partwise(measure(timeAttr(4, 4, 2) + note("C", 4, 1), implicit) + full),
       "4/4@1 1/8@1 4/4@2", ""},
      {"a dotted eighth in 4/4",
       partwise(measure(timeAttr(4, 4, 4) + note("C", 4, 3), implicit) + measure(rest(16))),
       "4/4@1 3/16@1 4/4@2", ""},
      {"three eighths in 4/4",
       partwise(measure(timeAttr(4, 4, 2) + note("C", 4, 3), implicit) + full), "4/4@1 3/8@1 4/4@2",
       ""},
      {"a 64th in 4/4",
       partwise(measure(timeAttr(4, 4, 16) + note("C", 4, 1), implicit) + measure(rest(64))),
       "4/4@1 1/64@1 4/4@2", ""},
      {"a half in 4/4 stays in quarters",
       partwise(measure(timeAttr(4, 4, 2) + note("C", 4, 4), implicit) + full), "4/4@1 2/4@1 4/4@2",
       ""},
      {"a quarter in 6/8 stays in eighths",
       partwise(measure(timeAttr(6, 8, 2) + note("C", 4, 2), implicit) + measure(rest(6))),
       "6/8@1 2/8@1 6/8@2", ""},
      {"a triplet eighth is no note value: the nearest 64th",
       partwise(measure(timeAttr(4, 4, 3) + note("C", 4, 1), implicit) + measure(rest(12))),
       "4/4@1 5/64@1 4/4@2", ""},
      {"an unmarked short first bar", partwise(measure(timeAttr(4, 4, 2) + note("C", 4, 1)) + full),
       "4/4@1 1/8@1 4/4@2", "bar 1 read as a 1/8 pickup (shorter than its 4/4)"},
      {"an unmarked short first bar in 3/4 of two quarters",
       partwise(measure(timeAttr(3, 4, 1) + note("C", 4, 2)) + measure(rest(3))),
       "3/4@1 2/4@1 3/4@2", "bar 1 read as a 2/4 pickup (shorter than its 3/4)"},
      {"an unmarked full first bar", partwise(measure(timeAttr(4, 4, 2) + rest(8)) + full), "4/4@1",
       ""},
      {"an unmarked empty first bar", partwise(measure(timeAttr(4, 4, 2)) + full), "4/4@1", ""},
      {"an unmarked short later bar is no pickup",
       partwise(measure(timeAttr(4, 4, 2) + rest(8)) + measure(note("C", 4, 1)) + full), "4/4@1",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImportedStructure s = read(c.xml);
    EXPECT_EQ(meterText(s), c.meters);
    // The whole list is compared, so an unexpected extra remark fails the row too.
    EXPECT_EQ(s.remarks,
              c.remark.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.remark});
  }
  // After an eighth-note pickup bar 2 starts half a beat in, not a whole one.
  const ImportedStructure eighth = read(cases[0].xml);
  // Uses row 0, which must stay the eighth-note pickup. One eighth in quarter beats is 1 * 4 / 8 =
  // 0.5, a value a double holds exactly, so a plain comparison will do.
  EXPECT_EQ(downbeatBeatIndex(2, eighth.timeSignatures, eighth.beatUnit), 0.5);
}

// The expected tempo is the per-minute number times the unit's length in quarters, times 1.5 with
// a dot: a dotted half at 40 is 40 * 2 * 1.5 = 120, and a 16th at 400 is 400 / 4 = 100. The meter
// is 4/4, so the beat unit is a quarter and no further conversion hides a mistake.
TEST(MusicXmlStructure, MetronomeUnitsInQuarterNotes) {
  struct Case {
    const char* unit;
    bool dot;
    const char* perMinute;
    double quarterBpm;
  };
  // A breve at 77 stays 77: a unit the reader does not know counts as a quarter. Spaces around the
  // unit name and text after the number are ignored.
  const std::vector<Case> cases = {
      {"whole", false, "30", 120},   {"half", false, "60", 120},
      {"half", true, "40", 120},     {"quarter", false, " 96.5 bpm", 96.5},
      {"eighth", false, "200", 100}, {"16th", false, "400", 100},
      {"breve", false, "77", 77},    {" quarter ", true, "60", 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + " " + c.perMinute);
    const ImportedStructure s =
        read(partwise(measure(timeAttr(4, 4) + metronome(c.unit, c.dot, c.perMinute))));
    // Must stop the test on a mismatch, because the next line reads the first element.
    ASSERT_EQ(s.tempoEvents.size(), 1u);
    EXPECT_DOUBLE_EQ(s.tempoEvents[0].tempo, c.quarterBpm);
  }
  // A metronome without a per-minute (a note = note equation) gives no tempo.
  EXPECT_EQ(tempoText(read(partwise(
                measure(timeAttr(4, 4) +
                        "<direction><direction-type><metronome><beat-unit>quarter</beat-unit>"
                        "<beat-unit>half</beat-unit></metronome></direction-type></direction>")))),
            "120@1");
}

// Bar 2 holds a padded mark and a blank one: the first is trimmed to "A", the second gives no
// mark. Bar 3 has a fermata on its barline alone and is not listed. Bar 4 has two notes with a
// fermata and is listed once.
TEST(MusicXmlStructure, MarksFermataBarsAndMeasureCount) {
  const std::string rehearsal =
      "<direction><direction-type><rehearsal>  A  </rehearsal></direction-type></direction>"
      "<direction><direction-type><rehearsal> </rehearsal></direction-type></direction>";
  const std::string fermataNote = note("C", 4, 4, "<notations><fermata/></notations>");
  const ImportedStructure s = read(partwise(
      measure(timeAttr(4, 4) + rest(4)) + measure(rehearsal + fermataNote) +
      measure("<barline><fermata/></barline>" + rest(4)) +
      measure("<direction><direction-type><rehearsal>B</rehearsal></direction-type></direction>" +
              note("C", 4, 2, "<notations><fermata/></notations>") + fermataNote)));
  EXPECT_EQ(markText(s), "A@2 B@4");
  EXPECT_EQ(s.fermataBars, (std::vector<int>{2, 4}));
  EXPECT_EQ(s.measureCount, 4);
}

// The errors come in stages: text that does not parse as XML, then a root element that is not a
// partwise score, then a score without parts, then parts without measures. The texts are compared
// word for word, so rewording one in the reader means changing it here.
TEST(MusicXmlStructure, FailureTexts) {
  // The input is a std::string because one row holds zero bytes. Its length of 12 is given
  // explicitly, as building it from a plain C string would stop at the first zero and keep 4
  // bytes.
  struct Case {
    std::string text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"", "This does not look like a MusicXML file"},
      {"<score-partwise><part>", "This does not look like a MusicXML file"},
      {std::string("PK\x03\x04\0\0binary", 12), "This does not look like a MusicXML file"},
      {"<opus/>", "Not a MusicXML score (export from MuseScore as uncompressed MusicXML)"},
      {"<score-timewise><measure number=\"1\"/></score-timewise>",
       "Timewise MusicXML is not supported yet"},
      {"<Score-TimeWise/>", "Timewise MusicXML is not supported yet"},
      {"<score-partwise><part-list/></score-partwise>", "No parts found in the score"},
      {"<score-partwise><part id=\"P1\"><print/></part></score-partwise>", "No measures found"},
  };
  // Calls the parser directly, since read() would report every expected failure as a test failure.
  for (const Case& c : cases) {
    const ImportResult r = parseMusicXmlStructure(c.text);
    EXPECT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
  // Root and measure names match in any letter case.
  EXPECT_TRUE(
      parseMusicXmlStructure("<SCORE-PARTWISE><part><MEASURE/></part></SCORE-PARTWISE>").ok());
}

// Builds the tags in loops, not by recursion, so the test itself uses no deep stack even at a
// depth of 100000.
std::string nested(const std::string& name, int depth, const std::string& inner = "") {
  std::string out;
  for (int i = 0; i < depth; ++i) out += "<" + name + ">";
  out += inner;
  for (int i = 0; i < depth; ++i) out += "</" + name + ">";
  return out;
}

// The limit lies between the two cases. The accepted score has 200 marks inside five enclosing
// elements, 205 levels in all; the shallowest refused one has 300 inside three. The refusal
// carries the same message as malformed XML.
TEST(MusicXmlStructure, DeeplyNestedDocumentsAreRefused) {
  // A real score nests about ten deep; marks nested 200 deep still read.
  const ImportResult ok = parseMusicXmlStructure(
      partwise(measure("<direction><direction-type>" + nested("rehearsal", 200, "A") +
                       "</direction-type></direction>")));
  ASSERT_TRUE(ok.ok()) << ok.error;
  // All 200 elements give a mark although the letter is in the innermost one. Blank marks are
  // dropped, so the text of an outer element must include that of its descendants.
  ASSERT_EQ(ok.structure->marks.size(), 200u);
  EXPECT_EQ(ok.structure->marks.back().text, "A");
  for (int depth : {300, 100000}) {
    const ImportResult r =
        parseMusicXmlStructure(partwise(measure(nested("rehearsal", depth, "A"))));
    EXPECT_EQ(r.error, "This does not look like a MusicXML file") << depth;
  }
}

// The document type declares one entity on a local file and one on a URL, and refers to both. Such
// a score must still parse, with the reference kept as plain text in the mark.
TEST(MusicXmlStructure, LoadsNoExternalEntityOrDtd) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE score-partwise [ <!ENTITY secret SYSTEM "
      "\"file:///etc/hostname\"> "
      "<!ENTITY % remote SYSTEM \"http://127.0.0.1:9/x.dtd\"> %remote; ]>\n"
      "<score-partwise><part "
      "id=\"P1\"><measure><direction><direction-type><rehearsal>&secret;</rehearsal>"
      "</direction-type></direction></measure></part></score-partwise>";
  const ImportResult r = parseMusicXmlStructure(xml);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.structure->marks.size(), 1u);
  EXPECT_EQ(r.structure->marks[0].text, "&secret;");  // left as written, never fetched
}

// Covers the path from ticks to beats, and from step, alter and octave to a MIDI number. Notes
// come out grouped by part, and the staff is the part's index in the score body.
TEST(MusicXmlNotes, PitchesOnsetsVoicesAndSpelling) {
  const std::string partList =
      "<score-part id=\"P1\"><part-name> Flute </part-name></score-part>"
      "<score-part id=\"P2\"><part-name>Cello</part-name></score-part>";
  // In bar 1 C, B, the unpitched note and the rest reach tick 6. Backing up 8 gives -2 and going
  // forward 4 gives 2, so G starts at beat 1; stopping at zero on the way back would put it at
  // beat 2. In bar 2 the alter of 1.4 rounds to 1, and the unknown step H gives no note but still
  // takes its beat, so A starts at beat 2. The last note has no duration and is dropped.
  const std::string p1 =
      measure(
          "<attributes><divisions>2</divisions><key><fifths>-3</fifths></key><time><beats>4</beats>"
          "<beat-type>4</beat-type></time></attributes>" +
          note("C", 4, 2) + note("E", 4, 2, "<chord/>") +
          "<note><grace/><pitch><step>D</step><octave>5</octave></pitch></note>" +
          "<note><pitch><step>B</step><alter>-1</alter><octave>3</octave></pitch><duration>1</"
          "duration></note>" +
          "<note><unpitched><display-step>E</display-step><display-octave>4</display-octave></"
          "unpitched>"
          "<duration>1</duration></note>" +
          rest(2) +
          "<backup><duration>8</duration></backup><forward><duration>4</duration></forward>" +
          note("G", 2, 4)) +
      measure(std::string("<attributes><divisions>4</divisions></attributes>") +
              "<note><pitch><step>F</step><alter>1.4</alter><octave>4</octave></pitch><duration>4</"
              "duration></note>" +
              note("H", 4, 4) + note("A", 9, 4) + note("C", -1, 4, "<chord/>") + note("C", 4, 0));
  // P3 is in the body but not in the part list, so its notes have no staff name. P2 and P3 declare
  // neither divisions nor key and get 1 and 0: nothing carries over from P1.
  const std::string xml = "<score-partwise><part-list>" + partList +
                          "</part-list><part id=\"P1\">" + p1 + "</part><part id=\"P2\">" +
                          measure(note("A", 2, 4)) + "</part><part id=\"P3\">" +
                          measure(note("A", 3, 1)) + "</part></score-partwise>";
  const ImportedStructure s = read(xml);
  struct Want {
    int bar;
    double off, dur;
    int midi, staff;
    const char* name;
    const char* step;
    int alter, key;
  };
  // MIDI numbers are held within 0 to 127: A9 would be 12 * 10 + 9 = 129 and reads as 127, while
  // C-1 is exactly 0. The key of -3 set in bar 1 still applies to the notes of bar 2.
  const std::vector<Want> want = {
      {1, 0, 1, 60, 0, "Flute", "C", 0, -3},    {1, 0, 1, 64, 0, "Flute", "E", 0, -3},
      {1, 1, 0.5, 58, 0, "Flute", "B", -1, -3}, {1, 1, 2, 43, 0, "Flute", "G", 0, -3},
      {2, 0, 1, 66, 0, "Flute", "F", 1, -3},    {2, 2, 1, 127, 0, "Flute", "A", 0, -3},
      {2, 2, 1, 0, 0, "Flute", "C", 0, -3},     {1, 0, 4, 45, 1, "Cello", "A", 0, 0},
      {1, 0, 1, 57, 2, nullptr, "A", 0, 0},
  };
  // The loop below indexes the notes by the expected count, so a different size has to end the
  // test here.
  ASSERT_EQ(s.notes.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const ScoreNote& n = s.notes[i];
    EXPECT_EQ(n.bar, want[i].bar);
    EXPECT_DOUBLE_EQ(n.offBeats, want[i].off);
    EXPECT_DOUBLE_EQ(n.durBeats, want[i].dur);
    EXPECT_EQ(n.midi, want[i].midi);
    EXPECT_EQ(n.staff, want[i].staff);
    // A null name stands for a part without one. It is tested first because a std::string must not
    // be built from a null pointer.
    EXPECT_EQ(n.staffName, want[i].name ? std::optional<std::string>(want[i].name) : std::nullopt);
    EXPECT_EQ(n.step, want[i].step);
    EXPECT_EQ(n.alter, want[i].alter);
    EXPECT_EQ(n.keyFifths, want[i].key);
    // The reader has already merged ties by now, and no note may leave it with the flag still set.
    EXPECT_FALSE(n.tieStop);
  }
}

// With divisions of 2 and eighths as beats, one tick is one beat. The two Cs of 2 ticks merge into
// one note of 4 beats, and D follows at beat 4. E is tied from bar 2 into bar 3 but stays two
// notes, which makes four in all.
TEST(MusicXmlNotes, BeatsFollowTheBeatUnitAndTiesMergeOnlyInsideABar) {
  const std::string tieStart = "<tie type=\"start\"/>";
  const std::string tieStop = "<tie type=\"stop\"/>";
  const ImportedStructure s =
      read(partwise(measure(timeAttr(6, 8, 2) + note("C", 4, 2, tieStart) +
                            note("C", 4, 2, tieStop) + note("D", 4, 2)) +
                    measure(note("E", 4, 6, tieStart)) + measure(note("E", 4, 6, tieStop))));
  // The lengths and offsets below are in eighths, so they mean nothing if the beat unit differs.
  ASSERT_EQ(s.beatUnit, 8);
  ASSERT_EQ(s.notes.size(), 4u);
  // Two tied quarters in one bar: one half note (four eighths).
  EXPECT_EQ(s.notes[0].midi, 60);
  EXPECT_DOUBLE_EQ(s.notes[0].durBeats, 4);
  EXPECT_DOUBLE_EQ(s.notes[1].offBeats, 4);
  // A tie over the barline leaves one note per bar.
  EXPECT_EQ(s.notes[2].bar, 2);
  EXPECT_EQ(s.notes[3].bar, 3);
  EXPECT_DOUBLE_EQ(s.notes[3].durBeats, 6);
}

// Calls the merge by itself, without XML. A continuation joins when bar, staff and pitch match and
// it starts where the kept note ends; otherwise it stays as a note of its own.
TEST(MergeTiedNotes, AbsorbsOnlyContinuationsThatStartWhereTheKeptNoteEnds) {
  // Sets just the fields that the merge is tested on and leaves the rest at their defaults.
  auto n = [](int bar, double off, double dur, int midi, int staff, bool tie) {
    ScoreNote x;
    x.bar = bar;
    x.offBeats = off;
    x.durBeats = dur;
    x.midi = midi;
    x.staff = staff;
    x.tieStop = tie;
    return x;
  };
  // The first note ends at 1 and absorbs the one starting there. Its end moves to 2, and that lets
  // it absorb the next, so a chain of ties becomes one note of 1 + 1 + 1 = 3 beats. Seven notes go
  // in and two are absorbed, leaving five.
  const std::vector<ScoreNote> merged = mergeTiedNotes({
      n(1, 0, 1, 60, 0, false), n(1, 0, 1, 64, 0, false),
      n(1, 1, 1, 60, 0, true),        // joins the first note
      n(1, 2.00001, 1, 60, 0, true),  // same key to four decimals: joins as well
      n(1, 1, 1, 60, 1, true),        // another staff: kept, flag dropped
      n(1, 3.5, 1, 64, 0, true),      // does not start where 64 ends
      n(2, 0, 1, 60, 0, true),        // next bar: kept
  });
  ASSERT_EQ(merged.size(), 5u);
  EXPECT_DOUBLE_EQ(merged[0].durBeats, 3);
  EXPECT_EQ(merged[2].staff, 1);
  EXPECT_DOUBLE_EQ(merged[3].offBeats, 3.5);
  EXPECT_EQ(merged[4].bar, 2);
  // The flag is cleared on unmatched continuations too, not just used up by the ones that join.
  for (const ScoreNote& x : merged) EXPECT_FALSE(x.tieStop);
}

// ---- real files

ImportResult readCorpus(const std::string& name) {
  // Returns the result without checking it, so callers must test ok() before using the structure.
  return parseMusicXmlStructure(readBytes(corpus("musicxml/" + name)));
}

// Checks what must hold for any score that reads: at least one measure, and a meter and a tempo
// from bar 1. Code that looks up the value in force at a bar can then count on a first entry.
TEST(MusicXmlCorpus, EveryFileReads) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus("musicxml"))) {
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    const ImportResult r = parseMusicXmlStructure(readBytes(path));
    if (entry.path().extension() == ".mxl") {
      // A compressed container is not MusicXML text.
      EXPECT_EQ(r.error, "This does not look like a MusicXML file");
    } else {
      // An ASSERT because the next lines use the structure. The first unreadable file therefore
      // ends the whole test, and the traced path names it.
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_GT(r.structure->measureCount, 0);
      EXPECT_EQ(r.structure->timeSignatures.front().startBar, 1);
      EXPECT_EQ(r.structure->tempoEvents.front().startBar, 1);
    }
    ++files;
  }
  // Without this, a nearly empty folder would pass with hardly anything read. It is a lower bound,
  // so files can be added freely.
  EXPECT_GE(files, 20);
}

// Fixes the full reading of real scores, so a change in the reader shows up as a changed line of
// meters or tempi. The beat unit stays that of the first meter: a score that goes from 6/8 to 2/4
// keeps 8, and one that opens in 2/2 keeps 2.
TEST(MusicXmlCorpus, PinnedStructures) {
  const std::vector<StructurePin> pins = {
      // 6/8 then 3/4 at bar 92, a one-quarter implicit bar 190 (X2); sound tempi in quarters,
      // doubled.
      {"openscore_maier_string_quartet_A.musicxml",
       "6/8@1 3/4@92 1/4@190 3/4@191",
       "120@1 160@27 120@61 240@92 224@154 208@155 224@191 208@192 192@193 196@201 188@215 176@230 "
       "164@231",
       8,
       232,
       "",
       {91, 104, 106, 189, 230, 231},
       -1},
      // Pickup of three eighths (3/8) and the mid-piece implicit bar X1 of two quarters.
      {"lily_46d-PickupMeasure-ImplicitMeasures.xml",
       "4/4@1 3/8@1 4/4@2 2/4@3 4/4@4",
       "120@1",
       4,
       4,
       "",
       {},
       8},
      {"lily_11a-TimeSignatures.xml",
       "2/2@1 4/4@2 2/2@3 3/2@4 2/4@5 3/4@6 4/4@7 5/4@8 3/8@9 6/8@10 12/8@11",
       "120@1",
       2,
       11,
       "",
       {},
       11},
      {"lily_02d-Rests-Multimeasure-TimeSignatures.xml",
       "4/4@1 3/4@3 2/4@6 4/4@8",
       "120@1",
       4,
       10,
       "",
       {},
       -1},
      // Metronome marks only: bar 12's 60 is copied to bar 1.
      {"lily_31a-Directions.xml", "4/4@1", "60@1 60@12", 4, 15, "A@1 B@1 Test@1 Crc@1", {}, -1},
      // Dotted quarter = 100 and = 77; the note = note equation of bar 2 is no tempo.
      {"lily_31c-MetronomeMarks.xml", "4/4@1", "150@1 115.5@3", 4, 3, "", {}, -1},
      // Barline fermatas are not note fermatas.
      {"lily_46h-Barline-Fermata.xml", "4/4@1", "120@1", 4, 3, "", {}, -1},
      {"osmd_test_tempo_change.musicxml", "2/4@1", "120@1 60@2", 4, 2, "", {}, 2},
      {"osmd_test_metronome_mark_with_pickup_measure.musicxml",
       "4/4@1 2/4@1 4/4@2",
       "60@1 110@2 120@3",
       4,
       4,
       "",
       {},
       0},
      {"osmd_test_rehearsal_marks_simple_one_measure.musicxml",
       "4/4@1",
       "120@1",
       4,
       1,
       "A@1",
       {},
       -1},
      // An eighth-note pickup.
      {"osmd_Mozart_String_Quartet_K387_excerpt.musicxml",
       "4/4@1 1/8@1 4/4@2",
       "100@1",
       4,
       13,
       "",
       {},
       -1},
      {"partitura_test_beats.xml", "6/8@1 9/8@2 12/8@3 2/4@4", "120@1", 8, 6, "", {}, -1},
      // A one-quarter pickup that is not marked implicit: a first bar shorter than its meter.
      {"partitura_test_anacrusis.xml", "4/4@1 1/4@1 4/4@2", "120@1", 4, 5, "", {}, -1},
      {"partitura_test_basic_midi.musicxml", "4/4@1", "120@1", 4, 2, "", {}, 10},
  };
  // One call per pin, each with a fresh read of its file, so the rows do not depend on their
  // order.
  for (const StructurePin& p : pins) expectPinned(readCorpus(p.file), p);
}

// Checks pitch and time together on a real file, where the small scores above check one rule each.
TEST(MusicXmlCorpus, NotesOfAKnownScore) {
  // E4 C5 E5 | G4 C5 A4 D5 D5 E4 F4 at divisions 2: quarters, a half, then eighths.
  const ImportResult r = readCorpus("partitura_test_basic_midi.musicxml");
  ASSERT_TRUE(r.ok()) << r.error;
  std::vector<int> midi;
  std::vector<double> onsets;
  for (const ScoreNote& n : r.structure->notes) {
    midi.push_back(n.midi);
    // Turns bar and offset into beats from the start. This holds because every bar here is 4/4
    // with no pickup: the A4 in bar 2 at offset 1.5 is at 1 * 4 + 1.5 = 5.5.
    onsets.push_back((n.bar - 1) * 4 + n.offBeats);
  }
  EXPECT_EQ(midi, (std::vector<int>{64, 72, 76, 67, 72, 69, 74, 74, 64, 65}));
  // The onsets are whole or half beats, which doubles hold exactly, so comparing the lists
  // directly is sound.
  EXPECT_EQ(onsets, (std::vector<double>{0, 1, 2, 4, 5, 5.5, 6, 6.5, 7, 7.5}));
  EXPECT_EQ(r.structure->notes.front().staffName, "Piano");
}

}  // namespace
}  // namespace tf::files
