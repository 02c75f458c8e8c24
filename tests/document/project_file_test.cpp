// The project file: writer, tolerant reader, older schemas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "document/json_text.h"
#include "document/load_warnings.h"
#include "document/project_file.h"

namespace tf {
namespace {

// Splices both arguments in as raw JSON text, so cueBody must be a whole value and a string schema
// needs its own quotes.
std::string singleCueDoc(const std::string& cueBody, const std::string& schema = "3") {
  return R"({"app":"Tallyframe","schema":)" + schema + R"(,"cue":)" + cueBody + "}";
}

Cue readCueDoc(const std::string& cueBody, std::vector<std::string>* warnings = nullptr) {
  return deserializeProject(singleCueDoc(cueBody), warnings);
}

// Uses the reader that returns its error instead of throwing. A text that loads by mistake is
// printed, and the other cases still run.
std::string failureOf(const std::string& text) {
  auto r = tryDeserializeProjectFile(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.error;
}

// Gives values to the optional members as well. The round trip would otherwise miss a member that
// the writer forgets, since the reader would fill in the same default.
Cue everyMemberCue() {
  Cue c = defaultCue();
  c.name = "Opening — Titel";
  c.notes = "hits on the door\nand the car";
  c.cueNumber = "1m01";
  c.rate = RateKey::Fps25;
  c.startTC = {0, 59, 52, 3};
  // Frame 24 exists at 25 fps and not at 24, so this value depends on the rate set above.
  c.endTC = Timecode{1, 2, 0, 24};
  c.clickSwitches = std::vector<ClickSwitch>{{9, false}, {17, true}};
  c.timeSignatures = {{1, 4, 4}, {5, 3, 4}, {9, 7, 8}};
  c.beatUnit = 4;
  c.tempo.events = {{1, 88.5, true, std::nullopt, 0.62},
                    {5, 120, false, 3, std::nullopt},
                    {9, 96.25, false, std::nullopt, std::nullopt}};
  c.toleranceFrames = 1.5;
  HitPoint door = makeHit("a1", {1, 0, 4, 12}, "door", true, HitLock{5, 3});
  door.note = "slam, not a click";
  door.streamerFeet = 4;
  door.streamerColor = StreamerColor::Red;
  c.hits = {door, makeHit("a2", {0, 59, 59, 0}, "")};
  c.videoPath = "/films/reel 1 ünïcode.mov";
  c.videoTC = Timecode{0, 59, 52, 0};
  c.videoStartBar = 2;
  c.musicPath = "C:\\mock\\cue.wav";
  c.musicStartBar = 3;
  c.musicOffsetSec = -0.125;
  c.musicLocked = false;
  c.holds = {{4, 2, 1.5, std::nullopt}, {6, 1, 0.75, HoldKind::Caesura}};
  // The synced map differs from the cue's own in its first tempo, its ramps and its bend, so a
  // writer that mixed the two up would fail.
  c.lastSynced = SyncedStructure{
      {{1, 4, 4}, {5, 3, 4}},
      {{1, 88, false, std::nullopt, std::nullopt}, {5, 120, true, std::nullopt, 0.3}},
      std::vector<int>{4, 12},
      4};
  return c;
}

// The exact text is pinned: member order, two-space indent and how unset members look. Unset
// timecodes and paths are written as null, while beat, bend and clickSwitches are left out.
TEST(ProjectFile, DefaultCueDocumentTextIsPinned) {
  const std::string expected = R"({
  "app": "Tallyframe",
  "schema": 3,
  "cue": {
    "name": "Untitled cue",
    "notes": "",
    "rate": "24",
    "startTC": "01:00:00:00",
    "timeSignatures": [
      {
        "startBar": 1,
        "numerator": 4,
        "denominator": 4
      }
    ],
    "beatUnit": 4,
    "tempo": {
      "events": [
        {
          "startBar": 1,
          "tempo": 120,
          "ramp": false
        }
      ]
    },
    "toleranceFrames": 2,
    "hits": [],
    "videoPath": null,
    "videoStartBar": 1,
    "videoTC": null,
    "cueNumber": "",
    "endTC": null,
    "musicPath": null,
    "musicStartBar": 1,
    "musicOffsetSec": 0,
    "musicLocked": true,
    "holds": [],
    "lastSynced": null
  }
})";
  EXPECT_EQ(serializeProject(defaultCue()), expected);
}

TEST(ProjectFile, RoundTripsAreExactAndStable) {
  Cue dropFrame = defaultCue();
  dropFrame.rate = RateKey::Fps2997df;
  // Drop-frame counting skips frame numbers 00 and 01 at each minute not divisible by ten, so
  // 01:01:00;02 is the first number in its minute.
  dropFrame.hits = {makeHit("h", {1, 1, 0, 2}, "first valid frame")};
  for (const Cue& cue : {defaultCue(), everyMemberCue(), dropFrame}) {
    const std::string text = serializeProject(cue);
    std::vector<std::string> warnings{"stale"};
    const Cue back = deserializeProject(text, &warnings);
    EXPECT_EQ(back, cue) << text;
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(serializeProject(back), text);
  }
  EXPECT_NE(serializeProject(dropFrame).find(R"("startTC": "01:00:00;00")"), std::string::npos);
  // Every rate is written under its own key and read back as written; the
  // keys of the first six rates are unchanged.
  for (RateKey key : RATE_KEYS) {
    Cue cue = defaultCue();
    cue.rate = key;
    // The position is given as a frame count and converted at the rate under test, because a fixed
    // timecode could name a frame that this rate lacks.
    cue.hits = {makeHit("h", framesToTC(123457, key), "late in the reel")};
    const std::string text = serializeProject(cue);
    EXPECT_NE(text.find("\"rate\": \"" + std::string(rateKeyText(key)) + "\""), std::string::npos);
    const Cue back = deserializeProject(text);
    EXPECT_EQ(back, cue) << text;
    EXPECT_EQ(serializeProject(back), text);
  }
  EXPECT_NE(serializeProject(defaultCue()).find(R"("startTC": "01:00:00:00")"), std::string::npos);
  // Non-ASCII is written as is, not escaped.
  EXPECT_NE(serializeProject(everyMemberCue()).find("Opening — Titel"), std::string::npos);
}

TEST(ProjectFile, ThreeCueProjectWithMetaAndVersions) {
  Cue second = everyMemberCue();
  Cue third = defaultCue();
  third.name = "End titles";
  third.rate = RateKey::Fps23976;
  const std::vector<Cue> cues{defaultCue(), second, third};
  const ProjectMeta meta{"The Film", "A. Composer"};
  // A version holds its project as text. The second one, {}, is no project at all and still comes
  // back unchanged, so reading a file must not open its versions.
  const std::vector<ProjectVersion> versions{
      {"before recut", serializeProjectFile({defaultCue()}, 0)}, {"v2", "{}"}};
  const std::string text = serializeProjectFile(cues, 1, meta, versions);
  const ProjectFile file = deserializeProjectFile(text);
  EXPECT_EQ(file.cues, cues);
  EXPECT_EQ(file.activeCue, 1);
  EXPECT_EQ(file.meta, meta);
  EXPECT_EQ(file.versions, versions);
  EXPECT_TRUE(file.loadWarnings.empty());
  EXPECT_EQ(serializeProjectFile(file.cues, file.activeCue, file.meta, file.versions), text);
  // Members in order; empty meta and no versions are not written.
  EXPECT_LT(text.find("\"activeCue\""), text.find("\"cues\""));
  EXPECT_LT(text.find("\"cues\""), text.find("\"meta\""));
  EXPECT_LT(text.find("\"meta\""), text.find("\"versions\""));
  const std::string bare = serializeProjectFile(cues, 0, emptyProjectMeta(), {});
  EXPECT_EQ(bare.find("\"meta\""), std::string::npos);
  EXPECT_EQ(bare.find("\"versions\""), std::string::npos);
}

TEST(ProjectFile, NumbersAreShortestAndNeverNonFinite) {
  // The text is the shortest that reads back as the same double, so 1/3 takes 16 digits.
  const struct {
    double value;
    const char* text;
  } cases[] = {{120, "120"},
               {-0.0, "0"},
               {0.1, "0.1"},
               {97.5, "97.5"},
               {-0.125, "-0.125"},
               {1e20, "1e+20"},
               {1.0 / 3, "0.3333333333333333"}};
  for (const auto& c : cases) {
    EXPECT_EQ(dumpJson(jsonNumber(c.value)), c.text) << c.value;
    EXPECT_EQ(Json::parse(c.text).get<double>(), c.value);
  }
  // The second argument is what stands in for a value that JSON cannot write; without it the text
  // is 0.
  EXPECT_EQ(dumpJson(jsonNumber(std::nan(""), 2)), "2");
  EXPECT_EQ(dumpJson(jsonNumber(std::numeric_limits<double>::infinity())), "0");

  // JSON has no infinity or NaN, so the writer replaces them and the reader then cleans up. The
  // event at bar 5 is dropped, the bend is lost, and the tolerance returns to 2.
  Cue c = defaultCue();
  const double inf = std::numeric_limits<double>::infinity();
  c.toleranceFrames = std::nan("");
  c.musicOffsetSec = std::nan("");
  c.tempo.events = {{1, 100, true, std::nullopt, inf}, {5, std::nan(""), false, {}, {}}};
  c.holds = {{2, 1, inf, std::nullopt}};
  c.lastSynced = SyncedStructure{{{1, 4, 4}}, {{1, inf, false, {}, std::nan("")}}, {}, 4};
  const std::string text = serializeProject(c);
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  const Cue back = deserializeProject(text);
  EXPECT_EQ(back.toleranceFrames, 2);
  EXPECT_EQ(back.musicOffsetSec, 0);
  EXPECT_EQ(back.tempo.events.size(), 1u);
  EXPECT_FALSE(back.tempo.events[0].bend.has_value());
  EXPECT_TRUE(back.holds.empty());  // no held time survives as infinite
  ASSERT_TRUE(back.lastSynced.has_value());
  EXPECT_EQ(back.lastSynced->tempoEvents[0].tempo, 120);
  // The first save changes the values, so stability is asked of the cleaned cue: from there on a
  // save and a read alter nothing more.
  EXPECT_EQ(serializeProject(back), serializeProject(deserializeProject(serializeProject(back))));
}

// The cases go from the outside in: syntax, then a project object, app name, schema and cues. A
// number too large for a double counts as bad syntax, the string "2" is no valid schema, and one
// null among the cues refuses the whole file.
TEST(ProjectFile, EachFailureHasItsMessage) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"{\"app\": \"Tallyframe\",", "File is not valid JSON"},
      {"", "File is not valid JSON"},
      {"[1e999]", "File is not valid JSON"},
      {"42", "File is not a Tallyframe project"},
      {"\"Tallyframe\"", "File is not a Tallyframe project"},
      {"null", "File is not a Tallyframe project"},
      {"[]", "Not a Tallyframe project file"},
      {R"({"app":"Cuebase","schema":3,"cue":{}})", "Not a Tallyframe project file"},
      {R"({"app":"Tallyframe","schema":4,"cue":{}})",
       "Project was made with a newer version (schema 4)"},
      {R"({"app":"Tallyframe","cue":{}})",
       "Project was made with a newer version (schema undefined)"},
      {R"({"app":"Tallyframe","schema":"2","cue":{}})",
       "Project was made with a newer version (schema 2)"},
      {R"({"app":"Tallyframe","schema":3,"project":{"cues":[]}})", "Project has no cue"},
      {R"({"app":"Tallyframe","schema":3,"project":{"cues":[{},null]}})", "Project has no cue"},
      {R"({"app":"Tallyframe","schema":3,"cue":"x"})", "Project has no cue"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf(c.text), c.message) << c.text;
    // Both entry points must give the same message. ADD_FAILURE is reached only if the reader
    // returns without throwing.
    try {
      deserializeProjectFile(c.text);
      ADD_FAILURE() << c.text;
    } catch (const ProjectParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_THROW(deserializeProject(R"({"app":"Tallyframe","schema":1})"), ProjectParseError);
  // An array reads as a cue without members.
  EXPECT_EQ(deserializeProject(R"({"app":"Tallyframe","schema":1,"cue":[]})"), defaultCue());
}

// With three cues the last index is 2, so 7 opens cue 2 and -3 opens cue 0.
TEST(ProjectFile, ActiveCueIsClamped) {
  const std::vector<Cue> cues(3, defaultCue());
  for (auto [given, opened] : {std::pair{7, 2}, {-3, 0}, {1, 1}}) {
    EXPECT_EQ(deserializeProjectFile(serializeProjectFile(cues, given)).activeCue, opened);
  }
}

TEST(ProjectFile, UnreadableSyncPointsAreDroppedWithAWarning) {
  std::vector<std::string> warnings;
  // At 29.97 fps the frames run from 00 to 29, so :30 is unreadable and :29 loads. A hit without a
  // label is named by its place in the file, counted from 1, and a missing timecode is shown as
  // null.
  const Cue cue = readCueDoc(R"({"rate":"29.97nd","startTC":"01:00:00:00","hits":[
      {"id":"a","tc":"01:00:00:30","label":"door"},
      {"id":"b","tc":12},
      {"id":"c","label":""},
      {"id":"d","tc":"01:00:01:29","label":"car"}]})",
                             &warnings);
  ASSERT_EQ(cue.hits.size(), 1u);
  EXPECT_EQ(cue.hits[0].label, "car");
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "dropped sync point “door”: unreadable timecode \"01:00:00:30\"",
                          "dropped sync point #2: unreadable timecode 12",
                          "dropped sync point #3: unreadable timecode null"}));
  // Every read starts with an empty list.
  readCueDoc("{}", &warnings);
  EXPECT_EQ(warnings.size(), 1u);  // only the start timecode reset
}

TEST(ProjectFile, HitIdentifiersStayUnique) {
  std::vector<std::string> warnings;
  // An identifier found in the file has priority over a generated one, even when its hit comes
  // later. The third hit would be hit-2, from its index counted from 0, but the fourth already
  // owns that, so a suffix gives hit-2-2. The first of two equal identifiers keeps it.
  const Cue cue = readCueDoc(R"({"startTC":"01:00:00:00","hits":[
      {"id":"x","tc":"01:00:01:00","label":"one"},
      {"id":"x","tc":"01:00:02:00","label":"two"},
      {"tc":"01:00:03:00"},
      {"id":"hit-2","tc":"01:00:04:00"}]})",
                             &warnings);
  ASSERT_EQ(cue.hits.size(), 4u);
  std::set<std::string> ids;
  for (const auto& h : cue.hits) ids.insert(h.id);
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(cue.hits[0].id, "x");
  EXPECT_EQ(cue.hits[3].id, "hit-2");
  EXPECT_EQ(cue.hits[1].id, "hit-1");
  EXPECT_EQ(cue.hits[2].id, "hit-2-2");
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "sync point “two” repeated the identifier “x”: gave it the identifier "
                          "“hit-1”",
                          "sync point #3 had no identifier: gave it the identifier “hit-2-2”"}));
}

TEST(ProjectFile, ResetStartTimecodeIsReported) {
  // The three starts fail in different ways: frame 24 does not exist at 24 fps, 5 is no text, and
  // the last is left out. The trailing commas belong to the fragments so that the empty one still
  // gives valid JSON.
  for (const char* start : {R"("startTC":"01:00:00:24",)", R"("startTC":5,)", ""}) {
    std::vector<std::string> warnings;
    const Cue cue = readCueDoc(std::string("{") + start + R"("rate":"24"})", &warnings);
    EXPECT_EQ(cue.startTC, (Timecode{1, 0, 0, 0}));
    ASSERT_EQ(warnings.size(), 1u) << start;
    EXPECT_NE(warnings[0].find("reset to 01:00:00:00"), std::string::npos) << warnings[0];
  }
  std::vector<std::string> warnings;
  readCueDoc(R"({"startTC":"00:59:50:00"})", &warnings);
  EXPECT_TRUE(warnings.empty());
}

TEST(ProjectFile, SchemaOneRampMigratesToBarEvents) {
  // The ramp's length turns into whole bars of four: 64 / 4 = 16 ends it at bar 1 + 16 = 17, and
  // 66 / 4 = 16.5 ends it there too, as the half bar is cut off. The old base tempo is where the
  // ramp arrives.
  for (int beats : {64, 66}) {
    const Cue cue = deserializeProject(singleCueDoc(
        R"({"name":"Old","rate":"24","startTC":"01:00:00:00","tempo":{"baseTempo":120,"ramp":{"beats":)" +
            std::to_string(beats) + R"(,"startTempo":90}},"hits":[]})",
        "1"));
    ASSERT_EQ(cue.tempo.events.size(), 2u) << beats;
    EXPECT_EQ(cue.tempo.events[0], (TempoEvent{1, 90, true, std::nullopt, std::nullopt}));
    EXPECT_EQ(cue.tempo.events[1], (TempoEvent{17, 120, false, std::nullopt, std::nullopt}));
  }
  // No ramp, or a ramp to the same tempo: one constant event.
  for (const char* tempo : {R"({"baseTempo":96,"ramp":null})",
                            R"({"baseTempo":96,"ramp":{"beats":8,"startTempo":96}})"}) {
    // The schema here is 3, so the old tempo form is recognized by its members and not by the
    // schema number.
    const Cue cue = readCueDoc(std::string(R"({"tempo":)") + tempo + "}");
    EXPECT_EQ(cue.tempo, constantTempoMap(96)) << tempo;
  }
  // A ramp shorter than a bar still ends at bar 2.
  EXPECT_EQ(readCueDoc(R"({"tempo":{"baseTempo":100,"ramp":{"beats":2,"startTempo":80}}})")
                .tempo.events[1]
                .startBar,
            2);
}

TEST(ProjectFile, SchemaTwoEventsAreCleanedOnRead) {
  // Bars and beats are rounded, 4.6 to 5 and 3.2 to 3, and ramp goes by truth, 1 or 0. A tempo of
  // -5 drops its event, but the text "90" turns into 120. Bar 1e12 is cut to MAX_BAR.
  const Cue cue = deserializeProject(singleCueDoc(R"({"tempo":{"events":[
      {"startBar":1,"tempo":100,"ramp":1},
      {"startBar":4.6,"beat":3.2,"tempo":80,"ramp":0,"bend":0.7},
      {"startBar":9,"beat":1,"tempo":-5},
      {"startBar":1e12,"tempo":"90"}]}})",
                                                  "2"));
  ASSERT_EQ(cue.tempo.events.size(), 3u);
  EXPECT_EQ(cue.tempo.events[0], (TempoEvent{1, 100, true, std::nullopt, std::nullopt}));
  EXPECT_EQ(cue.tempo.events[1], (TempoEvent{5, 80, false, 3, 0.7}));
  EXPECT_EQ(cue.tempo.events[2], (TempoEvent{MAX_BAR, 120, false, std::nullopt, std::nullopt}));
  // If the cleaning leaves no event, the map becomes a constant 120.
  EXPECT_EQ(readCueDoc(R"({"tempo":{"events":[{"tempo":0}]}})").tempo, constantTempoMap(120));
}

TEST(ProjectFile, WrongTypedMembersFallBack) {
  const Cue cue = readCueDoc(R"({
      "name": 7, "notes": null, "rate": "23", "startTC": "01:00:00:00",
      "timeSignatures": [{"startBar":1,"numerator":6,"denominator":8}, {"startBar":"x"}, 5],
      "beatUnit": 4.5, "toleranceFrames": -3,
      "hits": [{"id":"h","tc":"01:00:00:05","label":9,"important":1,
                "lock":{"bar":"3"},"note":"","streamerFeet":6,"streamerColor":"Red"}],
      "videoPath": 3, "videoStartBar": 2.6, "videoTC": "0:59:59:99",
      "cueNumber": ["1m01"], "endTC": "later",
      "clickSwitches": [{"bar":17,"on":1}, {"bar":"9"}, {"bar":5,"on":""}],
      "musicPath": "/m.wav", "musicStartBar": -4, "musicOffsetSec": "0.5", "musicLocked": 0,
      "holds": [{"bar":3,"beat":2.4,"seconds":1.5,"kind":"Caesura"},
                {"bar":0,"seconds":2,"kind":"caesura"}, {"bar":5,"seconds":0}],
      "lastSynced": {"timeSignatures":[],"tempoEvents":[{"startBar":1,"tempo":90},{"tempo":0}],
                     "beatUnit":"4","fermataBars":[3,0,"x",2.5,100000]}})");
  EXPECT_EQ(cue.name, "Untitled cue");
  EXPECT_EQ(cue.notes, "");
  EXPECT_EQ(cue.rate, RateKey::Fps24);
  EXPECT_EQ(cue.timeSignatures.size(), 1u);  // the bar-1 6/8 wins over the defaulted entries
  // Both unreadable entries default to 4/4 at bar 1. One signature remains at that bar, and the
  // one that stays is this 4/4, not the 6/8.
  EXPECT_EQ(cue.timeSignatures[0], (TimeSignature{1, 4, 4}));
  EXPECT_EQ(cue.beatUnit, 4);  // not a whole number: the bar-1 denominator
  EXPECT_EQ(cue.toleranceFrames, 0);
  ASSERT_EQ(cue.hits.size(), 1u);
  const HitPoint& h = cue.hits[0];
  EXPECT_EQ(h.label, "");
  EXPECT_TRUE(h.important);
  EXPECT_EQ(h.lock, (HitLock{1, 1}));
  EXPECT_FALSE(h.note || h.streamerFeet || h.streamerColor);
  EXPECT_FALSE(cue.videoPath.has_value());
  EXPECT_EQ(cue.videoStartBar, 3);
  EXPECT_EQ(cue.videoTC, (Timecode{0, 59, 59, 99}));  // parsed, not range-checked
  EXPECT_EQ(cue.cueNumber, "");
  EXPECT_FALSE(cue.endTC.has_value());
  // The list comes back sorted by bar. "9" is no number and turns into bar 1, a missing switch
  // value means off, and so does empty text.
  EXPECT_EQ(cue.clickSwitches, (std::vector<ClickSwitch>{{1, false}, {5, false}, {17, true}}));
  EXPECT_EQ(cue.musicPath, "/m.wav");
  EXPECT_EQ(cue.musicStartBar, 1);
  EXPECT_EQ(cue.musicOffsetSec, 0);
  EXPECT_TRUE(cue.musicLocked);
  // Holds keep the order of the file. The kind is compared with its case, so "Caesura" gives none;
  // bar 0 becomes 1, a missing beat becomes 1, and a hold of 0 s is dropped.
  EXPECT_EQ(cue.holds,
            (std::vector<Hold>{{3, 2, 1.5, std::nullopt}, {1, 1, 2, HoldKind::Caesura}}));
  ASSERT_TRUE(cue.lastSynced.has_value());
  EXPECT_EQ(cue.lastSynced->timeSignatures, (std::vector<TimeSignature>{{1, 4, 4}}));
  EXPECT_EQ(cue.lastSynced->tempoEvents.size(), 1u);
  EXPECT_EQ(cue.lastSynced->beatUnit, 4);
  // The fermata bars 0, "x" and 100000 are dropped and not clamped, and 2.5 rounds to 3.
  // Duplicates stay.
  EXPECT_EQ(cue.lastSynced->fermataBars, (std::vector<int>{3, 3}));

  EXPECT_FALSE(readCueDoc(R"({"musicLocked":false})").musicLocked);
  EXPECT_FALSE(readCueDoc(R"({"lastSynced":{"timeSignatures":[]}})").lastSynced.has_value());
}

TEST(ProjectFile, BeatUnitAndBarsAreBounded) {
  // The meter is 6/8 so that the fallback shows: a refused unit becomes the bar-1 denominator, 8,
  // and not the usual 4.
  for (const char* unit : {"0", "65", "1e9", "-4", "8.5", "true"}) {
    const Cue cue = readCueDoc(std::string(R"({"timeSignatures":[{"startBar":1,"numerator":6,)"
                                           R"("denominator":8}],"beatUnit":)") +
                               unit + "}");
    EXPECT_EQ(cue.beatUnit, 8) << unit;
  }
  EXPECT_EQ(readCueDoc(R"({"beatUnit":2})").beatUnit, 2);
  // Numbers such as 1e300 exceed the range of int. They have to be limited while still doubles,
  // because converting such a value to int is undefined in C++.
  const Cue cue = readCueDoc(R"({"videoStartBar":1e300,"musicStartBar":2e9,
      "timeSignatures":[{"startBar":1},{"startBar":1e15,"numerator":3,"denominator":4}],
      "holds":[{"bar":1e10,"beat":1e10,"seconds":1}],"clickSwitches":[{"bar":1e99,"on":false}]})");
  EXPECT_EQ(cue.videoStartBar, MAX_BAR);
  EXPECT_EQ(cue.musicStartBar, MAX_BAR);
  EXPECT_LE(cue.timeSignatures.back().startBar, MAX_BAR);
  EXPECT_EQ(cue.holds[0].bar, MAX_BAR);
  EXPECT_EQ(cue.clickSwitches->front().bar, MAX_BAR);
}

// Numbers outside the model's range are brought into it, and every change
// is said: a read never alters the composer's data unseen.
TEST(ProjectFile, OutOfRangeNumbersAreClampedWithAWarning) {
  // The cue text has to start with a brace, since the loop cuts off the first character to put the
  // start timecode in front. Without that timecode, a second warning about the start would break
  // the count of one.
  struct Case {
    const char* cue;
    const char* warning;
  };
  // The table separates two treatments. A readable number out of range is moved to the nearest
  // limit, 0.5 to 1, while a tempo of -5 or a denominator of 0 drops its entry. The numerator
  // 1099511627776 is 2 to the 40th, so it must be limited before it is narrowed: its low 32 bits
  // are all zero.
  const Case cases[] = {
      {R"({"tempo":{"events":[{"startBar":1,"tempo":1e308}]}})",
       "changed tempo 1e+308 at bar 1 to 1000 (tempos run from 1 to 1000)"},
      {R"({"tempo":{"events":[{"startBar":1,"tempo":"NaN"}]}})",
       "changed unreadable tempo \"NaN\" at bar 1 to 120"},
      {R"({"tempo":{"events":[{"startBar":1,"tempo":90},{"startBar":3,"tempo":-5}]}})",
       "dropped tempo change at bar 3: tempo -5"},
      {R"({"tempo":{"baseTempo":0.5}})",
       "changed tempo 0.5 at bar 1 to 1 (tempos run from 1 to 1000)"},
      {R"({"rate":"-24"})", "changed unknown frame rate \"-24\" to 24 fps"},
      {R"({"timeSignatures":[{"startBar":1,"numerator":1099511627776,"denominator":4}]})",
       "changed meter 1099511627776/4 at bar 1 to 99/4 at bar 1"},
      {R"({"timeSignatures":[{"startBar":1,"numerator":3,"denominator":0}]})",
       "dropped meter 3/0 at bar 1"},
      {R"({"videoStartBar":1e15})",
       "changed picture start bar 1000000000000000 to 9999 (bars run from 1 to 9999)"},
      {R"({"holds":[{"bar":2,"beat":1,"seconds":1e15}]})",
       "changed hold of 1000000000000000 s at bar 2 to 600 s"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    // Each document is whole but for the one number.
    const Cue cue = readCueDoc(R"({"startTC":"01:00:00:00",)" + std::string(c.cue + 1), &warnings);
    ASSERT_EQ(warnings.size(), 1u) << c.cue << ": " << (warnings.empty() ? "" : warnings.back());
    EXPECT_EQ(warnings[0], c.warning);
    for (const TempoEvent& e : cue.tempo.events) {
      EXPECT_GE(e.tempo, PROJECT_MIN_TEMPO) << c.cue;
      EXPECT_LE(e.tempo, PROJECT_MAX_TEMPO) << c.cue;
    }
    for (const Hold& h : cue.holds) EXPECT_LE(h.seconds, MAX_HOLD_SECONDS);
    EXPECT_LE(cue.timeSignatures.front().numerator, 99);
  }
  // Values within range, and members left out, are read without a word.
  std::vector<std::string> warnings;
  // 9999, 1000 and 600 s are the limits themselves and belong to the range.
  readCueDoc(R"({"rate":"25","startTC":"01:00:00:00","videoStartBar":9999,
      "tempo":{"events":[{"startBar":1,"tempo":1000},{"startBar":2,"tempo":11.3}]},
      "timeSignatures":[{"startBar":1,"numerator":7,"denominator":8}],
      "holds":[{"bar":2,"beat":1,"seconds":600}]})",
             &warnings);
  EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : warnings.front());
  // The summary a reader shows for several: dropped only, or dropped and changed.
  EXPECT_EQ(loadWarningSummary({"dropped a", "dropped b"}),
            "2 items dropped (unreadable), check your sync points");
  // The summary has nothing but the warning texts to go by, so the words dropped and changed in
  // them steer its wording. One warning alone is shown as it is.
  EXPECT_EQ(loadWarningSummary({"dropped a", "changed b"}),
            "2 items dropped or changed (unreadable or out of range), check your cues");
  EXPECT_EQ(loadWarningSummary({"changed b"}), "changed b");
  EXPECT_EQ(loadWarningSummary({}), "");
}

TEST(ProjectFile, ProjectMembersAreReadTolerantly) {
  // The text "1" is no index, so cue 0 opens. A version is kept if its name and its json are both
  // text; the other three are skipped without failing the file.
  const ProjectFile file = deserializeProjectFile(R"({"app":"Tallyframe","schema":3,"project":{
      "activeCue":"1","cues":[{"name":"A"},{"name":"B"}],
      "meta":{"title":"Film","composer":5},
      "versions":[{"name":"ok","json":"{}"},{"name":"bad","json":{}},{"json":"x"},7]}})");
  EXPECT_EQ(file.cues.size(), 2u);
  EXPECT_EQ(file.activeCue, 0);
  EXPECT_EQ(file.meta, (ProjectMeta{"Film", ""}));
  EXPECT_EQ(file.versions, (std::vector<ProjectVersion>{{"ok", "{}"}}));
  // A schema 2 single-cue file opens as a one-cue project.
  const ProjectFile single = deserializeProjectFile(singleCueDoc(R"({"name":"Solo"})", "2"));
  ASSERT_EQ(single.cues.size(), 1u);
  EXPECT_EQ(single.cues[0].name, "Solo");
  EXPECT_EQ(single.activeCue, 0);
  EXPECT_EQ(single.meta, emptyProjectMeta());
}

TEST(ProjectFile, HostileDocumentsFailOrLoadWithoutCrashing) {
  // One level of nesting per bracket would exhaust the stack of a parser that recurses, so such
  // depth has to be refused as a normal error.
  const std::string deep(200000, '[');
  EXPECT_EQ(failureOf(deep), "File is not valid JSON");
  // The brackets here are closed, so the nesting is valid JSON, and the warning must print the
  // value in short as […] instead of walking down it.
  const std::string deepTc = singleCueDoc(
      R"({"hits":[{"label":"x","tc":)" + std::string(50000, '[') + std::string(50000, ']') + "}]}");
  std::vector<std::string> warnings;
  const Cue cue = deserializeProject(deepTc, &warnings);
  EXPECT_TRUE(cue.hits.empty());
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.back(), "dropped sync point “x”: unreadable timecode […]");
  // A cue with a hundred thousand unknown members still reads (in well under a second).
  std::string wide = R"({"name":"wide")";
  // The names differ, so each member is a new key; a cost that grows with the square of their
  // number would show here.
  for (int i = 0; i < 100000; ++i) wide += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  EXPECT_EQ(deserializeProject(singleCueDoc(wide + "}")).name, "wide");
  EXPECT_EQ(failureOf("{\"app\":\"Tallyframe\",\"schema\":3,\"cue\":{\"name\":\"\xff\"}}"),
            "File is not valid JSON");
}

}  // namespace
}  // namespace tf
