#pragma once
// The session-mode overlay: a streamer that sweeps across the picture into
// every sync point and a punch that flashes on it, as geometry without a
// toolkit. The painter draws exactly what overlayScene() lists.
//
// Times are playhead seconds (from bar 1's downbeat of the open cue); sizes
// are the picture area's pixels, origin top-left. An entry is active from one
// streamer length before its hit until TAIL after it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "timing/cue.h"
#include "timing/report.h"

namespace tf {
class CueStore;
}

namespace tf::stage {

inline constexpr double DEFAULT_LEAD = 2.0;      // s, streamer length without feet of its own
inline constexpr double TAIL = 0.28;             // s, the punch flash's duration
inline constexpr double FOOT_SEC = 16.0 / 24.0;  // s, one 35 mm foot
inline constexpr double PUNCH_EARLY = 0.03;      // s, full punch before the hit

inline constexpr double GLOW_WIDTH = 8;
inline constexpr double GLOW_OPACITY = 0.18;
inline constexpr double CORE_WIDTH = 2.5;
inline constexpr double CORE_OPACITY = 0.95;
inline constexpr double LABEL_GAP = 10;    // px right of the line
inline constexpr double LABEL_HOLD = 120;  // px from the right edge at most
inline constexpr double LABEL_Y = 28;      // baseline of the label
inline constexpr double BAR_BEAT_Y = 47;   // baseline of "bar:beat"
inline constexpr int LABEL_PX = 15;
inline constexpr int BAR_BEAT_PX = 13;
inline constexpr double FLASH_OPACITY = 0.5;  // times the punch strength
inline constexpr double RING_BASE = 8;        // px
inline constexpr double RING_SPREAD = 0.45;   // of the frame's longer side
inline constexpr double RING_STROKE = 5;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  std::uint32_t argb() const { return 0xff000000u | (r << 16) | (g << 8) | b; }
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb OVERLAY_TEXT{0xe6, 0xe9, 0xec};  // white: the interface text colour
inline constexpr Rgb OVERLAY_GREEN{0x5e, 0xe0, 0x8a};
inline constexpr Rgb OVERLAY_YELLOW{0xff, 0xc0, 0x4d};
inline constexpr Rgb OVERLAY_RED{0xff, 0x5c, 0x40};
inline constexpr Rgb OVERLAY_ACCENT{0xff, 0xb4, 0x54};  // an important hit without a colour

struct OverlayEntry {
  std::string id;
  double t = 0;       // the hit, playhead seconds
  std::string label;  // "hit" when the sync point has none
  int bar = 1;        // displayed target bar
  int beat = 1;
  double length = DEFAULT_LEAD;  // s
  Rgb colour = OVERLAY_TEXT;
  bool operator==(const OverlayEntry&) const = default;
};

Rgb streamerColour(const HitPoint& hit);
double streamerLength(const HitPoint& hit);
// One entry per hit report, in report order; `displayBar` maps a target bar
// to the bar number the composer reads.
std::vector<OverlayEntry> overlayEntries(const Cue& cue, const CueReport& report,
                                         const std::function<int(int)>& displayBar);
std::vector<OverlayEntry> overlayEntries(const CueStore& store);

bool entryActive(const OverlayEntry& entry, double playhead);
// The punch strength with d = playhead − hit: 1 from PUNCH_EARLY before the
// hit, fading linearly to 0 over TAIL after it; 0 outside.
double punchStrength(double d);

struct StreamerMark {
  double x = 0;       // the line's centre
  double labelX = 0;  // left of the label and bar:beat texts
  std::string label;
  std::string barBeat;  // "{bar}:{beat}"
};

struct PunchMark {
  double strength = 0;  // 0..1
  double fillOpacity = 0;
  double ringRadius = 0;
  double ringOpacity = 0;
};

struct OverlayMark {
  Rgb colour;
  bool hasStreamer = false;
  StreamerMark streamer;
  bool hasPunch = false;
  PunchMark punch;
};

// The marks to draw at `playhead` over a w × h picture, in entry order; each
// active entry gives one mark with its streamer, its punch or both.
std::vector<OverlayMark> overlayScene(const std::vector<OverlayEntry>& entries, double playhead,
                                      double w, double h);

}  // namespace tf::stage
