#pragma once
// The long "reel" cue of the interactive-path benchmarks: 1200 bars of 4/4
// with a 3/4 bar every 32 bars, 40 tempo events (10 ramps, 3 of them bent over
// about 100 beats), 20 fermatas and 300 sync points spread over it.

#include <string>

#include "timing/cue.h"
#include "timing/tempo.h"

namespace tf::bench {

inline Cue reelCue() {
  Cue c = defaultCue();
  c.timeSignatures.clear();
  c.timeSignatures.push_back({1, 4, 4});
  for (int bar = 32; bar <= 1200; bar += 32) {
    c.timeSignatures.push_back({bar, 3, 4});
    c.timeSignatures.push_back({bar + 1, 4, 4});
  }
  c.tempo.events.clear();
  for (int i = 0; i < 40; ++i) {
    TempoEvent e;
    e.startBar = 1 + i * 30;
    e.tempo = 90 + (i * 37) % 60;
    e.ramp = i % 4 == 1;
    if (i == 1 || i == 13 || i == 25) {
      e.ramp = true;
      e.bend = i == 13 ? 0.2 : 0.8;
    }
    if (e.bend) {
      // Bent ramps span 25 bars (about 100 beats): the next event follows closely.
      c.tempo.events.push_back(e);
      c.tempo.events.push_back(TempoEvent{e.startBar + 25, e.tempo + 30, false, {}, {}});
      continue;
    }
    c.tempo.events.push_back(e);
  }
  c.tempo.events.resize(40);
  for (int i = 0; i < 20; ++i) c.holds.push_back({25 + i * 60, 3, 1.5, {}});
  const double total = timeAtBeat(compileCueTempo(c), 4.0 * 1200);
  for (int i = 0; i < 300; ++i) {
    const double sec = total * (i + 0.37) / 300;
    c.hits.push_back(makeHit(
        "h" + std::to_string(i),
        framesToTC(static_cast<double>(cueStartFrames(c)) + secondsToFrames(sec, c.rate), c.rate)));
  }
  return c;
}

}  // namespace tf::bench
