// The score view on the offscreen platform: barlines on the rendered image
// where the timeline draws them, clicks that seek while playing, the real
// engraving when the helper runs and the drawn staves when it cannot.

#include "ui/score/score_view.h"

#include <QFileInfo>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>
#include <cmath>
#include <fstream>
#include <iterator>

#include "hit_list_env.h"
#include "timeline/geometry.h"

namespace tf::uitest {
namespace {

// Reads the file's bytes unchanged; one that cannot be opened gives an empty string, not an error.
std::string corpus(const char* name) {
  std::ifstream in(std::string(TF_CORPUS_DIR) + "/musicxml/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An empty result means the engraving can run; otherwise the text is the reason the test prints
// when it skips.
std::string helperMissing() {
  if (!QFileInfo(QStringLiteral("/usr/bin/node")).isExecutable()) return "/usr/bin/node is missing";
  const QString dir = engraver::defaultHelperDir();
  if (!QFileInfo::exists(dir + "/node_modules/verovio/package.json"))
    return "the engraver is not installed in " + dir.toStdString();
  return {};
}

// A node path that cannot be started, so the view falls back to its own staves and the test needs
// no engraver installed.
engraver::EngraverConfig noNode() {
  engraver::EngraverConfig config;
  config.node = QStringLiteral("/nonexistent/node");
  return config;
}

// TF_SCORE_SHOTS=DIR keeps the rendered images there, to look at.
void keep(const QImage& image, const QString& name) {
  const QString dir = qEnvironmentVariable("TF_SCORE_SHOTS");
  if (!dir.isEmpty()) image.save(dir + "/" + name + ".png");
}

// The view holds a plain pointer to the engraver. Members are destroyed in reverse order, so
// declaring the view last makes it go first, while that pointer is still good. make() has to run
// before windowAt(), which takes its width from the view.
struct ScoreViewTest : ::testing::Test, PanelEnv {
  std::vector<std::string> logged;
  std::unique_ptr<engraver::Engraver> engraver;
  std::unique_ptr<ui::ScoreView> view;

  void make(engraver::EngraverConfig config = {}) {
    engraver = std::make_unique<engraver::Engraver>(config);
    view = std::make_unique<ui::ScoreView>(ctx, engraver.get());
    view->setLog([this](const std::string& text) { logged.push_back(text); });
    view->resize(1100, 240);
    view->show();
  }
  // The timeline's window at a zoom, a third of the way along.
  timeline::ViewWindow windowAt(double zoom) {
    timeline::ViewWindow w;
    w.setWidth(view->width());
    const auto& grid = store.report().grid;
    w.setExtent(grid.downbeatTimes.back(), grid.downbeatTimes.back());
    w.zoomAt(zoom, timeline::MARGIN);
    // Bring the downbeat a third of the way along to the middle of the view.
    const double t = grid.downbeatTimes[grid.downbeatTimes.size() / 3];
    // x(t) less the middle is how far right of centre the downbeat stands: at pixel 700 with the
    // middle at 550, the window pans by 150.
    w.panBy(w.x(t) - (timeline::MARGIN + w.innerWidth() / 2));
    // The view under test takes its window from this shared state; the returned copy gives the
    // test the same mapping from time to pixels.
    session.editView([&](ViewState& v) { v.tlWindow = {w.viewStart(), w.viewSpan()}; });
    return w;
  }
  // Every barline is drawn within 1 px of the timeline's x, on the image.
  void expectBarlinesUnderTheTimeline(const char* what) {
    for (const double zoom : {1.0, 8.0, 64.0}) {
      const timeline::ViewWindow w = windowAt(zoom);
      const QImage image = view->grab().toImage();
      keep(image, QString("%1-zoom%2").arg(what).arg(zoom).replace(' ', '_'));
      const int row = image.height() - 10;  // below the staves, above the barlines' end
      ASSERT_FALSE(view->layout().bars.empty()) << what << " zoom " << zoom;
      int checked = 0;
      for (const timeline::ScoreBar& bar : view->layout().bars) {
        const double x = w.x(store.report().grid.downbeats[bar.index].timeSec);
        EXPECT_NEAR(bar.x, x, 1e-6);
        // A bar outside the image, or too near its edge to search around, is passed over; the
        // count after the loop makes sure some bar was measured.
        if (x < 1 || x > image.width() - 2) continue;
        int best = -1, bestLight = 0;
        // Looks for the lightest column near the expected place: for x = 300.4 the columns 298 to
        // 302 are compared on one row.
        for (int c = static_cast<int>(std::floor(x)) - 2; c <= static_cast<int>(x) + 2; ++c) {
          if (c < 0 || c >= image.width()) continue;
          const int light = qGray(image.pixel(c, row));
          if (light > bestLight) bestLight = light, best = c;
        }
        EXPECT_GT(bestLight, 60) << what << " zoom " << zoom << " bar " << bar.bar;
        // Column best covers best to best + 1, so its centre is compared. For x = 300.4, column
        // 300 is off by 0.1 and passes, while column 301 is off by 1.1 and fails.
        EXPECT_LE(std::abs(best + 0.5 - x), 1.0) << what << " zoom " << zoom << " bar " << bar.bar;
        ++checked;
      }
      EXPECT_GT(checked, 0) << what << " zoom " << zoom;
    }
  }
};

TEST_F(ScoreViewTest, BarlinesStandUnderTheTimelinesOnTheExampleCueAndACorpusScore) {
  store.loadExample();
  make(noNode());
  expectBarlinesUnderTheTimeline("example cue");
  store.setScoreXml(corpus("openscore_maier_string_quartet_A.musicxml"));
  expectBarlinesUnderTheTimeline("corpus score");
}

TEST_F(ScoreViewTest, AClickSeeksWithoutStoppingPlayback) {
  store.loadExample();
  make(noNode());
  const timeline::ViewWindow w = windowAt(8);
  session.setPlaying(true);
  const double x = timeline::MARGIN + 300.4;
  // Built by hand because QTest::mouseClick takes whole pixels only, and this press stands at a
  // fraction of one.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, 60), view->mapToGlobal(QPointF(x, 60)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.get(), &press);
  EXPECT_TRUE(session.playing());
  EXPECT_NEAR(session.playheadSec(), session.snapTime(w.timeAtX(x)), 1e-9);
  // Keeps a playhead that was left at zero from passing.
  EXPECT_GT(session.playheadSec(), 0);
}

TEST_F(ScoreViewTest, WheelTurnsMoveTheTimelinesSharedWindow) {
  store.loadExample();
  make(noNode());
  // One list for both callbacks keeps their order: 'p' carries the pixels of a pan and a zero, 'z'
  // the factor and the x of a zoom.
  std::vector<std::pair<char, std::pair<double, double>>> calls;
  session.editView([&](ViewState& v) {
    v.tlNav = TimelineNav{[&](double px) {
                            calls.push_back({'p', {px, 0}});
                          },
                          [&](double f, double x) {
                            calls.push_back({'z', {f, x}});
                          }};
  });
  auto turn = [&](QPoint angle, Qt::KeyboardModifiers mods) {
    QWheelEvent e(QPointF(300, 50), view->mapToGlobal(QPointF(300, 50)), QPoint(), angle,
                  Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &e);
    // Tells whether the view used the turn; Qt offers a wheel event that was ignored to the parent
    // widget.
    return e.isAccepted();
  };
  // Control with a turn of 120 zooms by exp(0.012 * 120), about 4.22, around the cursor's x of
  // 300.
  EXPECT_TRUE(turn({0, 120}, Qt::ControlModifier));
  // The sideways part is the larger, so the turn pans: -90 becomes 90 pixels and the 10 upward is
  // dropped.
  EXPECT_TRUE(turn({-90, 10}, Qt::NoModifier));
  EXPECT_FALSE(turn({0, 120}, Qt::NoModifier));  // the panel scrolls instead
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, 'z');
  EXPECT_NEAR(calls[0].second.first, std::exp(0.012 * 120), 1e-12);
  EXPECT_NEAR(calls[0].second.second, 300, 1e-9);
  EXPECT_EQ(calls[1], (std::pair<char, std::pair<double, double>>{'p', {90, 0}}));
}

TEST_F(ScoreViewTest, WithoutTheEngraverTheViewDrawsItsOwnStavesAndLogsOnce) {
  store.loadExample();
  engraver::EngraverConfig config;
  config.node = QStringLiteral("/nonexistent/node");
  std::vector<QString> engraverLog;
  config.log = [&](const QString& why) { engraverLog.push_back(why); };
  make(config);
  // The spy has to exist before the score is set, or a signal sent at once would be missed.
  QSignalSpy changed(view.get(), &ui::ScoreView::engravingChanged);
  store.setScoreXml(corpus("lily_41a-MultiParts-Partorder.xml"));
  ASSERT_TRUE(changed.wait(5000));
  EXPECT_FALSE(view->engraved());
  EXPECT_FALSE(view->fallbackReason().isEmpty());
  store.setScoreXml(corpus("lily_11a-TimeSignatures.xml"));
  // The result is not checked, since a second score need not signal a change; the wait only gives
  // a second log line time to appear.
  changed.wait(2000);
  EXPECT_EQ(logged.size(), 1u);
  EXPECT_LE(engraverLog.size(), 1u);
  // The drawn staff's five lines are on the image.
  const QImage image = view->grab().toImage();
  const int col = view->width() / 2 + 3;
  int lines = 0;
  // Walks down one column across the top staff; each of its five lines lights at least one row, so
  // fewer than 5 means a line is missing.
  for (int y = 28; y < 64; ++y) lines += qGray(image.pixel(col, y)) > 120 ? 1 : 0;
  EXPECT_GE(lines, 5);

  // With notes read (a MIDI mockup, say), they are drawn on their staves:
  // ink between the first bar in view's lines, off the staff lines.
  std::vector<ScoreNote> notes;
  for (int staff = 0; staff < 2; ++staff)
    for (int bar = 1; bar <= 8; ++bar)
      for (double off : {0.0, 1.0, 1.5, 2.0}) {
        ScoreNote n;
        n.staff = staff;
        n.bar = bar;
        n.offBeats = off;
        // The lengths 1, 0.5, 0.5 and 2 follow each other without a gap and add up to 4 beats a
        // bar.
        n.durBeats = off == 0 ? 1 : off == 2 ? 2 : 0.5;
        // Offsets 0, 1, 1.5 and 2 give 72, 74, 75 and 76 on the first staff and 48, 50, 51 and 52
        // on the second.
        n.midi = (staff == 0 ? 72 : 48) + static_cast<int>(off * 2);
        notes.push_back(n);
      }
  store.setScoreNotes(notes);
  windowAt(1);
  const QImage drawn = view->grab().toImage();
  keep(drawn, "drawn-staves");
  const timeline::ScoreBar& bar = view->layout().bars.front();
  int ink = 0;
  // Starts and stops 2 pixels inside the bar, so its barlines do not count as ink.
  for (int x = static_cast<int>(bar.x) + 2; x < static_cast<int>(bar.right) - 2; ++x)
    for (int y = 20; y < 80; ++y) ink += qGray(drawn.pixel(x, y)) > 120 ? 1 : 0;
  EXPECT_GT(ink, 40);
  windowAt(8);
  keep(view->grab().toImage(), "drawn-staves-zoom8");
}

TEST_F(ScoreViewTest, TheRealEngravingIsDrawnBarByBarWhenTheHelperRuns) {
  const std::string why = helperMissing();
  if (!why.empty()) GTEST_SKIP() << "engraving skipped: " << why;
  store.loadExample();
  make();
  QSignalSpy changed(view.get(), &ui::ScoreView::engravingChanged);
  store.setScoreXml(corpus("osmd_Mozart_String_Quartet_K387_excerpt.musicxml"));
  // The signal can come before the engraving is there, so the loop waits on until it is, or until
  // 30 seconds pass without a signal.
  while (!view->engraved() && changed.wait(30000)) {
  }
  ASSERT_TRUE(view->engraved()) << view->fallbackReason().toStdString();
  // Takes the height the view asks for once engraved, so the pixel checks below cover its staves
  // at that size.
  view->resize(1100, view->sizeHint().height());
  // An empty log shows the view never reported falling back to its own staves.
  EXPECT_TRUE(logged.empty());
  expectBarlinesUnderTheTimeline("engraved corpus score");
  // Ink inside the first bar in view, between its barlines, beyond the staves' lines.
  windowAt(1);
  const QImage image = view->grab().toImage();
  const timeline::ScoreBar& bar = view->layout().bars.front();
  int ink = 0;
  for (int x = static_cast<int>(bar.x) + 3; x < static_cast<int>(bar.right) - 3; ++x)
    for (int y = 22; y < image.height() - 20; ++y) ink += qGray(image.pixel(x, y)) > 120 ? 1 : 0;
  EXPECT_GT(ink, 50);
  // Each staff is named at the left edge, on a plate that keeps the music
  // scrolling under the name from showing through it.
  EXPECT_EQ(view->staffNames(), QStringList({"Violin", "Violin", "Viola", "Violoncello"}));
  const QImage named = view->grab().toImage();
  keep(named, "engraved-staff-names");
  int nameInk = 0;
  for (int x = 3; x < 40; ++x)
    for (int y = 22; y < named.height() - 20; ++y)
      nameInk += qGray(named.pixel(x, y)) > 150 ? 1 : 0;
  // Asks for more than 80 light pixels in the left strip, 20 for each of the four names on
  // average.
  EXPECT_GT(nameInk, 4 * 20);
}

}  // namespace
}  // namespace tf::uitest
