// Painting the whole timeline strip of the long reel cue into an offscreen
// 1920 × 360 image, with the tempo lane and a two-hour music wave, at zoom 1
// and 64: a frame that finds its layers kept (Reel), the first frame with
// nothing kept (ReelCold), a zoom step that draws every layer afresh but keeps
// the cards' pictures (ReelZoomStep), and a playing frame whose playhead
// moves (ReelPlaying); and a 10-second hit drag
// replayed as pointer moves, each with the repaint it causes. Every frame
// builds its scene first, as the widget does.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "document/cue_store.h"
#include "reel_cue.h"
#include "session/session.h"
#include "timeline/gestures.h"
#include "timeline/scene.h"
#include "timing/report.h"
#include "ui/timeline/timeline_painter.h"

namespace {

using namespace tf;
using namespace tf::timeline;

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_timeline_paint";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* instance = new QApplication(argc, argv);
  return *instance;
}

struct Rig {
  ManualScheduler clock;
  MemorySettingsStore settings;
  RandomIdSource ids;
  CueStore store{clock, ids};
  Session session{store, settings};
  ViewWindow view;
  Gestures gestures{session, view};
  QImage image{1920, 360, QImage::Format_ARGB32_Premultiplied};
  ui::TimelinePainter painter;
  bool playing = false;
  Rig() {
    app();
    store.loadCue(bench::reelCue(), std::nullopt);
    session.setTempoLane(true);
    WaveData music;
    music.duration = 7200;
    music.peaks.resize(72000);
    for (std::size_t i = 0; i < music.peaks.size(); ++i)
      music.peaks[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f;
    session.setMusicWave(music);
    view.setWidth(1920);
  }
  void paint() {
    updateExtent(view, session);
    SceneInputs in;
    in.frozenScale = gestures.frozenScale();
    const Scene scene = buildScene(session, view, in);
    QPainter p(&image);
    ui::TimelinePaintState st;
    st.glyph = noteGlyph(store.cue().beatUnit);
    st.valueBar = gestures.valueBar();
    st.playing = playing;
    painter.paint(p, scene, st);
  }
};

void BM_TimelinePaintReel(benchmark::State& state) {
  Rig rig;
  updateExtent(rig.view, rig.session);
  rig.view.zoomAt(static_cast<double>(state.range(0)), 960);
  for (auto _ : state) rig.paint();
}
BENCHMARK(BM_TimelinePaintReel)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_TimelinePaintReelCold(benchmark::State& state) {
  Rig rig;
  updateExtent(rig.view, rig.session);
  rig.view.zoomAt(static_cast<double>(state.range(0)), 960);
  for (auto _ : state) {
    rig.painter.clear();
    rig.paint();
  }
}
BENCHMARK(BM_TimelinePaintReelCold)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

// A zoom step each frame (in and out by a hair at the strip's centre): every
// layer is drawn afresh, the cards' pictures are kept.
void BM_TimelinePaintReelZoomStep(benchmark::State& state) {
  Rig rig;
  updateExtent(rig.view, rig.session);
  rig.view.zoomAt(static_cast<double>(state.range(0)), 960);
  int i = 0;
  for (auto _ : state) {
    rig.view.zoomAt(i++ % 2 ? 1 / 1.001 : 1.001, 960);
    rig.paint();
  }
}
BENCHMARK(BM_TimelinePaintReelZoomStep)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

// Playing at display rate: the playhead steps a 60th of a second per frame
// through the view (which pages along), with the flares behind it.
void BM_TimelinePaintReelPlaying(benchmark::State& state) {
  Rig rig;
  updateExtent(rig.view, rig.session);
  rig.view.zoomAt(static_cast<double>(state.range(0)), 960);
  rig.playing = true;
  double t = rig.view.viewStart();
  for (auto _ : state) {
    t += 1.0 / 60;
    rig.session.seek(t);
    rig.view.follow(t, true);
    rig.paint();
  }
}
BENCHMARK(BM_TimelinePaintReelPlaying)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_TimelineHitDragPaintReel(benchmark::State& state) {
  Rig rig;
  const double t = rig.store.report().reports[150].relSeconds;
  updateExtent(rig.view, rig.session);
  rig.view.zoomAt(8, rig.view.x(t));
  updateExtent(rig.view, rig.session);
  const Scene s = buildScene(rig.session, rig.view, {});
  const double x = rig.view.x(t);
  rig.gestures.press(s, x, STAFF_Y, false);
  const double step = 10.0 / 600 / rig.view.viewSpan() * rig.view.innerWidth();
  int i = 0;
  for (auto _ : state) {
    const int k = i++ % 1200;
    rig.gestures.move(x + (k < 600 ? k : 1200 - k) * step + 5, STAFF_Y);
    rig.paint();
  }
  rig.gestures.release(x, STAFF_Y);
}
BENCHMARK(BM_TimelineHitDragPaintReel)->Unit(benchmark::kMillisecond);

}  // namespace
