// Painting the score view aligned to picture while playing: 4 staves and 40
// bars of the long reel cue in view, into an offscreen 1920 × 480 image, with
// the drawn staves and (when the engraver helper runs) with the string
// quartet's real engraving. Each iteration moves the playhead, as a frame
// of playback does.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "document/cue_store.h"
#include "engraver/engraver.h"
#include "host/command_table.h"
#include "reel_cue.h"
#include "session/session.h"
#include "ui/common/ui_context.h"
#include "ui/score/score_view.h"

namespace {

using namespace tf;

// Times every event the UI thread delivers while `watching`, outermost
// deliveries only, and keeps the slowest per receiver class and event type:
// what blocks the UI thread is named, not only measured.
class TimedApp : public QApplication {
 public:
  using QApplication::QApplication;
  std::atomic<bool> watching{false};
  std::map<std::string, double> worstMs;
  std::vector<double> outerMs;
  // The same events in the UI thread's own CPU time: a wall-clock gap much
  // longer than this is the thread waiting for a core, not working.
  double worstCpuMs = 0;

  static double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
  }

  bool notify(QObject* receiver, QEvent* e) override {
    // Other threads deliver their own events through here too.
    if (!watching || QThread::currentThread() != thread() || depth_ > 0)
      return QApplication::notify(receiver, e);
    ++depth_;
    QElapsedTimer t;
    t.start();
    const double cpu0 = threadCpuMs();
    const bool r = QApplication::notify(receiver, e);
    const double ms = static_cast<double>(t.nsecsElapsed()) * 1e-6;
    worstCpuMs = std::max(worstCpuMs, threadCpuMs() - cpu0);
    --depth_;
    outerMs.push_back(ms);
    std::string key = receiver->metaObject()->className();
    key += " event " + std::to_string(static_cast<int>(e->type()));
    double& worst = worstMs[key];
    worst = std::max(worst, ms);
    return r;
  }

 private:
  int depth_ = 0;
};

TimedApp& app() {
  static int argc = 1;
  static char name[] = "bench_score_paint";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* instance = new TimedApp(argc, argv);
  return *instance;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
ui::UiContext makeContext(CueStore& store, Session& session, host::CommandTable& table) {
  return ui::UiContext{store, session, table, {}};
}
#pragma GCC diagnostic pop

struct Rig {
  ManualScheduler clock;
  MemorySettingsStore settings;
  RandomIdSource ids;
  CueStore store{clock, ids};
  Session session{store, settings};
  host::CommandTable table;
  ui::UiContext ctx = makeContext(store, session, table);
  std::unique_ptr<engraver::Engraver> engraver;
  std::unique_ptr<ui::ScoreView> view;
  QImage image{1920, 480, QImage::Format_ARGB32_Premultiplied};
  double start = 0, span = 0;
  double longestGapMs = 0;
  double slowestEventMs = 0;
  double slowestEventCpuMs = 0;

  explicit Rig(bool engraved) {
    app();
    store.loadCue(bench::reelCue(), std::nullopt);
    const auto& db = store.report().grid.downbeatTimes;
    start = db.at(2);
    span = db.at(42) - db.at(2);
    session.editView([&](ViewState& v) { v.tlWindow = {start, span}; });
    std::vector<ScoreNote> notes;
    for (int staff = 0; staff < 4; ++staff) {
      for (int bar = 1; bar <= 60; ++bar) {
        for (int beat = 0; beat < 4; ++beat) {
          ScoreNote n;
          n.staff = staff;
          n.bar = bar;
          n.offBeats = beat;
          n.durBeats = 1;
          n.midi = 76 - 12 * staff + beat;
          notes.push_back(n);
        }
      }
    }
    store.setScoreNotes(notes);
    if (engraved) {
      engraver = std::make_unique<engraver::Engraver>();
      view = std::make_unique<ui::ScoreView>(ctx, engraver.get());
      view->resize(image.width(), image.height());
      view->show();  // the view engraves only while it shows
      std::ifstream in(std::string(TF_SOURCE_DIR) +
                           "/tests/data/corpus/musicxml/openscore_maier_string_quartet_A.musicxml",
                       std::ios::binary);
      store.setScoreXml(
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
      bool done = false;
      QObject::connect(engraver.get(), &engraver::Engraver::finished, [&] { done = true; });
      QObject::connect(engraver.get(), &engraver::Engraver::failed, [&] { done = true; });
      // The UI thread's longest gap while the chunks arrive and the view
      // reads their drawings: the ticks of a 1 ms timer.
      QElapsedTimer since;
      since.start();
      QTimer tick;
      QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, static_cast<double>(since.nsecsElapsed()) * 1e-6);
        since.restart();
      });
      tick.start(1);
      app().worstMs.clear();
      app().outerMs.clear();
      app().worstCpuMs = 0;
      app().watching = true;
      QElapsedTimer t;
      t.start();
      while (!done && t.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      app().watching = false;
      // The slowest kinds of event on the UI thread, for finding what blocks it.
      std::vector<std::pair<double, std::string>> worst;
      for (const auto& [key, ms] : app().worstMs) worst.emplace_back(ms, key);
      std::sort(worst.rbegin(), worst.rend());
      for (std::size_t k = 0; k < worst.size() && k < 6; ++k)
        std::fprintf(stderr, "  ui event %-48s worst %6.1f ms\n", worst[k].second.c_str(),
                     worst[k].first);
      auto& all = app().outerMs;
      if (!all.empty()) {
        std::sort(all.begin(), all.end());
        slowestEventMs = all.back();
        slowestEventCpuMs = app().worstCpuMs;
        std::fprintf(stderr, "  ui events: %zu, median %.2f ms, slowest %.1f ms (%.1f ms CPU)\n",
                     all.size(), all[all.size() / 2], all.back(), app().worstCpuMs);
      }
    } else {
      view = std::make_unique<ui::ScoreView>(ctx, nullptr);
    }
    view->resize(image.width(), image.height());
  }
};

void paint(benchmark::State& state, bool engraved) {
  Rig rig(engraved);
  if (engraved && !rig.view->engraved()) {
    state.SkipWithError("the engraver helper is not available");
    return;
  }
  double t = rig.start;
  for (auto _ : state) {
    t += 1.0 / 30;
    if (t > rig.start + rig.span) t = rig.start;
    rig.session.seek(t);
    QPainter p(&rig.image);
    rig.view->render(&p);
    p.end();
    benchmark::DoNotOptimize(rig.image.bits());
  }
  state.counters["bars"] = static_cast<double>(rig.view->layout().bars.size());
  if (engraved) {
    state.counters["ui_longest_gap_ms"] = rig.longestGapMs;
    state.counters["ui_slowest_event_ms"] = rig.slowestEventMs;
    state.counters["ui_slowest_event_cpu_ms"] = rig.slowestEventCpuMs;
  }
}

void BM_ScorePaintDrawnStaves(benchmark::State& state) { paint(state, false); }
void BM_ScorePaintEngraved(benchmark::State& state) { paint(state, true); }

}  // namespace

BENCHMARK(BM_ScorePaintDrawnStaves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScorePaintEngraved)->Unit(benchmark::kMillisecond);
