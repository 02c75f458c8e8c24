// The window follows the desktop's habits: a menu bar with the platform's
// standard shortcuts, and the Save / Don't Save / Cancel question wherever
// unsaved changes would be lost.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "document/project_file.h"
#include "files/controllers.h"
#include "shell_window.h"

namespace fs = std::filesystem;

namespace {

using Choice = tf::files::Dialogs::SaveChoice;

struct Desktop : tf::uitest::ShellWindow {
  Desktop() : ShellWindow("tf_desktop_") {}
  QAction* action(const char* name) {
    auto* a = window->findChild<QAction*>(QString::fromLatin1(name));
    EXPECT_NE(a, nullptr) << name;
    return a;
  }
  QStringList menuTitles() {
    QStringList titles;
    for (QAction* a : window->menuBar()->actions()) titles << a->text();
    return titles;
  }
};

TEST_F(Desktop, MenuBarCarriesTheCommandsWithTheStandardShortcuts) {
  EXPECT_EQ(menuTitles(), (QStringList{"&File", "&Edit", "&View", "&Help"}));
  const struct {
    const char* action;
    QKeySequence::StandardKey key;
  } standard[] = {
      {"actionNew", QKeySequence::New},   {"actionOpen", QKeySequence::Open},
      {"actionSave", QKeySequence::Save}, {"actionSaveAs", QKeySequence::SaveAs},
      {"actionUndo", QKeySequence::Undo}, {"actionPreferences", QKeySequence::Preferences},
  };
  for (const auto& row : standard)
    EXPECT_EQ(action(row.action)->shortcuts(), QKeySequence::keyBindings(row.key)) << row.action;
  EXPECT_TRUE(action("actionQuit")->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Q)));
  const auto redo = action("actionRedo")->shortcuts();
  EXPECT_TRUE(redo.contains(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)));
  EXPECT_TRUE(redo.contains(QKeySequence(Qt::CTRL | Qt::Key_Y)));
  // The labels come from the actions' shortcuts, never from the action text.
  for (QAction* a : window->findChildren<QAction*>())
    EXPECT_FALSE(a->text().contains('\t')) << a->text().toStdString();

  // Undo and Redo follow the history, and the keys reach them.
  EXPECT_FALSE(action("actionUndo")->isEnabled());
  store().addHit(tf::Timecode{1, 0, 2, 0}, "door");
  EXPECT_TRUE(action("actionUndo")->isEnabled());
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(store().cue().hits.empty());
  EXPECT_TRUE(action("actionRedo")->isEnabled());
  QTest::keyClick(window.get(), Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(store().cue().hits.size(), 1u);
}

TEST_F(Desktop, OpenRecentListsTheRememberedProjects) {
  auto* recent = window->findChild<QMenu*>("recentMenu");
  ASSERT_NE(recent, nullptr);
  // A name with "&" shows it, not a mnemonic.
  const fs::path target = dir / "Cats & Dogs.tallyframe";
  dialogs.savePath = target.string();
  store().addHit(tf::Timecode{1, 0, 2, 0}, "door");
  window->projects().saveProject();
  emit recent->aboutToShow();
  ASSERT_EQ(recent->actions().size(), 1);
  EXPECT_EQ(recent->actions()[0]->text(), "Cats && Dogs.tallyframe");

  // Picking it with unsaved changes asks first; Cancel keeps the work.
  store().newProject();
  store().addHit(tf::Timecode{1, 0, 9, 0}, "other");
  dialogs.choice = Choice::Cancel;
  recent->actions()[0]->trigger();
  EXPECT_EQ(dialogs.saveQuestions.size(), 1u);
  EXPECT_EQ(store().cue().hits[0].label, "other");
  dialogs.choice = Choice::Discard;
  recent->actions()[0]->trigger();
  EXPECT_EQ(store().cue().hits[0].label, "door");
}

// New, Open and Quit each ask Save / Don't Save / Cancel over unsaved changes:
// Cancel keeps everything, Don't Save goes on, Save writes first and goes on
// only when the write happened.
TEST_F(Desktop, UnsavedChangesAskSaveDontSaveCancelOnEveryPath) {
  const struct { const char* action; } paths[] = {{"actionNew"}, {"actionOpen"}, {"actionQuit"}};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.action);
    const auto run = [&] { action(path.action)->trigger(); };
    const fs::path other = dir / "other.tallyframe";
    window->show();
    store().newProject();
    window->projects().forgetLastProject();
    dialogs.saveQuestions.clear();
    dialogs.openPath.reset();
    dialogs.savePath.reset();
    store().addHit(tf::Timecode{1, 0, 2, 0}, "door");

    // Cancel: nothing happens.
    dialogs.choice = Choice::Cancel;
    dialogs.openPath = other.string();
    run();
    ASSERT_EQ(dialogs.saveQuestions.size(), 1u);
    EXPECT_TRUE(store().dirty());
    EXPECT_EQ(store().cue().hits.size(), 1u);
    EXPECT_TRUE(window->isVisible());

    // Save with the save dialog cancelled: still nothing is lost.
    dialogs.choice = Choice::Save;
    run();
    EXPECT_EQ(dialogs.saveQuestions.size(), 2u);
    EXPECT_TRUE(store().dirty());
    EXPECT_EQ(store().cue().hits.size(), 1u);
    EXPECT_TRUE(window->isVisible());

    // Save: written, then the command goes on.
    const fs::path target = dir / (std::string(path.action) + ".tallyframe");
    dialogs.savePath = target.string();
    run();
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(tf::deserializeProjectFile(tf::uitest::readFile(target)).cues[0].hits.size(), 1u);
  }
}

TEST_F(Desktop, DontSaveDropsTheChangesOfANewProject) {
  store().addHit(tf::Timecode{1, 0, 2, 0}, "door");
  dialogs.choice = Choice::Discard;
  action("actionNew")->trigger();
  EXPECT_EQ(dialogs.saveQuestions,
            std::vector<std::string>{"Do you want to save the changes to this project?"});
  EXPECT_TRUE(store().cue().hits.empty());
  EXPECT_FALSE(store().dirty());
  // Quit with a never-saved project: Don't Save closes (the snapshot stays).
  store().addHit(tf::Timecode{1, 0, 4, 0}, "slam");
  action("actionQuit")->trigger();
  EXPECT_FALSE(window->isVisible());
  EXPECT_NE(settings.values["tf:projectSnapshot"].find("slam"), std::string::npos);
}

TEST_F(Desktop, MenuAndButtonTextsShowTheirAmpersands) {
  window->openLayer(tf::ui::Layer::DisplayMenu);
  bool found = false;
  for (auto* b : window->findChildren<QToolButton*>()) {
    if (!b->text().startsWith("Reset layout")) continue;
    found = true;
    // A single "&" would be taken as a mnemonic and drawn underlined.
    EXPECT_EQ(b->text(), "Reset layout && size");
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(action("actionDisplay")->text(), QString::fromUtf8("&Display && App Size\u2026"));
}

}  // namespace

namespace {

// Every kind of button shows where the keyboard is: a focused button is
// drawn differently from the same button without focus.
TEST_F(Desktop, FocusedButtonsAreDrawnWithAVisibleIndicator) {
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  const auto drawn = [](QWidget* w) { return w->grab().toImage(); };
  int checked = 0;
  for (auto* b : window->findChildren<QToolButton*>()) {
    if (!b->isVisible() || b->focusPolicy() == Qt::NoFocus) continue;
    if (b->text() != "New" && !b->property("flat").toBool()) continue;
    SCOPED_TRACE(b->text().toStdString());
    b->clearFocus();
    const QImage plain = drawn(b);
    b->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(b->hasFocus());
    EXPECT_NE(drawn(b), plain);
    ++checked;
  }
  EXPECT_GE(checked, 1);
}

}  // namespace

namespace {

// At the minimum size, and at 140 % on the standard window, every toolbar
// command is on screen, nothing scrolls sideways and the panels stack.
TEST_F(Desktop, SmallWindowsKeepEveryToolbarCommandReachable) {
  const struct {
    QSize size;
    double scale;
  } cases[] = {{{640, 480}, 1.0}, {{1320, 860}, 1.4}, {{1320, 860}, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(
        QString("%1x%2 at %3").arg(c.size.width()).arg(c.size.height()).arg(c.scale).toStdString());
    window->setScaleOverride(c.scale);
    window->resize(c.size);
    QApplication::processEvents();
    auto* toolbar = window->findChild<QWidget*>("toolbar");
    ASSERT_NE(toolbar, nullptr);
    int buttons = 0;
    for (auto* b : toolbar->findChildren<QToolButton*>()) {
      if (b->isHidden()) continue;
      ++buttons;
      const QRect inWindow(b->mapTo(window.get(), QPoint(0, 0)), b->size());
      EXPECT_TRUE(window->rect().contains(inWindow)) << b->text().toStdString();
    }
    EXPECT_GE(buttons, 11);
    auto* content = window->findChild<QWidget*>("shell");
    for (auto* bar : content->findChildren<QScrollBar*>()) {
      if (bar->orientation() == Qt::Horizontal && bar->parentWidget() &&
          qobject_cast<QScrollArea*>(bar->parentWidget()->parentWidget()) ==
              content->findChild<QScrollArea*>()) {
        EXPECT_FALSE(bar->isVisible());
      }
    }
    auto* work = window->findChild<QSplitter*>("workArea");
    EXPECT_EQ(work->orientation(),
              c.size.width() >= 1100 * c.scale ? Qt::Horizontal : Qt::Vertical);
  }
}

}  // namespace
