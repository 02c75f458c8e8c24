/*
 * Works out what the streamer overlay shows at a given playhead. overlayEntries() joins the cue's
 * hit reports with the hits' own streamer settings, and overlayScene() turns those entries into
 * marks for one moment. Nothing is remembered between frames, so a seek needs no reset, but the
 * entries are copies and must be rebuilt when the cue or its report changes.
 */
#include "stage/streamer_overlay.h"

#include <algorithm>

#include "document/cue_store.h"

namespace tf::stage {

Rgb streamerColour(const HitPoint& hit) {
  // A colour of its own wins over importance, so an important hit set to white stays white.
  if (hit.streamerColor) {
    switch (*hit.streamerColor) {
      case StreamerColor::White:
        return OVERLAY_TEXT;
      case StreamerColor::Green:
        return OVERLAY_GREEN;
      case StreamerColor::Yellow:
        return OVERLAY_YELLOW;
      case StreamerColor::Red:
        return OVERLAY_RED;
    }
  }
  return hit.important ? OVERLAY_ACCENT : OVERLAY_TEXT;
}

double streamerLength(const HitPoint& hit) {
  // Three feet last 2 s; zero or negative feet count as not set.
  return hit.streamerFeet && *hit.streamerFeet > 0 ? *hit.streamerFeet * FOOT_SEC : DEFAULT_LEAD;
}

std::vector<OverlayEntry> overlayEntries(const Cue& cue, const CueReport& report,
                                         const std::function<int(int)>& displayBar) {
  std::vector<OverlayEntry> out;
  out.reserve(report.reports.size());
  for (const HitReport& r : report.reports) {
    // A report whose hit is not in the cue still gets an entry, with the default length and a
    // colour from the report's own importance.
    auto hit = std::find_if(cue.hits.begin(), cue.hits.end(),
                            [&r](const HitPoint& h) { return h.id == r.hitId; });
    OverlayEntry e;
    e.id = r.hitId;
    e.t = r.relSeconds;
    e.label = r.label.empty() ? "hit" : r.label;
    e.bar = displayBar ? displayBar(r.target.bar) : r.target.bar;
    e.beat = r.target.beat;
    if (hit != cue.hits.end()) {
      e.length = streamerLength(*hit);
      e.colour = streamerColour(*hit);
    } else {
      e.colour = r.important ? OVERLAY_ACCENT : OVERLAY_TEXT;
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<OverlayEntry> overlayEntries(const CueStore& store) {
  return overlayEntries(store.cue(), store.report(),
                        [&store](int bar) { return store.displayBar(bar); });
}

bool entryActive(const OverlayEntry& e, double ph) {
  // Both ends count: a hit at 10 s with a 2 s streamer is active from 8 to 10.28.
  return e.t - e.length <= ph && ph <= e.t + TAIL;
}

double punchStrength(double d) {
  // The fade's last nanosecond counts as its end: 0.28 s after a hit reads
  // as over whatever rounding the playhead's sum carries.
  if (d < -PUNCH_EARLY || d > TAIL - 1e-9) return 0;
  // Stays at 1 up to the hit, then falls: 0.14 s after it the strength is 0.5.
  return 1 - std::max(0.0, d) / TAIL;
}

std::vector<OverlayMark> overlayScene(const std::vector<OverlayEntry>& entries, double ph, double w,
                                      double h) {
  std::vector<OverlayMark> out;
  for (const OverlayEntry& e : entries) {
    if (!entryActive(e, ph)) continue;
    OverlayMark m;
    m.colour = e.colour;
    // The line is gone at the hit itself, but the punch starts 0.03 s earlier, so for that moment
    // one mark carries both.
    if (ph < e.t) {
      // Share of the sweep done: hit at 10, length 2, playhead 9 gives 0.5, the middle of the
      // picture. A length of zero would divide by zero, so it counts as complete.
      const double along =
          e.length > 0 ? std::clamp((ph - (e.t - e.length)) / e.length, 0.0, 1.0) : 1;
      m.hasStreamer = true;
      m.streamer.x = along * w;
      // The text follows the line until it nears the right edge: on a 640 px picture it stops at
      // 520.
      m.streamer.labelX = std::min(m.streamer.x + LABEL_GAP, w - LABEL_HOLD);
      m.streamer.label = e.label;
      m.streamer.barBeat = std::to_string(e.bar) + ":" + std::to_string(e.beat);
    }
    const double a = punchStrength(ph - e.t);
    if (a > 0) {
      m.hasPunch = true;
      m.punch.strength = a;
      m.punch.fillOpacity = a * FLASH_OPACITY;
      // The ring grows as the flash fades: 8 px at full strength, 233 px at half strength on a
      // 1000 x 500 picture.
      m.punch.ringRadius = (1 - a) * std::max(w, h) * RING_SPREAD + RING_BASE;
      m.punch.ringOpacity = a;
    }
    // An active entry can have neither part, at the very end of the fade, and is then left out.
    if (m.hasStreamer || m.hasPunch) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace tf::stage
