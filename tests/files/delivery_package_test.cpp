/*
 * Runs the delivery export against a writer that keeps its output in memory, so the order, names
 * and bytes of the files can be checked without touching a disk. Each cue gives four files, a
 * timing sheet, a tempo MIDI file, a MusicXML skeleton and a click track, and the master cue list
 * follows after the last cue. Contents are compared with what the single exporters return for the
 * same cue, so a change inside an exporter passes here while a change of naming or order does not.
 */
#include "files/delivery_package.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "export_fixtures.h"
#include "files/click_track.h"
#include "files/midi_export.h"
#include "files/musicxml_export.h"
#include "files/sheets.h"

namespace tf::files {
namespace {

using namespace test;

// Records every write; fails the write numbered `failAt` (1-based) when set.
class RecordingWriter : public FileWriter {
 public:
  // Zero means no failure, because the count is already 1 at the first comparison.
  explicit RecordingWriter(int failAt = 0) : failAt_(failAt) {}
  void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) override {
    // The throw comes before anything is recorded, so a failed write leaves no trace in either
    // container.
    if (++calls_ == failAt_) throw std::runtime_error("Disk full");
    order.push_back(path);
    files[path] = bytes;
  }
  // The list keeps repeated paths, while the map holds only the latest bytes for a path.
  std::vector<std::string> order;
  std::map<std::string, std::vector<uint8_t>> files;

 private:
  int failAt_;
  int calls_ = 0;
};

std::string textOf(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

TEST(DeliveryPackage, WritesEveryCueThenTheMasterCueList) {
  Cue a = defaultCue();
  a.cueNumber = "1m01";
  a.name = "Door slam";
  a.hits = {hitAtFrames(a, 30, "Door")};
  Cue b = defaultCue();
  b.cueNumber = "1m02";
  b.name = "Chase";
  b.timeSignatures = {{1, 6, 8}};
  b.beatUnit = 8;
  RecordingWriter w;
  const auto result = writeDeliveryPackage("/out/reel 1", {a, b}, {"Reel 1", "Ann"}, 44100, w, 5);
  // Two cues at four files each, plus the master list.
  EXPECT_EQ(result.files, 9);
  EXPECT_EQ(result.cues, 2);
  EXPECT_EQ(result.message, "Exported 9 files for 2 cues");
  EXPECT_EQ(w.order,
            (std::vector<std::string>{
                "/out/reel 1/1m01_Door_slam-timing.html", "/out/reel 1/1m01_Door_slam-tempo.mid",
                "/out/reel 1/1m01_Door_slam-skeleton.musicxml",
                "/out/reel 1/1m01_Door_slam-click.wav", "/out/reel 1/1m02_Chase-timing.html",
                "/out/reel 1/1m02_Chase-tempo.mid", "/out/reel 1/1m02_Chase-skeleton.musicxml",
                "/out/reel 1/1m02_Chase-click.wav", "/out/reel 1/Reel_1 cue list.html"}));
  EXPECT_EQ(textOf(w.files["/out/reel 1/1m01_Door_slam-timing.html"]), exportTimingSheetHtml(a));
  EXPECT_EQ(w.files["/out/reel 1/1m02_Chase-tempo.mid"], exportMidiTempo(b));
  EXPECT_EQ(textOf(w.files["/out/reel 1/1m02_Chase-skeleton.musicxml"]), exportMusicXml(b));
  // The package names each file as its single export does.
  EXPECT_EQ(musicXmlFileName(b), "1m02_Chase-skeleton.musicxml");
  EXPECT_EQ(masterCueListFileName({"Reel 1", "Ann"}, false), "Reel_1 cue list.html");
  EXPECT_EQ(w.files["/out/reel 1/1m01_Door_slam-click.wav"],
            cueClickTrack(a, reportCue(a), 44100, 5));
  EXPECT_EQ(textOf(w.files["/out/reel 1/Reel_1 cue list.html"]),
            exportMasterCueListHtml(masterCueRows({a, b}), {"Reel 1", "Ann"}));
  const auto& wav = w.files["/out/reel 1/1m02_Chase-click.wav"];
  // Reads the low two bytes of the sample rate, lowest first; 44100 fits in 16 bits. The offset is
  // fixed, so a change in size of what precedes it in the file breaks this check.
  EXPECT_EQ(wav[12 + 610 + 12] | (wav[12 + 610 + 13] << 8), 44100 & 0xFFFF);
}

TEST(DeliveryPackage, SameNamesReplaceAndAnUntitledProjectIsMaster) {
  const Cue c = defaultCue();
  RecordingWriter w;
  const auto result = writeDeliveryPackage("/d", {c, c}, {"", ""}, 48000, w, 1);
  // The message counts writes, 2 * 4 + 1 = 9, although only five distinct paths remain.
  EXPECT_EQ(result.message, "Exported 9 files for 2 cues");
  EXPECT_EQ(w.files.size(), 5u);  // the second cue's files replaced the first's
  EXPECT_TRUE(w.files.count("/d/" + masterCueListFileName({"", ""}, false)));
  EXPECT_TRUE(w.files.count("/d/master cue list.html"));
  RecordingWriter one;
  EXPECT_EQ(writeDeliveryPackage("/d", {c}, {"", ""}, 48000, one, 1).message,
            "Exported 5 files for 1 cue");
}

TEST(DeliveryPackage, AFailingWriteStopsTheExportAndKeepsWhatWasWritten) {
  // The third write is the first cue's skeleton, so its timing sheet and tempo file are already
  // out when the error passes through to the caller.
  RecordingWriter w(3);
  EXPECT_THROW(writeDeliveryPackage("/d", {defaultCue(), defaultCue()}, {"", ""}, 48000, w, 1),
               std::runtime_error);
  EXPECT_EQ(w.order,
            (std::vector<std::string>{"/d/Untitled_cue-timing.html", "/d/Untitled_cue-tempo.mid"}));
}

}  // namespace
}  // namespace tf::files
