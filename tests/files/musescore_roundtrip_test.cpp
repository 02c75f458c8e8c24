// Our MusicXML skeleton through MuseScore 3 and back: the archive it saves and
// the MIDI file it plays must carry the cue's meters, tempi and bars.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>

#include "controller_rig.h"
#include "files/midi_reader.h"
#include "files/musicxml_export.h"
#include "files/score_readers.h"

namespace tf::files {
namespace {

using testing::readText;
using testing::ScratchDir;
using testing::writeText;

// With 48 as the base, bar 1 is pitch 49. MIDI pitches stop at 127, so this numbering reaches as
// far as bar 79.
int lowestPitch = 48;  // bar b carries pitch lowestPitch + b

// A cue with meter changes, a 6/8 section and tempo changes, and one sync point.
Cue roundTripCue() {
  Cue c = defaultCue();
  c.name = "Round trip";
  // The bars between these entries keep the meter before them, so bars 6 to 9 are all in 6/8. The
  // note lengths needed by withBarNotes follow from this list.
  c.timeSignatures = {{1, 4, 4}, {4, 3, 4}, {6, 6, 8}, {10, 2, 4}, {11, 4, 4}};
  c.tempo.events = {TempoEvent{1, 96, false, std::nullopt, std::nullopt},
                    TempoEvent{4, 132, false, std::nullopt, std::nullopt},
                    TempoEvent{6, 84, false, std::nullopt, std::nullopt},
                    TempoEvent{11, 110, false, std::nullopt, std::nullopt}};
  c.hits.push_back(makeHit("h1", Timecode{1, 0, 6, 0}, "door"));
  return c;
}

// The skeleton with each bar's rest replaced by one note filling the bar, its
// pitch naming the bar, so the played notes show which bar they were written in.
std::string withBarNotes(std::string xml) {
  // Bar lengths at 480 divisions a quarter: 4/4 is 1920, 3/4 and 6/8 are both 1440, and 2/4 is
  // 960. A meter of another length makes the lookup throw, so it needs an entry here first.
  static const std::map<int, std::string> TYPES = {
      {1920, "<type>whole</type>"}, {1440, "<type>half</type><dot/>"}, {960, "<type>half</type>"}};
  // The match stops after the voice element and leaves the closing note tag, and anything before
  // it, in place. The replacement text must therefore leave the note open as well.
  const std::regex rest(R"(<note><rest measure="yes"/><duration>(\d+)</duration><voice>1</voice>)");
  const std::regex measure(R"re(<measure number="(\d+)")re");
  std::string out;
  int bar = 0;
  std::string::const_iterator from = xml.cbegin();
  while (true) {
    std::smatch r;
    if (!std::regex_search(from, xml.cend(), r, rest)) break;
    // The bar of this rest: the last measure opened before it.
    for (auto it = std::sregex_iterator(from, r[0].first, measure); it != std::sregex_iterator();
         ++it)
      bar = std::stoi((*it)[1]);
    const int pitch = lowestPitch + bar;
    static const char* STEPS[] = {"C", "C", "D", "D", "E", "F", "F", "G", "G", "A", "A", "B"};
    static const int ALTERS[] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
    // Black keys are written as sharps. Bar 1 is pitch 49, pitch class 1, written as C with an
    // alter of 1 in octave 49 / 12 - 1 = 3.
    const int pc = pitch % 12;
    const int duration = std::stoi(r[1]);
    out.append(from, r[0].first);
    out += "<note><pitch><step>" + std::string(STEPS[pc]) + "</step>" +
           (ALTERS[pc] ? "<alter>1</alter>" : "") + "<octave>" + std::to_string(pitch / 12 - 1) +
           "</octave></pitch><duration>" + std::to_string(duration) +
           "</duration><voice>1</voice>" + TYPES.at(duration);
    from = r[0].second;
  }
  out.append(from, xml.cend());
  return out;
}

// The offscreen platform lets the program start without a display. Running it, and not just
// looking for it, also catches an installation that cannot start.
bool mscoreRuns() {
  return std::system("QT_QPA_PLATFORM=offscreen mscore3 --version >/dev/null 2>&1") == 0;
}

// MuseScore picks the output format from the extension of the output name. HOME points at the
// scratch folder to keep its settings out of the user's own, and the log lands there for the
// failure message. The names go in single quotes, so they must not contain one.
bool convert(const ScratchDir& dir, const std::string& in, const std::string& out) {
  const std::string cmd = "cd '" + dir.path() + "' && HOME='" + dir.path() +
                          "' QT_QPA_PLATFORM=offscreen mscore3 -o '" + out + "' '" + in +
                          "' >convert.log 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(MuseScoreRoundTrip, MetersTempiAndBarsSurviveMuseScore3) {
  if (!mscoreRuns()) GTEST_SKIP() << "mscore3 (MuseScore 3) cannot run here; install musescore3";
  ScratchDir dir;
  const Cue cue = roundTripCue();
  const std::string skeleton = exportMusicXml(cue);
  const std::string scored = withBarNotes(skeleton);
  // A rest left behind would be a bar without its marker note.
  ASSERT_EQ(scored.find("<rest"), std::string::npos);
  // Reading our own file first shows that it is sound before MuseScore touches it, and supplies
  // the measure count to compare with.
  const ImportResult ours = parseMusicXmlStructure(scored);
  ASSERT_TRUE(ours.ok()) << ours.error;
  writeText(dir / "in.musicxml", scored);
  ASSERT_TRUE(convert(dir, "in.musicxml", "out.mscz")) << readText(dir / "convert.log");
  ASSERT_TRUE(convert(dir, "in.musicxml", "out.mid")) << readText(dir / "convert.log");

  const std::string archive = readText(dir / "out.mscz");
  const ImportResult back = parseMsczStructure(std::string_view(archive));
  ASSERT_TRUE(back.ok()) << back.error;
  const ImportedStructure& s = *back.structure;
  EXPECT_EQ(s.timeSignatures, cue.timeSignatures);
  EXPECT_EQ(s.beatUnit, cue.beatUnit);
  EXPECT_EQ(s.measureCount, ours.structure->measureCount);
  ASSERT_EQ(s.tempoEvents.size(), cue.tempo.events.size());
  for (std::size_t i = 0; i < s.tempoEvents.size(); ++i) {
    EXPECT_EQ(s.tempoEvents[i].startBar, cue.tempo.events[i].startBar) << i;
    // Bars must match exactly, but a tempo may come back slightly rounded.
    EXPECT_NEAR(s.tempoEvents[i].tempo, cue.tempo.events[i].tempo, 0.01) << i;
    EXPECT_FALSE(s.tempoEvents[i].ramp) << i;
  }
  ASSERT_EQ(s.marks.size(), 1u);
  EXPECT_EQ(s.marks[0].text, "door");
  // The hit is given as a timecode, so its bar is taken from the cue's own report and not written
  // in by hand.
  EXPECT_EQ(s.marks[0].bar, reportCue(cue).reports[0].target.bar);
  EXPECT_EQ(s.notes.size(), static_cast<std::size_t>(s.measureCount));

  const std::string midi = readText(dir / "out.mid");
  const auto notes = parseMidiNotes(std::string_view(midi), cue.timeSignatures, cue.beatUnit);
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->notes.size(), static_cast<std::size_t>(s.measureCount));
  for (const ScoreNote& n : notes->notes) {
    // The pitch tells which bar the note was written in: pitch 54 must be found in bar 6. One
    // wrong meter would shift all the bars after it and show up here.
    EXPECT_EQ(n.bar, n.midi - lowestPitch) << "pitch " << n.midi;
    EXPECT_NEAR(n.offBeats, 0, 1e-9) << "bar " << n.bar;
  }
}

}  // namespace
}  // namespace tf::files
