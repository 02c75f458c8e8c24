/*
 * Turns session state into the texts and sizes shown around the picture. Each function computes
 * its result from its arguments and keeps nothing between calls, so callers ask again after a
 * change. The position and tempo texts read the session and its store, while the link readout
 * works in two steps: linkQuality() measures age and drift against a given clock, and
 * linkQualityText() words the result.
 */
#include "stage/stage_readouts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "session/session.h"
#include "timing/format.h"
#include "timing/report.h"
#include "timing/rounding.h"
#include "timing/tempo.h"
#include "timing/timecode.h"

namespace tf::stage {

PositionReadout positionReadout(const Session& session, double videoStartPlayhead) {
  const CueStore& store = session.store();
  PositionReadout out;
  out.timecode = formatTC(session.playheadTC(), store.cue().rate);
  if (session.settings().feetFrames) {
    // Before the picture's first frame the footage count stays at zero.
    const double fromPicture = std::max(0.0, session.playheadSec() - videoStartPlayhead);
    out.feetFrames = formatFeetFrames(secondsToFrames(fromPicture, store.cue().rate));
  }
  BarBeat pos = session.playheadPos();
  // Only the text gets the displayed number; lookups such as the meter in tempoReadout() need the
  // unconverted bar.
  pos.bar = store.displayBar(pos.bar);
  out.bar = "bar " + formatBarBeat(pos);
  return out;
}

TempoReadout tempoReadout(const Session& session) {
  const CueStore& store = session.store();
  const Cue& cue = store.cue();
  const TimeSignature meter = timeSignatureAtBar(cue.timeSignatures, session.playheadPos().bar);
  // The stored tempo counts beat units, the text felt beats: 312 in 6/8 counted in eighths reads
  // as 104.
  const FeltTempo felt =
      feltTempo(tempoAtBeat(store.tempoSegments(), session.playheadBeat()), meter, cue.beatUnit);
  return TempoReadout{felt.glyph + "=" + fmtBpm(felt.tempo),
                      std::to_string(meter.numerator) + "/" + std::to_string(meter.denominator)};
}

int pickupBarsField(int videoStartBar) { return videoStartBar - 1; }

// Inverse of pickupBarsField(): 2 gives bar 3, while an empty or negative field gives bar 1,
// meaning no pickup.
int videoStartBarFromField(std::optional<int> value) { return std::max(0, value.value_or(0)) + 1; }

std::string pickupNote(int videoStartBar) {
  // The first bar played is 2 minus the start bar: a picture starting at bar 3 gives "bars -1…0".
  if (videoStartBar > 1)
    return "bars " + std::to_string(2 - videoStartBar) +
           "\u20260 play first (video waits), then picture at bar 1";
  return "no pickup: picture starts at bar 1";
}

std::string reelNote(bool hasVideoTC, const std::string& startTC) {
  if (hasVideoTC)
    return "editorial reel: this cue starts " + startTC + ", picture aligned by timecode";
  return "type the file's burn-in/slate TC. Cues can share one reel QuickTime";
}

double gripViewerH(double distance, double windowHeight) {
  // The limit never falls below the minimum, as std::clamp needs ordered bounds: a 100 px window
  // would give 80, so 120 is used.
  const double top = std::max(VIEWER_MIN_H, VIEWER_MAX_SHARE * windowHeight);
  if (!std::isfinite(distance)) return VIEWER_MIN_H;
  return std::clamp(distance, VIEWER_MIN_H, top);
}

double pictureAreaHeight(std::optional<double> viewerH, double windowHeight, bool empty) {
  // A stored height is returned as it is; the minimums below apply to the automatic size only.
  if (viewerH) return *viewerH;
  return std::max(empty ? VIEWER_AUTO_MIN_EMPTY : VIEWER_AUTO_MIN,
                  VIEWER_AUTO_SHARE * windowHeight);
}

LinkQuality linkQuality(const TransportState& transport, std::int64_t nowMs) {
  LinkQuality q;
  if (!transport.followTarget) return q;
  const FollowTarget& f = *transport.followTarget;
  q.reported = true;
  // A report stamped later than nowMs counts as age 0.
  q.ageMs = std::max<std::int64_t>(0, nowMs - f.epochMs);
  // Where the score editor is now: a playing master has moved on since it reported.
  const double there = f.playing ? f.seconds + static_cast<double>(q.ageMs) / 1000 : f.seconds;
  // Positive when the editor is ahead: a playing report of 10 s, 200 ms old, against a playhead at
  // 10.188 gives +0.012.
  q.drift = there - transport.playheadSec;
  q.stale = q.ageMs > FOLLOW_STALE_MS;
  return q;
}

std::string linkQualityText(const LinkQuality& q) {
  if (!q.reported) return "waiting for MuseScore's first report";
  char buf[96];
  // Rounded before the sign is chosen, so a drift of 0.3 ms prints as 0 without a plus.
  const int driftMs = roundToInt(q.drift * 1000);
  std::snprintf(buf, sizeof buf, "last report %.1f s ago \u00b7 drift %s%d ms",
                static_cast<double>(q.ageMs) / 1000, driftMs > 0 ? "+" : "", driftMs);
  return buf;
}

}  // namespace tf::stage
