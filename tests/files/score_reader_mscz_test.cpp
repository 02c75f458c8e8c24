// MuseScore ".mscx" text and ".mscz" archive reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/score_readers.h"
#include "reader_test_util.h"

namespace tf::files {
namespace {

using testing::corpus;
using testing::expectPinned;
using testing::fixture;
using testing::markText;
using testing::meterText;
using testing::readBytes;
using testing::StructurePin;
using testing::tempoText;

// A score with one part and one staff holding the given measures.
std::string mscx(const std::string& measures, const std::string& parts = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<museScore version=\"3.01\"><Score>" + parts +
         "<Staff id=\"1\">" + measures + "</Staff></Score></museScore>";
}

std::string timeSig(int n, int d) {
  return "<TimeSig><sigN>" + std::to_string(n) + "</sigN><sigD>" + std::to_string(d) +
         "</sigD></TimeSig>";
}
// The value is quarter notes per second, so "1.5" means 90 quarter notes a minute. It is passed as
// text so that a case can also write "x" or "1.2500000001" exactly as given.
std::string tempo(const std::string& quartersPerSecond) {
  return "<Tempo><tempo>" + quartersPerSecond + "</tempo><text>Allegro</text></Tempo>";
}
const std::string measureRest = "<Rest><durationType>measure</durationType></Rest>";
// The spanner says it lasts two measures, but the cases below expect no event where it ends: the
// ramp is a flag on a tempo event and runs on to the next tempo.
const std::string gradual =
    "<Spanner "
    "type=\"GradualTempoChange\"><GradualTempoChange><tempoChangeType>rallentando</tempoChangeType>"
    "</GradualTempoChange><next><location><measures>2</measures></location></next></Spanner>";

// The attributes are pasted straight after the tag name, so a non-empty attrs must begin with a
// space, as in " len=\"3/8\"".
std::string bar(const std::string& content, const std::string& attrs = "") {
  return "<Measure" + attrs + "><voice>" + content + "</voice></Measure>";
}
std::string rests(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += bar(measureRest);
  return out;
}

// A failed read is recorded by EXPECT_TRUE and gives back an empty structure, so the caller goes
// on to failing comparisons instead of reaching into an absent optional.
ImportedStructure read(const std::string& text) {
  const ImportResult r = parseMscxStructure(text);
  EXPECT_TRUE(r.ok()) << r.error;
  return r.structure.value_or(ImportedStructure{});
}

TEST(MscxStructure, MetersTempiAndBeatUnit) {
  struct Case {
    const char* what;
    std::string text;
    // An irregular bar adds its own meter and, if a bar follows, a return to the written one. On
    // bar 1 the written meter still comes first, so one bar can hold two entries: "3/4@1 1/4@1
    // 3/4@2".
    std::string meters;
    // Tempi are counted in beatUnit notes a minute: 1.5 quarter notes a second are 1.5 * 60 = 90
    // in 4/4, and 90 * 2 = 180 eighths in 6/8.
    std::string tempi;
    // In these cases the unit follows the first written meter, even when that meter comes after a
    // tempo, and not a len attribute. It stays 4 when no meter is written.
    int beatUnit;
  };
  // With no usable tempo the reader is expected to give 120 at bar 1, and with no meter 4/4. A
  // tempo of 0 or "x" is skipped, and one that differs only in the tenth decimal counts as equal.
  const std::vector<Case> cases = {
      {"len 3/8 inside 4/4",
       mscx(bar(timeSig(4, 4) + measureRest) + bar(measureRest, " len=\"3/8\"") + rests(2)),
       "4/4@1 3/8@2 4/4@3", "120@1", 4},
      {"a pickup len on bar 1", mscx(bar(timeSig(3, 4) + measureRest, " len=\" 1/4 \"") + rests(2)),
       "3/4@1 1/4@1 3/4@2", "120@1", 4},
      {"a longer irregular bar counts too",
       mscx(bar(timeSig(4, 4) + measureRest, " len=\"5/4\"") + rests(1)), "4/4@1 5/4@1 4/4@2",
       "120@1", 4},
      {"a len equal to the meter, or not digits/digits, is no change",
       mscx(bar(timeSig(4, 4) + measureRest, " len=\"4/4\"") + bar(measureRest, " len=\"0/4\"") +
            bar(measureRest, " len=\"3/x\"") + bar(measureRest, " len=\"+3/8\"")),
       "4/4@1", "120@1", 4},
      {"1.5 quarter notes a second in 4/4", mscx(bar(timeSig(4, 4) + tempo("1.5") + measureRest)),
       "4/4@1", "90@1", 4},
      {"1.5 quarter notes a second in 6/8", mscx(bar(timeSig(6, 8) + tempo("1.5") + measureRest)),
       "6/8@1", "180@1", 8},
      {"equal tempi are not repeated; a first tempo after bar 1 is copied to bar 1",
       mscx(rests(1) + bar(tempo("1.25") + measureRest) + bar(tempo("1.2500000001") + measureRest) +
            bar(tempo("0") + measureRest) + bar(tempo("x") + measureRest)),
       "4/4@1", "75@1 75@2", 4},
      {"a gradual change in the bar of its tempo ramps that event",
       mscx(bar(timeSig(4, 4) + tempo("1.5") + gradual + measureRest) + rests(3) +
            bar(tempo("1") + measureRest)),
       "4/4@1", "90~@1 60@5", 4},
      {"a gradual change in a later bar starts its ramp there",
       mscx(bar(timeSig(4, 4) + tempo("1.5") + measureRest) + rests(1) +
            bar(gradual + measureRest) + rests(1) + bar(tempo("1") + measureRest)),
       "4/4@1", "90@1 90~@3 60@5", 4},
      {"a gradual change before any tempo is nothing",
       mscx(bar(timeSig(4, 4) + measureRest) + bar(gradual + measureRest) +
            bar(tempo("1") + measureRest)),
       "4/4@1", "60@1 60@3", 4},
      {"a tempo before the first meter is counted again in its beat unit",
       mscx(bar(tempo("1") + measureRest) + bar(timeSig(6, 8) + measureRest) +
            bar(tempo("1.5") + measureRest)),
       "4/4@1 6/8@2", "120@1 180@3", 8},
      {"a denominator beyond 64 never becomes the beat unit",
       mscx(bar(timeSig(3, 100) + tempo("1") + measureRest) + bar(timeSig(2, 4) + measureRest)),
       "3/100@1 2/4@2", "60@1", 4},
      {"an irregular bar before any meter returns to the default 4/4",
       mscx(rests(1) + bar(measureRest, " len=\"3/8\"") + rests(2)), "4/4@1 3/8@2 4/4@3", "120@1",
       4},
      {"meter changes and a time signature inside a voice",
       mscx(bar(timeSig(2, 4) + measureRest) + bar(timeSig(2, 4) + measureRest) +
            bar(timeSig(3, 8) + measureRest)),
       "2/4@1 3/8@3", "120@1", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImportedStructure s = read(c.text);
    EXPECT_EQ(meterText(s), c.meters);
    EXPECT_EQ(tempoText(s), c.tempi);
    EXPECT_EQ(s.beatUnit, c.beatUnit);
  }
}

TEST(MscxStructure, MarksFermatasAndMeasureCount) {
  // Covers the ways a mark can hold its text: beside empty formatting tags, after an eid that must
  // not leak into the text, and blank, which must give no mark. The Coda bar below has its text
  // directly in the element.
  const std::string marks =
      "<RehearsalMark><text><b></b>A </text></RehearsalMark>"
      "<RehearsalMark><eid>QT8qOuJZq6_91uI3KLhQdM</eid><text><font "
      "size=\"15\"></font>B</text></RehearsalMark>"
      "<RehearsalMark><text> </text></RehearsalMark>";
  const ImportedStructure s =
      read(mscx(bar(timeSig(4, 4) + measureRest) + bar(marks + measureRest) +
                bar("<Fermata><subtype>fermataAbove</subtype></Fermata>" + measureRest) +
                bar("<RehearsalMark> Coda </RehearsalMark>" + measureRest)));
  // Both marks of bar 2 are kept in file order, with the spaces around their text trimmed.
  EXPECT_EQ(markText(s), "A@2 B@2 Coda@4");
  EXPECT_EQ(s.fermataBars, (std::vector<int>{3}));
  EXPECT_EQ(s.measureCount, 4);
}

TEST(MscxStructure, FailureTexts) {
  struct Case {
    std::string text;
    const char* error;
  };
  // The first four are not taken for a score at all: empty, cut off, a root tag in the wrong case,
  // a foreign root. The last has the right root, but its Staff sits in a Part and holds no
  // measures, which earns a message of its own.
  std::vector<Case> cases = {
      {"", "This does not look like a MuseScore score"},
      {"<museScore><Score>", "This does not look like a MuseScore score"},
      {"<musescore><Staff><Measure/></Staff></musescore>",
       "This does not look like a MuseScore score"},
      {"<score-partwise/>", "This does not look like a MuseScore score"},
      {"<museScore><Score><Part><Staff "
       "id=\"1\"/><trackName>Flute</trackName></Part></Score></museScore>",
       "No measures found"},
  };
  // Nested far deeper than any score.
  std::string deep;
  // Each round wraps the text so far, giving 5000 voices one inside another. The score around them
  // is well formed, so depth is the one reason to refuse it.
  for (int i = 0; i < 5000; ++i) deep = "<voice>" + deep + "</voice>";
  cases.push_back({mscx(bar(deep)), "This does not look like a MuseScore score"});
  for (const Case& c : cases) {
    const ImportResult r = parseMscxStructure(c.text);
    EXPECT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

// The extra elements go before the duration type; the tests use them for dots and for the grace
// note tag. All pitches share the one chord, so they start together.
std::string chord(const std::string& type, std::vector<int> pitches,
                  const std::string& extra = "") {
  std::string out = "<Chord>" + extra + "<durationType>" + type + "</durationType>";
  for (int p : pitches) out += "<Note><pitch>" + std::to_string(p) + "</pitch></Note>";
  return out + "</Chord>";
}
// Writes just the receiving end of a tie, the "prev" link. The chord() before it carries no
// matching start, so the reader has to join the two from this side.
std::string tiedNote(const std::string& type, int pitch) {
  return "<Chord><durationType>" + type +
         "</durationType><Note><Spanner type=\"Tie\"><prev><location>"
         "<fractions>-1/4</fractions></location></prev></Spanner><pitch>" +
         std::to_string(pitch) + "</pitch></Note></Chord>";
}

TEST(MscxNotes, DurationsVoicesTupletsAndStaffNames) {
  // The first part has both names, and its trackName is expected to win, trimmed to "Flute". The
  // second has no trackName, so longName is used, and its two staves share "Piano".
  const std::string parts =
      "<Part><Staff id=\"1\"/><trackName> Flute "
      "</trackName><Instrument><longName>Fl.</longName></Instrument></Part>"
      "<Part><Staff id=\"2\"/><Staff "
      "id=\"3\"/><Instrument><longName>Piano</longName></Instrument></Part>";
  // Bar 1 adds up to 3 beats: 1 + 0.75 (dotted eighth) + 0.25 + 1, with the grace note taking no
  // time and giving no note. In bar 2 three eighths in the time of two last 0.5 * 2 / 3 = 1/3 beat
  // each, and the second voice starts again at 0. Bar 3 has its chords directly in the measure,
  // without a voice.
  const std::string staff1 =
      bar(timeSig(3, 4) + chord("quarter", {60, 64}) + chord("eighth", {62}, "<acciaccatura/>") +
          chord("eighth", {62}, "<dots>1</dots>") + chord("16th", {300}) +
          "<Rest><durationType>quarter</durationType></Rest>") +
      "<Measure><voice>" + chord("half", {65}) +
      "<Tuplet><normalNotes>2</normalNotes><actualNotes>3</actualNotes></Tuplet>" +
      chord("eighth", {67}) + chord("eighth", {69}) + chord("eighth", {71}) +
      "<endTuplet/></voice><voice>" + chord("whole", {48}, "<dots>x</dots>") +
      "</voice></Measure>" + "<Measure>" + chord("breve", {-5}) + chord("zzz", {50}) + "</Measure>";
  const std::string staff2 = bar(measureRest) + bar(chord("quarter", {40}));
  const std::string staff3 = bar(chord("half", {36}));
  // Put together by hand because mscx() writes a single staff.
  const std::string text = "<museScore version=\"3.01\"><Score>" + parts + "<Staff id=\"1\">" +
                           staff1 + "</Staff><Staff id=\"2\">" + staff2 +
                           "</Staff><Staff id=\"3\">" + staff3 + "</Staff></Score></museScore>";
  const ImportedStructure s = read(text);
  struct Want {
    int bar;
    double off, dur;
    int midi, staff;
    const char* name;
  };
  // Notes come staff by staff, then bar by bar, then voice by voice, so the whole note at offset 0
  // follows the triplet. Pitches 300 and -5 are held to 127 and 0, unreadable dots count as none,
  // and the chord of unknown type "zzz" gives no note.
  const std::vector<Want> want = {
      {1, 0, 1, 60, 0, "Flute"},
      {1, 0, 1, 64, 0, "Flute"},
      {1, 1, 0.75, 62, 0, "Flute"},
      {1, 1.75, 0.25, 127, 0, "Flute"},
      {2, 0, 2, 65, 0, "Flute"},
      {2, 2, 1.0 / 3, 67, 0, "Flute"},
      {2, 2 + 1.0 / 3, 1.0 / 3, 69, 0, "Flute"},
      {2, 2 + 2.0 / 3, 1.0 / 3, 71, 0, "Flute"},
      {2, 0, 4, 48, 0, "Flute"},
      {3, 0, 8, 0, 0, "Flute"},
      {2, 0, 1, 40, 1, "Piano"},
      {1, 0, 2, 36, 2, "Piano"},
  };
  // Must stop the test on a mismatch, since the loop indexes both lists by the same i.
  ASSERT_EQ(s.notes.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const ScoreNote& n = s.notes[i];
    EXPECT_EQ(n.bar, want[i].bar);
    // Thirds of a beat have no exact binary value, so offsets and lengths are compared with a
    // small tolerance.
    EXPECT_NEAR(n.offBeats, want[i].off, 1e-12);
    EXPECT_NEAR(n.durBeats, want[i].dur, 1e-12);
    EXPECT_EQ(n.midi, want[i].midi);
    EXPECT_EQ(n.staff, want[i].staff);
    EXPECT_EQ(n.staffName, want[i].name);
    EXPECT_FALSE(n.step.has_value());
  }
}

TEST(MscxNotes, TiesMergeWithinABarOnly) {
  // Five chords are written and four notes expected: the tied quarter in bar 1 lengthens the note
  // before it, while the tie into bar 3 joins nothing.
  const ImportedStructure s = read(mscx(
      bar(timeSig(4, 4) + chord("quarter", {60}) + tiedNote("quarter", 60) + chord("half", {62})) +
      bar(chord("whole", {64})) + bar(tiedNote("whole", 64))));
  ASSERT_EQ(s.notes.size(), 4u);
  EXPECT_DOUBLE_EQ(s.notes[0].durBeats, 2);  // two tied quarters: one half
  // The merged quarter still takes up its time, so the half note starts at beat 2.
  EXPECT_DOUBLE_EQ(s.notes[1].offBeats, 2);
  EXPECT_EQ(s.notes[2].bar, 2);  // a whole tied over the barline stays two notes
  EXPECT_EQ(s.notes[3].bar, 3);
}

// ---- archives

ImportResult readArchive(const std::string& path) { return parseMsczStructure(readBytes(path)); }

TEST(MsczArchive, ChoosesTheScoreAtTheRootOverAnExcerpt) {
  // Excerpts/Flute/Flute.mscx (stored, 3/4, 2 bars) comes first; score.mscx (DEFLATE, 5/4, 7 bars)
  // after it.
  const ImportResult r = readArchive(fixture("excerpt_before_score.mscz"));
  ASSERT_TRUE(r.ok()) << r.error;
  // The two entries differ in meter and length, so 5/4 and 7 bars show which one was read.
  EXPECT_EQ(meterText(*r.structure), "5/4@1");
  EXPECT_EQ(tempoText(*r.structure), "90@1");
  EXPECT_EQ(r.structure->measureCount, 7);

  // With only an excerpt (named in capitals), the excerpt is read.
  const ImportResult excerpt = readArchive(fixture("excerpt_only.mscz"));
  ASSERT_TRUE(excerpt.ok()) << excerpt.error;
  EXPECT_EQ(meterText(*excerpt.structure), "3/4@1");
  EXPECT_EQ(excerpt.structure->measureCount, 2);

  EXPECT_EQ(readArchive(fixture("no_score.mscz")).error,
            "No score found inside the MuseScore file");
}

TEST(MsczArchive, DamagedArchivesAreRefused) {
  const std::string good = readBytes(fixture("excerpt_before_score.mscz"));
  const std::string unreadable = "Not a readable MuseScore file (.mscz)";
  // Nothing at all, then a ZIP signature followed by junk, then plain score text, which this
  // reader does not accept in place of an archive.
  EXPECT_EQ(parseMsczStructure(std::string_view()).error, unreadable);
  EXPECT_EQ(parseMsczStructure(std::string_view("PK\x03\x04 not really")).error, unreadable);
  EXPECT_EQ(parseMsczStructure(std::string_view(mscx(rests(1)))).error, unreadable);
  // Caught half-written: the central directory is missing.
  EXPECT_EQ(parseMsczStructure(std::string_view(good).substr(0, good.size() / 2)).error,
            unreadable);
  // A damaged byte inside the compressed score fails its checksum.
  const std::size_t at = good.find("score.mscx") + 10 + 40;
  std::string damaged = good;
  // XOR with a value other than zero changes the byte whatever it was, so the damage is certain.
  damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
  EXPECT_EQ(parseMsczStructure(std::string_view(damaged)).error, unreadable);
}

// ---- real files

ImportResult readCorpus(const std::string& name) {
  const std::string path = corpus("mscz/" + name);
  // The name's ending picks the reader: ".mscz" goes through the archive, and all else is read as
  // plain score text, including a stray file in the folder.
  return name.ends_with(".mscz") ? parseMsczStructure(readBytes(path))
                                 : parseMscxStructure(readBytes(path));
}

TEST(MscxCorpus, EveryFileReads) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus("mscz"))) {
    SCOPED_TRACE(entry.path().string());
    const ImportResult r = readCorpus(entry.path().filename().string());
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_GT(r.structure->measureCount, 0);
    ++files;
  }
  // A lower bound, so an empty or thinned-out folder fails while added scores need no change here.
  EXPECT_GE(files, 11);
}

TEST(MscxCorpus, PinnedStructures) {
  // A ramp that starts in a bar without a tempo repeats the one in force: 72@25 becomes 72~@37.
  // Values such as 79.9998 are not rounded to 80; 1.33333 quarter notes a second times 60 gives
  // just that. A notes value of 0 is a real check for no notes, unlike -1.
  const std::vector<StructurePin> pins = {
      // rall. spanners start at bars 37, 48 and 54, each after the tempo of an earlier bar.
      {"lieder_stanford_fare_well_v460.mscz",
       "4/4@1",
       "60@1 72@25 72~@37 60@38 60~@48 120@50 120~@54 52@57",
       4,
       73,
       "A@12 B@25 C@41 D@50 E@65",
       {},
       -1},
      // 6/8 (eighths), 2/4 bars written as len= inside 4/4.
      {"lieder_lehmann_in_april_mood_v460.mscz",
       "6/8@1 4/4@33 2/4@36 4/4@37 2/4@37 4/4@38 2/4@40 4/4@41",
       "240@1 244@17 248@18 252@19 256@20 248@21 240@22 232@23 200@24 220@26 240@27 260@33",
       8,
       42,
       "",
       {2},
       -1},
      {"lieder_bantock_return_of_spring_v460.mscz",
       "2/4@1",
       "116@1 114@46 118@48 120@49 118@56 116@57 114@60 112@68 120@70 118@74 100@75 79.9998@76",
       4,
       77,
       "1@11 2@21 3@31 4@41 5@51 6@61 7@71",
       {77},
       -1},
      {"lieder_webern_so_ich_traurig_bin_v302.mscx",
       "3/8@1 1/8@1 3/8@2 2/8@4 3/8@7 2/8@8 4/8@9 3/8@10 4/8@12 2/8@13 4/8@15 3/8@16 4/8@18 3/8@19",
       "112@1 72@13",
       8,
       19,
       "",
       {19},
       -1},
      {"mscxyz_zum_tanze_v420.mscz", "3/4@1 1/4@1 3/4@2 2/4@17", "120@1", 4, 17, "", {}, 48},
      {"mscxyz_zum_tanze_v420.mscx", "3/4@1 1/4@1 3/4@2 2/4@17", "120@1", 4, 17, "", {}, 48},
      {"mscxyz_meta_vbox_styled_v470.mscz", "4/4@1", "120@1", 4, 1, "", {}, 0},
      {"lieder_lang_die_wolken_v450.mscz", "2/4@1", "120@1", 4, 61, "1@9", {}, -1},
  };
  // A failed ASSERT inside expectPinned leaves that call only, so the remaining files are still
  // compared.
  for (const StructurePin& p : pins) expectPinned(readCorpus(p.file), p);
}

TEST(MscxCorpus, OneSongInTwoFormatVersionsReadsAlike) {
  const ImportResult v3 = readCorpus("lieder_somervell_into_my_heart_v301.mscx");
  const ImportResult v4 = readCorpus("lieder_somervell_into_my_heart_v460.mscz");
  // Both must have been read before either structure is used; the message prints the two errors
  // together.
  ASSERT_TRUE(v3.ok() && v4.ok()) << v3.error << v4.error;
  // Pickup len="1/8" in 4/4, 2/4 in bar 12; tempo texts at ♩=78 and ♩≈77/76.
  EXPECT_EQ(meterText(*v3.structure), "4/4@1 1/8@1 4/4@2 2/4@12 4/4@13");
  EXPECT_EQ(tempoText(*v3.structure),
            "78@1 76.9998@2 78@3 76.0002@11 78@13 76.0002@19 78@21 76.0002@23 60@24");
  EXPECT_EQ(v3.structure->fermataBars, (std::vector<int>{24}));
  EXPECT_EQ(v3.structure->measureCount, 24);
  // The newer file is checked against the older one, whose values are pinned above, so a
  // difference here points to the reading of one format. For notes just the count is compared.
  EXPECT_EQ(v3.structure->timeSignatures, v4.structure->timeSignatures);
  EXPECT_EQ(v3.structure->tempoEvents, v4.structure->tempoEvents);
  EXPECT_EQ(v3.structure->notes.size(), v4.structure->notes.size());
  // Voice, then the piano's two staves.
  EXPECT_EQ(v3.structure->notes.front().staffName, "Voice");
  EXPECT_EQ(v3.structure->notes.back().staffName, "Piano");
  // Staves count from 0 across all parts: the voice is 0 and the piano 1 and 2. The last note
  // belongs to the last staff because notes are listed staff by staff.
  EXPECT_EQ(v3.structure->notes.back().staff, 2);
}

}  // namespace
}  // namespace tf::files
