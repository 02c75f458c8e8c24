// The hit list with thousands of sync points, as the composer meets it:
// switching to a cue of N sync points and painting the panel (the store's
// landing report and the list's refresh together), opening a project of 100
// cues of 300 sync points until the panel has painted, and bringing in a
// 200,000-line spotting list through the panel (parse, question, one undo
// step, refresh). The import reports the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QPixmap>
#include <memory>
#include <string>
#include <vector>

#include "document/cue_store.h"
#include "files/store_logic.h"
#include "host/command_table.h"
#include "session/session.h"
#include "timing/timecode.h"
#include "ui/common/ui_context.h"
#include "ui/panels/hit_list_panel.h"

namespace {

using namespace tf;

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_hit_list";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* instance = new QApplication(argc, argv);
  return *instance;
}

// A cue of n sync points, two seconds apart from a minute in, at 24 fps.
Cue cueOf(int n, const std::string& name) {
  Cue c = defaultCue();
  c.name = name;
  for (int i = 0; i < n; ++i) {
    const int frames = 24 * 60 + i * 48;
    c.hits.push_back(makeHit(name + "-" + std::to_string(i),
                             framesToTC(cueStartFrames(c) + frames, c.rate),
                             "hit " + std::to_string(i)));
  }
  return c;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
struct Rig {
  ManualScheduler clock;
  MemorySettingsStore settings;
  RandomIdSource ids;
  CueStore store{clock, ids, files::spottingParser()};
  Session session{store, settings};
  host::CommandTable table;
  ui::UiContext ctx{store, session, table, {}};
  std::unique_ptr<ui::HitListPanel> panel;
  Rig() {
    app();
    panel = std::make_unique<ui::HitListPanel>(ctx);
    panel->resize(900, 700);
    panel->show();
    QApplication::processEvents();
  }
  // Lays out and paints the panel as the window would after the change.
  void paint() {
    QApplication::processEvents();
    benchmark::DoNotOptimize(panel->grab());
  }
};
#pragma GCC diagnostic pop

long peakRssMb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

void BM_HitListCueSwitch(benchmark::State& state) {
  Rig rig;
  const int n = static_cast<int>(state.range(0));
  rig.store.loadProject({cueOf(n, "a"), cueOf(n, "b")}, 0, std::nullopt, std::nullopt, {});
  rig.paint();
  int next = 1;
  for (auto _ : state) {
    rig.store.switchCue(next);
    rig.paint();
    next = 1 - next;
  }
  state.counters["rows"] = static_cast<double>(rig.panel->rows().size());
}
BENCHMARK(BM_HitListCueSwitch)->Arg(300)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_HitListOpenProject100x300(benchmark::State& state) {
  Rig rig;
  std::vector<Cue> cues;
  for (int i = 0; i < 100; ++i) cues.push_back(cueOf(300, "c" + std::to_string(i)));
  for (auto _ : state) {
    rig.store.loadProject(cues, 50, std::string("big.tallyframe"), std::nullopt, {});
    rig.paint();
  }
}
BENCHMARK(BM_HitListOpenProject100x300)->Unit(benchmark::kMillisecond);

void BM_HitListImport200k(benchmark::State& state) {
  Rig rig;
  // One mark per line, a frame apart from an hour in: 200,000 lines.
  std::string list;
  const Cue base = defaultCue();
  for (int i = 0; i < 200000; ++i)
    list += formatTC(framesToTC(cueStartFrames(base) + i, base.rate), base.rate) + " mark " +
            std::to_string(i) + "\n";
  for (auto _ : state) {
    state.PauseTiming();
    rig.store.newProject();
    rig.paint();
    state.ResumeTiming();
    const int added = rig.panel->ingestText(list, QStringLiteral("the pasted list"));
    rig.paint();
    if (added != 200000) state.SkipWithError("not every line was added");
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peakRssMb());
}
BENCHMARK(BM_HitListImport200k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
