#pragma once
// The click-track file: a mono 16-bit Broadcast WAV of the cue's clicks,
// with a two-bar count-off, stamped with the time of day of its first sample.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/click_voice.h"
#include "timing/report.h"

namespace tf::files {

inline constexpr int DEFAULT_CLICK_RATE = 48000;
inline constexpr double CLICK_MASTER_LEVEL = 0.9;
inline constexpr double CLICK_TAIL_SECONDS = 1.0;
// How far past the cue's end (its out point or last sync point) a cue's click
// track goes at most.
inline constexpr double CLICK_PAST_END_SECONDS = 30.0;
inline constexpr int BEXT_BODY_SIZE = 602;

// The stored "tf:clickRate" setting: "44100" selects 44100, anything else 48000.
int clickSampleRateFromSetting(const std::optional<std::string>& stored);
// "48" or "44.1".
std::string clickRateLabel(int sampleRate);
// "48 kHz, 2-bar count-off, timestamped to the cue (spot to TC in your DAW)"
std::string clickExportDetail(int sampleRate);
// "Exported click track: " followed by the detail above.
std::string clickExportMessage(int sampleRate);

struct ClickWavOpts {
  int sampleRate = DEFAULT_CLICK_RATE;
  std::vector<audio::ClickEvent> countOff;  // negative times, played first
  std::optional<double> bwfStartSeconds;    // the cue's start, seconds of the day
  std::optional<uint64_t> noiseSeed;        // fixes the punch noise (tests)
};

// The samples of the click track, before encoding, and the time reference.
struct RenderedClicks {
  std::vector<float> samples;
  std::optional<uint64_t> timeReference;
};

// The time reference in samples since midnight, wrapped within the day as
// timecode itself wraps (a cue at 00:00:00:00 with a 4 s count-off starts at
// 23:59:56:00).
uint64_t bwfTimeReference(double startSecondsOfDay, double preRollSeconds, int sampleRate);

RenderedClicks renderClicks(const std::vector<audio::ClickEvent>& events, double tailSec,
                            const ClickWavOpts& opts);
std::vector<uint8_t> renderClickWav(const std::vector<audio::ClickEvent>& events,
                                    double tailSec = CLICK_TAIL_SECONDS,
                                    const ClickWavOpts& opts = {});

// 16-bit mono PCM; with a time reference a 602-byte "bext" chunk precedes "fmt ".
std::vector<uint8_t> encodeWav16(const std::vector<float>& samples, int sampleRate,
                                 std::optional<uint64_t> timeReference);

// The punch noise of a click file unless a test fixes another: the same cue
// renders to the same bytes wherever it is exported from.
inline constexpr uint64_t CLICK_FILE_NOISE_SEED = 0x7466636c69636bULL;

// The whole click track of a cue from its report: clicks with punches,
// the count-off, the tail and the cue's start timecode as time reference.
std::vector<uint8_t> cueClickTrack(const Cue& cue, const CueReport& report, int sampleRate,
                                   std::optional<uint64_t> noiseSeed = std::nullopt);

// "{cue base}-click.wav"
std::string clickTrackFileName(const Cue& cue);

}  // namespace tf::files
