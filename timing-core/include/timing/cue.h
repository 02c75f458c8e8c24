#pragma once
// The cue: a picture's sync points and the tempo map that should land them.
// Sync points carry timecode labels at the cue's rate; seconds are measured
// from the cue's start timecode (bar 1's downbeat). Tempo events sit on
// internal bars (and beats above 1) with tempos in the cue's beat unit; holds
// sit on bar:beat positions. Compiling a cue weaves its holds into the tempo
// function of its events and meters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timing/meter.h"
#include "timing/tempo.h"
#include "timing/timecode.h"

namespace tf {

inline constexpr double DEFAULT_TEMPO = 120;
inline constexpr double DEFAULT_TOLERANCE_FRAMES = 2;

// A tempo change at a bar position (beat absent = the downbeat).
struct TempoEvent {
  int startBar = 1;
  double tempo = DEFAULT_TEMPO;
  bool ramp = false;           // ramp from here to the next event's tempo
  std::optional<int> beat;     // stored only when above 1
  std::optional<double> bend;  // quadratic bend control, 0.5 = straight
  bool operator==(const TempoEvent&) const = default;
};

struct TempoMap {
  std::vector<TempoEvent> events;
  bool operator==(const TempoMap&) const = default;
};

struct HitLock {
  int bar = 1;
  int beat = 1;
  bool operator==(const HitLock&) const = default;
};

enum class HoldKind { Fermata, Caesura };
std::string_view holdKindText(HoldKind kind);  // "fermata", "caesura"
std::optional<HoldKind> parseHoldKind(std::string_view text);

struct Hold {
  int bar = 1;
  int beat = 1;
  double seconds = 0;
  std::optional<HoldKind> kind;  // absent = fermata
  bool operator==(const Hold&) const = default;
};

struct SyncedStructure {
  std::vector<TimeSignature> timeSignatures;
  std::vector<TempoEvent> tempoEvents;
  std::optional<std::vector<int>> fermataBars;
  int beatUnit = 4;
  bool operator==(const SyncedStructure&) const = default;
};

// One note of an imported score or mockup (display only, never stored).
struct ScoreNote {
  int bar = 1;
  double offBeats = 0;
  double durBeats = 0;
  int midi = 60;
  int staff = 0;
  std::optional<std::string> staffName;
  std::optional<std::string> step;  // "C".."B"
  std::optional<int> alter;
  std::optional<int> keyFifths;
  bool tieStop = false;  // reader-internal
  bool operator==(const ScoreNote&) const = default;
};

struct ScoreMark {
  int bar = 1;
  std::string text;
  bool operator==(const ScoreMark&) const = default;
};

struct ImportedStructure {
  std::vector<TimeSignature> timeSignatures;
  std::vector<TempoEvent> tempoEvents;
  int beatUnit = 4;
  int measureCount = 0;
  std::vector<ScoreMark> marks;
  std::vector<ScoreNote> notes;
  std::vector<int> fermataBars;
  // What the reader assumed where the score left it open, one line each
  // ("bar 1 read as a 1/8 pickup (shorter than its 4/4)"), for the read message.
  std::vector<std::string> remarks;
  bool operator==(const ImportedStructure&) const = default;
};

// Success with a structure, or failure with an error text.
struct ImportResult {
  std::optional<ImportedStructure> structure;
  std::string error;
  bool ok() const { return structure.has_value(); }
  static ImportResult success(ImportedStructure s) { return {std::move(s), {}}; }
  static ImportResult failure(std::string e) { return {std::nullopt, std::move(e)}; }
  bool operator==(const ImportResult&) const = default;
};

enum class StreamerColor { White, Green, Yellow, Red };
std::string_view streamerColorText(StreamerColor color);  // "white", ...
std::optional<StreamerColor> parseStreamerColor(std::string_view text);

struct HitPoint {
  std::string id;
  Timecode tc;
  std::string label;
  bool important = false;
  std::optional<HitLock> lock;
  std::optional<std::string> note;
  std::optional<int> streamerFeet;  // 3, 4 or 5
  std::optional<StreamerColor> streamerColor;
  bool operator==(const HitPoint&) const = default;
};

struct ClickSwitch {
  int bar = 1;
  bool on = true;
  bool operator==(const ClickSwitch&) const = default;
};

struct Cue {
  std::string cueNumber;
  std::string name = "Untitled cue";
  std::string notes;
  RateKey rate = RateKey::Fps24;
  Timecode startTC{1, 0, 0, 0};
  std::optional<Timecode> endTC;
  std::optional<std::vector<ClickSwitch>> clickSwitches;  // sorted by bar
  std::vector<TimeSignature> timeSignatures{DEFAULT_TIME_SIGNATURE};
  int beatUnit = 4;
  TempoMap tempo{{TempoEvent{1, DEFAULT_TEMPO, false, std::nullopt, std::nullopt}}};
  double toleranceFrames = DEFAULT_TOLERANCE_FRAMES;
  std::vector<HitPoint> hits;
  std::optional<std::string> videoPath;
  std::optional<Timecode> videoTC;
  std::optional<std::string> musicPath;
  int musicStartBar = 1;
  double musicOffsetSec = 0;
  bool musicLocked = true;
  int videoStartBar = 1;
  std::optional<SyncedStructure> lastSynced;
  std::vector<Hold> holds;
  bool operator==(const Cue&) const = default;
};

Cue defaultCue();
HitPoint makeHit(std::string id, Timecode tc, std::string label = "", bool important = false,
                 std::optional<HitLock> lock = std::nullopt);
TempoMap constantTempoMap(double tempo);
std::vector<TempoEvent> sortedTempoEvents(const TempoMap& map);
std::int64_t cueStartFrames(const Cue& cue);
std::int64_t hitRelFrames(const Cue& cue, const HitPoint& hit);
double hitRelSeconds(const Cue& cue, const HitPoint& hit);
// Global beat index where a (cleaned) event takes effect.
double tempoEventBeat(const TempoEvent& event, const std::vector<TimeSignature>& timeSignatures,
                      int beatUnit);
TempoSegments compileTempo(const TempoMap& map, const std::vector<TimeSignature>& timeSignatures,
                           int beatUnit);
std::vector<BeatHold> compileHolds(const std::vector<Hold>& holds,
                                   const std::vector<TimeSignature>& timeSignatures, int beatUnit);
TempoSegments compileCueTempo(const Cue& cue);
TempoSegments compileCueTempo(const Cue& cue, const TempoMap& tempo);

// Held seconds of a cue's compiled map (holds woven into its tempo, as the
// landing report, playback and the exports have them) between two beats or
// between the downbeats of two bars: every suggestion, fit, note and apply
// that needs the held time of a stretch asks this.
class HeldTime {
 public:
  explicit HeldTime(const Cue& cue);
  HeldTime(const Cue& cue, const TempoMap& tempo);
  double betweenBeats(double fromBeat, double toBeat) const;
  double betweenBars(int fromBar, int toBar) const;
  double downbeat(int bar) const;

 private:
  std::vector<BarSegment> runs_;
  TempoSegments withHolds_;
  TempoSegments withoutHolds_;
};
double heldSecondsBetweenBars(const Cue& cue, int fromBar, int toBar);

bool clickOnAtBar(const Cue& cue, int bar);
bool isWarningBar(const Cue& cue, int bar);
bool isRamp(const TempoMap& map);

// Lowest tempo a compiled bent ramp may dip to (the editor's floor).
inline constexpr double BENT_RAMP_FLOOR_BPM = 20;

}  // namespace tf
