// Standard MIDI File notes laid onto a cue's meters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "files/midi_reader.h"
#include "reader_test_util.h"
#include "timing/meter.h"

namespace tf::files {
namespace {

using testing::corpus;
using testing::readBytes;
using Bytes = std::vector<std::uint8_t>;

// Each entry names the bar a meter starts in, then its beats and its beat value. A meter holds
// until the bar of the next entry.
const std::vector<TimeSignature> FOUR_FOUR{{1, 4, 4}};
const std::vector<TimeSignature> THREE_FOUR{{1, 3, 4}};

// MIDI files store numbers high byte first. Each cast keeps the low eight bits, so a division of
// 480 (0x01E0) is written as 01 E0.
void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
// Splits the value into two halves, the upper one first, to keep the same high-to-low byte order.
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

// MIDI's variable-length number: seven bits a byte, most significant group first, with the top bit
// set on every byte except the last. The last byte is made first and the higher groups are put in
// front of it. So 480 gives 0x60 and then a leading 0x83, written 83 60, while 0 still gives one
// zero byte.
Bytes vlq(std::uint32_t v) {
  Bytes out{static_cast<std::uint8_t>(v & 0x7F)};
  while (v >>= 7) out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (v & 0x7F)));
  return out;
}

// One event: a delta time then its bytes.
Bytes ev(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
  Bytes out = vlq(delta);
  out.insert(out.end(), bytes);
  return out;
}

// A meta event of type 3 at delta 0. The length counts bytes, not characters, and the text is
// copied raw, which lets a test pass Latin-1 text or padding through unchanged.
Bytes trackName(const std::string& name) {
  Bytes out{0x00, 0xFF, 0x03};
  const Bytes len = vlq(static_cast<std::uint32_t>(name.size()));
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

// The length field normally matches the body. Passing a declared length changes only that field,
// so a test can build a chunk that claims more bytes than it has.
Bytes chunk(const char* id, const std::vector<Bytes>& events,
            std::optional<std::uint32_t> declared = {}) {
  Bytes body;
  for (const Bytes& e : events) body.insert(body.end(), e.begin(), e.end());
  // Exactly four characters are copied, so the id must be at least that long.
  Bytes out(id, id + 4);
  put32(out, declared.value_or(static_cast<std::uint32_t>(body.size())));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The track count is what the header announces and is not derived from the chunks given. Tests use
// the difference to announce no track, or to leave unknown chunks out of the count.
Bytes midiFile(unsigned format, unsigned tracks, unsigned division,
               const std::vector<Bytes>& chunks) {
  Bytes out{'M', 'T', 'h', 'd'};
  // The header's body is three 16-bit fields, hence six bytes.
  put32(out, 6);
  put16(out, format);
  put16(out, tracks);
  put16(out, division);
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

const Bytes END_OF_TRACK = ev(0, {0xFF, 0x2F, 0x00});
// The three data bytes 07 A1 20 are 500000 microseconds a quarter note, which is 120 quarters a
// minute.
const Bytes TEMPO_120 = ev(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});

// A beat unit of 4 counts offsets in quarters. The result is empty when the file is refused.
std::optional<MidiNotes> parse(const Bytes& b, const std::vector<TimeSignature>& sigs = FOUR_FOUR,
                               int unit = 4) {
  return parseMidiNotes(std::span<const std::uint8_t>(b), sigs, unit);
}

// Each case plays one note and works out its bar by hand. Tick 2400 at 480 a quarter is five
// quarters in: in 4/4 that is bar 2 with one quarter over, or two eighths, and in 3/4 it is bar 2
// with two over. With meters of 4/4, 2/4 and 3/4, tick 3360 is seven quarters, and the first two
// bars use up six, leaving bar 3 with an offset of 1.
TEST(MidiNotes, TicksLandInTheCuesBars) {
  struct Case {
    const char* what;
    unsigned division;
    std::uint32_t tick;
    std::vector<TimeSignature> sigs;
    int beatUnit;
    int bar;
    double offBeats;
    double durBeats;  // of a quarter note
  };
  const std::vector<Case> cases = {
      {"4/4 in quarters", 480, 2400, FOUR_FOUR, 4, 2, 1, 1},
      {"4/4 in eighths", 480, 2400, FOUR_FOUR, 8, 2, 2, 2},
      {"3/4 in quarters", 480, 2400, THREE_FOUR, 4, 2, 2, 1},
      {"meter changes at bars 2 and 3", 480, 3360, {{1, 4, 4}, {2, 2, 4}, {3, 3, 4}}, 4, 3, 1, 1},
      {"division 0 counts 480 a quarter", 0, 480 * 9, FOUR_FOUR, 4, 3, 1, 1},
      {"96 ticks a quarter", 96, 96 * 3 + 48, FOUR_FOUR, 4, 1, 3.5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The note-off comes one quarter after the note-on, so the note lasts a quarter at any
    // resolution. Division 0 needs the 480 ticks the reader falls back to.
    const unsigned q = c.division == 0 ? 480 : c.division;
    const auto r = parse(
        midiFile(
            0, 1, c.division,
            {chunk("MTrk", {ev(c.tick, {0x90, 60, 100}), ev(q, {0x80, 60, 0}), END_OF_TRACK})}),
        c.sigs, c.beatUnit);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->notes.size(), 1u);
    EXPECT_EQ(r->notes[0].bar, c.bar);
    EXPECT_DOUBLE_EQ(r->notes[0].offBeats, c.offBeats);
    EXPECT_DOUBLE_EQ(r->notes[0].durBeats, c.durBeats);
  }
}

// Checks both sides of the limit. Exactly the maximum is accepted, and one note more gives a
// result that is present but flagged and empty, which callers can tell apart from a file that was
// refused as unreadable.
TEST(MidiNotes, AFileWithTooManyNotesIsRefusedAsTooLarge) {
  // Note on and off with running status: four bytes a note.
  auto notes = [](std::size_t count) {
    // The only status byte of the notes. Every later on and off relies on running status, so the
    // bytes built in the loop must stay note-ons of this channel.
    Bytes events = ev(0, {0x90, 60, 100});
    events.reserve(count * 4 + 8);
    for (std::size_t i = 0; i < count; ++i) {
      // Velocity 0 ends the note one tick after it began, so it has a length and is not dropped.
      const Bytes off = ev(1, {60, 0});
      const Bytes on = ev(0, {60, 100});
      events.insert(events.end(), off.begin(), off.end());
      // The next note-on is left out after the last off. Two notes give on, off, on, off, so the
      // number of closed notes equals the count asked for and none stays open.
      if (i + 1 < count) events.insert(events.end(), on.begin(), on.end());
    }
    return midiFile(0, 1, 480, {chunk("MTrk", {events, END_OF_TRACK})});
  };
  // Every note in a bar of its own meter: 9999 meters in force.
  std::vector<TimeSignature> meters;
  // Odd bars are in 3/4 and even bars in 4/4, so neighbouring bars differ and every entry is a
  // real change of meter.
  for (int bar = 1; bar <= MAX_BAR; ++bar) meters.push_back({bar, bar % 2 ? 3 : 4, 4});
  const auto most = parse(notes(MAX_MIDI_NOTES), meters);
  ASSERT_TRUE(most.has_value());
  EXPECT_FALSE(most->tooLarge);
  EXPECT_EQ(most->notes.size(), MAX_MIDI_NOTES);
  const auto over = parse(notes(MAX_MIDI_NOTES + 1), meters);
  ASSERT_TRUE(over.has_value());
  EXPECT_TRUE(over->tooLarge);
  EXPECT_TRUE(over->notes.empty());
}

// Notes are paired by channel and pitch. In ticks, C4 on the first channel runs 0 to 240, E4 0 to
// 480, C5 240 to 242, and the second channel's C4 240 to 480. The last one would be cut short or
// merged if channels were ignored.
TEST(MidiNotes, NoteOnsAndOffs) {
  const auto r = parse(
      midiFile(0, 1, 480,
               {chunk("MTrk", {
                                  ev(0, {0x90, 60, 100}),  // C4 on
                                  ev(0, {64, 90}),         // E4 on by running status
                                  ev(240, {60, 0}),        // velocity 0 ends C4
                                  ev(0, {0x91, 60, 80}),   // another channel's C4
                                  ev(0, {0x91, 60, 80}),   // repeated note on: ignored
                                  ev(0, {0x90, 67, 80}),   // G4 on and off on one tick: dropped
                                  ev(0, {0x80, 67, 0}),
                                  ev(0, {0x80, 72, 0}),  // an off with nothing open
                                  ev(0, {0x90, 72, 1}),
                                  ev(2, {0x80, 72, 64}),   // a 2-tick note
                                  ev(238, {0x81, 60, 0}),  // channel 2's C4 ends
                                  ev(0, {0x80, 64, 0}),
                                  ev(0, {0x90, 50, 100}),  // still open at the end: dropped
                                  END_OF_TRACK,
                              })}));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->notes.size(), 4u);
  // In the order the notes closed.
  EXPECT_EQ(r->notes[0].midi, 60);
  EXPECT_DOUBLE_EQ(r->notes[0].durBeats, 0.5);
  EXPECT_EQ(r->notes[1].midi, 72);
  EXPECT_DOUBLE_EQ(r->notes[1].offBeats, 0.5);
  // Two ticks are about 0.004 of a quarter, so the lower limit decides the value here.
  EXPECT_DOUBLE_EQ(r->notes[1].durBeats, 0.05);  // 2 ticks, shown at least 0.05 beats
  EXPECT_EQ(r->notes[2].midi, 60);
  EXPECT_DOUBLE_EQ(r->notes[2].offBeats, 0.5);
  EXPECT_DOUBLE_EQ(r->notes[2].durBeats, 0.5);
  EXPECT_EQ(r->notes[3].midi, 64);
  EXPECT_DOUBLE_EQ(r->notes[3].durBeats, 1);
  EXPECT_EQ(r->tracks, 1);
  // The track has no name event, so no staff name is set. MIDI gives a pitch number without a
  // spelling, so the step stays unset too.
  for (const ScoreNote& n : r->notes) {
    EXPECT_EQ(n.staff, 0);
    EXPECT_FALSE(n.staffName.has_value());
    EXPECT_FALSE(n.step.has_value());
  }
}

// The events before the note have different sizes: program and channel pressure carry one data
// byte, the other channel events two, and system exclusive and text give their own length. A wrong
// step over one of them would put the reader out of line and lose the note after it.
TEST(MidiNotes, OtherEventsAreSkippedByTheirLength) {
  const auto r =
      parse(midiFile(0, 1, 480,
                     {chunk("MTrk", {
                                        ev(0, {0xB0, 7, 100}),               // controller
                                        ev(0, {0xC0, 5}),                    // program
                                        ev(0, {0xD0, 40}),                   // channel pressure
                                        ev(0, {0xE0, 0, 64}),                // pitch bend
                                        ev(0, {0xA0, 60, 10}),               // key pressure
                                        ev(0, {0xF0, 3, 0x43, 0x12, 0xF7}),  // system exclusive
                                        ev(0, {0xFF, 0x01, 2, 'h', 'i'}),    // text
                                        ev(0, {0x90, 60, 100}),
                                        ev(480, {0x80, 60, 0}),
                                        ev(0, {0xF1, 0x00}),  // unknown status: the track ends
                                        ev(0, {0x90, 62, 100}),
                                        ev(480, {0x80, 62, 0}),
                                    })}));
  ASSERT_TRUE(r.has_value());
  // Only pitch 60 counts. The complete note on pitch 62 stands after the unknown status, where
  // reading has already stopped.
  ASSERT_EQ(r->notes.size(), 1u);
  EXPECT_EQ(r->notes[0].midi, 60);
  // A data byte before any status ends the track at once.
  EXPECT_FALSE(
      parse(midiFile(0, 1, 480, {chunk("MTrk", {ev(0, {60, 100}), ev(480, {0x80, 60, 0})})})));
}

// Only tracks that hold notes become staves, numbered in file order without gaps. The conductor
// and the empty track take no number, so the fourth track is staff 1. The first name event of a
// track wins, and blanks around it are trimmed.
TEST(MidiNotes, FormatOneTracksBecomeNamedStaves) {
  const Bytes conductor = chunk("MTrk", {trackName("Conductor"), TEMPO_120, END_OF_TRACK});
  const Bytes strings =
      chunk("MTrk", {trackName("  Strings\t"), trackName("Second name"), ev(0, {0x90, 48, 90}),
                     ev(960, {0x80, 48, 0}), END_OF_TRACK});
  const Bytes empty = chunk("MTrk", {trackName("Empty"), END_OF_TRACK});
  const std::string longName = "Caf\xE9 " + std::string(50, 'x');  // Latin-1 é; only 40 bytes count
  const Bytes horns = chunk(
      "MTrk", {trackName(longName), ev(0, {0x92, 60, 90}), ev(480, {0x82, 60, 0}), END_OF_TRACK});
  const auto r = parse(midiFile(1, 4, 480, {conductor, strings, empty, horns}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->tracks, 2);
  ASSERT_EQ(r->notes.size(), 2u);
  EXPECT_EQ(r->notes[0].staff, 0);
  EXPECT_EQ(r->notes[0].staffName, "Strings");
  EXPECT_EQ(r->notes[1].staff, 1);
  // The limit applies to the bytes in the file: "Caf", the accented letter and the space take
  // five, leaving room for 35 of the 50 x's. The accented letter then grows to two bytes in UTF-8,
  // so the result is 41 bytes long.
  EXPECT_EQ(r->notes[1].staffName, "Caf\xC3\xA9 " + std::string(35, 'x'));
}

TEST(MidiNotes, FilesWithoutNotesOrWithSmpteTimingAreRefused) {
  const Bytes tempoOnly =
      midiFile(1, 1, 480, {chunk("MTrk", {trackName("Tempo"), TEMPO_120, END_OF_TRACK})});
  EXPECT_FALSE(parse(tempoOnly));
  // The same track is accepted under a good header first, so each refusal after it comes from the
  // header alone.
  const Bytes notes = chunk("MTrk", {ev(0, {0x90, 60, 90}), ev(480, {0x80, 60, 0}), END_OF_TRACK});
  EXPECT_TRUE(parse(midiFile(0, 1, 480, {notes})));
  // The top bit of the division marks SMPTE timing. The high byte 0xE7 is -25 as a signed number
  // and the low byte 0x28 is 40. Such ticks count time and not quarters, so they give no place in
  // a bar.
  EXPECT_FALSE(parse(midiFile(0, 1, 0xE728, {notes})));  // 25 fps x 40 subframes
  EXPECT_FALSE(parse(midiFile(0, 0, 480, {notes})));     // no track announced
  Bytes wrongMagic = midiFile(0, 1, 480, {notes});
  wrongMagic[0] = 'R';
  EXPECT_FALSE(parse(wrongMagic));
  // A full header takes 14 bytes: id, length and three fields. Here the division lacks its second
  // byte.
  EXPECT_FALSE(parse(Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1}));  // 13 bytes
  EXPECT_FALSE(parse(Bytes{}));
}

TEST(MidiNotes, NeverReadsPastTheEndOfTheFile) {
  // A track claiming far more bytes than the file holds ends at the file's end.
  const std::vector<Bytes> events = {ev(0, {0x90, 60, 90}), ev(480, {0x80, 60, 0}),
                                     ev(0, {0x90, 62, 90}), ev(480, {0x80, 62, 0})};
  // The track body starts at byte 22, so adding this length in 32 bits would wrap round to 6. The
  // limit has to be worked out without that overflow.
  const auto longer = parse(midiFile(0, 1, 480, {chunk("MTrk", events, 0xFFFFFFF0u)}));
  ASSERT_TRUE(longer.has_value());
  EXPECT_EQ(longer->notes.size(), 2u);

  // An event running past the end ends the track; the notes before it stay.
  for (const Bytes& cut : {ev(0, {0xFF, 0x01, 0x7F, 'a'}), ev(0, {0xF0, 0x81}), ev(0, {0x90, 64}),
                           Bytes{0x81, 0x80}, ev(0, {0xC0})}) {
    // One whole note comes before each broken event: a text claiming 127 bytes with one present, a
    // length and a delta that both promise another byte, a note-on without velocity, and a program
    // change without its number. The declared 1000 bytes leave the end of the file as the only
    // stop.
    std::vector<Bytes> truncated = {ev(0, {0x90, 60, 90}), ev(480, {0x80, 60, 0}), cut};
    const auto r = parse(midiFile(0, 1, 480, {chunk("MTrk", truncated, 1000)}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->notes.size(), 1u);
  }

  // A header claiming a longer header than the file holds: no track to read.
  Bytes hugeHeader = midiFile(0, 1, 480, {chunk("MTrk", events)});
  // Byte 4 is the top byte of the header length, which turns 6 into 0xFF000006 and puts the first
  // track far beyond the data.
  hugeHeader[4] = 0xFF;
  EXPECT_FALSE(parse(hugeHeader));

  // Every prefix of a valid file reads without fault.
  const Bytes whole = midiFile(
      1, 2, 480, {chunk("MTrk", {trackName("A"), TEMPO_120, END_OF_TRACK}), chunk("MTrk", events)});
  // Each prefix is copied into a buffer of just that size, so a read past its end leaves the
  // buffer, where a memory checker can catch it. Both outcomes are allowed: a refusal, or the
  // notes that were closed by then.
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    const auto r = parse(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
    if (r) {
      EXPECT_LE(r->notes.size(), 2u);
    }
  }
}

TEST(MidiNotes, UnknownChunksBetweenTracksAreSteppedOver) {
  const Bytes alien = chunk("MTrx", {Bytes{1, 2, 3, 4, 5, 6, 7, 8}});
  const Bytes notes = chunk(
      "MTrk", {trackName("Piano"), ev(0, {0x90, 60, 90}), ev(480, {0x80, 60, 0}), END_OF_TRACK});
  // The header announces one track for three chunks. If the first unknown chunk used up that
  // count, the piano track would not be reached.
  const auto r = parse(midiFile(1, 1, 480, {alien, notes, alien}));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->notes.size(), 1u);
  EXPECT_EQ(r->notes[0].staffName, "Piano");
}

// ---- real files

std::optional<MidiNotes> readCorpus(const std::string& name,
                                    const std::vector<TimeSignature>& sigs = FOUR_FOUR) {
  return parseMidiNotes(readBytes(corpus("midi/" + name)), sigs, 4);
}

// Runs over whatever lies in the corpus folder. A file added there must parse unless its name is
// put on the refused list.
TEST(MidiCorpus, EveryFileReadsOrIsRefusedForItsOwnReason) {
  // SMPTE-timed files, and a file whose tracks hold only meta events.
  const std::vector<std::string> refused = {"fq_smpte-timecode-25.mid", "fq_smpte-timecode-29.mid",
                                            "fq_unknown-chunks.mid"};
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus("midi"))) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const auto r = readCorpus(name);
    const bool expectRefused = std::find(refused.begin(), refused.end(), name) != refused.end();
    // Works in both directions: a listed file that starts to parse fails just like an unlisted one
    // that is refused.
    EXPECT_EQ(r.has_value(), !expectRefused);
    if (r) {
      EXPECT_GT(r->tracks, 0);
      for (const ScoreNote& n : r->notes) {
        EXPECT_GE(n.bar, 1);
        EXPECT_GE(n.durBeats, 0.05);
        EXPECT_LT(n.staff, r->tracks);
      }
    }
    ++files;
  }
  // Without a minimum, an empty or misplaced folder would let the loop pass with nothing checked.
  EXPECT_GE(files, 11);
}

TEST(MidiCorpus, PinnedFiles) {
  struct Pin {
    const char* file;
    std::size_t notes;
    int tracks;
    std::vector<std::string> names;  // per staff, "" when unnamed
  };
  const std::vector<Pin> pins = {
      {"fq_twinkle.mid",
       1205,
       13,
       {"Acoustic Piano", "Acoustic Piano", "Acoustic Piano", "Electric Bass", "Violin", "Violin",
        "Steel Guitar", "Drumkit", "Flute", "Oboe", "Soprano Clarinet C", "French Horn",
        "Glockenspiel"}},
      {"nfroidure_yubatake_main_theme.mid", 690, 3, {"Lead_Square", "Middle_Pulse", "Bass_Tri"}},
      // Format 0 declaring two tracks: both are read.
      {"jazzsoft_test-2-tracks-type-0.mid", 16, 2, {"Standard MIDI file type 0 (invalid)", ""}},
      // A byte short: the notes before the damage are kept.
      {"jazzsoft_test-corrupt-file-missing-byte.mid", 8, 1, {"Corrupt File: Mising Byte"}},
      {"partitura_test_basic_midi.mid", 8, 1, {""}},
      {"partitura_mozart_k265_var1.mid", 219, 1, {"Boesendorfer Grand Piano"}},
  };
  // A missing result ends the whole test here, so the pins after it are not checked in that run.
  for (const Pin& p : pins) {
    SCOPED_TRACE(p.file);
    const auto r = readCorpus(p.file);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->notes.size(), p.notes);
    EXPECT_EQ(r->tracks, p.tracks);
    // Names are gathered from the notes, one slot a staff. The bounds-checked access throws if a
    // note has a staff number outside the track count, and a staff without a name leaves an empty
    // string.
    std::vector<std::string> names(static_cast<std::size_t>(r->tracks));
    for (const ScoreNote& n : r->notes)
      names.at(static_cast<std::size_t>(n.staff)) = n.staffName.value_or("");
    EXPECT_EQ(names, p.names);
  }
}

// Bars count from 1 and offsets from 0, so the fifth note, four quarters in, is bar 2 with offset
// 0. The gap between 455 and 480 ticks shortens the durations but must not move the starts.
TEST(MidiCorpus, AKnownFileLandsInItsBars) {
  // 480 ticks a quarter: E4 C5 E5 B4 | G4 C5 D5 F4, each 455 ticks long.
  const auto r = readCorpus("partitura_test_basic_midi.mid");
  ASSERT_TRUE(r.has_value());
  std::vector<std::pair<int, double>> at;
  std::vector<int> midi;
  for (const ScoreNote& n : r->notes) {
    at.emplace_back(n.bar, n.offBeats);
    midi.push_back(n.midi);
    EXPECT_DOUBLE_EQ(n.durBeats, 455.0 / 480);
  }
  EXPECT_EQ(midi, (std::vector<int>{64, 72, 76, 71, 67, 72, 74, 65}));
  EXPECT_EQ(at, (std::vector<std::pair<int, double>>{
                    {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}));

  // A pickup of one quarter (960 ticks a quarter, first note at 2880): beat 4 of bar 1 in 4/4, bar
  // 2 in 3/4.
  const auto in44 = readCorpus("partitura_test_anacrusis.mid");
  const auto in34 = readCorpus("partitura_test_anacrusis.mid", THREE_FOUR);
  ASSERT_TRUE(in44 && in34);
  EXPECT_EQ(in44->notes[0].bar, 1);
  EXPECT_DOUBLE_EQ(in44->notes[0].offBeats, 3);
  EXPECT_EQ(in34->notes[0].bar, 2);
  EXPECT_DOUBLE_EQ(in34->notes[0].offBeats, 0);
  EXPECT_EQ(in34->notes[0].staffName, "ReaSynth");
}

}  // namespace
}  // namespace tf::files
