// The transport row, its tools and session mode on the offscreen platform:
// labels, tooltips and lit states, tap tempo through the row, wrapping on a
// narrow window, the picture-alignment panel, the picture grip's clamps, the
// follow button and its setup dialog with the real plugin install, and
// session mode's window.

#include "ui/stage/transport_bar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>

#include "bridge/plugin_install.h"
#include "hit_list_env.h"
#include "media/picture_player.h"
#include "timing/tempo.h"
#include "ui/common/timecode_field.h"
#include "ui/stage/session_mode.h"

namespace tf::uitest {
namespace {

// The stage's commands, recorded.
struct FakeStage : ui::StageControls {
  // Borrowed from the fixture and null until SetUp assigns it. Play, back to start and step go
  // through it, so it must be set before the row is used.
  Session* session = nullptr;
  // Plain flags without notification. A test that writes one directly has to call refresh() or
  // onStateChanged() before it looks at the row.
  bool click = false, countIn = false, picture = false, muted = false, music = false;
  bool follow = false, sessionClicks = false, rehearse = false;
  double volume = 0.5;
  int starts = 0, stops = 0, plays = 0;
  std::optional<std::string> fileTC;
  // Counts the press and flips the session's playing state, which lets the row's play label follow
  // a real change.
  void togglePlay() override {
    ++plays;
    session->setPlaying(!session->playing());
  }
  void backToStart() override { session->seek(0); }
  void step(int d) override { session->stepScrub(d); }
  void toggleRehearse() override { rehearse = !rehearse; }
  bool rehearsing() const override { return rehearse; }
  bool clickOn() const override { return click; }
  void setClickOn(bool on) override { click = on; }
  double clickVolume() const override { return volume; }
  void setClickVolume(double v) override { volume = v; }
  bool countInArmed() const override { return countIn; }
  void setCountInArmed(bool on) override { countIn = on; }
  int countInNumber() const override { return 0; }
  std::uint64_t dropouts() const override { return lost; }
  std::uint64_t lost = 0;
  bool pictureLoaded() const override { return picture; }
  bool videoMuted() const override { return muted; }
  void setVideoMuted(bool m) override { muted = m; }
  bool musicLoaded() const override { return music; }
  void chooseMusic() override {}
  std::vector<ui::MenuItem> musicMenu() override { return {}; }
  double videoStartPlayhead() const override { return 0; }
  std::optional<std::string> pictureStartTimecode() const override { return fileTC; }
  void setSessionClicks(bool on) override { sessionClicks = on; }
  bool following() const override { return follow; }
  // Records the start and sets the fake's own flag, but leaves the session's following state
  // alone. A test that needs link quality sets that itself.
  void startFollow() override {
    ++starts;
    follow = true;
  }
  void stopFollow() override {
    ++stops;
    follow = false;
  }
};

// With TF_SHOT_DIR set, a test leaves a picture of what it checked there.
void shot(QWidget& w, const char* name) {
  const char* dir = std::getenv("TF_SHOT_DIR");
  // An unset or empty variable skips the picture. The result of save is ignored, so a folder that
  // cannot be written does not fail the test.
  if (dir && *dir) w.grab().save(QString::fromUtf8(dir) + "/" + name);
}

// Builds the row over the recorded stage and a session window without a picture. The row is given
// references to both, so it is declared after them and is destroyed first.
struct TransportBarTest : ::testing::Test, PanelEnv {
  FakeStage stage;
  std::unique_ptr<ui::SessionModeWindow> sessionWindow;
  std::unique_ptr<ui::TransportBar> bar;
  double wall = 100;
  void SetUp() override {
    stage.session = &session;
    sessionWindow = std::make_unique<ui::SessionModeWindow>(ctx, nullptr);
    bar = std::make_unique<ui::TransportBar>(ctx, stage, settings, *sessionWindow);
    // Replaces the clock with a value the test sets, making tap intervals exact and independent of
    // how fast the test runs.
    bar->wallClock = [this] { return wall; };
    bar->resize(1600, bar->heightForWidth(1600));
    bar->show();
  }
  QToolButton* b(const char* name) { return bar->button(QString::fromLatin1(name)); }
  // Times are in seconds. The clock is moved before the click because the tap is stamped while the
  // click is handled.
  void tapAt(std::initializer_list<double> times) {
    for (double t : times) {
      wall = t;
      b("tap")->click();
    }
  }
  std::string hitAt(double t, const std::string& label) {
    const Cue& c = store.cue();
    return store.addHit(
        framesToTC(static_cast<double>(cueStartFrames(c)) + secondsToFrames(t, c.rate), c.rate),
        label);
  }
};

TEST_F(TransportBarTest, LabelsTooltipsAndLitStates) {
  EXPECT_EQ(b("play")->text(), QString::fromUtf8("\u25B6"));
  b("play")->click();
  EXPECT_EQ(b("play")->text(), QString::fromUtf8("\u23F8"));
  b("play")->click();

  // Dropouts show only once there are some, with what happened and what helps.
  auto* dropouts = bar->findChild<QLabel*>("dropouts");
  ASSERT_NE(dropouts, nullptr);
  // isVisibleTo asks whether the label would show if the row did, so the answer does not depend on
  // the state of the window itself.
  EXPECT_FALSE(dropouts->isVisibleTo(bar.get()));
  stage.lost = 3;
  stage.onStateChanged();
  EXPECT_TRUE(dropouts->isVisibleTo(bar.get()));
  EXPECT_EQ(dropouts->text(), QString::fromUtf8("\u26A0 3"));
  EXPECT_TRUE(dropouts->toolTip().startsWith("3 sound dropouts in this run: time ran on"));
  stage.lost = 0;
  stage.onStateChanged();
  EXPECT_FALSE(dropouts->isVisibleTo(bar.get()));

  EXPECT_EQ(b("stepBack")->toolTip(), QString::fromUtf8("Previous frame (\u2190)"));
  EXPECT_TRUE(b("scrub_frame")->isChecked());
  // The scrub modes exclude one another, and the choice also renames the step buttons, from frame
  // to beat here.
  b("scrub_beat")->click();
  EXPECT_EQ(session.transport().scrubMode, ScrubMode::Beat);
  EXPECT_TRUE(b("scrub_beat")->isChecked());
  EXPECT_FALSE(b("scrub_frame")->isChecked());
  EXPECT_EQ(b("stepForward")->toolTip(), QString::fromUtf8("Next beat (\u2192)"));
  EXPECT_EQ(b("scrub_bar")->toolTip(), "Move & snap the playhead by bar");

  // Rehearse needs a selected sync point and names it.
  EXPECT_FALSE(b("rehearse")->isEnabled());
  EXPECT_EQ(b("rehearse")->toolTip(), "Select a sync point to rehearse the approach to it (R)");
  // Selecting is enough to enable the button: the store's change reaches the row without a
  // refresh() call from the test.
  store.selectHit(hitAt(4, "door"));
  EXPECT_TRUE(b("rehearse")->isEnabled());
  EXPECT_EQ(b("rehearse")->toolTip(),
            QString::fromUtf8("Loop the approach to \u201Cdoor\u201D: 2 bars before, through its "
                              "bar, like a repeat sign (R)"));

  // The click lights and brings its volume slider.
  EXPECT_FALSE(bar->volumeSlider()->isVisibleTo(bar.get()));
  b("click")->click();
  EXPECT_TRUE(stage.click);
  EXPECT_TRUE(b("click")->isChecked());
  EXPECT_TRUE(bar->volumeSlider()->isVisibleTo(bar.get()));
  // The slider moves in whole steps while the stage takes a fraction: 15 becomes 0.75, or 15 / 20.
  bar->volumeSlider()->setValue(15);
  EXPECT_DOUBLE_EQ(stage.volume, 0.75);

  // Picture controls only with a picture; music or add music.
  for (const char* name : {"videoMute", "audio", "film", "videoStart"})
    EXPECT_FALSE(b(name)->isVisibleTo(bar.get())) << name;
  EXPECT_TRUE(b("addMusic")->isVisibleTo(bar.get()));
  EXPECT_FALSE(b("music")->isVisibleTo(bar.get()));
  // The stage flags change silently, so the refresh() below is what brings in the picture controls
  // and swaps "add music" for the music button.
  stage.picture = stage.music = true;
  bar->refresh();
  for (const char* name : {"videoMute", "audio", "film", "videoStart", "music"})
    EXPECT_TRUE(b(name)->isVisibleTo(bar.get())) << name;
  EXPECT_FALSE(b("addMusic")->isVisibleTo(bar.get()));
  EXPECT_EQ(b("videoMute")->toolTip(), "Mute the video: click only");
  b("videoMute")->click();
  EXPECT_EQ(b("videoMute")->toolTip(), "Unmute the video");
  EXPECT_TRUE(b("audio")->isChecked());  // the wave shows by default
  b("audio")->click();
  EXPECT_FALSE(session.settings().showWave);
  b("curve")->click();
  EXPECT_TRUE(session.settings().tempoLane);
  EXPECT_TRUE(b("curve")->isChecked());
  EXPECT_TRUE(b("music")->isChecked());  // lit while not muted
  // The button is lit while music sounds, so this click mutes and the light goes out, the reverse
  // of the session's flag.
  b("music")->click();
  EXPECT_TRUE(session.view().musicMuted);
  EXPECT_FALSE(b("music")->isChecked());

  EXPECT_EQ(bar->tempoLabel()->text(), QString::fromUtf8("\u2669=120"));
  EXPECT_EQ(bar->meterLabel()->text(), "4/4");
}

TEST_F(TransportBarTest, TapTempoThroughTheRow) {
  EXPECT_EQ(b("tap")->text(), QString::fromUtf8("\u2669 tap"));
  // The gaps are 0.5, 0.5 and 0.52 s. The reading has to stay at 120, although their plain mean of
  // about 0.507 s would give 118: one late tap must not pull it off.
  tapAt({100, 100.5, 101.0, 101.52});
  EXPECT_TRUE(b("tap")->isChecked());
  EXPECT_TRUE(bar->tapReadingLabel()->isVisibleTo(bar.get()));
  EXPECT_EQ(bar->tapReadingLabel()->text(), QString::fromUtf8("\u2669\u2248"
                                                              "120"));
  EXPECT_EQ(bar->tapSetButton()->text(), "set @ bar 1");
  // Playing clears the run.
  b("play")->click();
  EXPECT_FALSE(b("tap")->isChecked());
  EXPECT_FALSE(bar->tapReadingLabel()->isVisibleTo(bar.get()));
  b("play")->click();

  // 6/8 counted in eighths: taps at a dotted quarter of 104 store 312 eighths.
  store.setMeterAtBar(1, 6, 8);
  store.setBeatUnit(8);
  EXPECT_EQ(b("tap")->text(), QString::fromUtf8("\u266A tap"));
  const double gap = 60.0 / 104;
  // The gaps are about 0.577 s, one dotted quarter at 104. Setting the tempo multiplies by the
  // three eighths in that note for the store, and the label divides again, so the musician reads
  // 104 both before and after.
  tapAt({200, 200 + gap, 200 + 2 * gap});
  EXPECT_EQ(bar->tapReadingLabel()->text(), QString::fromUtf8("\u2669.\u2248"
                                                              "104"));
  bar->tapSetButton()->click();
  EXPECT_NEAR(tempoAtBeat(store.tempoSegments(), 0), 312, 1e-9);
  EXPECT_EQ(bar->tempoLabel()->text(), QString::fromUtf8("\u2669.=104"));
  EXPECT_EQ(bar->meterLabel()->text(), "6/8");
  EXPECT_FALSE(b("tap")->isChecked());
}

TEST_F(TransportBarTest, WrapsGroupByGroupAndNeverClips) {
  stage.picture = stage.music = stage.click = true;
  bar->refresh();
  // The row's own width holds every group on one line; narrower ones wrap
  // whole groups first, and a group wider than the row wraps inside.
  const int natural = bar->sizeHint().width();
  struct Case {
    int width;
    bool oneRow;
    const char* shotName;
  };
  // Text widths depend on the fonts present, so whether 1600 is enough is worked out from the
  // measured width. 640 and 320 must wrap in any case.
  for (const Case c :
       {Case{natural, true, nullptr}, Case{1600, natural <= 1600, "21-transport-1600.png"},
        Case{640, false, "21-transport-640.png"}, Case{320, false, nullptr}}) {
    SCOPED_TRACE(c.width);
    // The height has to be asked for at each width, because a wrapped row is taller and the bottom
    // check below would fail with the old height.
    bar->resize(c.width, bar->heightForWidth(c.width));
    QApplication::processEvents();
    std::set<int> rows;
    for (QWidget* g : bar->groups()) {
      // Collects the distinct top edges of the groups, so a set of one means they all share a
      // line.
      rows.insert(g->mapTo(bar.get(), QPoint(0, 0)).y());
      for (QWidget* child : g->findChildren<QWidget*>()) {
        // Hidden controls take no part in the layout and may keep an old position, so they are
        // left out of the clipping check.
        if (!child->isVisibleTo(bar.get())) continue;
        // A child's position is relative to its group, so it is mapped into the row before being
        // compared with the row's edges.
        const QRect r(child->mapTo(bar.get(), QPoint(0, 0)), child->size());
        EXPECT_LE(r.right(), c.width) << child->objectName().toStdString();
        EXPECT_LE(r.bottom(), bar->height()) << child->objectName().toStdString();
      }
    }
    EXPECT_EQ(rows.size() == 1, c.oneRow);
    if (c.shotName) shot(*bar, c.shotName);
  }
}

TEST_F(TransportBarTest, AlignmentPanelPickupAndReelTimecode) {
  stage.picture = true;
  bar->refresh();
  b("videoStart")->click();
  ui::AlignmentPanel* panel = bar->alignmentPanel();
  ASSERT_TRUE(panel->isVisible());
  EXPECT_TRUE(b("videoStart")->isChecked());
  EXPECT_EQ(panel->pickupNoteLabel()->text(), "no pickup: picture starts at bar 1");

  // The pickup is the video's start bar minus one: start bar 3 gives 2, and typing 1 below stores
  // bar 2. Bars are renumbered from the picture, so two pickup bars are called -1 and 0.
  store.setVideoStartBar(3);
  EXPECT_EQ(panel->pickupField()->value(), 2);
  EXPECT_EQ(panel->pickupNoteLabel()->text(),
            QString::fromUtf8("bars -1\u20260 play first (video waits), then picture at bar 1"));
  panel->pickupField()->setValue(1);
  EXPECT_EQ(store.cue().videoStartBar, 2);
  panel->noneButton()->click();
  EXPECT_EQ(store.cue().videoStartBar, 1);
  EXPECT_EQ(panel->pickupField()->value(), 0);

  // The reel field shows the cue's start until the file's own timecode is set.
  EXPECT_EQ(panel->reelField()->text(), "01:00:00:00");
  EXPECT_FALSE(panel->clearButton()->isVisibleTo(panel));
  EXPECT_FALSE(panel->fromFileButton()->isVisibleTo(panel));
  EXPECT_EQ(panel->reelNoteLabel()->text(),
            "type the file's burn-in/slate TC. Cues can share one reel QuickTime");
  // A picture that carries its start timecode is offered with one click.
  stage.fileTC = "00:59:52:00";
  bar->refresh();
  ASSERT_TRUE(panel->fromFileButton()->isVisibleTo(panel));
  EXPECT_EQ(panel->fromFileButton()->text(), "use 00:59:52:00 from the file");
  // Copies the file's timecode into the cue. The offer then goes away, as there is nothing left to
  // take over, and the clear button replaces it. The picture now starts 8 seconds before the cue.
  panel->fromFileButton()->click();
  ASSERT_TRUE(store.cue().videoTC);
  EXPECT_EQ(formatTC(*store.cue().videoTC, store.cue().rate), "00:59:52:00");
  EXPECT_FALSE(panel->fromFileButton()->isVisibleTo(panel));
  EXPECT_TRUE(panel->clearButton()->isVisibleTo(panel));
  EXPECT_EQ(panel->reelNoteLabel()->text(),
            "editorial reel: this cue starts 01:00:00:00, picture aligned by timecode");
  panel->clearButton()->click();
  EXPECT_FALSE(store.cue().videoTC);
}

TEST_F(TransportBarTest, PictureGripClampsTheHeight) {
  QWidget window;
  window.resize(800, 1000);
  // The callback gives the top of the picture. With 0 the resulting height equals the pointer's
  // global y, which makes the numbers below easy to follow.
  ui::PictureGrip grip(
      ctx, [] { return 0; }, &window);
  grip.setGeometry(0, 300, 100, 12);
  window.show();
  auto dragTo = [&grip](int globalY) {
    // The local point stays fixed while the global one moves, as it does when a grip travels with
    // the pointer. A grip that measured local positions would see no movement at all.
    const QPointF local(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, local, QPointF(5, 305), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&grip, &press);
    QMouseEvent move(QEvent::MouseMove, local, QPointF(5, globalY), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&grip, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local, QPointF(5, globalY), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&grip, &release);
  };
  dragTo(400);
  // An unset height reads as 0, so a drag that stored nothing fails the comparison instead of
  // reading an empty optional.
  EXPECT_EQ(session.settings().viewerH.value_or(0), 400);
  dragTo(60);  // less than 120 below the picture's top
  EXPECT_EQ(session.settings().viewerH.value_or(0), 120);
  dragTo(950);  // past 80 % of the window's 1000
  EXPECT_EQ(session.settings().viewerH.value_or(0), 800);
}

TEST_F(TransportBarTest, FollowSetupShownUntilStartListening) {
  const auto docs = dataDir / "follow-docs";
  // Clears what an earlier run may have left, so the file found later must come from this install,
  // which also has to create the folders above it.
  std::filesystem::remove_all(docs);
  // Points the install command at the test's own folder, keeping the real copy out of the user's
  // Documents.
  bridge::registerPluginCommands(table, [docs] { return bridge::KnownFolder{docs, {}}; });

  // The seen key is not set yet, so this press shows the setup and must not start following.
  b("follow")->click();
  ui::FollowSetupDialog* dialog = bar->followDialog();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), "Follow your notation software");
  EXPECT_EQ(stage.starts, 0);
  dialog->installButton()->click();
  const auto installed = docs / "MuseScore4" / "Plugins" / "Tallyframe Follow.qml";
  EXPECT_TRUE(std::filesystem::exists(installed));
  EXPECT_EQ(dialog->installedLabel()->text(),
            QString::fromUtf8("\u2713 installed: ") + QString::fromStdString(installed.string()));
  EXPECT_EQ(store.notice().value_or(""),
            "Plugin installed. Enable it in MuseScore: Plugins, Manage plugins.");
  dialog->notNowButton()->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(settings.get(ui::FOLLOW_SEEN_KEY));
  // A click outside the dialog closes it as "Not now" does; the click is spent on that.
  b("follow")->click();
  ASSERT_TRUE(dialog->isVisible());
  // Sent as a real mouse event because click() calls the button directly and would not pass
  // through the event handling that notices a click outside the dialog. The same click must
  // neither reopen the dialog nor start following.
  QTest::mouseClick(b("follow"), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(settings.get(ui::FOLLOW_SEEN_KEY));
  EXPECT_EQ(stage.starts, 0);
  EXPECT_FALSE(b("follow")->isChecked());

  // Not now: the next press shows the dialog again; Start listening remembers.
  b("follow")->click();
  EXPECT_TRUE(dialog->isVisible());
  dialog->startButton()->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(settings.get(ui::FOLLOW_SEEN_KEY).value_or(""), "1");
  EXPECT_EQ(stage.starts, 1);
  EXPECT_TRUE(b("follow")->isChecked());
  b("follow")->click();
  EXPECT_EQ(stage.stops, 1);
  // The key is stored by now, so following starts again at once without the dialog.
  b("follow")->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(stage.starts, 2);
}

TEST_F(TransportBarTest, FollowInstallFailureIsSaid) {
  bridge::registerPluginCommands(table, [] {
    // No folder, and a reason in its place: the install has to fail before it can write anything.
    return bridge::KnownFolder{std::nullopt, "no Documents folder"};
  });
  b("follow")->click();
  bar->followDialog()->installButton()->click();
  EXPECT_TRUE(bar->followDialog()->isVisible());
  // The dialog stays open and the button usable, so the user can try again after a failure.
  EXPECT_TRUE(bar->followDialog()->installButton()->isEnabled());
  // rfind with position 0 tests for a prefix. The reason after it is left open and is printed if
  // the check fails.
  EXPECT_EQ(store.notice().value_or("").rfind("Couldn't install the plugin: ", 0), 0u)
      << store.notice().value_or("");
}

TEST_F(TransportBarTest, FollowTooltipShowsTheLinkQuality) {
  // With the key already stored, the first press goes straight to following.
  settings.set(ui::FOLLOW_SEEN_KEY, "1");
  bar->nowMs = [] { return std::int64_t{5000}; };
  b("follow")->click();
  ASSERT_TRUE(stage.follow);
  // The fake stage does not tell the session, and the tooltip's link text depends on the session's
  // following state.
  session.setFollowing(true);
  EXPECT_TRUE(b("follow")->toolTip().endsWith("waiting for MuseScore's first report"));
  session.seek(10.188);
  // The report says playing at 10.0 s, stamped 4800 ms. At 5000 ms it is 0.2 s old, so the other
  // program should have reached 10.2 s; against the playhead's 10.188 s that is a drift of +12 ms.
  session.setFollowReport(true, 10.0, 1, 4800);
  EXPECT_TRUE(b("follow")->toolTip().startsWith(
      "Follow your notation software: press play there and the picture chases\n"));
  EXPECT_TRUE(b("follow")->toolTip().endsWith(
      QString::fromUtf8("last report 0.2 s ago \u00B7 drift +12 ms")))
      << b("follow")->toolTip().toStdString();
  EXPECT_NE(b("follow")->property("tone").toString(), "warn");
  // The report is now 6200 - 4800 = 1400 ms old, which counts as stale. Changing the clock
  // notifies nobody, hence the refresh().
  bar->nowMs = [] { return std::int64_t{6200}; };
  bar->refresh();
  EXPECT_EQ(b("follow")->property("tone").toString(), "warn");
}

TEST_F(TransportBarTest, SessionModeTurnsTheClickOnAndEscapeLeavesWithTheClickOn) {
  ASSERT_FALSE(stage.click);
  b("session")->click();
  EXPECT_TRUE(bar->sessionMode());
  EXPECT_TRUE(b("session")->isChecked());
  EXPECT_TRUE(stage.click);
  EXPECT_TRUE(stage.countIn);
  EXPECT_TRUE(stage.sessionClicks);
  EXPECT_TRUE(sessionWindow->active());
  EXPECT_TRUE(sessionWindow->isVisible());
  EXPECT_TRUE(sessionWindow->windowState() & Qt::WindowFullScreen);

  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Sent to the session window, not the row, so the row has to learn from the window that the mode
  // has ended.
  QApplication::sendEvent(sessionWindow.get(), &esc);
  EXPECT_FALSE(bar->sessionMode());
  EXPECT_FALSE(b("session")->isChecked());
  EXPECT_FALSE(sessionWindow->isVisible());
  EXPECT_FALSE(stage.sessionClicks);
  EXPECT_TRUE(stage.click);  // the click stays on

  // Leaving full screen any other way ends session mode too.
  b("session")->click();
  ASSERT_TRUE(sessionWindow->active());
  sessionWindow->setWindowState(Qt::WindowNoState);
  // The change of window state is handled through events, so pending ones are run before the mode
  // is checked.
  QApplication::processEvents();
  EXPECT_FALSE(bar->sessionMode());
  EXPECT_FALSE(sessionWindow->active());
}

TEST_F(TransportBarTest, SessionWindowOverlayFollowsThePlayhead) {
  // Two streamers on their way and a punch at its hit.
  hitAt(4, "door");
  hitAt(5, "glass");
  hitAt(5.5, "impact");
  b("session")->click();
  // Entering the mode makes the window full screen, so the size is set afterwards; the streamer
  // positions below depend on a width of 1280.
  sessionWindow->resize(1280, 720);
  session.seek(4.1);
  const auto marks = sessionWindow->marks();
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_TRUE(marks[0].hasPunch);
  EXPECT_FALSE(marks[0].hasStreamer);
  // The punch fades in a straight line over 0.28 s. At 0.1 s past the hit its strength is about
  // 0.64.
  EXPECT_NEAR(marks[0].punch.strength, 1 - 0.1 / 0.28, 1e-9);
  EXPECT_TRUE(marks[1].hasStreamer);
  // A streamer crosses the window in the 2 s before its hit. For the hit at 5 s it sets out at 3
  // s, so at 4.1 s it has covered 0.55 of 1280, which is x = 704.
  EXPECT_NEAR(marks[1].streamer.x, (4.1 - 3) / 2 * 1280, 1e-6);
  EXPECT_EQ(marks[2].streamer.label, "impact");
  // At 120 the hit at 5.5 s falls 11 beats in: two full bars of four and three beats more, so bar
  // 3, beat 4.
  EXPECT_EQ(marks[2].streamer.barBeat, "3:4");
  // A new sync point shows while the window is up.
  hitAt(4.5, "");
  EXPECT_EQ(sessionWindow->marks().size(), 4u);
  sessionWindow->leave();
}

TEST_F(TransportBarTest, SessionWindowFitsARealPictureUnderTheOverlay) {
  // A 4:3 film in a 16:9 screen: scaled to fit, black at the sides, nothing cropped.
  const auto film = dataDir / "session-4x3.mp4";
  // Makes a one-second colour test clip. This needs ffmpeg on the path and a shell that
  // understands single quotes; without them the test stops at the next assertion.
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=24 "
      "-t 1 -pix_fmt yuv420p '" +
      film.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  media::PicturePlayer player;
  ASSERT_TRUE(player.load(film.string()));
  player.setCurrentTime(0.5);
  // Decoding is not finished when setCurrentTime returns, so the test waits for it before asking
  // for the frame.
  ASSERT_TRUE(player.waitIdle());
  ASSERT_TRUE(player.frame());
  // A window of its own, since the fixture's has no picture source. It borrows the player, which
  // is declared earlier and so outlives it.
  ui::SessionModeWindow window(ctx, [&player] { return player.frame(); });
  window.resize(1280, 720);
  // The scale is the smaller of 1280 / 320 = 4 and 720 / 240 = 3. That gives 960 by 720, with
  // (1280 - 960) / 2 = 160 left at either side.
  EXPECT_EQ(ui::fitPicture(QSizeF(320, 240), QSizeF(1280, 720)), QRectF(160, 0, 960, 720));

  hitAt(4, "door");
  store.setHitStreamer(hitAt(5, "glass"), std::optional<int>(4), "yellow");
  store.setHitStreamer(hitAt(6.0, "impact"), std::nullopt, "red");
  window.enter();
  window.resize(1280, 720);
  session.seek(1.0);  // nothing active yet
  QImage quiet = window.grab().toImage();
  // x = 80 lies in the left black margin, which ends at 160, and x = 640 is the middle of the
  // picture.
  EXPECT_EQ(quiet.pixelColor(80, 360), QColor(Qt::black));
  EXPECT_NE(quiet.pixelColor(640, 360), QColor(Qt::black));

  // 0.1 s after the door: its punch flashes, two streamers sweep.
  session.seek(4.1);
  ASSERT_EQ(window.marks().size(), 3u);
  QImage img = window.grab().toImage();
  EXPECT_NE(img.pixelColor(80, 360), QColor(Qt::black));  // the flash covers the whole frame
  // Taken at the same playhead position as the grabbed image, so the streamer's x points at the
  // line drawn in it.
  const auto marks = window.marks();
  ASSERT_TRUE(marks[1].hasStreamer);
  const QColor core = img.pixelColor(static_cast<int>(marks[1].streamer.x), 600);
  EXPECT_GT(core.red(), 200);  // the yellow line's core
  EXPECT_GT(core.green(), 150);
  shot(window, "21-session-mode.png");
  window.leave();
}

TEST_F(TransportBarTest, PositionReadoutAndKeys) {
  ui::PositionReadoutView readout(ctx, stage);
  readout.nowMs = [] { return std::int64_t{5000}; };
  session.seek(5);
  EXPECT_EQ(readout.timecodeText(), "01:00:05:00");
  // 5 s at 120 is ten beats: two bars of four and two beats more, so bar 3, beat 3.
  EXPECT_EQ(readout.detailText(), "bar 3:3");
  session.setFeetFrames(true);
  // 5 s at 24 fps is 120 frames; at 16 frames to the foot that is 7 feet and 8 frames.
  EXPECT_EQ(readout.detailText(), QString::fromUtf8("7+08 \u00B7 bar 3:3"));
  EXPECT_FALSE(readout.linkLabel()->isVisibleTo(&readout));
  session.setFollowing(true);
  // This report says stopped, so its position is not carried forward with time: the drift is
  // simply 5.5 - 5 = +500 ms, while its age is 5000 - 3500 = 1500 ms.
  session.setFollowReport(false, 5.5, 1, 3500);
  EXPECT_TRUE(readout.linkLabel()->isVisibleTo(&readout));
  EXPECT_EQ(readout.linkLabel()->text(),
            QString::fromUtf8("last report 1.5 s ago \u00B7 drift +500 ms"));
  EXPECT_EQ(readout.linkLabel()->property("tone").toString(), "warn");

  QKeyEvent t(QEvent::KeyPress, Qt::Key_T, Qt::NoModifier, "t");
  EXPECT_TRUE(bar->handleKey(&t));
  EXPECT_EQ(bar->tapTool().run().taps().size(), 1u);
  QKeyEvent ctrlT(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier, "t");
  // A false result leaves the key to others. With Ctrl held, T is not a tap, and the run must not
  // take it.
  EXPECT_FALSE(bar->handleKey(&ctrlT));
  QKeyEvent f(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, "f");
  EXPECT_TRUE(bar->handleKey(&f));
  EXPECT_TRUE(bar->sessionMode());
  // The same key leaves the mode again, and the click that entering turned on stays on, as it does
  // after Escape.
  EXPECT_TRUE(bar->handleKey(&f));
  EXPECT_FALSE(bar->sessionMode());
  EXPECT_TRUE(stage.click);
}

}  // namespace
}  // namespace tf::uitest
