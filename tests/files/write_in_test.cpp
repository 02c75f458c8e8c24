// The write-in list and stair-step detection.
#include <gtest/gtest.h>

#include <string>

#include "document/write_in.h"

namespace tf {
namespace {

// Without a beat the event stands at the start of its bar, which counts as beat 1 when keys are
// made.
TempoEvent ev(int bar, double tempo, bool ramp = false, std::optional<int> beat = std::nullopt) {
  return TempoEvent{bar, tempo, ramp, beat, std::nullopt};
}

// Builds a cue whose plan is events and whose last read score holds synced. Meters and beat unit
// go to both sides alike, so any item comes from the tempi unless a test alters lastSynced
// afterwards.
Cue cueWith(std::vector<TempoEvent> events, std::vector<TempoEvent> synced,
            std::vector<TimeSignature> sigs = {{1, 4, 4}}, int beatUnit = 4) {
  Cue c = defaultCue();
  c.timeSignatures = sigs;
  c.beatUnit = beatUnit;
  c.tempo.events = std::move(events);
  c.lastSynced = SyncedStructure{sigs, std::move(synced), std::nullopt, beatUnit};
  return c;
}

// Keeps the order of the items, so comparing the result also tests how they are sorted.
std::vector<std::string> texts(const std::vector<WriteInItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.text);
  return out;
}

// lastSynced is left unset here, and without it there is nothing to compare the two tempi with.
TEST(WriteIn, NothingWithoutAScore) {
  Cue c = defaultCue();
  c.tempo.events = {ev(1, 90), ev(5, 100)};
  EXPECT_TRUE(computeWriteIn(c).empty());
}

// A ramp runs to the next tempo event, so bar 9 ends the ramp and still needs its own marking: two
// items. A rising tempo is "accel.", a falling one "rit.", and the text rounds to one decimal,
// 100.25 to 100.3.
TEST(WriteIn, RampItemAndItsApply) {
  const auto items = computeWriteIn(cueWith({ev(1, 88, true), ev(9, 120)}, {ev(1, 88)}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].key, "tempo@1");
  EXPECT_EQ(items[0].text, "bars 1–9: accel. ♩=88→120 (start ♩=88 at bar 1, mark accel.)");
  EXPECT_EQ(items[0].copyText, "accel. ♩=88→120");
  ASSERT_TRUE(items[0].apply.has_value());
  EXPECT_EQ(dumpJson(writeInApplyJson(*items[0].apply), -1),
            R"({"kind":"ramp","bar":1,"endBar":9,"bpm":88,"endBpm":120,"beatUnit":4})");
  EXPECT_EQ(items[1].text, "bar 9: set ♩=120");
  const auto rit = computeWriteIn(cueWith({ev(1, 100.25, true), ev(5, 80)}, {ev(5, 80)}));
  EXPECT_EQ(rit[0].copyText, "rit. ♩=100.3→80");
}

TEST(WriteIn, RampClearsOnceTheScoreAgrees) {
  // The score marks both ends of the ramp (the start may or may not read as gradual).
  for (bool scoreRamp : {false, true}) {
    // The score's 88.01 counts as 88, so a small difference in the tempo does not keep the item
    // open.
    EXPECT_TRUE(computeWriteIn(
                    cueWith({ev(1, 88, true), ev(9, 120)}, {ev(1, 88.01, scoreRamp), ev(9, 120)}))
                    .empty())
        << scoreRamp;
  }
  // A step the score has inside the ramp keeps the item (and asks to remove the step).
  const auto items =
      computeWriteIn(cueWith({ev(1, 88, true), ev(9, 120)}, {ev(1, 88), ev(5, 100), ev(9, 120)}));
  EXPECT_EQ(texts(items), (std::vector<std::string>{
                              "bars 1–9: accel. ♩=88→120 (start ♩=88 at bar 1, mark accel.)",
                              "bar 5: remove the ♩=100 marking"}));
  // Different end tempo in the score: the item stays.
  EXPECT_EQ(computeWriteIn(cueWith({ev(1, 88, true), ev(9, 120)}, {ev(1, 88), ev(9, 112)})).size(),
            2u);
}

TEST(WriteIn, TempoTexts) {
  // Compound meter counted in its own denominator.
  const auto felt = computeWriteIn(cueWith({ev(1, 180)}, {}, {{1, 6, 8}}, 8));
  ASSERT_EQ(felt.size(), 1u);
  // The tempo is 180 eighths a minute, and in 6/8 three of them make one felt beat: 180 / 3 = 60
  // dotted quarters.
  EXPECT_EQ(felt[0].text, "bar 1: set ♩.=60");
  EXPECT_EQ(felt[0].copyText, "♩. = 60");

  const auto aTempo =
      computeWriteIn(cueWith({ev(1, 100), ev(5, 80), ev(9, 100)}, {ev(1, 100), ev(5, 80)}));
  ASSERT_EQ(aTempo.size(), 1u);
  EXPECT_EQ(aTempo[0].key, "tempo@9");
  // Bar 9 goes back to the 100 that held before bar 5, so the text says "a tempo" and gives the
  // number in brackets.
  EXPECT_EQ(aTempo[0].text, "bar 9: a tempo (♩=100)");
  EXPECT_EQ(aTempo[0].copyText, "a tempo");

  const auto onBeat = computeWriteIn(cueWith({ev(1, 120), ev(12, 96, false, 3)}, {ev(1, 120)}));
  ASSERT_EQ(onBeat.size(), 1u);
  EXPECT_EQ(onBeat[0].text, "bar 12, beat 3: set ♩=96");
  EXPECT_EQ(onBeat[0].copyText, "♩ = 96");
  EXPECT_EQ(dumpJson(writeInApplyJson(*onBeat[0].apply), -1),
            R"({"kind":"tempo","bar":12,"beat":3,"bpm":96,"beatUnit":4})");

  EXPECT_EQ(onBeat[0].key, "tempo@12");
  // Two changes in one bar get keys of their own, so they tick apart.
  const auto twoInABar =
      computeWriteIn(cueWith({ev(1, 120), ev(12, 96), ev(12, 80, false, 3)}, {ev(1, 120)}));
  ASSERT_EQ(twoInABar.size(), 2u);
  EXPECT_EQ(twoInABar[0].key, "tempo@12:1");
  EXPECT_EQ(twoInABar[1].key, "tempo@12:3");

  // The score's tempi are read in its own beat unit.
  Cue halves = cueWith({ev(1, 120)}, {ev(1, 240)});
  // 240 eighths are as fast as 120 quarters, so once the score counts in eighths both sides agree.
  halves.lastSynced->beatUnit = 8;
  EXPECT_TRUE(computeWriteIn(halves).empty());
}

TEST(WriteIn, MetersHoldsAndOrder) {
  Cue c = cueWith({ev(1, 120), ev(5, 90)}, {ev(1, 120)}, {{1, 4, 4}, {5, 3, 4}});
  c.lastSynced->timeSignatures = {{1, 4, 4}, {3, 2, 4}, {5, 5, 4}};
  c.lastSynced->fermataBars = std::vector<int>{7};
  // The score already has a fermata in bar 7, which settles the hold on beat 2 but not the caesura
  // on beat 1 of that bar. Within bar 5 the order is meter, tempo, hold.
  c.holds = {{7, 2, 1.5, std::nullopt}, {7, 1, 2, HoldKind::Caesura}, {5, 4, 0.75, std::nullopt}};
  const auto items = computeWriteIn(c);
  EXPECT_EQ(
      texts(items),
      (std::vector<std::string>{
          "bar 3: remove the 2/4 change", "bar 5: set meter 3/4", "bar 5: set ♩=90",
          "bar 5, beat 4: fermata 𝄐 (hold ≈0.75s)",
          "just before bar 7, beat 1: caesura \u200B//\u200B (≈2s of silence, then in fresh)"}));
  // Removing a meter has a key of its own kind, and it brings neither text to copy nor a change to
  // apply.
  EXPECT_EQ(items[0].key, "meter-@3");
  EXPECT_EQ(items[0].copyText, "");
  EXPECT_FALSE(items[0].apply.has_value());
  EXPECT_EQ(items[1].key, "meter@5");
  EXPECT_EQ(items[1].copyText, "3/4");
  EXPECT_EQ(dumpJson(writeInApplyJson(*items[1].apply), -1),
            R"({"kind":"meter","bar":5,"numerator":3,"denominator":4})");
  EXPECT_EQ(items[3].key, "hold@5:4");
  EXPECT_EQ(items[3].copyText, "𝄐");
  EXPECT_EQ(items[4].key, "hold@7:1");

  // Composer-facing bar numbers start where the picture starts.
  c.videoStartBar = 3;
  // With the picture starting at bar 3, bar 5 is shown as 5 - 3 + 1 = 3.
  EXPECT_EQ(computeWriteIn(c)[1].text, "bar 3: set meter 3/4");
}

TEST(Stairsteps, RunsOfSteps) {
  const auto run = [](std::vector<TempoEvent> events) {
    Cue c = defaultCue();
    c.tempo.events = std::move(events);
    return detectStairsteps(c);
  };
  // The result holds first bar, last bar, both tempi and the number of events. Bar 10 repeats the
  // 100 of bar 1, so the run starts at bar 10, where the climb begins.
  EXPECT_EQ(run({ev(1, 100), ev(10, 100), ev(11, 104), ev(12, 108), ev(13, 112)}),
            (std::vector<RampCandidate>{{10, 13, 100, 112, 4}}));
  EXPECT_TRUE(run({ev(1, 100), ev(2, 104), ev(3, 124)}).empty());  // a 20 BPM step
  EXPECT_TRUE(run({ev(1, 100), ev(2, 104), ev(7, 108)}).empty());  // a 5-bar gap
  EXPECT_TRUE(run({ev(1, 100), ev(2, 104)}).empty());              // two steps
  // The tempo turns at bar 5, which closes the falling run. The rising one starts at bar 7, so the
  // two share no event.
  EXPECT_EQ(run({ev(1, 120), ev(3, 110), ev(5, 100), ev(7, 105), ev(8, 110), ev(9, 115)}),
            (std::vector<RampCandidate>{{1, 5, 120, 100, 3}, {7, 9, 105, 115, 3}}));
  // A ramp between steps closes the run.
  EXPECT_TRUE(run({ev(1, 100), ev(2, 104), ev(3, 108, true), ev(4, 112)}).empty());
}

}  // namespace
}  // namespace tf
