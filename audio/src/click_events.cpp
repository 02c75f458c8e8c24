/*
 * Turns a cue's beat grid and hit report into click events in time order. feltBeats reduces the
 * grid to the beats that are counted, buildClickEvents filters those by bar and adds the hits that
 * no audible beat covers, and countOffEvents separately lays two bars of clicks before time zero.
 * Nothing is kept between calls.
 */
#include "audio/click_events.h"

#include <algorithm>
#include <cmath>

#include "timing/rounding.h"

namespace tf::audio {

namespace {

struct Beat {
  double time;
  int bar;
  bool downbeat;
};

std::vector<Beat> feltBeats(const Cue& cue, const BeatGrid& grid) {
  const auto sigs = normalizeTimeSignatures(cue.timeSignatures);
  const int unit = effectiveBeatUnit(cue.beatUnit, sigs);
  const TempoSegments segments = compileCueTempo(cue);
  const double lastIndex = grid.beats.empty() ? -1 : grid.beats.back().beatIndex;
  std::vector<Beat> out;
  out.reserve(grid.beats.size());
  int compoundBar = 0;  // the compound bar already expanded
  for (const GridBeat& b : grid.beats) {
    const TimeSignature sig = timeSignatureAtBar(sigs, b.bar);
    const int group = feltGroup(sig);
    if (group == 1) {
      out.push_back({b.timeSec, b.bar, b.isDownbeat});
      continue;
    }
    // The first grid beat of a compound bar emits the whole bar, so the bar's other grid beats are
    // skipped.
    if (compoundBar == b.bar) continue;
    compoundBar = b.bar;
    const double down = downbeatBeatIndex(b.bar, sigs, unit);
    // Counted in grid beats: for 6/8 with a group of 3 and a unit of 4, step is 3 × 4 / 8 = 1.5,
    // so the two felt beats fall at down and down + 1.5.
    const double step = static_cast<double>(group) * unit / sig.denominator;
    for (int k = 0; k < sig.numerator / group; ++k) {
      const double index = down + k * step;
      if (index > lastIndex + 1e-9) break;
      out.push_back({k == 0 ? b.timeSec : timeAtBeat(segments, index), b.bar, k == 0});
    }
  }
  return out;
}

}  // namespace

std::vector<ClickEvent> buildClickEvents(const Cue& cue, const CueReport& report, bool withHits) {
  std::vector<ClickEvent> events;
  std::vector<double> beatTimes;
  for (const Beat& b : feltBeats(cue, report.grid)) {
    const bool warning = isWarningBar(cue, b.bar);
    // A warning bar clicks even where the click is off, and its downbeat loses the accent.
    if (!warning && !clickOnAtBar(cue, b.bar)) continue;
    events.push_back({b.time, b.downbeat && !warning ? ClickKind::Down : ClickKind::Beat});
    beatTimes.push_back(b.time);
  }
  if (withHits) {
    std::sort(beatTimes.begin(), beatTimes.end());
    const double tolerance = cue.toleranceFrames / rateInfo(cue.rate).fps;
    for (const HitReport& h : report.reports) {
      // beatTimes holds only beats that click, so a hit in a silent bar still sounds. A tolerance
      // of 2 frames at 25 fps is 0.08 s.
      const int i = nearestIndexByValue(beatTimes, h.relSeconds);
      if (i >= 0 && std::abs(beatTimes[i] - h.relSeconds) <= tolerance) continue;
      events.push_back({h.relSeconds, ClickKind::Hit});
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const ClickEvent& a, const ClickEvent& b) {
    if (a.time != b.time) return a.time < b.time;
    return a.kind != ClickKind::Hit && b.kind == ClickKind::Hit;
  });
  return events;
}

std::vector<ClickEvent> countOffEvents(const Cue& cue, const CueReport& report) {
  std::vector<const GridBeat*> bar1;
  for (const GridBeat& b : report.grid.beats) {
    if (b.bar == 1) bar1.push_back(&b);
  }
  double beatLength = 0.5;
  if (bar1.size() >= 2) {
    const TempoSegments plain = compileTempo(cue.tempo, cue.timeSignatures, cue.beatUnit);
    beatLength = timeAtBeat(plain, bar1[1]->beatIndex) - timeAtBeat(plain, bar1[0]->beatIndex);
  }
  const int perBar = std::max<int>(1, static_cast<int>(bar1.size()));
  std::vector<ClickEvent> out;
  for (int bar = 0; bar < 2; ++bar) {
    for (int i = 0; i < perBar; ++i) {
      // With four beats of 0.5 s the clicks run from -4.0 to -0.5, one beat before time zero.
      out.push_back({-(2 - bar) * perBar * beatLength + i * beatLength,
                     i == 0 ? ClickKind::Down : ClickKind::Beat});
    }
  }
  return out;
}

}  // namespace tf::audio
