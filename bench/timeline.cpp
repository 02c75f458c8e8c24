// The timeline's interactive paths on the long reel cue: building the scene
// at zoom 1 and 64, one pinned-bend pointer move (solve, live store update
// and every derived value), and one pointer move of a hit drag (live store
// update, derived values and the scene the repaint draws).
#include <benchmark/benchmark.h>

#include "document/cue_store.h"
#include "reel_cue.h"
#include "session/session.h"
#include "timeline/gestures.h"
#include "timeline/scene.h"
#include "timing/tempo.h"

namespace {

using namespace tf;
using namespace tf::timeline;

struct Rig {
  ManualScheduler clock;
  MemorySettingsStore settings;
  RandomIdSource ids;
  CueStore store{clock, ids};
  Session session{store, settings};
  ViewWindow view;
  Gestures gestures{session, view};
  Rig() {
    store.loadCue(bench::reelCue(), std::nullopt);
    session.setTempoLane(true);
    // Two hours of music peaks at 10 per second.
    WaveData music;
    music.duration = 7200;
    music.peaks.resize(72000);
    for (std::size_t i = 0; i < music.peaks.size(); ++i)
      music.peaks[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f;
    session.setMusicWave(music);
    view.setWidth(1920);
  }
  Scene scene() {
    updateExtent(view, session);
    SceneInputs in;
    in.frozenScale = gestures.frozenScale();
    return buildScene(session, view, in);
  }
  void derived() {
    benchmark::DoNotOptimize(store.report().reports.size());
    benchmark::DoNotOptimize(store.segments().size());
  }
};

void BM_TimelineSceneReel(benchmark::State& state) {
  Rig rig;
  rig.scene();
  rig.view.zoomAt(static_cast<double>(state.range(0)), rig.view.width() / 2);
  for (auto _ : state) benchmark::DoNotOptimize(rig.scene().bars.size());
}
BENCHMARK(BM_TimelineSceneReel)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_TimelinePinnedBendMoveReel(benchmark::State& state) {
  Rig rig;
  // The bent ramp from bar 391 to 416 (about 100 beats), grabbed mid-way.
  const Cue& cue = rig.store.cue();
  const double b0 = downbeatBeatIndex(391, cue.timeSignatures, cue.beatUnit);
  const double b1 = downbeatBeatIndex(416, cue.timeSignatures, cue.beatUnit);
  const double t = timeAtBeat(rig.store.tempoSegments(), (b0 + b1) / 2);
  Scene s = rig.scene();
  rig.view.zoomAt(64, rig.view.x(t));
  s = rig.scene();
  const double x = rig.view.x(t);
  const double y = s.tempoLane->scale.y(tempoAtBeat(rig.store.tempoSegments(), (b0 + b1) / 2));
  rig.gestures.press(s, x, y, false);
  if (!rig.gestures.bending()) state.SkipWithError("the press did not grab the bent ramp");
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    rig.gestures.move(x, y + (flip ? 6 : -6));
    rig.derived();
  }
  rig.gestures.release(x, y);
}
BENCHMARK(BM_TimelinePinnedBendMoveReel)->Unit(benchmark::kMillisecond);

void BM_TimelineHitDragMoveReel(benchmark::State& state) {
  Rig rig;
  const double t = rig.store.report().reports[150].relSeconds;
  rig.scene();
  rig.view.zoomAt(8, rig.view.x(t));
  Scene s = rig.scene();
  const double x = rig.view.x(t);
  rig.gestures.press(s, x, STAFF_Y, false);
  // 600 moves over 10 seconds of the cue, back and forth.
  const double step = 10.0 / 600 / rig.view.viewSpan() * rig.view.innerWidth();
  int i = 0;
  for (auto _ : state) {
    const int k = i++ % 1200;
    const double dx = (k < 600 ? k : 1200 - k) * step + 5;
    rig.gestures.move(x + dx, STAFF_Y);
    rig.derived();
    benchmark::DoNotOptimize(rig.scene().hits.size());
  }
  rig.gestures.release(x, STAFF_Y);
}
BENCHMARK(BM_TimelineHitDragMoveReel)->Unit(benchmark::kMillisecond);

}  // namespace
