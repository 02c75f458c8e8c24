// The main window with real files: a score read and what undo, New and Open do
// to it, the window's click track against the command line's, files that are
// no project, the score dialog's formats, and the splash of a window that never
// gets the focus. Native dialogs are scripted; everything else is real.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "document/project_file.h"
#include "files/click_track.h"
#include "files/controllers.h"
#include "files/host_port.h"
#include "hit_list_env.h"
#include "shell_window.h"
#include "timing/report.h"
#include "timing/timecode.h"
#include "ui/common/timecode_field.h"
#include "ui/panels/cue_setup_strip.h"
#include "ui/shell/main_window.h"

namespace fs = std::filesystem;

namespace {

using tf::uitest::readFile;

std::string corpus(const std::string& relative) {
  return std::string(TF_CORPUS_DIR) + "/" + relative;
}

const char* QUARTET = "musicxml/openscore_maier_string_quartet_A.musicxml";

struct ShellFiles : tf::uitest::ShellWindow {
  ShellFiles() : ShellWindow("tf_shell_files_") {}

  QToolButton* button(const QString& text) {
    for (auto* b : window->findChildren<QToolButton*>())
      if ((b->text() == text || b->property("title").toString() == text)) return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
  }
  void menuEntry(tf::ui::Layer menu, const char* title) {
    window->openLayer(menu);
    QToolButton* entry = button(QString::fromUtf8(title));
    ASSERT_NE(entry, nullptr);
    entry->click();
  }
  void checkOnce(const std::string& path) {
    dialogs.openPath = path;
    menuEntry(tf::ui::Layer::ScoreMenu, "\u2913 Check once");
  }
  void saveTo(const fs::path& path) {
    dialogs.savePath = path.string();
    window->projects().saveProjectAs();
    ASSERT_FALSE(store().dirty());
  }
  // "Where the cue ends", as the cue setup sheet shows it.
  QString cueEnd() {
    auto* strip = window->findChild<tf::ui::CueSetupStrip*>();
    EXPECT_NE(strip, nullptr);
    strip->setSheetOpen(true);
    return strip->sheet()->endField()->text();
  }
  // The end of the open cue's own bars, as a fresh read of it gives.
  QString ownEnd() {
    const tf::Cue& c = store().cue();
    const double lastDownbeat = tf::reportCue(c).grid.downbeatTimes.back();
    return QString::fromStdString(tf::formatTC(store().tcAtSec(lastDownbeat), c.rate));
  }
  std::string notice() { return store().notice().value_or(""); }
};

TEST_F(ShellFiles, AScoreReadEndsWithItsUndoAndWithNewAndOpen) {
  store().loadExample();
  const QString exampleEnd = cueEnd();
  EXPECT_EQ(exampleEnd, ownEnd());
  const fs::path other = dir / "other.tallyframe";
  {
    tf::Cue c = tf::defaultCue();
    c.hits.push_back(tf::makeHit("h", tf::Timecode{1, 0, 20, 0}, "late"));
    std::ofstream(other) << tf::serializeProjectFile({c}, 0, std::nullopt);
  }

  checkOnce(corpus(QUARTET));
  ASSERT_TRUE(notice().starts_with("Read openscore_maier_string_quartet_A.musicxml: 232 bars"))
      << notice();
  const QString scoreEnd = cueEnd();
  EXPECT_NE(scoreEnd, ownEnd());  // the score runs far past the cue's own bars

  button(QString::fromUtf8("\u21b6"))->click();  // undo the read
  EXPECT_EQ(cueEnd(), exampleEnd);
  button(QString::fromUtf8("\u21b7"))->click();  // and redo it
  EXPECT_EQ(cueEnd(), scoreEnd);

  dialogs.choice = tf::files::Dialogs::SaveChoice::Discard;  // Don't Save
  button(QStringLiteral("New"))->click();
  EXPECT_EQ(cueEnd(), ownEnd());
  EXPECT_TRUE(store().cue().hits.empty());

  checkOnce(corpus(QUARTET));
  EXPECT_NE(cueEnd(), ownEnd());
  dialogs.openPath = other.string();
  button(QStringLiteral("Open"))->click();
  ASSERT_EQ(notice(), "Opened other.tallyframe \u00b7 1 sync point");
  EXPECT_EQ(cueEnd(), ownEnd());
}

// What the command line exports from a saved project: a store that opens the
// file and renders its open cue's click track.
std::string commandLineClick(const fs::path& project) {
  tf::ManualScheduler clock;
  tf::CountingIdSource ids;
  tf::CueStore fresh(clock, ids);
  tf::ProjectFile file = tf::deserializeProjectFile(readFile(project));
  fresh.loadProject(std::move(file.cues), file.activeCue, project.string(), file.meta, {});
  const auto wav =
      tf::files::cueClickTrack(fresh.cue(), fresh.report(), tf::files::DEFAULT_CLICK_RATE);
  return {wav.begin(), wav.end()};
}

TEST_F(ShellFiles, TheWindowsClickTrackIsTheCommandLinesForTheSameProject) {
  store().loadExample();
  checkOnce(corpus(QUARTET));
  ASSERT_TRUE(notice().starts_with("Read ")) << notice();
  auto exportClick = [&](const fs::path& wav) {
    dialogs.savePath = wav.string();
    menuEntry(tf::ui::Layer::ExportMenu, "Click track");
    return readFile(wav);
  };

  // With the score read: the window's grid reaches the score's end, the file does not.
  saveTo(dir / "read.tallyframe");
  const std::string withScore = exportClick(dir / "read.wav");
  ASSERT_GT(withScore.size(), 44u);
  EXPECT_TRUE(withScore == commandLineClick(dir / "read.tallyframe"));

  // After undoing the read.
  button(QString::fromUtf8("\u21b6"))->click();
  saveTo(dir / "undone.tallyframe");
  const std::string undone = exportClick(dir / "undone.wav");
  EXPECT_TRUE(undone == commandLineClick(dir / "undone.tallyframe"));
  EXPECT_LT(undone.size(), withScore.size() * 2);  // not the score's six minutes
}

// A MIDI file or a text that is no JSON is no project: the project reader's
// own reason, through "Couldn't open", and the open project stays.
TEST_F(ShellFiles, AFileThatIsNoProjectSaysWhyThroughCouldntOpen) {
  store().loadExample();
  const fs::path notes = dir / "notes.txt";
  std::ofstream(notes) << "door at 1:00:09:23, glass later\n";
  const fs::path midi = dir / "mockup.mid";
  fs::copy_file(corpus("midi/fq_twinkle.mid"), midi);
  for (const fs::path& path : {midi, notes}) {
    SCOPED_TRACE(path.filename().string());
    const tf::ProjectReadResult read = tf::tryDeserializeProjectFile(readFile(path));
    ASSERT_FALSE(read.ok());
    const std::string expected = "Couldn't open: " + read.error;
    dialogs.openPath = path.string();
    button(QStringLiteral("Open"))->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice() == expected; }, 3000)) << notice();
    EXPECT_EQ(store().cue().name, "Reel 1 / Chase");
    EXPECT_FALSE(window->projects().hasProjectPath());
  }
  const tf::host::Answer log = window->commands().call("read_error_log");
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(log.value().get<std::string>().find("UTF-8"), std::string::npos);
}

// Both score commands offer every format the readers read, and each one reads.
TEST_F(ShellFiles, TheScoreDialogListsEveryFormatTheReadersRead) {
  const tf::files::FileFilter every{"Score (MuseScore / MusicXML)",
                                    {"mscz", "mscx", "musicxml", "xml", "mxl"}};
  dialogs.openPath.reset();
  menuEntry(tf::ui::Layer::ScoreMenu, "\u2913 Check once");
  menuEntry(tf::ui::Layer::ScoreMenu, "\u27f3 Keep in sync");
  ASSERT_EQ(dialogs.openFilters.size(), 2u);
  EXPECT_EQ(dialogs.openFilters[0], every);
  EXPECT_EQ(dialogs.openFilters[1], every);

  const std::pair<const char*, const char*> files[] = {
      {"mscz", "mscz/mscxyz_zum_tanze_v420.mscz"},
      {"mscx", "mscz/mscxyz_zum_tanze_v420.mscx"},
      {"musicxml", "musicxml/osmd_test_tempo_change.musicxml"},
      {"xml", "musicxml/partitura_test_beats.xml"},
      {"mxl", "musicxml/lily_90a-Compressed-MusicXML.mxl"},
  };
  for (const auto& [extension, file] : files) {
    SCOPED_TRACE(extension);
    checkOnce(corpus(file));
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice().starts_with("Read "); }, 3000)) << notice();
    store().flash("");
  }
}

TEST_F(ShellFiles, TheSplashEndsOnItsOwnWhenTheWindowIsNeverActive) {
  QWidget other;
  tf::uitest::showActive(other);
  window->launch(std::nullopt, true);
  ASSERT_TRUE(window->splashActive());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window->splashActive(); }, 6000));
  EXPECT_FALSE(window->isActiveWindow());
  EXPECT_FALSE(session().view().splashActive);
}

}  // namespace
