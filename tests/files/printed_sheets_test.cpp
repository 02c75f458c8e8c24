// The printed-tempo check in the timing sheets and the write-in list.
#include <gtest/gtest.h>

#include <map>

#include "document/write_in.h"
#include "export_fixtures.h"
#include "files/delivery_package.h"
#include "files/sheets.h"

namespace tf::files {
namespace {

using namespace test;

// Checks that a tempo mark rounded for print is flagged when the rounding changes how close a hit
// lands, in the hits CSV, the timing sheet, the write-in list and the delivery package. The tests
// share roundedCue() and search the exported text with has(). Each one also removes the cause, by
// printing tenths or by using a whole tempo, and expects the column or warning to be gone.
bool has(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

// ♩=103.6 from bar 1: the impact 890 frames in lands at bar 17 (+0.4f), and
// 4 frames late with the mark printed as ♩=104.
Cue roundedCue() {
  Cue cue = defaultCue();
  // Replacing the whole list leaves one tempo from bar 1 on, so the landings depend on this mark
  // alone.
  cue.tempo.events = {TempoEvent{1, 103.6, false, std::nullopt, std::nullopt}};
  cue.hits = {hitAtFrames(cue, 890, "impact"), hitAtFrames(cue, 0, "door")};
  cue.hits[0].important = true;
  return cue;
}

TEST(PrintedSheets, HitsCsvGainsThePrintedColumnsOnlyWhenALandingDiffers) {
  const std::string csv = exportHitsCSV(roundedCue());
  EXPECT_TRUE(has(csv,
                  "Timecode,Label,Important,Nearest downbeat,Frames off,Nearest beat,"
                  "Frames off (beat),As printed,Frames off (printed)\n"))
      << csv;
  // At 24 frames a second, frame 890 is 37 s and 2 frames. Bar 17 starts 64 beats in: at frame
  // 889.6 for 103.6, which rounds to 0 off, but at 886.2 for 104, which leaves the impact 4 frames
  // late.
  EXPECT_TRUE(has(csv, "01:00:37:02,impact,yes,17:1,0,17:1,0,4 frames late,+4\n")) << csv;
  // Frame 0 is the first beat at either tempo, so rounding cannot move the door.
  EXPECT_TRUE(has(csv, "01:00:00:00,door,,1:1,0,1:1,0,spot-on,0\n")) << csv;
  // Tenths print the mark exactly: the plain layout.
  EXPECT_TRUE(has(exportHitsCSV(roundedCue(), std::nullopt, PrintedPrecision::Tenths),
                  "Frames off (beat)\n"));
}

TEST(PrintedSheets, TimingSheetShowsTheColumnAndTheWarning) {
  const std::string html = exportTimingSheetHtml(roundedCue());
  EXPECT_TRUE(has(html, "<th>How close</th><th>As printed</th></tr>")) << html;
  EXPECT_TRUE(
      has(html, "<td class=\"good\">spot-on</td><td class=\"warn\">+4 · 4 frames late</td>"));
  EXPECT_TRUE(has(html, "<td>same</td>"));  // the door lands as it did
  EXPECT_TRUE(has(html, "As printed (whole BPM): ♩=104"));
  EXPECT_TRUE(has(html,
                  "<p class=\"warn\">⚠ bar 1: ♩=103.6 prints as ♩=104 and puts “impact” 4 frames "
                  "late. Print one decimal: ♩=103.6</p>"))
      << html;
  Cue whole = roundedCue();
  whole.tempo.events[0].tempo = 104;
  EXPECT_FALSE(has(exportTimingSheetHtml(whole), "As printed"));
}

TEST(PrintedSheets, WriteInListWarnsWithTheFix) {
  Cue cue = roundedCue();
  // The last sync equals the cue's own meters and tempi, so no structural change is left to write
  // in and the printed-tempo warning stands alone.
  cue.lastSynced = SyncedStructure{cue.timeSignatures, cue.tempo.events, std::nullopt, 4};
  const auto items = computeWriteIn(cue);
  ASSERT_EQ(items.size(), 1u);  // the score already says ♩=103.6
  EXPECT_EQ(items[0].key, "printed@1");
  EXPECT_TRUE(items[0].warning);
  EXPECT_FALSE(items[0].apply);
  EXPECT_EQ(items[0].text,
            "bar 1: ♩=103.6 prints as ♩=104 and puts “impact” 4 frames late. "
            "Print one decimal: ♩=103.6");
  EXPECT_EQ(items[0].copyText, "♩=103.6");
  EXPECT_TRUE(computeWriteIn(cue, PrintedPrecision::Tenths).empty());
  cue.hits[0].important = false;  // a sync point that need not land is not warned about
  EXPECT_TRUE(computeWriteIn(cue).empty());
}

class KeepingWriter : public FileWriter {
 public:
  // Keeps the bytes in memory; a second write to the same path replaces the first.
  void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) override {
    files[path] = std::string(bytes.begin(), bytes.end());
  }
  std::map<std::string, std::string> files;
};

TEST(PrintedSheets, DeliveryPackageFollowsTheProjectsPrintedPrecision) {
  Cue cue = roundedCue();
  cue.name = "Rounded";
  ProjectMeta meta;
  KeepingWriter whole;
  writeDeliveryPackage("/out", {cue}, meta, 44100, whole, 1);
  EXPECT_TRUE(has(whole.files["/out/Rounded-timing.html"], "<th>As printed</th>"));
  meta.printTempoTenths = true;
  // A fresh writer, so no page of the first package is left in the map.
  KeepingWriter tenths;
  writeDeliveryPackage("/out", {cue}, meta, 44100, tenths, 1);
  EXPECT_FALSE(has(tenths.files["/out/Rounded-timing.html"], "As printed"));
}

}  // namespace
}  // namespace tf::files
