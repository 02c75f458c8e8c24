// The stage in the window on the offscreen platform, with small films made by
// the ffmpeg program at test time: the screens standing in for the picture,
// playing, stepping, seeking, stopping and the end of the picture through the
// window's keys, and the music track's loading.
//
// The window's sound output is a hand-pulled fake: the tests pull it at the
// wall clock's pace, as a sound card would, so the engine clock advances.

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/media_copies.h"
#include "media/picture_player.h"
#include "shell_window.h"
#include "ui/stage/picture_view.h"
#include "ui/stage/stage_view.h"

namespace {

using tf::ui::StageView;
using Screen = tf::ui::StageView::Screen;

struct Stage : tf::uitest::ShellWindow {
  Stage() : ShellWindow("tf_stage_") { window->resize(1200, 860); }

  StageView& stage() { return *window->stage(); }
  tf::media::PicturePlayer& player() { return stage().player(); }

  // A film made by ffmpeg: `seconds` of testsrc2 at `rate` with a sine.
  std::string film(const std::string& name, double seconds, const std::string& rate = "24") {
    const std::string path = (dir / name).string();
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x180:rate=" + rate +
        " -f lavfi -i sine=frequency=440:sample_rate=48000 -t " + std::to_string(seconds) +
        " -c:v libx264 -g 12 -pix_fmt yuv420p -c:a aac -shortest '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
  }

  // Runs the event loop for `ms`, pulling the fake sound output in real time.
  void pump(int ms) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    std::int64_t pulled = 0;
    while (true) {
      QTest::qWait(4);
      const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
      const auto want = static_cast<std::int64_t>(elapsed * outputDevice.rate);
      if (want > pulled && outputDevice.isOpen()) {
        outputDevice.pull(static_cast<int>(want - pulled));
      }
      pulled = want;
      if (elapsed * 1000 >= ms) break;
    }
  }
  // Pumps until `done` or `ms` pass; answers `done()`.
  template <class F>
  bool pumpUntil(F done, int ms = 8000) {
    for (int waited = 0; waited < ms && !done(); waited += 20) pump(20);
    return done();
  }
  // The picture on screen shows the frame at picture time `t`.
  bool shows(double t) {
    return pumpUntil([&] {
      auto f = stage().pictureView()->shown();
      return f && !player().seeking() && f->exact && f->time <= t + 1e-6 &&
             t < f->time + f->duration - 1e-6;
    });
  }
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(window.get(), static_cast<Qt::Key>(k), mods);
  }
  std::string notice() { return store().notice().value_or(""); }
};

TEST_F(Stage, ScreensStandInForAMissingOrUndecodablePicture) {
  // A first run shows the welcome screen, with no recent projects row.
  EXPECT_EQ(stage().screen(), Screen::Welcome);
  EXPECT_FALSE(stage().findChild<QWidget*>("recentRow")->isVisibleTo(&stage()));
  // With sync points it is the load screen.
  session().markAtPlayhead();
  EXPECT_EQ(stage().screen(), Screen::Load);

  // A picture that is not where the project says: reconnect, named.
  store().setVideoPath((dir / "gone" / "reel 1.mov").string());
  EXPECT_EQ(stage().screen(), Screen::Relink);
  EXPECT_NE(stage().findChild<QLabel*>("relinkText")->text().indexOf("reel 1.mov"), -1);
  EXPECT_TRUE(player().path().empty() || player().error() != tf::media::PictureError::None);

  // A bare file name is never loaded.
  store().setVideoPath(std::string("reel 2.mov"));
  EXPECT_EQ(stage().screen(), Screen::Relink);
  EXPECT_FALSE(stage().pictureLoaded());

  // Pointing at the file again clears the screen (and the 25 fps picture
  // under a 24 fps cue is named on load).
  dialogs.openPath = film("reel.mp4", 1, "25");
  QTest::mouseClick(stage().findChild<QPushButton*>("relink"), Qt::LeftButton);
  EXPECT_EQ(store().cue().videoPath, dialogs.openPath);
  ASSERT_TRUE(pumpUntil([&] { return player().info().has_value(); }));
  EXPECT_EQ(stage().screen(), Screen::Picture);
  EXPECT_EQ(dialogs.openFilters.back().name, "Video");
  EXPECT_TRUE(pumpUntil([&] {
    return notice().find("runs at 25 fps but this cue is set to 24 fps") != std::string::npos;
  })) << notice();

  // A file no decoder reads: the codec screen, with the proxy offer when
  // the encoder is present, never a blank picture.
  const std::string junk = (dir / "junk.mov").string();
  std::ofstream(junk) << std::string(4096, 'x');
  stage().loadPicture(junk);
  ASSERT_TRUE(pumpUntil([&] { return stage().screen() == Screen::Codec; }));
  auto* proxy = stage().findChild<QPushButton*>("makeProxy");
  auto* install = stage().findChild<QLabel*>("installNote");
  EXPECT_NE(proxy->isVisibleTo(&stage()), install->isVisibleTo(&stage()));

  // A new project shows the welcome screen again, not the codec screen.
  store().setVideoPath(std::nullopt);
  EXPECT_NE(stage().screen(), Screen::Codec);
  EXPECT_FALSE(stage().pictureLoaded());
}

TEST_F(Stage, PlaysStepsSeeksStopsAndEndsThroughTheWindowKeys) {
  dialogs.openPath = film("cut.mp4", 2);
  QTest::mouseClick(stage().findChild<QPushButton*>("welcomeLoad"), Qt::LeftButton);
  ASSERT_EQ(stage().screen(), Screen::Picture);
  ASSERT_TRUE(shows(0));
  // The picture is drawn fitted into the widget, aspect kept.
  const QRect r = stage().pictureView()->pictureRect();
  EXPECT_NEAR(double(r.width()) / r.height(), 16.0 / 9.0, 0.02);
  // Converted to that size on the decoder thread, then drawn 1:1.
  EXPECT_TRUE(pumpUntil([&] { return stage().pictureView()->shown()->width == r.width(); }));
  EXPECT_EQ(stage().pictureView()->shown()->height, r.height());

  // The engine takes the picture's sound; the player stays muted.
  ASSERT_TRUE(pumpUntil([&] { return stage().engineOwns(); }));
  EXPECT_TRUE(player().muted());
  EXPECT_FALSE(stage().playsOwnSound());

  // → steps one frame, Shift+→ a second; the picture shows that frame exactly.
  window->activateWindow();
  key(Qt::Key_Right);
  EXPECT_DOUBLE_EQ(session().playheadSec(), 1.0 / 24);
  EXPECT_TRUE(shows(1.0 / 24));
  key(Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_NEAR(session().playheadSec(), 1.0 + 1.0 / 24, 1e-9);
  EXPECT_TRUE(shows(1.0 + 1.0 / 24));
  key(Qt::Key_Left);
  EXPECT_TRUE(shows(1.0));

  // A seek from the transport row lands on its frame.
  stage().seek(0.5);
  EXPECT_TRUE(shows(0.5));

  // Space plays; the playhead and the picture move together; Space stops.
  key(Qt::Key_Space);
  EXPECT_TRUE(session().playing());
  pump(500);
  key(Qt::Key_Space);
  EXPECT_FALSE(session().playing());
  const double stoppedAt = session().playheadSec();
  EXPECT_GT(stoppedAt, 0.7);
  EXPECT_LT(stoppedAt, 1.6);
  EXPECT_TRUE(player().paused());
  EXPECT_TRUE(shows(stoppedAt));

  // Home goes back to the start; played to the end, the transport stops there.
  key(Qt::Key_Home);
  EXPECT_EQ(session().playheadSec(), 0);
  EXPECT_TRUE(shows(0));
  const auto framesBefore = stage().pictureView()->framesShown();
  key(Qt::Key_Space);
  ASSERT_TRUE(pumpUntil([&] { return !session().playing(); }, 10000));
  EXPECT_NEAR(session().playheadSec(), 2.0, 0.1);
  EXPECT_TRUE(player().ended());
  // Most of the 48 frames were put on screen, each once.
  EXPECT_GT(stage().pictureView()->framesShown() - framesBefore, 30u);
  EXPECT_LE(stage().pictureView()->framesShown() - framesBefore, 49u);
  EXPECT_FALSE(store().notice().value_or("").starts_with("Playback glitch"));
}

TEST_F(Stage, ASoundTheEngineCannotHoldIsStreamedAndFollowsThePlayer) {
  // The engine's limit made small, so a 3-second film stands for a reel too
  // long for the engine to copy.
  stage().setEngineTrackLimit(1.0);
  dialogs.openPath = film("reel.mp4", 3);
  QTest::mouseClick(stage().findChild<QPushButton*>("welcomeLoad"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return stage().playsOwnSound(); }));
  EXPECT_FALSE(stage().engineOwns());
  ASSERT_TRUE(shows(0));
  const auto peak = [this](int frames) {
    float p = 0;
    for (float x : outputDevice.pullLeft(frames)) p = std::max(p, std::abs(x));
    return p;
  };
  // Paused: nothing sounds.
  EXPECT_EQ(peak(4800), 0.0f);
  // Playing: the picture's sine is heard (lavfi's sine peaks at 1/8).
  window->activateWindow();
  key(Qt::Key_Space);
  ASSERT_TRUE(session().playing());
  pump(400);
  EXPECT_GT(peak(2400), 0.1f);
  // Muted, then stopped: silent again.
  stage().setVideoMuted(true);
  pump(60);
  EXPECT_EQ(peak(2400), 0.0f);
  stage().setVideoMuted(false);
  pump(60);
  EXPECT_GT(peak(2400), 0.1f);
  key(Qt::Key_Space);
  EXPECT_FALSE(session().playing());
  pump(60);
  EXPECT_EQ(peak(2400), 0.0f);
  // A sound the engine's decoder refuses (Opus) is streamed the same way.
  const std::string opus = (dir / "opus.mkv").string();
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x180:rate=24 "
                         "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:v libx264 "
                         "-pix_fmt yuv420p -c:a libopus '" +
                         opus + "'")
                            .c_str()),
            0);
  stage().setEngineTrackLimit(1500);
  stage().loadPicture(opus);
  ASSERT_TRUE(pumpUntil([&] { return stage().playsOwnSound(); }));
  EXPECT_FALSE(stage().engineOwns());
  // A picture the engine can hold takes the engine's copy instead.
  stage().setEngineTrackLimit(1500);
  stage().loadPicture(film("short.mp4", 1));
  ASSERT_TRUE(pumpUntil([&] { return stage().engineOwns(); }));
  EXPECT_FALSE(stage().playsOwnSound());
  EXPECT_TRUE(player().muted());
}

TEST_F(Stage, ALongGopPictureShowsFromItsScrubCopyWithAFilmstrip) {
  // Key frames 48 frames apart: long-GOP, so a scrub copy is made beside it.
  const std::string path = (dir / "longgop.mp4").string();
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x180:rate=24 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t 3 -c:v libx264 -g 48 -keyint_min 48 "
      "-pix_fmt yuv420p -c:a aac -shortest '" +
      path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string tagged = (dir / "longgop-tc.mp4").string();
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i '" + path +
                         "' -c copy -timecode 01:00:10:00 '" + tagged + "'")
                            .c_str()),
            0);
  std::filesystem::rename(tagged, path);
  stage().seek(1.25);
  stage().loadPicture(path);
  EXPECT_EQ(stage().shownPictureFile(), path);
  const std::string copy = tf::host::scrubCopyPathFor(path);
  ASSERT_TRUE(pumpUntil([&] { return stage().shownPictureFile() == copy; }, 30000));
  EXPECT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(player().path(), copy);
  // The cue keeps the original; the sound comes from it; the copy is shown
  // at the playhead.
  EXPECT_EQ(store().cue().videoPath, path);
  EXPECT_TRUE(pumpUntil([&] { return stage().engineOwns(); }));
  EXPECT_TRUE(shows(1.25));
  EXPECT_FALSE(stage().findChild<QLabel*>("scrubCopyProgress")->isVisible());
  // The copy has no timecode: the original's is still the picture's.
  EXPECT_EQ(stage().pictureStartTimecode(), std::optional<std::string>("01:00:10:00"));
  // The filmstrip of the shown file reaches the session.
  ASSERT_TRUE(pumpUntil([&] { return session().view().filmstrip.has_value(); }, 20000));
  ASSERT_FALSE(session().view().filmstrip->empty());
  EXPECT_FALSE(session().view().filmstrip->front().image.empty());

  // The setting shows the original instead, at the same frame, and back.
  session().setPictureFromOriginal(true);
  EXPECT_EQ(stage().shownPictureFile(), path);
  EXPECT_TRUE(shows(1.25));
  session().setPictureFromOriginal(false);
  EXPECT_EQ(stage().shownPictureFile(), copy);

  // A copy already there is used at once on the next load.
  store().setVideoPath(std::nullopt);
  EXPECT_FALSE(session().view().filmstrip.has_value());
  stage().loadPicture(path);
  EXPECT_EQ(stage().shownPictureFile(), copy);
}

TEST_F(Stage, AFailedMusicLoadEmptiesTheTrack) {
  const std::string wav = (dir / "mock.wav").string();
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=220:duration=3 '" +
                         wav + "'")
                            .c_str()),
            0);
  store().setMusicPath(wav);
  ASSERT_TRUE(pumpUntil([&] { return stage().musicLoaded(); }));
  EXPECT_NEAR(stage().musicDuration(), 3.0, 0.05);
  EXPECT_TRUE(session().view().musicWave.has_value());

  // A file that is not sound: the previous music must not play on.
  const std::string bad = (dir / "notes.wav").string();
  std::ofstream(bad) << "not a sound";
  store().setMusicPath(bad);
  ASSERT_TRUE(pumpUntil([&] { return notice() == "Couldn't read that audio file"; }));
  EXPECT_FALSE(stage().musicLoaded());
  EXPECT_EQ(stage().musicDuration(), 0);
  EXPECT_FALSE(session().view().musicWave.has_value());
  EXPECT_EQ(store().cue().musicPath, bad);  // the path stays in the project

  // The music menu's last item removes the track and resets its start bar.
  store().setMusicPath(wav);
  ASSERT_TRUE(pumpUntil([&] { return stage().musicLoaded(); }));
  store().setMusicStartBar(3);
  auto items = stage().musicMenu();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].label, "Starts at bar 3 · set to current bar");
  EXPECT_TRUE(items[4].divider);
  ASSERT_TRUE(items[5].danger);
  items[5].action();
  EXPECT_FALSE(stage().musicLoaded());
  EXPECT_FALSE(store().cue().musicPath.has_value());
  EXPECT_EQ(store().cue().musicStartBar, 1);
}

}  // namespace

namespace {

TEST_F(Stage, SpaceWhileFollowingAsksTheScoreEditorAndSaysWhenItDoesNotAct) {
  std::vector<std::string> sent;
  stage().sendToScoreEditor = [&](const std::string& c) { sent.push_back(c); };
  session().setFollowing(true);
  session().setFollowReport(false, 3.0, 1, 0);
  window->activateWindow();
  key(Qt::Key_Space);
  EXPECT_EQ(sent, std::vector<std::string>{"play"});
  EXPECT_FALSE(session().playing());  // nothing starts here: MuseScore leads
  EXPECT_TRUE(pumpUntil([&] { return notice().starts_with("MuseScore did not respond."); }, 2500));
}

}  // namespace

namespace {

TEST_F(Stage, CountInShowsItsNumbersOverThePictureThenPlays) {
  stage().setCountInArmed(true);
  window->activateWindow();
  key(Qt::Key_Space);
  EXPECT_FALSE(session().playing());
  ASSERT_TRUE(pumpUntil([&] { return stage().countInNumber() > 0; }, 1000));
  auto* overlay = stage().findChild<QLabel*>("countInOverlay");
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_TRUE(overlay->text().endsWith("count-in: start your notation software on the downbeat"));
  // Space again aborts it: no number, no playback.
  key(Qt::Key_Space);
  EXPECT_EQ(stage().countInNumber(), 0);
  EXPECT_FALSE(overlay->isVisible());
  pump(300);
  EXPECT_FALSE(session().playing());
  // Left to run, the count ends by starting the transport (one bar of 4/4 at ♩=120).
  key(Qt::Key_Space);
  EXPECT_TRUE(pumpUntil([&] { return session().playing(); }, 4000));
  // The transport is asked for just ahead of the downbeat; the number clears on it.
  EXPECT_TRUE(pumpUntil([&] { return stage().countInNumber() == 0; }, 1000));
}

}  // namespace
