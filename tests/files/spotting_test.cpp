// Spotting lists: plain lines, delimited marker exports and EDLs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "files/spotting.h"
#include "files/text_decode.h"

namespace tf::files {
namespace {

using Hits = std::vector<SpottedHit>;

}  // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, which does not see into an unnamed
// namespace, so the unnamed namespace closes before this function and opens again after it. A hit
// carries no rate of its own, so failures print at Fps30 whatever rate the case was read at.
void PrintTo(const SpottedHit& h, std::ostream* os) {
  *os << formatTC(h.tc, RateKey::Fps30) << " \"" << h.label << "\"";
}

namespace {

// Opens in binary so that byte order marks and CR LF pairs reach decodeTextBytes unchanged. A file
// that cannot be opened raises no error here: the stream copies nothing and the result is an empty
// string, which callers have to check for.
std::string readCorpus(const std::string& rel) {
  std::ifstream in(std::string(TF_CORPUS_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return decodeTextBytes(s.str());
}

// The rate decides whether a line counts: 01:00:04:27 gives a hit at 30 fps and none at 24, where
// frames end at 23. Short timecodes fill from the right, so "12:00" is 12 seconds and 0 frames,
// and a comma may stand before the frames, as in "1:02:03,4".
TEST(Spotting, PlainLines) {
  const struct {
    std::string text;
    RateKey rate;
    // Expected hits in the order of the text. A hit may have an empty label, as with "12:00"; an
    // empty list means that no line gave a timecode the rate has.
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
  // The rows share one assertion, so the text is streamed to tell which of them failed.
  for (const auto& c : cases) EXPECT_EQ(parseSpottingText(c.text, c.rate), c.hits) << c.text;
}

// A locator gives its own timecode, and a colour or track word after it is dropped from the label.
// An event gives the third of its four timecodes, the record-in, and takes the first FROM CLIP
// NAME below it. Events 003 and 004 give no hit, and their clip names must not slide up to event
// 002, which therefore keeps an empty label.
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
  // The whole table is read at 24 fps, and that is what makes the record-in 01:00:12:30 of event
  // 004 invalid.
  for (const auto& c : cases)
    EXPECT_EQ(parseSpottingText(c.text, RateKey::Fps24), c.hits) << c.text;
}

// With a header, the column names choose the time and the label. Without one, the label is the
// first cell left once timecodes and noise cells are set aside: "01:00:10:00,Red,Door hit" passes
// over the colour and gives "Door hit", while "A1,2.5" leaves nothing and the label stays empty. A
// row without a usable start is dropped, even when its duration would parse.
TEST(Spotting, DelimitedTables) {
  const struct {
    std::string text;
    // Quoted cells may hold the delimiter: "Marker, one" stays a single label. Where the header
    // puts several label columns side by side, an empty one hands over to the next, as Comments
    // does to Description.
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

// Noise cells are those that must not become a label when columns are guessed: plain numbers,
// track names such as V or A12, media words, "none" and colour names, in either case of letters.
TEST(Spotting, NoiseCells) {
  for (const char* noise : {"12",    "3.5",   "V",      "a",       "AV",     "A12",    "v2",
                            "Audio", "VIDEO", "none",   "Red",     "orange", "Yellow", "green",
                            "cyan",  "blue",  "purple", "magenta", "pink",   "white",  "black"}) {
    EXPECT_TRUE(isNoiseCell(noise)) << noise;
  }
  // Near misses that have to stay usable as labels. A number needs digits on both sides of a
  // single point, so "3.", ".5" and "1.2.3" do not count; "A1B" has a letter after the track
  // number, and "grey" is not among the colours. An empty cell is not noise either.
  for (const char* label : {"", "door", "A1B", "3.", ".5", "1.2.3", "grey", "vv"}) {
    EXPECT_FALSE(isNoiseCell(label)) << label;
  }
}

// Walks the folders instead of naming the files, so a list added to either one is tested without a
// change here. It asks only that something is found; the exact results are pinned in
// CorpusEntriesArePinned.
TEST(Spotting, EveryCorpusListParses) {
  namespace fs = std::filesystem;
  for (const char* folder : {"edl", "markers"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(TF_CORPUS_DIR) / folder)) {
      // Joined with a plain "/" instead of the platform's separator, so that the comparison with
      // the two exempt names below holds everywhere.
      const std::string rel = std::string(folder) + "/" + entry.path().filename().string();
      const std::string text = readCorpus(rel);
      // readCorpus turns a read failure into empty text, so this separates a file that could not
      // be read from one in which the parser found nothing. ASSERT leaves the test at once, and
      // the files after it are not visited.
      ASSERT_FALSE(text.empty()) << rel;
      // Summed over the rates because a file's own rate is not known here: one hit at one rate is
      // enough to pass.
      size_t found = 0;
      for (RateKey rate : RATE_KEYS) found += parseSpottingText(text, rate).size();
      // Times with milliseconds ("0:17:02.148") are not timecodes at any rate,
      // and an Audition list's only timecode-shaped cells are its durations.
      if (rel != "markers/chapters_tab_separated.txt" && rel != "markers/audition_markers.csv") {
        // The two exempt files still go through the parser at each rate; only the demand for a hit
        // is waived for them.
        EXPECT_GT(found, 0u) << rel;
      }
    }
  }
}

// The count and the two end hits stand for the whole list. The same file may appear at two rates:
// the Resolve index gives 8 hits ending in "Marker 9" at 24 fps, and 9 ending in "Marker 10" at 30
// fps, since 01:10:34:28 exists only at the higher of the two.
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
      {"markers/chapters_human_variants.txt",
       RateKey::Fps24,
       3,
       {{0, 0, 17, 2}, "No delimiter"},
       {{0, 0, 58, 10}, "Two spaces"}},
  };
  for (const auto& c : cases) {
    const auto hits = parseSpottingText(readCorpus(c.file), c.rate);
    // Has to be ASSERT: front() and back() on an empty vector are undefined, so a wrong count must
    // end the test before they are called.
    ASSERT_EQ(hits.size(), c.count) << c.file;
    EXPECT_EQ(hits.front(), c.first) << c.file;
    EXPECT_EQ(hits.back(), c.last) << c.file;
  }
}

// A session text yields its markers and nothing else: not its start timecode,
// not the clips of its track listings. NAME gives the label, COMMENTS follow it.
TEST(Spotting, ProToolsSessionTextsGiveExactlyTheirMarkers) {
  const struct {
    const char* file;
    RateKey rate;
    size_t count;
    // When a marker has both a name and a comment, the label joins them with a spaced em dash;
    // with just one of them there is no dash. A list of one marker has the same hit as first and
    // last.
    SpottedHit first, last;
    // The rate the session text names for itself. It is kept apart from the rate the text is read
    // at, although the two agree in each row here; lists where they disagree are in
    // AStatedRateIsComparedWithTheCue.
    RateKey stated;
  } cases[] = {
      {"markers/protools_session_charade_25fps.txt",
       RateKey::Fps25,
       3,
       {{1, 0, 0, 0},
        "{Title=Charade} \u2014 {Client=Stanley Donen Films/Universal} {Supv=Allan Morrison} "
        "{Spot=2021-0520} $Reel=R1 [ADR]"},
       {{1, 36, 49, 4}, "$Reel=R3"},
       RateKey::Fps25},
      // Ruler and track markers with TRACK NAME / TRACK TYPE columns.
      {"markers/protools_session_multiruler_23976.txt",
       RateKey::Fps23976,
       2,
       {{0, 0, 0, 0}, "{Title=Multiple Marker Rulers Project}"},
       {{0, 0, 4, 0}, "Track Marker"},
       RateKey::Fps23976},
      {"markers/protools_session_robinhood_2997df.txt",
       RateKey::Fps2997df,
       1,
       {{1, 0, 0, 0}, "{Title=The Adventures of Robin Hood} \u2014 {Supv=Nathan Levinson}"},
       {{1, 0, 0, 0}, "{Title=The Adventures of Robin Hood} \u2014 {Supv=Nathan Levinson}"},
       RateKey::Fps2997df},
      // Listed out of number order: the file's order is kept.
      {"markers/protools_session_tagtests_23976.txt",
       RateKey::Fps23976,
       3,
       {{1, 0, 5, 0}, "Marker $M=0"},
       {{1, 0, 22, 0}, "$M=2"},
       RateKey::Fps23976},
  };
  for (const auto& c : cases) {
    // Adds the file name to each failure in this round of the loop, so the checks below need not
    // stream it.
    SCOPED_TRACE(c.file);
    const auto read = readSpottingText(readCorpus(c.file), c.rate);
    EXPECT_TRUE(read.proToolsSession);
    ASSERT_EQ(read.hits.size(), c.count);
    EXPECT_EQ(read.hits.front(), c.first);
    EXPECT_EQ(read.hits.back(), c.last);
    EXPECT_TRUE(read.skipped.empty());
    // ASSERT guards the dereference on the next line, since reading through an empty optional is
    // undefined.
    ASSERT_TRUE(read.statedRate);
    EXPECT_EQ(read.statedRate->key, c.stated);
    EXPECT_FALSE(statedRateDiffers(read, c.rate));
  }
}

// Layouts the corpus lacks: more columns than before, a name holding a tab,
// a name across two lines, subframes, and sections on either side.
TEST(Spotting, ProToolsSessionLayoutsReadByTheirOwnHeader) {
  // The text puts traps around the four markers: door.wav in the file list and "line one" in the
  // track listing both carry valid timecodes that must not turn into hits. The marker header has
  // nine columns, which is what lets a row with more or fewer cells be recognised and put together
  // again.
  const std::string text =
      "SESSION NAME:\tReel 2\n"
      "SESSION START TIMECODE:\t00:59:50:00.00\n"
      "TIMECODE FORMAT:\t24 Frame\n"
      "\n"
      "O N L I N E  F I L E S  I N  S E S S I O N\n"
      "Filename\tLocation\n"
      "door.wav\t01:00:03:00\n"
      "\n"
      "M A R K E R S  L I S T I N G\n"
      "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME      \tTRACK NAME\tTRACK TYPE\t"
      "STORAGE\tCOMMENTS\n"
      "1   \t01:00:07:12.37\t2880000   \tSamples  \tdoor slam \tMarkers\tRuler\tLocal\t"
      "hard cut\n"
      "2   \t01:00:09:00.00\t2880001   \tSamples  \tbig\thit   \tMarkers\tRuler\tLocal\t\n"
      "3   \t01:00:11:05.99\t2880002   \tSamples  \ttwo\n"
      "lines     \tMarkers\tRuler\tLocal\tsee note\n"
      "4   \t01:00:12:30.00\t2880003   \tSamples  \tno such frame\tMarkers\tRuler\tLocal\t\n"
      "\n"
      "T R A C K  L I S T I N G\n"
      "TRACK NAME:\tDX\n"
      "CHANNEL \tEVENT   \tCLIP NAME \tSTART TIME    \tEND TIME\n"
      "1       \t1       \tline one  \t   01:00:20:00.00\t   01:00:21:00.00\n";
  const auto read = readSpottingText(text, RateKey::Fps24);
  // Subframes are cut off, not rounded: 01:00:11:05.99 stays at frame 5. The tab in "big\thit"
  // gives its row ten cells for nine columns, and the surplus one is joined to the name with a
  // space. The line break in "two\nlines" is mended in the same way, and the columns after it
  // still line up, so "see note" is found as the comment.
  EXPECT_EQ(read.hits, (Hits{{{1, 0, 7, 12}, "door slam \u2014 hard cut"},
                             {{1, 0, 9, 0}, "big hit"},
                             {{1, 0, 11, 5}, "two lines \u2014 see note"}}));
  // Marker 4 asks for frame 30 at 24 fps. It is no hit, but its timecode is kept as read, so that
  // a note can say what was wrong with it.
  EXPECT_EQ(read.skipped, (std::vector<Timecode>{{1, 0, 12, 30}}));
  ASSERT_TRUE(read.statedRate);
  EXPECT_EQ(read.statedRate->key, RateKey::Fps24);

  // Recognised by its section titles alone, and a session without markers
  // gives nothing rather than its clips.
  EXPECT_TRUE(readSpottingText("M A R K E R S  L I S T I N G\n#\tLOCATION\tNAME\n"
                               "1\t01:00:01:00\tone\n",
                               RateKey::Fps24)
                  .hits.size() == 1);
  // The same column heads give a hit in DelimitedTables. Here the text also has a TIMECODE FORMAT
  // line and a track listing title, so it is read as a session, where clips do not count.
  EXPECT_TRUE(parseSpottingText("SESSION NAME:\tx\nTIMECODE FORMAT:\t24 Frame\n\n"
                                "T R A C K  L I S T I N G\nCHANNEL\tEVENT\tCLIP NAME\tSTART TIME\n"
                                "1\t1\tline\t01:00:01:00\n",
                                RateKey::Fps24)
                  .empty());
  // A session counting in bars and beats places its markers by their time
  // reference in samples from the session's start.
  const std::string bars =
      "SESSION NAME:\tx\nSAMPLE RATE:\t48000.000000\nSESSION START TIMECODE:\t00:59:00:00\n"
      "TIMECODE FORMAT:\t25 Frame\n\nM A R K E R S  L I S T I N G\n"
      "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME      \tCOMMENTS\n"
      "1   \t  1| 1| 000   \t2880000           \tSamples  \tstart     \t\n"
      "2   \t  3| 2| 480   \t2881920           \tSamples  \tnext      \t\n";
  // At 48000 samples a second, 2880000 samples are 60 seconds; added to the start of 00:59:00:00
  // they give 01:00:00:00. The second marker lies 1920 samples later, which is 0.04 seconds or
  // exactly one frame at 25 fps.
  EXPECT_EQ(parseSpottingText(bars, RateKey::Fps25),
            (Hits{{{1, 0, 0, 0}, "start"}, {{1, 0, 0, 1}, "next"}}));
  // Sixty seconds are a whole number of frames at 24 fps too, so the first marker lands on the
  // same timecode.
  EXPECT_EQ(parseSpottingText(bars, RateKey::Fps24).front(), (SpottedHit{{1, 0, 0, 0}, "start"}));

  // An old Mac text ends its lines in bare carriage returns.
  EXPECT_EQ(parseSpottingText("01:00:01:00 one\r01:00:02:00 two\r", RateKey::Fps24).size(), 2u);
}

// One or two digits after the frames are subframes and are dropped; three digits, or a point with
// nothing after it, make the cell no timecode at all. The point means subframes only after four
// full fields: in "1:02:03.4" it is the separator before the frames, so 4 is the frame.
TEST(Spotting, SubframesAreReadAtTheFrame) {
  const struct {
    const char* cell;
    std::optional<Timecode> tc;
  } cases[] = {
      {"01:00:07:12.37", Timecode{1, 0, 7, 12}}, {"01:00:07;12.5", Timecode{1, 0, 7, 12}},
      {"01:00:07:12", Timecode{1, 0, 7, 12}},    {"1:02:03.4", Timecode{1, 2, 3, 4}},
      {"01:00:07:12.375", std::nullopt},         {"01:00:07:12.", std::nullopt},
      {"01.00.07.12.37", std::nullopt},
  };
  // timecodeCell is called without a rate, so the table tests the shape of a cell and not whether
  // the frame exists.
  for (const auto& c : cases) EXPECT_EQ(timecodeCell(c.cell), c.tc) << c.cell;
  // The same rule has to hold where the timecode opens a line with a label behind it, and in the
  // table cells of the next check.
  EXPECT_EQ(parseSpottingText("01:00:07:12.37  door\n", RateKey::Fps24),
            (Hits{{{1, 0, 7, 12}, "door"}}));
  EXPECT_EQ(
      parseSpottingText("Name,Start\ndoor,01:00:07:12.37\ncar,01:00:08:00.00\n", RateKey::Fps24),
      (Hits{{{1, 0, 7, 12}, "door"}, {{1, 0, 8, 0}, "car"}}));
}

// Lines with a timecode that the rate does not have are counted, with why.
TEST(Spotting, SkippedLinesSayWhy) {
  const struct {
    std::string text;
    RateKey rate;
    // Lines that gave a hit. Hits and skipped lines need not add up to the length of the text:
    // "garbage line" holds no timecode and is in neither count.
    size_t hits;
    // The count is of lines, while the reasons name each frame once: 27, 30 and 27 make "3 lines"
    // but "frames 27 and 30". Different kinds of reason are joined by a semicolon, and with
    // nothing skipped the note is empty.
    std::string note;
  } cases[] = {
      {"01:00:01:00 one\n01:00:58:30 bad frame\ngarbage line\n01:00:02:00 two\n", RateKey::Fps25, 2,
       "1 line skipped: frame 30 does not exist at 25 fps"},
      {"01:00:01:27 a\n01:00:02:30 b\n01:00:03:27 c\n01:00:04:00 d\n", RateKey::Fps25, 1,
       "3 lines skipped: frames 27 and 30 do not exist at 25 fps"},
      {"00:01:00;00 gone\n00:01:00;02 kept\n", RateKey::Fps2997df, 1,
       "1 line skipped: frame ;00 is dropped at minute 1 (drop-frame)"},
      {"25:00:00:00 late\n1:11:00.942\tchapter\n01:00:00:00 ok\n", RateKey::Fps24, 1,
       "2 lines skipped: hours must be 0\u201323; times with milliseconds are not timecodes"},
      {"Name,Start\ndoor,01:00:01:24\ncar,01:00:02:00\n", RateKey::Fps24, 1,
       "1 line skipped: frame 24 does not exist at 24 fps"},
      {"*LOC: 01:00:01:24 RED door\n*LOC: 01:00:02:00 RED car\n", RateKey::Fps24, 1,
       "1 line skipped: frame 24 does not exist at 24 fps"},
      {"FCM: NON-DROP FRAME\n001  AX V C 01:00:00:00 01:00:01:00 01:00:10:24 01:00:11:00\n",
       RateKey::Fps24, 0, "1 line skipped: frame 24 does not exist at 24 fps"},
      {"01:00:01:00 one\nnot a line\n", RateKey::Fps24, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = readSpottingText(c.text, c.rate);
    EXPECT_EQ(read.hits.size(), c.hits);
    EXPECT_EQ(skippedLinesNote(read, c.rate), c.note);
  }
}

// A list made at a higher rate says so: the Resolve index counts frames to 51.
TEST(Spotting, AListMadeAtAHigherRateIsRecognised) {
  const auto resolve = readCorpus("markers/resolve_edit_index_markers.csv");
  // The result is the highest frame number in the list, not how far it passes the rate, so it is
  // 51 at 25 fps and at 24 alike. That frame exists at neither rate, so it has to come from the
  // skipped timecodes.
  EXPECT_EQ(framesBeyondRate(readSpottingText(resolve, RateKey::Fps25), RateKey::Fps25), 51);
  EXPECT_EQ(framesBeyondRate(readSpottingText(resolve, RateKey::Fps24), RateKey::Fps24), 51);
  // One slip of the keyboard is a skipped line, not another rate.
  const std::string typo = "01:00:01:00 a\n01:00:58:30 b\n01:00:03:00 c\n01:00:04:00 d\n";
  // Frame 30 is beyond 25 fps, but it is one line out of four, too little to suggest another rate.
  EXPECT_EQ(framesBeyondRate(readSpottingText(typo, RateKey::Fps25), RateKey::Fps25), std::nullopt);
  std::string thirty;
  // Ten lines with the frames 20 to 29. The loop stops at 10 because the seconds are written as
  // "0" and one digit.
  for (int s = 0; s < 10; ++s)
    thirty += "01:00:0" + std::to_string(s) + ":2" + std::to_string(s % 10) + " x\n";
  // Five of the ten lines, frames 25 to 29, do not exist at 25 fps, and that is enough to report
  // the highest. At 30 fps all ten exist and there is nothing to report.
  EXPECT_EQ(framesBeyondRate(readSpottingText(thirty, RateKey::Fps25), RateKey::Fps25), 29);
  EXPECT_EQ(framesBeyondRate(readSpottingText(thirty, RateKey::Fps30), RateKey::Fps30),
            std::nullopt);
  // "FCM: NON-DROP FRAME" states no rate, so the frames still tell; a session
  // text's own rate is compared instead.
  std::string edl = "TITLE: x\nFCM: NON-DROP FRAME\n";
  // Record-ins at frames 25 to 28, so each of the four events is beyond 25 fps. The other
  // timecodes on the line end in frame 00 and play no part.
  for (int e = 1; e <= 4; ++e) {
    edl += "00" + std::to_string(e) + "  AX V C 01:00:00:00 01:00:01:00 01:00:0" +
           std::to_string(e) + ":2" + std::to_string(e + 4) + " 01:00:09:00\n";
  }
  EXPECT_EQ(framesBeyondRate(readSpottingText(edl, RateKey::Fps25), RateKey::Fps25), 28);
  const auto charade = readCorpus("markers/protools_session_charade_25fps.txt");
  // No answer here although the list is not at 24 fps: its marks all exist at that rate, and the
  // mismatch is told by its stated rate in the next test.
  EXPECT_EQ(framesBeyondRate(readSpottingText(charade, RateKey::Fps24), RateKey::Fps24),
            std::nullopt);
}

// A list that states its rate is compared with the cue's.
TEST(Spotting, AStatedRateIsComparedWithTheCue) {
  const auto charade = readCorpus("markers/protools_session_charade_25fps.txt");
  // Read on purpose at the cue's rate and not at the list's. The result keeps the stated rate next
  // to the hits, so the three functions below can compare them without the text.
  const auto at24 = readSpottingText(charade, RateKey::Fps24);
  EXPECT_TRUE(statedRateDiffers(at24, RateKey::Fps24));
  EXPECT_EQ(rateToReadAt(at24, RateKey::Fps24), RateKey::Fps25);
  // The number in the note is that of the hits read, and the rate after it is the one they were
  // read at.
  EXPECT_EQ(statedRateNote(at24, RateKey::Fps24),
            "This list is 25 fps; the cue is 24 fps: 3 marks read at 24 fps");
  EXPECT_EQ(statedRateNote(readSpottingText(charade, RateKey::Fps25), RateKey::Fps25), "");

  const struct {
    std::string text;
    // The cue's rate, used both to read the text and to compare it with what the text states.
    RateKey rate;
    // The rate to offer for a second reading, or nullopt when the stated one already fits. An EDL
    // says only drop-frame or not, so the cue settles the rest: DROP FRAME becomes 59.94
    // drop-frame for a 59.94 cue, but 29.97 drop-frame for a 24 fps cue. NON-DROP FRAME fits a 25
    // fps cue as it is.
    std::optional<RateKey> readAt;
    std::string note;
  } cases[] = {
      {"TITLE: x\nFCM: DROP FRAME\n001  AX V C 01:00:00;02 01:00:01;00 01:00:10;00 01:00:11;00\n",
       RateKey::Fps24, RateKey::Fps2997df,
       "This list is 29.97 fps drop-frame; the cue is 24 fps: 1 mark read at 24 fps"},
      {"TITLE: x\nFCM: DROP FRAME\n001  AX V C 01:00:00;02 01:00:01;00 01:00:10;00 01:00:11;00\n",
       RateKey::Fps2997df, std::nullopt, ""},
      {"TITLE: x\nFCM: NON-DROP FRAME\n001  AX V C 01:00:00:00 01:00:01:00 01:00:10:00 "
       "01:00:11:00\n",
       RateKey::Fps2997df, RateKey::Fps2997nd,
       "This list is non-drop-frame; the cue is 29.97 fps drop-frame: 1 mark read at 29.97 fps "
       "drop-frame"},
      {"TITLE: x\nFCM: NON-DROP FRAME\n001  AX V C 01:00:00:00 01:00:01:00 01:00:10:00 "
       "01:00:11:00\n",
       RateKey::Fps25, std::nullopt, ""},
      {"SESSION NAME:\tx\nTIMECODE FORMAT:\t29.97 Drop Frame\n\nM A R K E R S  L I S T I N G\n"
       "#\tLOCATION\tNAME\n1\t01:00:01;00\tone\n",
       RateKey::Fps2997nd, RateKey::Fps2997df,
       "This list is 29.97 fps drop-frame; the cue is 29.97 fps non-drop: 1 mark read at 29.97 fps "
       "non-drop"},
      // The high rates are stated and offered like the others.
      {"SESSION NAME:\tx\nTIMECODE FORMAT:\t50 Frame\n\nM A R K E R S  L I S T I N G\n"
       "#\tLOCATION\tNAME\n1\t01:00:01:00\tone\n",
       RateKey::Fps25, RateKey::Fps50,
       "This list is 50 fps; the cue is 25 fps: 1 mark read at 25 fps"},
      {"SESSION NAME:\tx\nTIMECODE FORMAT:\t59.94 Drop Frame\n\nM A R K E R S  L I S T I N G\n"
       "#\tLOCATION\tNAME\n1\t01:00:01;00\tone\n",
       RateKey::Fps24, RateKey::Fps5994df,
       "This list is 59.94 fps drop-frame; the cue is 24 fps: 1 mark read at 24 fps"},
      {"SESSION NAME:\tx\nTIMECODE FORMAT:\t48 Frame\n\nM A R K E R S  L I S T I N G\n"
       "#\tLOCATION\tNAME\n1\t01:00:01:00\tone\n",
       RateKey::Fps48, std::nullopt, ""},
      // An EDL states drop-frame or not: read in the cue's own rate family.
      {"TITLE: x\nFCM: DROP FRAME\n001  AX V C 01:00:00;04 01:00:01;00 01:00:10;00 01:00:11;00\n",
       RateKey::Fps5994nd, RateKey::Fps5994df,
       "This list is 59.94 fps drop-frame; the cue is 59.94 fps non-drop: 1 mark read at 59.94 fps "
       "non-drop"},
      {"TITLE: x\nFCM: DROP FRAME\n001  AX V C 01:00:00;04 01:00:01;00 01:00:10;00 01:00:11;00\n",
       RateKey::Fps5994df, std::nullopt, ""},
      {"TITLE: x\nFCM: NON-DROP FRAME\n001  AX V C 01:00:00:00 01:00:01:00 01:00:10:00 "
       "01:00:11:00\n",
       RateKey::Fps5994df, RateKey::Fps5994nd,
       "This list is non-drop-frame; the cue is 59.94 fps drop-frame: 1 mark read at 59.94 fps "
       "drop-frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = readSpottingText(c.text, c.rate);
    // The offer and the note have to agree: rows without a rate to offer expect an empty note, and
    // the others expect both.
    EXPECT_EQ(rateToReadAt(read, c.rate), c.readAt);
    EXPECT_EQ(statedRateNote(read, c.rate), c.note);
  }
}

// The assertion is mainly that each call returns. A reader whose work grew with the square of the
// length would stall on inputs of this size, and each input leans on a different path: delimiters,
// open quotes, long digit runs, locators and events.
TEST(Spotting, HostileTextEndsQuickly) {
  std::string junk;
  // 7919 is odd, so the sequence passes through all 256 byte values before it repeats, and it is
  // the same on each run. The product stays within a 32-bit int for 200000 steps; above roughly
  // 271000 it would overflow.
  for (int i = 0; i < 200000; ++i) junk += static_cast<char>((i * 7919) % 256);
  for (const std::string& text :
       {junk, std::string(300000, ','), std::string(300000, '"') + ",01:00:00:00",
        std::string(100000, '9') + ":00:00:00 x", "*LOC:" + std::string(100000, ' '),
        "1 " + std::string(50000, ':') + "\n* FROM CLIP NAME:"}) {
    // The hits are thrown away, since what matters is that the parser comes back at each rate. The
    // strings go in without decodeTextBytes, so the parser also meets bytes that are not valid
    // UTF-8.
    for (RateKey rate : RATE_KEYS) parseSpottingText(text, rate);
  }
  // The hour has far more digits than an int can hold. It must be refused, not wrapped round to an
  // hour that looks valid.
  EXPECT_EQ(parseSpottingText("99999999999999999999:00:00:00 x", RateKey::Fps24).size(), 0u);
}

}  // namespace
}  // namespace tf::files
