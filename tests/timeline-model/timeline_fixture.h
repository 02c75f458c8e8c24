#pragma once
// A session on a fake clock, the view window and the gestures, with helpers
// that press and drag at times and tempos instead of raw coordinates.

#include <gtest/gtest.h>

#include <string>

#include "document/cue_store.h"
#include "session/session.h"
#include "timeline/gestures.h"
#include "timeline/scene.h"
#include "timing/timecode.h"

namespace tf::timeline::test {

struct TimelineFixture : ::testing::Test {
  ManualScheduler clock;
  MemorySettingsStore settings;
  CountingIdSource ids;
  CueStore store{clock, ids};
  Session session{store, settings};
  ViewWindow view;
  Gestures gestures{session, view};

  Scene scene() {
    updateExtent(view, session);
    SceneInputs in;
    in.frozenScale = gestures.frozenScale();
    return buildScene(session, view, in);
  }
  std::string hitAt(double t, const std::string& label = "") {
    const Cue& c = store.cue();
    return store.addHit(
        framesToTC(static_cast<double>(cueStartFrames(c)) + secondsToFrames(t, c.rate), c.rate),
        label);
  }
  const HitPoint& hit(const std::string& id) const {
    for (const auto& h : store.cue().hits) {
      if (h.id == id) return h;
    }
    throw std::runtime_error("no hit " + id);
  }
  double relSec(const std::string& id) const { return hitRelSeconds(store.cue(), hit(id)); }
  std::vector<TempoEvent> events() const { return sortedTempoEvents(store.cue().tempo); }
  std::uint64_t docRevision() const { return store.revision(StoreChange::Document); }

  // A press, moves through each x in turn, and the release at the last.
  Outcome drag(double x0, double y0, std::initializer_list<double> xs, double y,
               bool command = false) {
    gestures.press(scene(), x0, y0, command);
    double last = x0;
    for (const double x : xs) {
      gestures.move(x, y);
      last = x;
    }
    return gestures.release(last, y);
  }
  // The y of a tempo on the tempo lane as the scene draws it.
  double laneY(double tempo) { return scene().tempoLane->scale.y(tempo); }
};

}  // namespace tf::timeline::test
