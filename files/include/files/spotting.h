#pragma once
// Reading timecoded marks out of spotting lists: plain lines, CSV/TSV marker
// exports, CMX3600 edit decision lists and Pro Tools session texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timing/timecode.h"

namespace tf::files {

struct SpottedHit {
  Timecode tc;
  std::string label;
  bool operator==(const SpottedHit&) const = default;
};

// The frame rate a list states of itself: a session text's "TIMECODE FORMAT:"
// line, or an EDL's "FCM:" line (which states drop-frame or not, and no rate).
struct StatedRate {
  std::string name;            // "25 fps", "29.97 fps drop-frame", "non-drop-frame"
  std::optional<RateKey> key;  // the rate itself, when a cue can take it
  bool dropOnly = false;       // only drop-frame or not is stated
  bool drop = false;
  bool operator==(const StatedRate&) const = default;
};

// What one read of a spotting list found.
struct SpottingRead {
  std::vector<SpottedHit> hits;
  // Timecodes the list holds that do not exist at the rate, one per skipped
  // line, in the order found (frames beyond the rate, a dropped drop-frame
  // label, a clock time with milliseconds).
  std::vector<Timecode> skipped;
  std::optional<StatedRate> statedRate;
  bool proToolsSession = false;
};

// The marks found in `text`, in the order found, with what was skipped and
// the rate the list states. Lines without a valid timecode at `rate` are
// skipped. Never throws.
SpottingRead readSpottingText(std::string_view text, RateKey rate);

// readSpottingText's marks alone.
std::vector<SpottedHit> parseSpottingText(std::string_view text, RateKey rate);

// A rate as the composer reads it: "24 fps", "29.97 fps drop-frame".
std::string rateName(RateKey rate);

// Why a skipped timecode cannot be read at `rate`: "frame 30 does not exist at
// 25 fps".
std::string skipReason(const Timecode& tc, RateKey rate);

// "2 lines skipped: frame 30 does not exist at 25 fps" (reasons grouped, the
// frames of one kind named together); empty when nothing was skipped.
std::string skippedLinesNote(const SpottingRead& read, RateKey rate);

// Whether reading the list at `rate` goes against the rate it states.
bool statedRateDiffers(const SpottingRead& read, RateKey rate);

// The rate a cue should take to read the list as it was made, when the list
// states one that differs from `rate` and a cue can take it.
std::optional<RateKey> rateToReadAt(const SpottingRead& read, RateKey rate);

// "This list is 25 fps; the cue is 24 fps: 3 marks read at 24 fps"; empty
// when the list states no rate or the same one.
std::string statedRateNote(const SpottingRead& read, RateKey rate);

// The highest frame number the list counts, when its timecodes show that it
// was made at a higher frame rate than `rate`: at least two of them, and at
// least a tenth of its timecodes, count frames that `rate` does not have. A
// single slip of the keyboard is a skipped line, not another rate. A list
// that states its rate is compared by that instead (statedRateNote).
std::optional<int> framesBeyondRate(const SpottingRead& read, RateKey rate);

// A cell that is never used as a label: a bare number, a track name such as
// "V" or "A2", or a colour word.
bool isNoiseCell(std::string_view cell);

// The timecode that `cell` (trimmed) spells, whether or not it exists at a
// given rate: "01:00:04:12", partial entries such as "12:00", and a Pro Tools
// subframe display "01:00:07:12.37", read at the frame.
std::optional<Timecode> timecodeCell(std::string_view cell);

// The timecode of `cell` (trimmed) when it spells one that is valid at `rate`.
std::optional<Timecode> validTimecodeCell(std::string_view cell, RateKey rate);

}  // namespace tf::files
