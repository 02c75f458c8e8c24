// Painting session mode's streamer and punch overlay over a 1920 × 1080
// picture into an offscreen image, with five entries active at once: three
// streamers on their way and two punches flashing (Mixed), and five sync
// points 10 to 30 ms away, each drawing its streamer and its full punch
// (AllFlashing). Every frame lays out its marks first, as the window does.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "stage/streamer_overlay.h"
#include "ui/stage/session_mode.h"

namespace {

using namespace tf;

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_session_overlay_paint";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* instance = new QApplication(argc, argv);
  return *instance;
}

stage::OverlayEntry entry(double t, const char* label, stage::Rgb colour) {
  return stage::OverlayEntry{label, t, label, 12, 3, stage::DEFAULT_LEAD, colour};
}

void paintFrames(benchmark::State& state, const std::vector<stage::OverlayEntry>& entries) {
  app();
  const ui::OverlayFonts fonts = ui::overlayFonts();
  QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(40, 52, 70));
  const double playhead = 10;
  if (stage::overlayScene(entries, playhead, 1920, 1080).size() != 5)
    state.SkipWithError("not five active entries");
  for (auto _ : state) {
    QPainter p(&image);
    const auto marks = stage::overlayScene(entries, playhead, 1920, 1080);
    ui::paintSessionOverlay(p, marks, QSizeF(1920, 1080), fonts);
    p.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_SessionOverlayMixed(benchmark::State& state) {
  paintFrames(state,
              {entry(9.9, "door", stage::OVERLAY_ACCENT), entry(10.0, "glass", stage::OVERLAY_RED),
               entry(10.4, "turns", stage::OVERLAY_TEXT), entry(11.1, "run", stage::OVERLAY_GREEN),
               entry(11.8, "landing", stage::OVERLAY_YELLOW)});
}
BENCHMARK(BM_SessionOverlayMixed)->Unit(benchmark::kMillisecond);

void BM_SessionOverlayAllFlashing(benchmark::State& state) {
  paintFrames(state,
              {entry(10.01, "a", stage::OVERLAY_ACCENT), entry(10.015, "b", stage::OVERLAY_RED),
               entry(10.02, "c", stage::OVERLAY_TEXT), entry(10.025, "d", stage::OVERLAY_GREEN),
               entry(10.03, "e", stage::OVERLAY_YELLOW)});
}
BENCHMARK(BM_SessionOverlayAllFlashing)->Unit(benchmark::kMillisecond);

}  // namespace
