/*
 * Gives store tests a cue store built on a scheduler and an id source that the fixture owns, with
 * shorthand for tempo events and segment options. Tests edit through the store and read back
 * through its current cue: the id returned when a sync point is added is the key for looking it up
 * later.
 */
#pragma once
// A cue store on a fake clock with predictable identifiers.

#include <gtest/gtest.h>

#include <string>

#include "document/cue_store.h"
#include "document/project_file.h"
#include "timing/meter.h"
#include "timing/tempo.h"
#include "timing/timecode.h"

namespace tf::test {

inline TempoEvent stepAt(int bar, double tempo) {
  TempoEvent e;
  e.startBar = bar;
  e.tempo = tempo;
  return e;
}

inline ApplySegmentOpts seg(int from, int lands, double tempo,
                            std::optional<double> endTempo = std::nullopt,
                            std::optional<int> numerator = std::nullopt,
                            std::optional<int> denominator = std::nullopt) {
  ApplySegmentOpts o;
  o.fromBar = from;
  o.landsBar = lands;
  o.tempo = tempo;
  o.endTempo = endTempo;
  o.numerator = numerator;
  o.denominator = denominator;
  return o;
}

struct StoreFixture : ::testing::Test {
  ManualScheduler clock;
  CountingIdSource ids;
  // Declared after clock and ids because it is constructed from both.
  CueStore store{clock, ids};

  // The text must be a valid timecode, since the parse result is dereferenced directly.
  Timecode tc(const char* text) const { return *parseTC(text); }
  // A sync point at t real seconds after the open cue's start.
  std::string hitAt(double t, const std::string& label = "") {
    const Cue& c = store.cue();
    const double frames = static_cast<double>(cueStartFrames(c)) + secondsToFrames(t, c.rate);
    return store.addHit(framesToTC(frames, c.rate), label);
  }
  std::string doc() const { return serializeProject(store.cue()); }
  // The reference points into the store's cue, so take what is needed before the next edit. An
  // unknown id throws, which fails the test.
  const HitPoint& hit(const std::string& id) const {
    for (const auto& h : store.cue().hits) {
      if (h.id == id) return h;
    }
    throw std::runtime_error("no hit " + id);
  }
  double relSec(const std::string& id) const { return hitRelSeconds(store.cue(), hit(id)); }
};

}  // namespace tf::test
