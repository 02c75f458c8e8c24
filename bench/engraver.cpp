// Engraving a 232-measure string quartet (four movements, four staves)
// through the engraving helper: the time to its first chunk and to the whole
// engraving with a running helper, the first chunk from a cold start, and
// the helper's memory after the largest corpus score.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>

#include "engraver/engraver.h"
#include "files/score_readers.h"

namespace {

using namespace tf::engraver;

// Qt keeps references to argc and argv for the application's whole life, so both are static. The
// instance is built on the first call and shared after that. It has to exist before a timer or an
// event loop can run.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "bench_engraver";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

// Reads the file in binary mode, so its bytes arrive unchanged. A name ending in .mxl is unpacked
// to the score text inside it. A file that can't be opened, or an archive that yields no text,
// gives an empty string rather than an error.
std::string corpusText(const std::string& name) {
  const std::string path = std::string(TF_SOURCE_DIR) + "/tests/data/corpus/musicxml/" + name;
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!name.ends_with(".mxl")) return bytes;
  return tf::files::unpackMxl(
             std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size()))
      .text.value_or("");
}

const std::string& quartet() {
  static const std::string text = corpusText("openscore_maier_string_quartet_A.musicxml");
  return text;
}

// A time of -1 means the event never came. Only the finished signal sets ok, so a failure or a
// timeout leaves it false.
struct Timing {
  double firstChunk = -1;  // seconds from the request
  double whole = -1;
  bool ok = false;
};

// Turns the engraver's signals into one blocking call: it sends the request, runs a nested event
// loop and returns when that request finishes, fails or times out. The lambdas capture locals by
// reference, so each connection has the loop as its context and ends with it. Otherwise a
// long-lived engraver would later call into a dead stack frame.
Timing engraveTimed(Engraver& engraver, const std::string& xml, const EngraveOptions& options) {
  Timing t;
  QEventLoop loop;
  QElapsedTimer clock;
  std::uint64_t g = 0;
  QObject::connect(&engraver, &Engraver::chunkReady, &loop,
                   [&](std::uint64_t gen, const EngravedChunk&) {
                     // The number returned by engrave() tells this request's signals from those of
                     // an earlier one. Only the first matching chunk sets the time, as firstChunk
                     // is no longer negative after it.
                     if (gen == g && t.firstChunk < 0)
                       t.firstChunk = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
                   });
  QObject::connect(&engraver, &Engraver::finished, &loop, [&](std::uint64_t gen) {
    if (gen != g) return;
    t.whole = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
    t.ok = true;
    loop.quit();
  });
  QObject::connect(&engraver, &Engraver::failed, &loop, [&](std::uint64_t gen, const QString&) {
    if (gen == g) loop.quit();
  });
  // Gives up after 300,000 ms, five minutes, with ok still false.
  QTimer::singleShot(300000, &loop, &QEventLoop::quit);
  // Started before engrave(), so the cost of handing over the request counts too.
  clock.start();
  g = engraver.engrave(QString::fromStdString(xml), options);
  loop.exec();
  return t;
}

// Marks the benchmark as skipped when the package is absent, and the caller must then return at
// once.
bool helperInstalled(benchmark::State& state) {
  if (QFileInfo::exists(defaultHelperDir() + "/node_modules/verovio/package.json")) return true;
  state.SkipWithError("the engraver is not installed (scripts/install-deps)");
  return false;
}

// A running helper, as in the application after its first engraving.
Engraver& warmEngraver() {
  // Called before the static engraver is built, so the application is destroyed after it: statics
  // go in reverse order of construction.
  app();
  static std::unique_ptr<Engraver> engraver = [] {
    auto e = std::make_unique<Engraver>();
    // A short excerpt is engraved to its end here, so the helper's start-up stays out of the later
    // timings.
    engraveTimed(*e, corpusText("osmd_Mozart_String_Quartet_K387_excerpt.musicxml"), {});
    return e;
  }();
  return *engraver;
}

// The argument is the size of the first chunk in measures. Only the time to that chunk is
// reported, yet each iteration waits for the whole engraving, so the next request doesn't compete
// with the rest of this one.
void BM_QuartetFirstChunk(benchmark::State& state) {
  if (!helperInstalled(state)) return;
  Engraver& engraver = warmEngraver();
  EngraveOptions options;
  options.firstChunkMeasures = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const Timing t = engraveTimed(engraver, quartet(), options);
    if (!t.ok) return state.SkipWithError("engraving failed");
    state.SetIterationTime(t.firstChunk);
  }
}
BENCHMARK(BM_QuartetFirstChunk)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_QuartetWhole(benchmark::State& state) {
  if (!helperInstalled(state)) return;
  Engraver& engraver = warmEngraver();
  EngraveOptions options;
  // The sizes run from 16 to 232 measures, the last being the quartet's full length.
  options.chunkMeasures = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const Timing t = engraveTimed(engraver, quartet(), options);
    if (!t.ok) return state.SkipWithError("engraving failed");
    state.SetIterationTime(t.whole);
  }
}
BENCHMARK(BM_QuartetWhole)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Arg(232)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// What the UI thread feels while the quartet is engraved: the longest gap
// between ticks of a 1 ms timer on it (the chunks' hand-over included).
void BM_QuartetUiThreadLongestGap(benchmark::State& state) {
  if (!helperInstalled(state)) return;
  Engraver& engraver = warmEngraver();
  // Declared outside the loop, so it holds the worst gap of all iterations.
  double longest = 0;
  for (auto _ : state) {
    QElapsedTimer since;
    since.start();
    QTimer tick;
    // Each tick measures the time since the one before. If a chunk's handler holds the thread for
    // 12 ms, the next tick comes at least 12 ms after the last, while an idle thread shows about 1
    // ms.
    QObject::connect(&tick, &QTimer::timeout, [&] {
      longest = std::max(longest, static_cast<double>(since.nsecsElapsed()) * 1e-6);
      since.restart();
    });
    tick.start(1);
    const Timing t = engraveTimed(engraver, quartet(), {});
    if (!t.ok) return state.SkipWithError("engraving failed");
    state.SetIterationTime(t.whole);
  }
  state.counters["longest_gap_ms"] = longest;
}
BENCHMARK(BM_QuartetUiThreadLongestGap)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The application's first engraving when the helper starts with the request
// (the view can start it earlier with Engraver::start()).
void BM_QuartetFirstChunkColdStart(benchmark::State& state) {
  if (!helperInstalled(state)) return;
  app();
  for (auto _ : state) {
    // A new engraver for each iteration keeps a running helper from being reused. Its construction
    // and destruction fall outside the reported time.
    Engraver engraver;
    const Timing t = engraveTimed(engraver, quartet(), {});
    if (!t.ok) return state.SkipWithError("engraving failed");
    state.SetIterationTime(t.firstChunk);
  }
}
BENCHMARK(BM_QuartetFirstChunkColdStart)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The largest corpus score (2.9 MB of MusicXML, 643 bars, 4 staves).
void BM_HelperMemoryAfterLargestScore(benchmark::State& state) {
  if (!helperInstalled(state)) return;
  app();
  const std::string wolf = corpusText("openscore_wolf_italian_serenade.mxl");
  double rss = 0;
  for (auto _ : state) {
    Engraver engraver;
    const Timing t = engraveTimed(engraver, wolf, {});
    if (!t.ok) return state.SkipWithError("engraving failed");
    state.SetIterationTime(t.whole);
    // Read while the engraver is still alive, since it is destroyed at the end of the iteration.
    rss = static_cast<double>(engraver.helperMemoryBytes());
  }
  state.counters["helper_rss_MiB"] = rss / (1024.0 * 1024.0);
}
BENCHMARK(BM_HelperMemoryAfterLargestScore)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
