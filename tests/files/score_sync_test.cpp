// Reading a score into the open cue, watching it for saves, and MIDI mockups,
// through the real host commands on temporary files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "controller_rig.h"
#include "files/midi_reader.h"
#include "files/musicxml_export.h"
#include "files/score_readers.h"
#include "reader_test_util.h"
#include "timing/format.h"
#include "timing/report.h"

namespace tf::files {
namespace {

using testing::ControllerRig;
using testing::readText;
using testing::writeText;
namespace fs = std::filesystem;

// Gives a file a modification time of its own, `step` seconds past a fixed point.
void stamp(const std::string& path, int step) {
  fs::last_write_time(path, fs::file_time_type(std::chrono::seconds(1'800'000'000 + step)));
}

Cue exampleCue(ControllerRig& rig) {
  rig.store->loadExample();
  return rig.store->cue();
}

// The cue's skeleton as the score file "cue.musicxml", at modification time step 0.
std::string scoreFile(ControllerRig& rig, const Cue& cue) {
  const std::string path = rig.dir / "cue.musicxml";
  writeText(path, exportMusicXml(cue));
  stamp(path, 0);
  return path;
}

TEST(ScoreSync, IngestReportsBarsPinsAndMovedLandings) {
  ControllerRig rig;
  const Cue example = exampleCue(rig);
  const std::string same = exportMusicXml(example);
  const int bars = parseMusicXmlStructure(same).structure->measureCount;

  EXPECT_TRUE(rig.scores->ingestScore(same, "chase.musicxml"));
  EXPECT_EQ(rig.lastNotice(), "Read chase.musicxml: " + std::to_string(bars) +
                                  " bars \u00b7 sync points re-checked \u00b7 nothing moved");
  EXPECT_EQ(rig.store->scoreXml(), same);

  // A score at a steady 100 moves every landing: two named, "+2 more".
  Cue steady = example;
  steady.tempo.events = {TempoEvent{1, 100, false, std::nullopt, std::nullopt}};
  const std::string faster = exportMusicXml(steady);
  EXPECT_TRUE(rig.scores->ingestScore(faster, "chase.musicxml"));
  const std::string msg = rig.lastNotice();
  EXPECT_TRUE(std::regex_match(
      msg, std::regex("Read chase\\.musicxml: \\d+ bars \u00b7 sync points re-checked( \u00b7 "
                      "\u2316 pinned .*)? \u00b7 moved: door: spot-on \u2192 \\d+ frames? "
                      "(late|early) \u00b7 he turns: .* \u2192 .* \\+2 more")))
      << msg;
  EXPECT_EQ(rig.store->cue().tempo.events.front().tempo, 100);

  // An archive payload has no engraving source of its own.
  const std::string mscz = testing::readBytes(testing::corpus("mscz/mscxyz_score_v3_v302.mscz"));
  EXPECT_TRUE(
      rig.scores->ingestScore(std::vector<std::uint8_t>(mscz.begin(), mscz.end()), "v3.mscz"));
  EXPECT_FALSE(rig.store->scoreXml());

  // A score the readers refuse changes nothing.
  const Cue before = rig.store->cue();
  EXPECT_FALSE(rig.scores->ingestScore(std::string("<html/>"), "page.xml"));
  EXPECT_TRUE(rig.lastNotice().starts_with("Couldn't read that score: ")) << rig.lastNotice();
  EXPECT_EQ(rig.store->cue(), before);
}

// The message phrases each landing as the hit list's row does: against the
// hit's graded target, its pin when pinned. Two sync points at one timecode,
// one pinned to bar 5, move differently and are told apart.
TEST(ScoreSync, MovedLandingsAreTheRowsLandings) {
  ControllerRig rig;
  const Cue& cue = rig.store->cue();  // 120, 4/4, 24 fps: bar 5 at 8 s
  const Timecode at8 = framesToTC(static_cast<double>(cueStartFrames(cue)) + 8 * 24, cue.rate);
  const std::string pinned = rig.store->addHit(at8, "car door");
  rig.store->setHitLock(pinned, HitLock{5, 1});
  rig.store->addHit(at8, "twin");
  std::string bars;
  for (int i = 0; i < 8; ++i)
    bars += "<measure><note><rest/><duration>4</duration></note></measure>";
  const std::string at100 =
      "<score-partwise><part-list/><part id=\"P1\"><measure><attributes><divisions>1</divisions>"
      "<time><beats>4</beats><beat-type>4</beat-type></time></attributes><direction><sound "
      "tempo=\"100\"/></direction><note><rest/><duration>4</duration></note></measure>" +
      bars + "</part></score-partwise>";
  ASSERT_TRUE(rig.scores->ingestScore(at100, "at100.musicxml"));
  // At ♩=100 bar 5 is at 9.6 s: the pinned hit is 1.6 s (38.4 frames) early; the other is
  // 0.2 s (4.8 frames) after its nearest beat at 7.8 s.
  const CueReport& now = rig.store->report();
  ASSERT_EQ(now.reports.size(), 2u);
  EXPECT_EQ(landingPhrase(now.reports[0].target.framesOff), "38 frames early");
  EXPECT_EQ(landingPhrase(now.reports[1].target.framesOff), "5 frames late");
  EXPECT_EQ(rig.lastNotice(),
            "Read at100.musicxml: 9 bars \u00b7 sync points re-checked \u00b7 moved: car door: "
            "spot-on \u2192 38 frames early \u00b7 twin: spot-on \u2192 5 frames late");
}

// A first bar shorter than its meter, not marked as a pickup, is read as one and said so.
TEST(ScoreSync, AnUnmarkedPickupIsNamedInTheMessage) {
  ControllerRig rig;
  const std::string xml =
      "<score-partwise><part-list/><part id=\"P1\"><measure><attributes><divisions>2</divisions>"
      "<time><beats>4</beats><beat-type>4</beat-type></time></attributes><note><rest/>"
      "<duration>1</duration></note></measure><measure><note><rest/><duration>8</duration>"
      "</note></measure></part></score-partwise>";
  ASSERT_TRUE(rig.scores->ingestScore(xml, "upbeat.musicxml"));
  EXPECT_EQ(rig.lastNotice(),
            "Read upbeat.musicxml: 2 bars \u00b7 bar 1 read as a 1/8 pickup (shorter than its "
            "4/4) \u00b7 sync points re-checked");
  EXPECT_EQ(rig.store->cue().timeSignatures,
            (std::vector<TimeSignature>{{1, 4, 4}, {1, 1, 8}, {2, 4, 4}}));
}

TEST(ScoreSync, CheckOnceReadsTheChosenFile) {
  ControllerRig rig;
  const std::string path = rig.dir / "Score.MSCZ";
  fs::copy_file(testing::corpus("mscz/mscxyz_score_v3_v302.mscz"), path);
  rig.dialogs.answers.push_back(path);
  rig.scores->importFromMuseScore();
  EXPECT_EQ(rig.dialogs.filters.back(), (FileFilter{"Score (MuseScore / MusicXML)",
                                                    {"mscz", "mscx", "musicxml", "xml", "mxl"}}));
  EXPECT_EQ(rig.host.calls.back().first, "read_media_bytes");
  EXPECT_TRUE(rig.lastNotice().starts_with("Read Score.MSCZ: ")) << rig.lastNotice();
  EXPECT_TRUE(rig.store->cue().lastSynced);

  // Uncompressed MuseScore text is read as MuseScore, not as MusicXML.
  const std::string mscx = testing::corpus("mscz/mscxyz_zum_tanze_v420.mscx");
  const ImportResult expected = parseMscxStructure(testing::readBytes(mscx));
  ASSERT_TRUE(expected.ok()) << expected.error;
  rig.dialogs.answers.push_back(mscx);
  rig.scores->importFromMuseScore();
  EXPECT_EQ(rig.host.calls.back().first, "read_file_text");
  EXPECT_TRUE(rig.lastNotice().starts_with(
      "Read mscxyz_zum_tanze_v420.mscx: " + std::to_string(expected.structure->measureCount) +
      " bars"))
      << rig.lastNotice();
  EXPECT_EQ(rig.store->cue().timeSignatures, expected.structure->timeSignatures);

  // Compressed MusicXML is read as bytes and unpacked.
  rig.dialogs.answers.push_back(testing::corpus("musicxml/lily_90a-Compressed-MusicXML.mxl"));
  rig.scores->importFromMuseScore();
  EXPECT_EQ(rig.host.calls.back().first, "read_media_bytes");
  EXPECT_TRUE(rig.lastNotice().starts_with("Read lily_90a-Compressed-MusicXML.mxl: 1 bars"))
      << rig.lastNotice();
  EXPECT_EQ(rig.store->cue().timeSignatures, (std::vector<TimeSignature>{{1, 2, 2}}));

  rig.dialogs.answers.push_back(rig.dir / "gone.musicxml");
  rig.scores->importFromMuseScore();
  EXPECT_EQ(rig.glitches.size(), 1u);
}

TEST(ScoreSync, WatchReimportsEachSaveRetriesHalfWrittenFilesAndStopsWhenTheFileGoes) {
  ControllerRig rig;
  const Cue example = exampleCue(rig);
  const std::string path = scoreFile(rig, example);
  rig.dialogs.answers.push_back(path);
  rig.scores->watchMuseScore();
  ASSERT_TRUE(rig.store->watching());
  EXPECT_EQ(rig.store->watching()->name, "cue.musicxml");
  EXPECT_TRUE(rig.lastNotice().starts_with("Read cue.musicxml: ")) << "polled at once";
  const std::size_t reads = rig.host.calls.size();

  // Unchanged file: polls ask only for the time.
  rig.clock.advance(1500 * 3);
  EXPECT_EQ(rig.host.calls.size(), reads + 3);
  EXPECT_EQ(rig.host.calls.back().first, "file_mtime");

  // A save with a 3/4 bar at 9 is read within one poll.
  Cue changed = example;
  changed.timeSignatures.push_back(TimeSignature{9, 3, 4});
  writeText(path, exportMusicXml(changed));
  stamp(path, 1);
  rig.clock.advance(1500);
  ASSERT_EQ(rig.store->cue().timeSignatures.size(), 2u);
  EXPECT_EQ(rig.store->cue().timeSignatures[1], (TimeSignature{9, 3, 4}));

  // Caught half-written: the notice shows and the same time is read again next poll.
  const std::string full = exportMusicXml(example);
  writeText(path, full.substr(0, full.size() / 2));
  stamp(path, 2);
  rig.clock.advance(1500);
  EXPECT_TRUE(rig.lastNotice().starts_with("Couldn't read that score: ")) << rig.lastNotice();
  EXPECT_EQ(rig.store->cue().timeSignatures.size(), 2u);
  writeText(path, full);
  stamp(path, 2);
  rig.clock.advance(1500);
  EXPECT_EQ(rig.store->cue().timeSignatures.size(), 1u);
  EXPECT_TRUE(rig.lastNotice().starts_with("Read cue.musicxml: ")) << rig.lastNotice();

  // The file goes away: the watch ends with its notice and polling stops.
  fs::remove(path);
  rig.clock.advance(1500);
  EXPECT_EQ(rig.lastNotice(), "Stopped save-to-sync");
  EXPECT_FALSE(rig.store->watching());
  EXPECT_FALSE(rig.scores->watching());
  const std::size_t after = rig.host.calls.size();
  rig.clock.advance(1500 * 4);
  EXPECT_EQ(rig.host.calls.size(), after);
}

TEST(ScoreSync, AWatchEndsWhenAnotherCueOpensOrAProjectIsOpened) {
  ControllerRig rig;
  const Cue example = exampleCue(rig);
  const std::string path = scoreFile(rig, example);

  // Opening another cue ends the watch, so its saves never rewrite that cue.
  rig.dialogs.answers.push_back(path);
  rig.scores->watchMuseScore();
  rig.store->addCue();
  EXPECT_EQ(rig.lastNotice(), "Stopped save-to-sync");
  EXPECT_FALSE(rig.scores->watching());
  const Cue second = rig.store->cue();
  Cue changed = example;
  changed.timeSignatures.push_back(TimeSignature{5, 5, 4});
  writeText(path, exportMusicXml(changed));
  stamp(path, 1);
  rig.clock.advance(3000);
  EXPECT_EQ(rig.store->cue(), second);

  rig.dialogs.answers.push_back(path);
  rig.scores->watchMuseScore();
  ASSERT_TRUE(rig.scores->watching());
  rig.store->switchCue(0);
  EXPECT_FALSE(rig.scores->watching());

  // Opening a project ends it even when the dialog is cancelled.
  rig.dialogs.answers.push_back(path);
  rig.scores->watchMuseScore();
  ASSERT_TRUE(rig.scores->watching());
  rig.notices.clear();
  rig.files->openProject();
  EXPECT_EQ(rig.lastNotice(), "Stopped save-to-sync");
  EXPECT_FALSE(rig.store->watching());

  // A poll answer that comes back after the watch ended is dropped.
  rig.dialogs.answers.push_back(path);
  rig.scores->watchMuseScore();
  rig.host.latencyMs = 100;
  stamp(path, 2);
  rig.clock.advance(1500);  // the next poll's time is on its way
  rig.scores->stopWatching();
  const Cue held = rig.store->cue();
  rig.clock.advance(1000);
  EXPECT_EQ(rig.store->cue(), held);
  EXPECT_EQ(rig.lastNotice(), "Stopped save-to-sync");
}

TEST(ScoreSync, MidiMockupNotesLandOnTheCue) {
  ControllerRig rig;
  rig.session->setShowNotes(false);
  const std::string path = testing::corpus("midi/fq_twinkle.mid");
  rig.dialogs.answers.push_back(path);
  rig.scores->importMidiMockup();
  EXPECT_EQ(rig.dialogs.filters.back(), (FileFilter{"MIDI", {"mid", "midi"}}));
  const auto expected = parseMidiNotes(testing::readBytes(path), rig.store->cue().timeSignatures,
                                       rig.store->cue().beatUnit);
  ASSERT_TRUE(expected);
  EXPECT_EQ(rig.store->scoreNotes(), expected->notes);
  EXPECT_TRUE(rig.session->settings().showNotes);
  EXPECT_EQ(rig.lastNotice(), "Read " + std::to_string(expected->notes.size()) + " notes from " +
                                  std::to_string(expected->tracks) +
                                  (expected->tracks == 1 ? " track" : " tracks") +
                                  ". The \u266a score lane shows where they fall on the solved "
                                  "timing");

  for (const char* refused : {"midi/fq_smpte-timecode-25.mid", "mscz/mscxyz_score_v3_v302.mscz"}) {
    rig.dialogs.answers.push_back(testing::corpus(refused));
    rig.scores->importMidiMockup();
    EXPECT_EQ(rig.lastNotice(), "Couldn't read that MIDI file") << refused;
    EXPECT_EQ(rig.store->scoreNotes(), expected->notes) << refused;
  }
}

}  // namespace
}  // namespace tf::files
