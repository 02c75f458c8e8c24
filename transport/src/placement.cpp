#include "transport/placement.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "timing/timecode.h"

namespace tf::transport {

double videoStartPlayhead(const Cue& cue, const std::function<double(int)>& timeAtBar) {
  if (cue.videoTC) return tcToSeconds(*cue.videoTC, cue.rate) - tcToSeconds(cue.startTC, cue.rate);
  return timeAtBar(cue.videoStartBar);
}

double musicStartSec(const Cue& cue, const std::function<double(int)>& timeAtBar) {
  return timeAtBar(cue.musicStartBar) + cue.musicOffsetSec;
}

RehearseSpan rehearseSpan(int targetBar, double hitRelSeconds, const std::string& label,
                          const std::function<double(int)>& timeAtBar) {
  RehearseSpan span;
  span.start = std::max(0.0, timeAtBar(std::max(1, targetBar - 2)) - REHEARSE_PRE);
  span.end = timeAtBar(targetBar + 1) - REHEARSE_PRE;
  // A hit too close to the wrap gets a whole extra bar rather than a wrap
  // that would cut into it.
  if (hitRelSeconds + 0.25 > span.end) span.end = timeAtBar(targetBar + 2) - REHEARSE_PRE;
  span.label = label.empty() ? "sync point" : label;
  return span;
}

}  // namespace tf::transport
