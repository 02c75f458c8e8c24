#pragma once
// Frame rates and timecode. Three clocks are never mixed:
// - a timecode (HH:MM:SS:FF) is a label; what it means depends on the rate,
//   which always comes from the cue. Drop-frame labels skip the first frame
//   numbers of every minute but each tenth: 0 and 1 at 29.97, 0 to 3 at 59.94.
// - a frame index counts real frames from 00:00:00:00 (tcToFrames).
// - seconds are real seconds: frame index / the true frame rate
//   (24000/1001 for "23.976", 30000/1001 for "29.97", 60000/1001 for
//   "59.94").
// Feet+frames count 35 mm film, 16 frames to the foot.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tf {

// Frame-rate identifier. Its persisted text form is given by rateKeyText.
enum class RateKey {
  Fps24,
  Fps23976,
  Fps25,
  Fps2997nd,
  Fps2997df,
  Fps30,
  Fps48,
  Fps50,
  Fps5994nd,
  Fps5994df,
  Fps60
};

struct RateInfo {
  int nominal;  // frames per labelled second
  double fps;   // true frames per real second
  bool drop;    // drop-frame labelling
  // Labels a drop-frame minute skips (2 at 30, 4 at 60): nominal / 15.
  int dropPerMinute() const { return drop ? nominal / 15 : 0; }
};

// Indexed by RateKey. The 1001-divided rates are the exact fractions.
inline constexpr std::array<RateInfo, 11> RATES = {{
    {24, 24.0, false},
    {24, 24000.0 / 1001.0, false},
    {25, 25.0, false},
    {30, 30000.0 / 1001.0, false},
    {30, 30000.0 / 1001.0, true},
    {30, 30.0, false},
    {48, 48.0, false},
    {50, 50.0, false},
    {60, 60000.0 / 1001.0, false},
    {60, 60000.0 / 1001.0, true},
    {60, 60.0, false},
}};

// Display order of the rate selector.
inline constexpr std::array<RateKey, 11> RATE_KEYS = {
    RateKey::Fps24,     RateKey::Fps23976,  RateKey::Fps25, RateKey::Fps2997nd,
    RateKey::Fps2997df, RateKey::Fps30,     RateKey::Fps48, RateKey::Fps50,
    RateKey::Fps5994nd, RateKey::Fps5994df, RateKey::Fps60};

inline constexpr int FRAMES_PER_FOOT_35MM = 16;

const RateInfo& rateInfo(RateKey key);
// "24", "23.976", "25", "29.97nd", "29.97df", "30", "48", "50", "59.94nd",
// "59.94df", "60".
std::string_view rateKeyText(RateKey key);
std::optional<RateKey> parseRateKey(std::string_view text);

struct Timecode {
  int hh = 0;
  int mm = 0;
  int ss = 0;
  int ff = 0;
  bool operator==(const Timecode&) const = default;
};

struct TCValidation {
  bool ok = true;
  std::optional<std::string> reason;  // present when !ok
  bool operator==(const TCValidation&) const = default;
};

// Either a timecode or the reason it was refused.
struct TCParseResult {
  std::optional<Timecode> tc;
  std::string error;  // set when !tc
  bool ok() const { return tc.has_value(); }
};

struct RateDescription {
  RateKey key;
  std::string label;
  std::string hint;
  bool drop;
  bool operator==(const RateDescription&) const = default;
};

struct FeetFrames {
  std::int64_t feet;
  int frames;
  bool operator==(const FeetFrames&) const = default;
};

std::string_view tcSeparator(RateKey key);
std::int64_t tcToFrames(const Timecode& tc, RateKey key);
Timecode framesToTC(double frames, RateKey key);
double framesToSeconds(double frames, RateKey key);
double secondsToFrames(double seconds, RateKey key);
double tcToSeconds(const Timecode& tc, RateKey key);
Timecode secondsToTC(double seconds, RateKey key);
std::string formatTC(const Timecode& tc, RateKey key);
std::optional<Timecode> parseTC(std::string_view text);
TCValidation validateTimecode(const Timecode& tc, RateKey key);
TCParseResult parseAndValidateTC(std::string_view text, RateKey key);
// What is typed into a timecode field, read against the field's value `current`:
// - a timecode with separators, read from the right ("1:00:10:00", "10:00" is
//   00:00:10:00), as parseAndValidateTC reads it;
// - digits only, up to eight, filled from the right: "01000000" is
//   01:00:00:00, "1000" is 00:00:10:00;
// - an offset from `current`: "+10" (ten frames on), "-1:00" (one second
//   back), its fields read as above and counted at the rate's labelled frames
//   per second ("+40" at 24 fps is 1 s 16 fr on). The result lies within the
//   day: 00:00:00:00 to the rate's last label before 24:00:00:00.
TCParseResult parseTCEntry(std::string_view text, const Timecode& current, RateKey key);
double realSecondsPerLabeledHour(RateKey key);
RateDescription rateDescription(RateKey key);
FeetFrames framesToFeetFrames(double frames, int framesPerFoot = FRAMES_PER_FOOT_35MM);
std::string formatFeetFrames(double frames, int framesPerFoot = FRAMES_PER_FOOT_35MM);

}  // namespace tf
