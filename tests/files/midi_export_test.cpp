/*
 * Checks the exported tempo map both byte by byte and by the musical times it plays back. Most
 * tests build a cue, export it and pass the bytes to metas(), which lists the track's events at
 * absolute ticks; the other helpers then pick positions, tempos and seconds out of that list.
 * Tempos are microseconds per quarter note, and a quarter has 480 ticks. The last test compares
 * the same list with the reading of mido, a separate MIDI library, and is skipped where that is
 * not installed.
 */
#include "files/midi_export.h"

#include <gtest/gtest.h>

#include <sstream>

#include "export_fixtures.h"

namespace tf::files {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

// The meta events of the single track with absolute ticks (our own walk,
// cross-checked against an independent reader below).
struct Meta {
  int64_t tick;
  int type;
  Bytes data;
};
std::vector<Meta> metas(const Bytes& f) {
  std::vector<Meta> out;
  // The 14-byte header chunk and the 8 bytes of track tag and length come first, so events start
  // at 22. This holds only for a file with a single track.
  size_t i = 22;
  int64_t tick = 0;
  // Each byte carries seven bits, highest first, and a set top bit means that more follow: CB 00
  // gives 75 * 128 + 0 = 9600.
  auto varlen = [&] {
    int64_t v = 0;
    while (f[i] & 0x80) v = (v << 7) | (f[i++] & 0x7F);
    return (v << 7) | f[i++];
  };
  while (i < f.size()) {
    // The file stores the distance from the event before, so the distances are summed to get
    // absolute ticks.
    tick += varlen();
    // Only meta events are understood. Any other event fails the check here, and what is read
    // after it means nothing.
    EXPECT_EQ(f[i++], 0xFF);
    const int type = f[i++];
    const auto len = static_cast<size_t>(varlen());
    out.push_back({tick, type, Bytes(f.begin() + i, f.begin() + i + len)});
    i += len;
  }
  return out;
}
std::vector<int64_t> ticksOf(const std::vector<Meta>& m, int type) {
  std::vector<int64_t> t;
  for (const auto& x : m) {
    if (x.type == type) t.push_back(x.tick);
  }
  return t;
}
// The tempo is three bytes, highest first: 07 A1 20 is 500000, or 120 quarters a minute.
int64_t mpqn(const Meta& m) { return (m.data[0] << 16) | (m.data[1] << 8) | m.data[2]; }

TEST(MidiExport, VariableLengthQuantities) {
  EXPECT_EQ(midiVarLen(0), Bytes{0x00});
  // A negative length is written as zero.
  EXPECT_EQ(midiVarLen(-5), Bytes{0x00});
  EXPECT_EQ(midiVarLen(127), Bytes{0x7F});
  EXPECT_EQ(midiVarLen(128), (Bytes{0x81, 0x00}));
  // 480 is 3 * 128 + 96, hence 83 with the continuation bit and then 60.
  EXPECT_EQ(midiVarLen(480), (Bytes{0x83, 0x60}));
  EXPECT_EQ(midiVarLen(9600), (Bytes{0xCB, 0x00}));
  EXPECT_EQ(midiVarLen(0x0FFFFFFF), (Bytes{0xFF, 0xFF, 0xFF, 0x7F}));
}

TEST(MidiExport, ConstantFourFourAt120IsTheWorkedExampleByteForByte) {
  const Cue cue = defaultCue();
  const Bytes name = text("Tallyframe tempo - Untitled cue");
  // Both lengths are written as one byte, so this form holds only while the name stays under 128
  // bytes and the track under 256. The meter stores its lower number as a power of two, 02 for
  // quarters, and the end falls at 9600, five bars of 1920 ticks.
  const Bytes track = concat({{0x00, 0xFF, 0x03, static_cast<uint8_t>(name.size())},
                              name,
                              {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08},
                              {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                              {0xCB, 0x00, 0xFF, 0x2F, 0x00}});
  const Bytes expected = concat({text("MThd"),
                                 {0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0},
                                 text("MTrk"),
                                 {0, 0, 0, static_cast<uint8_t>(track.size())},
                                 track});
  EXPECT_EQ(exportMidiTempo(cue), expected);
  EXPECT_EQ(midiFileName(cue), "Untitled_cue-tempo.mid");
}

TEST(MidiExport, SixEightInEighthsAndSevenEightInQuarters) {
  // 6/8 counted in eighths at 240: 240 ticks an eighth, 500,000 µs a quarter.
  const Cue six = cueWith({{1, 6, 8}}, 8, {ev(1, 240)});
  auto m = metas(exportMidiTempo(six));
  ASSERT_EQ(ticksOf(m, 0x51).size(), 1u);
  // The name and the meter come first at tick 0, so the tempo is the third event.
  EXPECT_EQ(mpqn(m[2]), 500000);
  EXPECT_EQ(m[1].data, (Bytes{6, 3, 24, 8}));
  EXPECT_EQ(m.back().tick, (24 + 6) * 240);  // four bars and one more

  // 4/4, 7/8, 4/4 counted in quarters: bar 3 starts on beat 7.5, tick 3600,
  // and a tempo change written at bar 3 lands there too.
  const Cue seven = cueWith({{1, 4, 4}, {2, 7, 8}, {3, 4, 4}}, 4, {ev(1, 120), ev(3, 90)});
  m = metas(exportMidiTempo(seven));
  // Bar 2 has seven eighths of 240 ticks, so bar 3 starts at 1920 + 1680 = 3600.
  EXPECT_EQ(ticksOf(m, 0x58), (std::vector<int64_t>{0, 1920, 3600}));
  EXPECT_EQ(ticksOf(m, 0x51), (std::vector<int64_t>{0, 3600}));
}

TEST(MidiExport, RampStepsEveryBeatAndReachesTheTargetAtItsBar) {
  const Cue cue = cueWith({{1, 4, 4}}, 4, {ev(1, 60, true), ev(3, 120)});
  const auto m = metas(exportMidiTempo(cue));
  std::vector<const Meta*> tempos;
  for (const auto& x : m) {
    if (x.type == 0x51) tempos.push_back(&x);
  }
  // Two bars of four beats give eight steps, and the target tempo at bar 3 is the ninth, at 8 *
  // 480 = 3840.
  ASSERT_EQ(tempos.size(), 9u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(tempos[i]->tick, i * 480);
    if (i > 0) {
      EXPECT_LT(mpqn(*tempos[i]), mpqn(*tempos[i - 1]));  // each faster than the last
    }
  }
  EXPECT_EQ(tempos[8]->tick, 3840);
  EXPECT_EQ(mpqn(*tempos[8]), 500000);
}

TEST(MidiExport, MarkersTextAndOrdering) {
  Cue cue = defaultCue();
  cue.name = std::string(150, 'n');
  // The hits are out of time order on purpose, and one lies before bar 1. The export has to sort
  // them and leave that one out.
  cue.hits = {hitAtFrames(cue, 48, ""),  // 2 s: bar 2's downbeat
              hitAtFrames(cue, 60, std::string(70, 'x')), hitAtFrames(cue, -24, "before"),
              hitAtFrames(cue, 12, "Café ♩ 𝄞")};
  cue.tempo.events.push_back(ev(2, 90));
  cue.timeSignatures.push_back({2, 3, 4});
  const Bytes f = exportMidiTempo(cue);
  const auto m = metas(f);
  EXPECT_EQ(m[0].type, 0x03);
  // The track name is cut to 120 bytes, and marker text further down to 60.
  EXPECT_EQ(m[0].data.size(), 120u);
  std::vector<std::string> markers;
  for (const auto& x : m) {
    if (x.type == 0x06) markers.emplace_back(x.data.begin(), x.data.end());
  }
  // Seven bits per character, one byte for a character beyond the BMP.
  const std::string cafe{'C', 'a',
                         'f', static_cast<char>(0xE9 & 0x7F),
                         ' ', static_cast<char>(0x2669 & 0x7F),
                         ' ', static_cast<char>(0xD834 & 0x7F)};
  // The accented letter and the note sign both come out as "i" (69 hex), and the clef as "4", from
  // the first half of its UTF-16 pair. An empty label becomes "sync point".
  EXPECT_EQ(markers, (std::vector<std::string>{cafe, "sync point", std::string(60, 'x')}));
  // At bar 2's downbeat: the meter, then the tempo, then the marker.
  std::vector<int> atBar2;
  for (const auto& x : m) {
    if (x.tick == 1920) atBar2.push_back(x.type);
  }
  EXPECT_EQ(atBar2, (std::vector<int>{0x58, 0x51, 0x06}));
  // The marker 0.5 s in sits on its true position, not a beat: tick 480.
  EXPECT_EQ(m[3].type, 0x06);
  EXPECT_EQ(m[3].tick, 480);
}

// Seconds at a tick, walking the file's own tempo events.
double secondsAtTick(const std::vector<Meta>& m, int64_t tick) {
  double sec = 0;
  int64_t at = 0;
  // A MIDI file plays at 120 until its first tempo event, so the walk starts there.
  int64_t tempo = 500000;
  for (const auto& x : m) {
    // A tempo at the asked tick itself affects only what follows, so it is left out. The events
    // must be in tick order.
    if (x.type != 0x51 || x.tick >= tick) continue;
    sec += static_cast<double>(x.tick - at) * tempo / 1e6 / PPQ;
    at = x.tick;
    tempo = mpqn(x);
  }
  return sec + static_cast<double>(tick - at) * tempo / 1e6 / PPQ;
}

TEST(MidiExport, HoldsBeyondTheTempoFieldWidenTheirBarsSoLaterBeatsKeepTheirTimes) {
  Cue cue = defaultCue();
  // 30.5 s on bar 1's second quarter (twice the field), 40.5 s on bar 3's
  // downbeat (three times).
  cue.holds = {{1, 2, 30.0, std::nullopt}, {3, 1, 40.0, std::nullopt}};
  const double fps = 24;
  // Bar 1 lasts 2 + 30 = 32 s and bar 2 ends at 34. The hold carries bar 3's second beat to 74.5,
  // so its fourth beat falls at 75.5.
  cue.hits = {hitAtFrames(cue, 20.0 * fps, "in the hold"), hitAtFrames(cue, 32.0 * fps, "bar 2"),
              hitAtFrames(cue, 75.5 * fps, "bar 3 beat 4"), hitAtFrames(cue, 79.5 * fps, "late")};

  const auto steps = midiTempoSteps(cue);
  ASSERT_EQ(steps.stretches.size(), 2u);
  EXPECT_EQ(steps.stretches[0].bar, 1);
  EXPECT_EQ(steps.stretches[0].extraTicks, 480);
  EXPECT_EQ(steps.stretches[1].bar, 3);
  EXPECT_EQ(steps.stretches[1].extraTicks, 960);
  EXPECT_EQ(steps.steps[0], (MidiTempoStep{0, 500000}));
  EXPECT_EQ(steps.steps[1], (MidiTempoStep{480, 15250000}));  // 30.5 s over two quarters
  EXPECT_EQ(steps.steps[2], (MidiTempoStep{1440, 500000}));

  const auto m = metas(exportMidiTempo(cue));
  std::vector<std::pair<int64_t, int>> meters;
  for (const auto& x : m) {
    // Packs a meter into one number, upper part times 100 plus the lower, so 5/4 reads 504.
    if (x.type == 0x58) meters.emplace_back(x.tick, x.data[0] * 100 + (1 << x.data[1]));
  }
  // 5/4, back to 4/4 at bar 2, 6/4 for bar 3, 4/4 from bar 4: bars keep their numbers.
  EXPECT_EQ(meters, (std::vector<std::pair<int64_t, int>>{
                        {0, 504}, {2400, 404}, {4320, 604}, {7200, 404}}));
  for (const auto& x : m) {
    if (x.type == 0x51) {
      EXPECT_LE(mpqn(x), MAX_MPQN);
    }
  }
  // Every marker plays at its sync point's true time (within one tick of the
  // tempo around it).
  std::vector<double> expected{20.0, 32.0, 75.5, 79.5};
  std::vector<double> got;
  for (const auto& x : m) {
    if (x.type == 0x06) got.push_back(secondsAtTick(m, x.tick));
  }
  ASSERT_EQ(got.size(), expected.size());
  // This marker lies inside the stretched beat, where one tick lasts 15.25 / 480, about 0.03 s. At
  // 120 a tick is about 0.001 s, so the others get a much tighter limit.
  EXPECT_NEAR(got[0], expected[0], 15.25 / PPQ);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 0.002) << i;
  EXPECT_EQ(ticksOf(m, 0x06)[1], 2400);  // bar 2's downbeat
}

// An independent reader: Debian's python3-mido.
std::string midoPython() {
  // The system interpreter goes first, as a different python3 on the path may lack the Debian
  // package.
  for (const char* py : {"/usr/bin/python3", "python3"}) {
    if (run(std::string(py) + " -c 'import mido' 2>/dev/null").status == 0) return py;
  }
  return "";
}

TEST(MidiExport, ReadBackByMido) {
  const std::string py = midoPython();
  if (py.empty()) GTEST_SKIP() << "python3 with mido (python3-mido) is not installed";
  Cue cue = cueWith({{1, 4, 4}, {2, 7, 8}, {3, 4, 4}}, 4,
                    {ev(1, 120), ev(3, 60), ev(5, 60, true), ev(7, 90)});
  cue.hits = {hitAtFrames(cue, 48, "Door & slam")};
  const auto path = writeTemp("readback.mid", exportMidiTempo(cue));
  const std::string script =
      "import mido,sys\n"
      "f=mido.MidiFile(sys.argv[1])\n"
      "print(f.type,f.ticks_per_beat,len(f.tracks))\n"
      "t=0\n"
      "for m in f.tracks[0]:\n"
      "  t+=m.time\n"
      "  if m.type=='set_tempo': print(t,'tempo',m.tempo)\n"
      "  elif m.type=='time_signature': print(t,'meter',m.numerator,m.denominator)\n"
      "  elif m.type=='marker': print(t,'marker',m.text)\n"
      "  elif m.type=='end_of_track': print(t,'end')\n";
  // The quoted EOF keeps the shell from expanding anything in the script, and the outer double
  // quotes keep its line breaks, which Python needs. The MIDI file's path becomes argv[1].
  const auto r = run(py + " -c \"$(cat <<'EOF'\n" + script + "EOF\n)\" " + path.string());
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::string first;
  std::getline(lines, first);
  // Format 0, 480 ticks a quarter, one track.
  EXPECT_EQ(first, "0 480 1");
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  // Our own bytes give the expected list independently of mido's reading.
  std::vector<std::string> expected;
  for (const auto& m : metas(exportMidiTempo(cue))) {
    const std::string t = std::to_string(m.tick);
    // These strings must match the script's print formats exactly. The track name is printed by
    // neither side.
    if (m.type == 0x51) expected.push_back(t + " tempo " + std::to_string(mpqn(m)));
    if (m.type == 0x58) {
      expected.push_back(t + " meter " + std::to_string(m.data[0]) + " " +
                         std::to_string(1 << m.data[1]));
    }
    if (m.type == 0x06)
      expected.push_back(t + " marker " + std::string(m.data.begin(), m.data.end()));
    if (m.type == 0x2F) expected.push_back(t + " end");
  }
  EXPECT_EQ(got, expected);
  // These lines are written out by hand, so they still catch an error that metas() and the
  // exporter might share. Bar 3's tempo of 60 is 1000000 microseconds, and the hit at 48 frames is
  // 2 s, four beats or 1920 ticks.
  EXPECT_NE(r.out.find("0 meter 4 4"), std::string::npos);
  EXPECT_NE(r.out.find("1920 meter 7 8"), std::string::npos);
  EXPECT_NE(r.out.find("3600 meter 4 4"), std::string::npos);
  EXPECT_NE(r.out.find("3600 tempo 1000000"), std::string::npos);
  EXPECT_NE(r.out.find("1920 marker Door & slam"), std::string::npos);
}

}  // namespace
}  // namespace tf::files
