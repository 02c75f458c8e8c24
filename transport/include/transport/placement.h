#pragma once
// Where the picture and the music sit on the transport, the rehearse loop's
// span, and the shapes of a follow report and a loop region: the rules the
// live path (playback/) moves the transport by.

#include <functional>
#include <optional>
#include <string>

#include "timing/cue.h"

namespace tf::transport {

// A score editor's report of its transport, stamped when it arrived.
struct FollowReport {
  bool playing = false;
  double seconds = 0;
  double epochMs = 0;
};

struct LoopRegion {
  double start = 0;
  double end = 0;
};

// ---- placement ------------------------------------------------------------

// The playhead second at which the picture's first frame sits: from the
// file's own first-frame timecode when the cue has one (negative when the cue
// starts part-way into the file), else the downbeat of the cue's
// videoStartBar. `timeAtBar` gives a bar's downbeat in seconds.
double videoStartPlayhead(const Cue& cue, const std::function<double(int)>& timeAtBar);
// The playhead second of the music file's first sample.
double musicStartSec(const Cue& cue, const std::function<double(int)>& timeAtBar);

// The rehearse loop: from two bars before a sync point's target bar through
// that bar, wrapping REHEARSE_PRE before the downbeats.
inline constexpr double REHEARSE_PRE = 0.4;
struct RehearseSpan {
  double start = 0;
  double end = 0;
  std::string label;
  bool operator==(const RehearseSpan&) const = default;
};
RehearseSpan rehearseSpan(int targetBar, double hitRelSeconds, const std::string& label,
                          const std::function<double(int)>& timeAtBar);

}  // namespace tf::transport
