// Compressed MusicXML (".mxl") reading: the container's rootfile, real files
// and broken archives.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "files/score_readers.h"
#include "reader_test_util.h"

namespace tf::files {
namespace {

using testing::corpus;
using testing::fixture;
using testing::markText;
using testing::meterText;
using testing::readBytes;
using testing::tempoText;

std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

ImportResult readMxl(const std::string& path) {
  const std::string bytes = readBytes(path);
  return parseMxlStructure(bytesOf(bytes));
}

TEST(MxlArchive, ReadsTheMusicXmlRootfileTheContainerNames) {
  // The container lists a PDF first and the score second, in a folder; a
  // decoy 5/4 score comes first in the archive.
  const ImportResult r = readMxl(fixture("mxl_pdf_first.mxl"));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(meterText(*r.structure), "3/4@1");
  EXPECT_EQ(tempoText(*r.structure), "72@1");
  EXPECT_EQ(r.structure->measureCount, 2);
  ASSERT_EQ(r.structure->notes.size(), 1u);
  EXPECT_EQ(r.structure->notes[0].midi, 67);
}

TEST(MxlArchive, BrokenArchivesSayWhatIsWrong) {
  const std::string unreadable = "Not a readable compressed MusicXML file (.mxl)";
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::string real = readBytes(corpus("musicxml/openscore_wolf_italian_serenade.mxl"));
  // A damaged byte inside the deflated score fails its checksum or its inflation.
  std::string damaged = real;
  const std::size_t at = real.size() / 2;
  damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
  const Case cases[] = {
      {"", unreadable},
      {"<?xml version=\"1.0\"?><score-partwise/>", unreadable},  // plain MusicXML named .mxl
      {real.substr(0, real.size() / 2), unreadable},             // caught half-written
      {damaged,
       "The compressed MusicXML file is damaged: \u201csq8812200.xml\u201d cannot be unpacked"},
      {readBytes(fixture("mxl_no_container.mxl")),
       "No score found inside the compressed MusicXML file (it has no META-INF/container.xml)"},
      {readBytes(fixture("mxl_missing_rootfile.mxl")),
       "The compressed MusicXML file names \u201cgone.musicxml\u201d as its score but does not "
       "hold it"},
      {readBytes(fixture("mxl_pdf_only.mxl")),
       "No score found inside the compressed MusicXML file (META-INF/container.xml names no "
       "MusicXML rootfile)"},
  };
  for (const Case& c : cases) {
    const MxlText unpacked = unpackMxl(bytesOf(c.bytes));
    EXPECT_FALSE(unpacked.text);
    EXPECT_EQ(unpacked.error, c.error);
    EXPECT_EQ(parseMxlStructure(bytesOf(c.bytes)).error, c.error);
  }
}

TEST(MxlCorpus, BothRealFilesRead) {
  // The inner score's size is the archive's own listing of it.
  const std::string wolf = readBytes(corpus("musicxml/openscore_wolf_italian_serenade.mxl"));
  const MxlText text = unpackMxl(bytesOf(wolf));
  ASSERT_TRUE(text.text) << text.error;
  EXPECT_EQ(text.text->size(), 2955264u);

  const ImportResult w = parseMxlStructure(bytesOf(wolf));
  ASSERT_TRUE(w.ok()) << w.error;
  EXPECT_EQ(w.structure->measureCount, 643);
  EXPECT_EQ(meterText(*w.structure), "3/8@1 6/8@130 3/8@204");
  EXPECT_EQ(markText(*w.structure).substr(0, 30), "A@16 B@28 C@45 D@59 E@75 F@88 ");

  // LilyPond's test: MusicXML 2.0 inside, a PDF rootfile listed after it.
  const ImportResult lily = readMxl(corpus("musicxml/lily_90a-Compressed-MusicXML.mxl"));
  ASSERT_TRUE(lily.ok()) << lily.error;
  EXPECT_EQ(lily.structure->measureCount, 1);
  EXPECT_EQ(meterText(*lily.structure), "2/2@1");
  EXPECT_FALSE(lily.structure->notes.empty());
}

}  // namespace
}  // namespace tf::files
