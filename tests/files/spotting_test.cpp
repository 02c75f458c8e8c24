// Spotting lists: plain lines, delimited marker exports and EDLs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "files/spotting.h"
#include "files/text_decode.h"

namespace tf {
namespace {

using Hits = std::vector<SpottedHit>;

}  // namespace

void PrintTo(const SpottedHit& h, std::ostream* os) {
  *os << formatTC(h.tc, RateKey::Fps30) << " \"" << h.label << "\"";
}

namespace {

std::string readCorpus(const std::string& rel) {
  std::ifstream in(std::string(TF_CORPUS_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return decodeTextBytes(s.str());
}

TEST(Spotting, PlainLines) {
  const struct {
    std::string text;
    RateKey rate;
    Hits hits;
  } cases[] = {
      {"01:00:04:12  door slam", RateKey::Fps24, {{{1, 0, 4, 12}, "door slam"}}},
      {"01:00:04:12  door slam", RateKey::Fps30, {{{1, 0, 4, 12}, "door slam"}}},
      {"01:00:04:27  door slam", RateKey::Fps24, {}},
      {"01:00:04:27  door slam", RateKey::Fps30, {{{1, 0, 4, 27}, "door slam"}}},
      {"00:01:00;00 dropped\r\n00:01:00;02 kept\n", RateKey::Fps2997df, {{{0, 1, 0, 2}, "kept"}}},
      {"\n  \r\n", RateKey::Fps24, {}},
      {"", RateKey::Fps24, {}},
      // Fewer than half of the lines hold a comma: plain lines.
      {"01:00:01:00 one, two\n01:00:02:00 three\n01:00:03:00 four",
       RateKey::Fps24,
       {{{1, 0, 1, 0}, "one, two"}, {{1, 0, 2, 0}, "three"}, {{1, 0, 3, 0}, "four"}}},
      {"12:00\nno timecode here\n1:02:03,4 short",
       RateKey::Fps25,
       {{{0, 0, 12, 0}, ""}, {{1, 2, 3, 4}, "short"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSpottingText(c.text, c.rate), c.hits) << c.text;
}

TEST(Spotting, EdlLocatorsAndEvents) {
  const struct {
    std::string text;
    Hits hits;
  } cases[] = {
      {"*LOC: 01:00:04:12 YELLOW  door slam", {{{1, 0, 4, 12}, "door slam"}}},
      {"* loc: 01:00:04:12 door slam", {{{1, 0, 4, 12}, "door slam"}}},
      {"*LOC: 01:00:04:12", {{{1, 0, 4, 12}, ""}}},
      {"*LOC: 01:00:04:12 V3", {{{1, 0, 4, 12}, ""}}},
      {"TITLE: x\nFCM: NON-DROP FRAME\n"
       "001  AX V C 01:00:00:00 01:00:01:00 01:00:10:00 01:00:11:00\n"
       "* FROM CLIP NAME:  door.mov \n"
       "* FROM CLIP NAME: second name ignored\n"
       "002  AX V C 01:00:05:00 01:00:06:00 01:00:11:00 01:00:12:00\n"
       "003  AX V C 01:00:05:00 01:00:06:00 01:00:12:00\n"
       "* FROM CLIP NAME: belongs to an event with three timecodes\n"
       "004  AX V C 01:00:05:00 01:00:06:00 01:00:12:30 01:00:13:00\n"
       "* FROM CLIP NAME: invalid record-in\n",
       {{{1, 0, 10, 0}, "door.mov"}, {{1, 0, 11, 0}, ""}}},
      // Locators win over events.
      {"FCM: NON-DROP FRAME\n001  AX V C 01:00:00:00 01:00:01:00 01:00:10:00 01:00:11:00\n"
       "* LOC: 01:00:10:12 RED cut here\n",
       {{{1, 0, 10, 12}, "cut here"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseSpottingText(c.text, RateKey::Fps24), c.hits) << c.text;
}

TEST(Spotting, DelimitedTables) {
  const struct {
    std::string text;
    Hits hits;
  } cases[] = {
      {"Name,Start,Color\nDoor,01:00:10:00,Red\nCar,01:00:12:00,Blue",
       {{{1, 0, 10, 0}, "Door"}, {{1, 0, 12, 0}, "Car"}}},
      {"01:00:10:00,Red,Door hit\n01:00:11:00,A1,2.5",
       {{{1, 0, 10, 0}, "Door hit"}, {{1, 0, 11, 0}, ""}}},
      {"#\tTrack\tStart\tMarker Name\n1\tV1\t01:00:01:00\tgun\n2\tV1\tnone\tskipped\n"
       "3\tV1\t01:00:03:00\t",
       {{{1, 0, 1, 0}, "gun"}, {{1, 0, 3, 0}, ""}}},
      {"a\tb\t01:00:02:00\n", {{{1, 0, 2, 0}, "b"}}},  // "a" is a track name
      {"\"Marker, one\",\"01:00:02:00\",\"x\"\n\"Two\",01:00:03:00,",
       {{{1, 0, 2, 0}, "Marker, one"}, {{1, 0, 3, 0}, "Two"}}},
      {"When,Comments,Description\n01:00:01:00,,the note\n", {{{1, 0, 1, 0}, "the note"}}},
      // An empty Name gives way to the next label column, not to a stray cell.
      {"Start,Name,V,Notes\n01:00:01:00,,C,hit one\n01:00:02:00,door,C,unused",
       {{{1, 0, 1, 0}, "hit one"}, {{1, 0, 2, 0}, "door"}}},
      // Durations are lengths, never the moment of a mark.
      {"Clip,Duration,Start\nx,00:00:02:00,01:00:05:00", {{{1, 0, 5, 0}, "x"}}},
      // A header further down starts a section with its own columns; a two-cell
      // "COMMENTS:" line is not one.
      {"SESSION NAME:\tx\nCOMMENTS:\tsome words\n"
       "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\n1\t1\tline one\t01:00:01:00\n"
       "#\tLOCATION\tUNITS\tNAME\n1\t01:00:02:00\tSamples\tbig hit\n",
       {{{1, 0, 1, 0}, "line one"}, {{1, 0, 2, 0}, "big hit"}}},
      // A decimal number is a quantity, though "0.000" parses as a timecode.
      {"Clip,FPS,Start\nx,0.000,01:00:05:00\ny,1.5,bad", {{{1, 0, 5, 0}, "x"}}},
      {"Name\tStart\tDuration\nDoor\t1:34.813\t0:00.000\nCar\t6:27.253\t0:00.000", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseSpottingText(c.text, RateKey::Fps24), c.hits) << c.text;
}

TEST(Spotting, NoiseCells) {
  for (const char* noise : {"12",    "3.5",   "V",      "a",       "AV",     "A12",    "v2",
                            "Audio", "VIDEO", "none",   "Red",     "orange", "Yellow", "green",
                            "cyan",  "blue",  "purple", "magenta", "pink",   "white",  "black"}) {
    EXPECT_TRUE(isNoiseCell(noise)) << noise;
  }
  for (const char* label : {"", "door", "A1B", "3.", ".5", "1.2.3", "grey", "vv"}) {
    EXPECT_FALSE(isNoiseCell(label)) << label;
  }
}

TEST(Spotting, EveryCorpusListParses) {
  namespace fs = std::filesystem;
  for (const char* folder : {"edl", "markers"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(TF_CORPUS_DIR) / folder)) {
      const std::string rel = std::string(folder) + "/" + entry.path().filename().string();
      const std::string text = readCorpus(rel);
      ASSERT_FALSE(text.empty()) << rel;
      size_t found = 0;
      for (RateKey rate : RATE_KEYS) found += parseSpottingText(text, rate).size();
      // Times with milliseconds ("0:17:02.148") are not timecodes at any rate,
      // and an Audition list's only timecode-shaped cells are its durations.
      if (rel != "markers/chapters_tab_separated.txt" && rel != "markers/audition_markers.csv") {
        EXPECT_GT(found, 0u) << rel;
      }
    }
  }
}

TEST(Spotting, CorpusEntriesArePinned) {
  const struct {
    const char* file;
    RateKey rate;
    size_t count;
    SpottedHit first, last;
  } cases[] = {
      {"edl/otio_screening_example.edl",
       RateKey::Fps24,
       3,
       {{1, 0, 1, 14}, "ANIM FIX NEEDED"},
       {{1, 0, 15, 13}, ""}},
      {"edl/pycmx_test_edl_cdl.edl",
       RateKey::Fps24,
       3,
       {{1, 0, 1, 0}, "DRA_001_0001"},
       {{1, 0, 5, 0}, "DRA_001_0003"}},
      {"edl/pycmx_cdl_example01.edl",
       RateKey::Fps24,
       37,
       {{2, 13, 8, 12}, "Sc 117 INTERCUT"},
       {{2, 14, 50, 14}, "VFX  124_SYF_0150 add Norway landscape"}},
      {"edl/pycmx_STP_R1_v082517.edl",
       RateKey::Fps24,
       250,
       {{1, 0, 0, 0}, "FKI_LEADER_HEAD_1920X1080.MOV"},
       {{1, 16, 55, 20}, "FKI_LEADER_TAIL_1920X1080.MOV"}},
      {"edl/otio_25fps.edl",
       RateKey::Fps25,
       4,
       {{0, 0, 0, 0}, "sq001_s001"},
       {{0, 0, 17, 22}, "sq001_s004"}},
      {"markers/resolve_timeline_markers.edl",
       RateKey::Fps24,
       6,
       {{0, 0, 0, 0}, ""},
       {{0, 8, 30, 21}, ""}},
      // The Name column is empty; the label comes from Notes, not the "C" of a cut.
      // A row whose times are invalid at the rate is skipped rather than read at
      // its one-frame duration.
      {"markers/resolve_edit_index_markers.csv",
       RateKey::Fps24,
       8,
       {{1, 0, 0, 0}, "Marker 1"},
       {{1, 9, 34, 5}, "Marker 9"}},
      {"markers/resolve_edit_index_markers.csv",
       RateKey::Fps30,
       9,
       {{1, 0, 0, 0}, "Marker 1"},
       {{1, 10, 34, 28}, "Marker 10"}},
      // The marker listing's own header names its columns: NAME, not UNITS.
      {"markers/protools_session_multiruler_23976.txt",
       RateKey::Fps23976,
       5,
       {{0, 0, 0, 0}, "SESSION START TIMECODE:"},
       {{0, 0, 4, 0}, "Track Marker"}},
      {"markers/chapters_human_variants.txt",
       RateKey::Fps24,
       3,
       {{0, 0, 17, 2}, "No delimiter"},
       {{0, 0, 58, 10}, "Two spaces"}},
  };
  for (const auto& c : cases) {
    const auto hits = parseSpottingText(readCorpus(c.file), c.rate);
    ASSERT_EQ(hits.size(), c.count) << c.file;
    EXPECT_EQ(hits.front(), c.first) << c.file;
    EXPECT_EQ(hits.back(), c.last) << c.file;
  }
}

TEST(Spotting, HostileTextEndsQuickly) {
  std::string junk;
  for (int i = 0; i < 200000; ++i) junk += static_cast<char>((i * 7919) % 256);
  for (const std::string& text :
       {junk, std::string(300000, ','), std::string(300000, '"') + ",01:00:00:00",
        std::string(100000, '9') + ":00:00:00 x", "*LOC:" + std::string(100000, ' '),
        "1 " + std::string(50000, ':') + "\n* FROM CLIP NAME:"}) {
    for (RateKey rate : RATE_KEYS) parseSpottingText(text, rate);
  }
  EXPECT_EQ(parseSpottingText("99999999999999999999:00:00:00 x", RateKey::Fps24).size(), 0u);
}

}  // namespace
}  // namespace tf
