// The application shell on the offscreen platform: keyboard, interface scale,
// layers, the close guard, saving and the export menu, with the native dialogs
// replaced by a script and everything else real (host commands on temporary files).

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "document/project_file.h"
#include "files/controllers.h"
#include "files/host_port.h"
#include "shell_window.h"
#include "ui/common/context_menu.h"
#include "ui/common/scale.h"
#include "ui/shell/main_window.h"
#include "ui/timeline/timeline_view.h"

namespace fs = std::filesystem;

namespace {

using tf::uitest::readFile;

struct Shell : tf::uitest::ShellWindow {
  Shell() : ShellWindow("tf_shell_") {}
  void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier, QWidget* to = nullptr) {
    QTest::keyClick(to ? to : window.get(), static_cast<Qt::Key>(k), m);
  }
};

TEST(ShellScale, StepsAndAutoFit) {
  struct Case {
    double from, up, down;
  };
  for (const Case& c : {Case{1.4, 1.4, 1.25}, Case{0.8, 0.85, 0.75}, Case{1, 1.1, 0.85},
                        Case{0.75, 0.85, 0.75}, Case{1.6, 1.4, 1.4}}) {
    EXPECT_DOUBLE_EQ(tf::ui::scaleStepUp(c.from), c.up) << c.from;
    EXPECT_DOUBLE_EQ(tf::ui::scaleStepDown(c.from), c.down) << c.from;
  }
  EXPECT_DOUBLE_EQ(tf::ui::autoScale(660, 430), 0.5);
  EXPECT_DOUBLE_EQ(tf::ui::autoScale(2640, 1720), 1.6);
  EXPECT_DOUBLE_EQ(tf::ui::autoScale(1320, 860), 1.0);
  EXPECT_DOUBLE_EQ(tf::ui::autoScale(1320, 430), 0.5);
}

TEST(ShellScale, ClampsPopupsInsideTheWindow) {
  const QSize win(400, 300);
  // Shifted back in horizontally and vertically, keeping the 8 px inset.
  EXPECT_EQ(tf::ui::clampPopupRect(QRect(350, 280, 100, 50), win), QRect(292, 242, 100, 50));
  EXPECT_EQ(tf::ui::clampPopupRect(QRect(-20, -5, 100, 50), win), QRect(8, 8, 100, 50));
  // Taller than the window: capped and pinned to the top inset.
  EXPECT_EQ(tf::ui::clampPopupRect(QRect(10, 100, 100, 500), win), QRect(10, 8, 100, 284));
}

TEST_F(Shell, KeyboardStepsTheScaleAndFlashesIt) {
  session().setUiScale(1.4);
  key(Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(window->effectiveScale(), 1.4);
  EXPECT_EQ(store().notice(), "App size 140%");
  session().setUiScale(0.8);
  key(Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(window->effectiveScale(), 0.75);
  EXPECT_EQ(settings.values["tf:uiScale"], "0.75");
  EXPECT_DOUBLE_EQ(session().view().uiEffectiveScale, 0.75);
  key(Qt::Key_0, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(window->effectiveScale(), 1.0);
  EXPECT_EQ(store().notice(), "App size 100%");
  // Auto-fit follows the window.
  session().setUiScale(std::nullopt);
  window->resize(660, 480);
  EXPECT_NEAR(window->effectiveScale(), 0.5, 1e-9);
}

TEST_F(Shell, SaveOnANeverSavedProjectAsksWhereAndWritesTheFile) {
  const fs::path target = dir / "chase.tallyframe";
  dialogs.savePath = target.string();
  store().loadExample();
  store().setName("Reel 1 / Chase");
  ASSERT_TRUE(store().dirty());
  key(Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(dialogs.suggested, std::vector<std::string>{"Reel_1_Chase.tallyframe"});
  EXPECT_EQ(dialogs.filters[0], (tf::files::FileFilter{"Tallyframe", {"tallyframe", "json"}}));
  ASSERT_TRUE(fs::exists(target));
  const tf::ProjectFile file = tf::deserializeProjectFile(readFile(target));
  ASSERT_EQ(file.cues.size(), 1u);
  EXPECT_EQ(file.cues[0].hits.size(), 4u);
  EXPECT_FALSE(store().dirty());
  EXPECT_EQ(store().fileName(), "chase.tallyframe");
  EXPECT_EQ(store().notice(), "Saved chase.tallyframe");
  EXPECT_TRUE(window->projects().hasProjectPath());
}

TEST_F(Shell, UndoKeyInATextFieldKeepsItsOwnUndo) {
  store().addHit(tf::Timecode{1, 0, 2, 0}, "door");
  ASSERT_TRUE(store().canUndo());
  auto* field = new QLineEdit(window->centralWidget());
  field->show();
  field->setFocus();
  QTest::keyClicks(field, "slam");
  key(Qt::Key_Z, Qt::ControlModifier, field);
  EXPECT_EQ(store().cue().hits.size(), 1u);
  EXPECT_TRUE(store().canUndo());
  EXPECT_NE(field->text(), QStringLiteral("slam"));  // the field undid its typing
  // Outside a text field the same key undoes the project.
  field->clearFocus();
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(store().cue().hits.empty());
  key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(store().cue().hits.size(), 1u);
}

// The display menu lists the outputs the sound library reports (the default
// one as "system default"); picking one is remembered and moves a running
// output there.
TEST_F(Shell, ClickOutputListsTheSoundLibrarysDevices) {
  window->openLayer(tf::ui::Layer::DisplayMenu);
  auto* row = window->findChild<QWidget*>(QStringLiteral("clickOutputRow"));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->isVisible());
  auto* box = row->findChild<QComboBox*>();
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->itemText(0), QStringLiteral("system default"));
  EXPECT_EQ(box->itemText(1), QStringLiteral("Fake Two"));
  box->setCurrentIndex(1);
  emit box->activated(1);
  EXPECT_EQ(settings.values["tf:clickSink"], "fake:1");
  EXPECT_EQ(session().settings().clickSinkId, std::optional<std::string>("fake:1"));
  emit box->activated(0);
  EXPECT_EQ(settings.values.count("tf:clickSink"), 0u);
}

// The scrub timeline sits in the stage band under the cue strip, publishes
// its view window to the session, and Escape closes its bar editor before
// any layer.
TEST_F(Shell, TheTimelineSitsInTheStageBandAndEscapeClosesItsEditorFirst) {
  store().loadExample();
  tf::ui::TimelineView* timeline = window->timeline();
  ASSERT_NE(timeline, nullptr);
  EXPECT_TRUE(timeline->isVisible());
  EXPECT_GT(timeline->height(), 0);
  EXPECT_TRUE(session().view().tlNav);
  window->openLayer(tf::ui::Layer::DisplayMenu);
  timeline->openBarEditor(5);
  ASSERT_NE(timeline->barEditor(), nullptr);
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_EQ(timeline->barEditor(), nullptr);
  EXPECT_TRUE(window->isLayerOpen(tf::ui::Layer::DisplayMenu));
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_FALSE(window->isLayerOpen(tf::ui::Layer::DisplayMenu));
}

TEST_F(Shell, EscapeClosesTheTopmostLayerOnly) {
  using tf::ui::Layer;
  window->openLayer(Layer::Shortcuts);
  window->openLayer(Layer::ExportMenu);
  ASSERT_TRUE(window->isLayerOpen(Layer::ExportMenu));
  EXPECT_TRUE(session().view().uiModal);
  key(Qt::Key_Escape);
  EXPECT_FALSE(window->isLayerOpen(Layer::ExportMenu));
  EXPECT_TRUE(window->isLayerOpen(Layer::Shortcuts));
  key(Qt::Key_Escape);
  EXPECT_FALSE(window->isLayerOpen(Layer::Shortcuts));
  EXPECT_FALSE(session().view().uiModal);
  EXPECT_FALSE(window->closeTopLayer());
  // "?" toggles the overlay; the context menu takes its own Escape first.
  key(Qt::Key_Question);
  EXPECT_TRUE(window->isLayerOpen(Layer::Shortcuts));
  bool chosen = false;
  window->openContextMenu(window->mapToGlobal(QPoint(50, 50)),
                          {{"Delete", "", true, false, false, [&] { chosen = true; }}});
  ASSERT_TRUE(window->contextMenu()->isOpen());
  key(Qt::Key_Escape, Qt::NoModifier, window->contextMenu());
  EXPECT_FALSE(window->contextMenu()->isOpen());
  EXPECT_TRUE(window->isLayerOpen(Layer::Shortcuts));
  EXPECT_FALSE(chosen);
}

TEST_F(Shell, ClosingWritesADirtyProjectWithAPathAndAsksOnlyWhenThatFails) {
  const fs::path target = dir / "cue.tallyframe";
  dialogs.savePath = target.string();
  store().addHit(tf::Timecode{1, 0, 2, 0}, "door");
  window->projects().saveProject();
  ASSERT_TRUE(window->projects().hasProjectPath());
  // An edit within the autosave delay, then close: written, no question.
  store().addHit(tf::Timecode{1, 0, 4, 0}, "slam");
  EXPECT_TRUE(window->close());
  EXPECT_TRUE(dialogs.questions.empty());
  EXPECT_FALSE(store().dirty());
  EXPECT_EQ(tf::deserializeProjectFile(readFile(target)).cues[0].hits.size(), 2u);

  // The folder is gone: the write fails and the question names the error.
  window->show();
  fs::remove_all(dir / "cue.tallyframe");
  fs::rename(dir, dir.string() + ".moved");
  store().addHit(tf::Timecode{1, 0, 6, 0}, "crash");
  dialogs.answer = false;
  EXPECT_FALSE(window->close());
  fs::rename(dir.string() + ".moved", dir);
  ASSERT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(dialogs.questions[0].rfind("Couldn't save cue.tallyframe: ", 0), 0u);
  EXPECT_NE(dialogs.questions[0].find(". Close anyway?"), std::string::npos);
  EXPECT_TRUE(store().dirty());
}

TEST_F(Shell, ClosingANeverSavedProjectAsksAndKeepsTheSnapshot) {
  store().addHit(tf::Timecode{1, 0, 2, 0}, "door");
  dialogs.choice = tf::files::Dialogs::SaveChoice::Cancel;
  EXPECT_FALSE(window->close());
  ASSERT_EQ(dialogs.saveQuestions.size(), 1u);
  EXPECT_EQ(dialogs.saveQuestions[0],
            "This project has never been saved to a file. Save it before closing?\n(If you "
            "don't, a local snapshot will restore it next launch.)");
  ASSERT_TRUE(settings.values.count("tf:projectSnapshot"));
  EXPECT_NE(settings.values["tf:projectSnapshot"].find("door"), std::string::npos);
  // A clean project closes without a question.
  store().newProject();
  EXPECT_TRUE(window->close());
  EXPECT_EQ(dialogs.saveQuestions.size(), 1u);
  EXPECT_TRUE(dialogs.questions.empty());
}

TEST_F(Shell, ExportMenuPreflightAndWrites) {
  store().loadExample();
  window->openLayer(tf::ui::Layer::ExportMenu);
  auto* preflight = window->findChild<QLabel*>("preflight");
  ASSERT_NE(preflight, nullptr);
  EXPECT_EQ(preflight->text(),
            QString::fromUtf8("\u26a0 1 sync point isn't landing yet: 1 is starred"));
  auto item = [&](const QString& title) {
    for (auto* b : window->findChildren<QToolButton*>())
      if (b->property("title").toString() == title && b->isVisible()) return b;
    return static_cast<QToolButton*>(nullptr);
  };
  // The rate switch changes the click item and keeps the menu open.
  auto* rate = window->findChild<QToolButton*>("rateSwitch");
  ASSERT_NE(rate, nullptr);
  rate->click();
  EXPECT_TRUE(window->isLayerOpen(tf::ui::Layer::ExportMenu));
  EXPECT_EQ(settings.values["tf:clickRate"], "44100");
  EXPECT_EQ(rate->text(), QStringLiteral("deliver clicks at 48 kHz instead (picture sessions)"));

  struct Case {
    QString title;
    std::string file;
    std::string message;
    std::string starts;
  };
  // Each notice names the item as the menu does and says where the file went;
  // each save dialog's filter carries the item's name.
  const Case cases[] = {
      {"MIDI tempo track", "Reel_1_Chase-tempo.mid", "", "MThd"},
      {"Sync points", "Reel_1_Chase-hits.csv", "", ""},
      {"Click track", "Reel_1_Chase-click.wav",
       " \u00b7 44.1 kHz, 2-bar count-off, timestamped to the cue (spot to TC in your DAW)",
       "RIFF"},
      {"Timing sheet", "Reel_1_Chase-timing.html", " \u00b7 open it and print to PDF", "<!"},
  };
  for (const Case& c : cases) {
    window->openLayer(tf::ui::Layer::ExportMenu);
    QToolButton* button = item(c.title);
    ASSERT_NE(button, nullptr) << c.title.toStdString();
    const fs::path out = dir / c.file;
    dialogs.savePath = out.string();
    button->click();
    EXPECT_FALSE(window->isLayerOpen(tf::ui::Layer::ExportMenu));
    EXPECT_EQ(dialogs.suggested.back(), c.file);
    ASSERT_TRUE(fs::exists(out)) << c.file;
    EXPECT_EQ(readFile(out).rfind(c.starts, 0), 0u) << c.file;
    EXPECT_EQ(store().notice(), c.title.toStdString() + " saved to " + out.string() + c.message);
    EXPECT_EQ(dialogs.filters.back().name, c.title.toStdString());
  }
  EXPECT_EQ(dialogs.filters.back(), (tf::files::FileFilter{"Timing sheet", {"html"}}));
  // Every cue into one folder.
  dialogs.folder = (dir / "package").string();
  fs::create_directories(dir / "package");
  window->openLayer(tf::ui::Layer::ExportMenu);
  item(QString::fromUtf8("Export every cue\u2026"))->click();
  EXPECT_EQ(store().notice(), "Exported 5 files for 1 cue into " + (dir / "package").string());
  EXPECT_TRUE(fs::exists(dir / "package" / "Reel_1_Chase-skeleton.musicxml"));
}

TEST_F(Shell, AnEscapedErrorIsShownAndLogged) {
  window->reportUnexpected("disk on fire @ HitListPanel on MouseButtonPress");
  EXPECT_EQ(store().notice(),
            "Something glitched: disk on fire @ HitListPanel on MouseButtonPress");
  const tf::host::Answer log = window->commands().call("read_error_log");
  ASSERT_TRUE(log.ok());
  EXPECT_NE(log.value().get<std::string>().find("disk on fire"), std::string::npos);
}

TEST_F(Shell, RightClicksOutsideTextFieldsShowNoToolkitMenu) {
  // Whatever pops up is recorded and closed, so a failure cannot hang the test.
  auto rightClick = [](QWidget* w) {
    bool popped = false;
    QTimer::singleShot(200, [&popped] {
      if (QWidget* p = QApplication::activePopupWidget()) {
        popped = true;
        p->close();
      }
    });
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w, &ev);
    QTest::qWait(300);
    return popped;
  };
  auto* bar = new QScrollBar(Qt::Vertical, window->centralWidget());
  bar->setRange(0, 100);
  bar->show();
  EXPECT_FALSE(rightClick(bar));
  auto* selectable = new QLabel(QStringLiteral("copy me"), window->centralWidget());
  selectable->setTextInteractionFlags(Qt::TextSelectableByMouse);
  selectable->show();
  EXPECT_FALSE(rightClick(selectable));
  // A right-click on a row's plain label still reaches the row's shared menu,
  // and one on a selectable label is passed to the widget around it.
  store().addHit(tf::Timecode{1, 0, 2, 0}, "door");
  QApplication::processEvents();
  QLabel* howClose = nullptr;
  for (auto* l : window->findChildren<QLabel*>())
    if (l->objectName() == QStringLiteral("hitClose")) howClose = l;
  ASSERT_NE(howClose, nullptr);
  EXPECT_FALSE(rightClick(howClose));
  EXPECT_TRUE(window->contextMenu()->isOpen());
  ASSERT_FALSE(window->contextMenu()->items().empty());
  EXPECT_EQ(window->contextMenu()->items().front().label, QStringLiteral("Rehearse the approach"));
  window->contextMenu()->close();
  howClose->setTextInteractionFlags(Qt::TextSelectableByMouse);
  EXPECT_FALSE(rightClick(howClose));
  EXPECT_TRUE(window->contextMenu()->isOpen());
  window->contextMenu()->close();
  // A text area keeps its own menu.
  auto* text = new QPlainTextEdit(window->centralWidget());
  text->show();
  EXPECT_TRUE(rightClick(text->viewport()));
}

}  // namespace
