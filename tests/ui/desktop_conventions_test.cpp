// The window follows the desktop's habits: a menu bar with the platform's
// standard shortcuts, and the Save / Don't Save / Cancel question wherever
// unsaved changes would be lost.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "document/project_file.h"
#include "files/controllers.h"
#include "shell_window.h"
#include "ui/panels/cue_setup_strip.h"
#include "ui/panels/hit_list_panel.h"
#include "ui/panels/tempo_tools_panel.h"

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
      {"actionNew", QKeySequence::New},
      {"actionOpen", QKeySequence::Open},
      {"actionSave", QKeySequence::Save},
      {"actionUndo", QKeySequence::Undo},
      {"actionPreferences", QKeySequence::Preferences},
  };
  for (const auto& row : standard)
    EXPECT_EQ(action(row.action)->shortcuts(), QKeySequence::keyBindings(row.key)) << row.action;
  // Where the platform binds no Save As or Quit, the menu still shows a key.
  const auto saveAs = QKeySequence::keyBindings(QKeySequence::SaveAs);
  EXPECT_EQ(action("actionSaveAs")->shortcuts(),
            saveAs.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}
                             : saveAs);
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
  // Save As's key asks where, once.
  const auto asked = dialogs.suggested.size();
  QTest::keySequence(window.get(), action("actionSaveAs")->shortcuts().front());
  EXPECT_EQ(dialogs.suggested.size(), asked + 1);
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

// Every toolbar command is on screen or in the toolbar's overflow menu.
QStringList unreachableToolbarCommands(QWidget* window) {
  QStringList missing;
  auto* toolbar = window->findChild<QWidget*>("toolbar");
  QStringList overflowed;
  if (auto* more = toolbar->findChild<QToolButton*>("toolbarMore"); more && more->isVisible())
    for (QAction* a : more->menu()->actions())
      if (a->isVisible()) overflowed << a->text();
  for (auto* b : toolbar->findChildren<QToolButton*>()) {
    if (b->objectName() == "toolbarMore" || b->property("toolbarCommand").toString().isEmpty())
      continue;
    const QString name = b->property("toolbarCommand").toString();
    if (b->isVisibleTo(window)) {
      const QRect inWindow(b->mapTo(window, QPoint(0, 0)), b->size());
      if (!window->rect().contains(inWindow)) missing << name + " (cut)";
    } else if (b->property("inOverflow").toBool() && !overflowed.contains(name)) {
      missing << name + " (not in the overflow menu)";
    }
  }
  return missing;
}

// At the minimum size with a project open, and at 140 % on the standard
// window, every toolbar command is reachable, nothing scrolls sideways, the
// panels stack and the stage band leaves the work area its room without the
// window scrolling.
TEST_F(Desktop, SmallWindowsKeepEveryToolbarCommandReachable) {
  const struct {
    const char* project;
    QSize size;
    double scale;
  } cases[] = {{"example", {640, 480}, 1.0},  {"reels", {640, 480}, 1.0},
               {"example", {1320, 860}, 1.4}, {"example", {1320, 860}, 1.0},
               {"reels", {1920, 1080}, 1.4},  {"example", {1024, 768}, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(QString("%1 at %2x%3, scale %4")
                     .arg(c.project)
                     .arg(c.size.width())
                     .arg(c.size.height())
                     .arg(c.scale)
                     .toStdString());
    window->projects().openProjectPath(std::string(TF_SOURCE_DIR) + "/docs/" + c.project +
                                       ".tallyframe");
    ASSERT_FALSE(store().cue().hits.empty());
    window->setScaleOverride(c.scale);
    window->resize(c.size);
    ASSERT_TRUE(settleLayout()) << "the layout keeps changing";
    EXPECT_EQ(window->size(), c.size);
    EXPECT_EQ(unreachableToolbarCommands(window.get()).join(", ").toStdString(), "");
    auto* shell = window->findChild<QWidget*>("shell");
    auto* scroll = shell->findChild<QScrollArea*>("workspaceScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    // Nothing inside is wider than its place either: the hit list's rows and
    // the cue strip fit the width they are given.
    for (const char* name : {"hitRow", "cueSetup"}) {
      for (auto* w : window->findChildren<QWidget*>(name)) {
        if (!w->isVisible()) continue;
        EXPECT_LE(w->minimumSizeHint().width(), w->parentWidget()->contentsRect().width()) << name;
      }
    }
    // Nor up and down, unless the panels' own least height and the stage
    // band's least (the transport row, the whole timeline and the least
    // picture) need it: the band is then at its least, nothing inside it is
    // scrolled away, and the panels are never squeezed.
    auto* stage = window->findChild<QScrollArea*>("stageBand");
    ASSERT_NE(stage, nullptr);
    auto* work = window->findChild<QSplitter*>("workArea");
    if (scroll->widget()->minimumSizeHint().height() > scroll->viewport()->height()) {
      // (The splitter may place its handle a pixel off the band's least.)
      EXPECT_NEAR(stage->height(), stage->minimumHeight(), 1);
      EXPECT_EQ(stage->verticalScrollBar()->maximum(), 0);
      EXPECT_TRUE(c.size.height() < 800 || c.scale > 1) << "scrolls at a standard height";
    }
    EXPECT_GE(work->height(), work->minimumSizeHint().height());
    EXPECT_EQ(work->orientation(),
              c.size.width() >= 1100 * c.scale ? Qt::Horizontal : Qt::Vertical);
    EXPECT_GE(work->height(), 180 * c.scale);
    EXPECT_GE(stage->height(), 80 * c.scale);
  }
}

}  // namespace

namespace {

using tf::ui::HitRow;

std::vector<HitRow*> hitRows(tf::ui::MainWindow& window) {
  auto* panel = window.findChild<tf::ui::HitListPanel*>();
  return panel ? panel->rows() : std::vector<HitRow*>{};
}

// Tab walks a row's star, time and label but never lands on its unpin or
// delete button, so Tab after Tab then Space changes nothing unseen; Delete
// on a focused row removes it with the undoable notice.
TEST_F(Desktop, RowButtonsThatDeleteOrUnpinStayOutOfTheTabChain) {
  for (const auto& [tc, label] :
       {std::pair{tf::Timecode{1, 0, 2, 0}, "door"}, std::pair{tf::Timecode{1, 0, 4, 0}, "slam"},
        std::pair{tf::Timecode{1, 0, 6, 0}, "glass"}})
    store().addHit(tc, label);
  store().togglePin(store().cue().hits[0].id);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  auto rows = hitRows(*window);
  ASSERT_EQ(rows.size(), 3u);
  rows[0]->starButton()->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 16; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    for (HitRow* row : rows) {
      EXPECT_NE(focus, row->pinButton()) << "Tab " << i + 1;
      EXPECT_NE(focus, row->deleteButton()) << "Tab " << i + 1;
    }
    if (qobject_cast<QLineEdit*>(focus)) continue;  // Space would type there
    QTest::keyClick(focus, Qt::Key_Space);
    ASSERT_EQ(store().cue().hits.size(), 3u) << "Tab " << i + 1;
    ASSERT_TRUE(store().cue().hits[0].lock.has_value()) << "Tab " << i + 1;
  }
  for (HitRow* row : rows) {
    EXPECT_FALSE(row->pinButton()->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(row->deleteButton()->focusPolicy() & Qt::TabFocus);
  }

  rows[1]->setFocus(Qt::TabFocusReason);
  QTest::keyClick(rows[1], Qt::Key_Delete);
  ASSERT_EQ(store().cue().hits.size(), 2u);
  EXPECT_EQ(store().notice(), "Removed \u201cslam\u201d. Ctrl+Z brings it back");
  // The keyboard stays on the list, on the row that took the removed one's place.
  rows = hitRows(*window);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(QApplication::focusWidget(), rows[1]);
  QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(store().cue().hits.size(), 3u);
}

// The pin shows at a glance whether it holds, and its tooltip says which.
TEST_F(Desktop, PinButtonShowsWhetherTheSyncPointIsPinned) {
  store().addHit(tf::Timecode{1, 0, 2, 0}, "door");
  QApplication::processEvents();
  auto rows = hitRows(*window);
  ASSERT_EQ(rows.size(), 1u);
  QToolButton* pin = rows[0]->pinButton();
  const QImage free = pin->grab().toImage();
  EXPECT_TRUE(pin->toolTip().startsWith("Pin this sync point to its bar"));
  store().togglePin(store().cue().hits[0].id);
  QApplication::processEvents();
  EXPECT_TRUE(pin->isChecked());
  EXPECT_TRUE(pin->toolTip().startsWith("Pinned to bar "));
  EXPECT_TRUE(pin->toolTip().endsWith("Click to unpin."));
  const QImage pinned = pin->grab().toImage();
  EXPECT_NE(pinned, free);
  // The pinned pin is drawn in the accent amber.
  bool amber = false;
  for (int y = 0; y < pinned.height() && !amber; ++y)
    for (int x = 0; x < pinned.width() && !amber; ++x) {
      const QColor c = pinned.pixelColor(x, y);
      amber = c.red() > 200 && c.green() > 140 && c.green() < 200 && c.blue() < 110;
    }
  EXPECT_TRUE(amber);
}

// A label longer than its field shows its beginning, cut at the end with
// "…", and the whole label as the tooltip; while edited it is whole.
TEST_F(Desktop, LongLabelsAreCutAtTheirEnd) {
  const std::string label = "Hero jumps from the rooftop onto the moving train and rolls";
  store().addHit(tf::Timecode{1, 0, 2, 0}, label);
  store().addHit(tf::Timecode{1, 0, 4, 0}, "door");
  window->resize(640, 480);
  QApplication::processEvents();
  auto rows = hitRows(*window);
  ASSERT_EQ(rows.size(), 2u);
  auto* field = static_cast<tf::ui::HitLabelField*>(rows[0]->labelField());
  EXPECT_TRUE(field->shownText().startsWith("Hero j")) << field->shownText().toStdString();
  EXPECT_TRUE(field->shownText().endsWith(QString::fromUtf8("\u2026")));
  EXPECT_EQ(field->toolTip().toStdString(), label);
  // Typed at the end, then left: still its beginning.
  field->setFocus();
  field->end(false);
  QTest::keyClicks(field, "!");
  rows[1]->labelField()->setFocus();
  EXPECT_TRUE(field->shownText().startsWith("Hero j"));
  EXPECT_EQ(store().cue().hits[0].label, label + "!");
  auto* other = static_cast<tf::ui::HitLabelField*>(rows[1]->labelField());
  EXPECT_EQ(other->shownText(), "door");
}

TEST_F(Desktop, EscapeClosesTheCueSettingsSheet) {
  auto* strip = window->findChild<tf::ui::CueSetupStrip*>();
  ASSERT_NE(strip, nullptr);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  strip->setSheetOpen(true);
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_FALSE(strip->sheetOpen());
  // Also with the keyboard in one of its fields; a menu above it closes first.
  strip->setSheetOpen(true);
  auto* field = strip->findChild<QLineEdit*>();
  field->setFocus();
  window->openLayer(tf::ui::Layer::ExportMenu);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(window->isLayerOpen(tf::ui::Layer::ExportMenu));
  EXPECT_TRUE(strip->sheetOpen());
  strip->findChild<QLineEdit*>()->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(strip->sheetOpen());
}

TEST_F(Desktop, UnsavedMarkClearsWhenUndoReturnsToTheSavedState) {
  auto* name = window->findChild<QLabel*>("fileName");
  ASSERT_NE(name, nullptr);
  store().addHit(tf::Timecode{1, 0, 2, 0}, "door");
  dialogs.savePath = (dir / "kept.tallyframe").string();
  window->projects().saveProject();
  EXPECT_EQ(name->text(), "kept.tallyframe");
  store().addHit(tf::Timecode{1, 0, 4, 0}, "slam");
  EXPECT_EQ(name->text(), QString::fromUtf8("kept.tallyframe \u2022"));
  store().undo();
  EXPECT_EQ(name->text(), "kept.tallyframe");
  store().redo();
  EXPECT_EQ(name->text(), QString::fromUtf8("kept.tallyframe \u2022"));
}

// Spin boxes keep their step arrows under the theme, and the selected tab
// of the tempo tools is marked without the keyboard on it.
TEST_F(Desktop, SpinArrowsAndTheSelectedTabAreDrawn) {
  QSpinBox spin;
  spin.setRange(0, 10);
  spin.setValue(5);
  spin.resize(120, 32);
  const QImage drawn = spin.grab().toImage();
  // Both arrows are drawn in the text colour inside the right-hand buttons.
  int up = 0, down = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = drawn.width() - 20; x < drawn.width(); ++x) {
      const QColor c = drawn.pixelColor(x, y);
      if (c.red() > 200 && c.green() > 200 && c.blue() > 200)
        ++(y < drawn.height() / 2 ? up : down);
    }
  EXPECT_GT(up, 4);
  EXPECT_GT(down, 4);

  auto* tools = window->findChild<tf::ui::TempoToolsPanel*>();
  ASSERT_NE(tools, nullptr);
  QAbstractButton* sheet = tools->tabButton(tf::ui::TempoToolsPanel::Tab::Sheet);
  sheet->clearFocus();
  const QImage off = sheet->grab().toImage();
  tools->setTab(tf::ui::TempoToolsPanel::Tab::Sheet);
  QApplication::processEvents();
  EXPECT_FALSE(sheet->hasFocus());
  EXPECT_NE(sheet->grab().toImage(), off);
}

TEST_F(Desktop, ToolbarTooltipsUseThePlatformsKeyNames) {
  auto tip = [&](const QString& text) {
    for (auto* b : window->findChild<QWidget*>("toolbar")->findChildren<QToolButton*>())
      if (b->text() == text) return b->toolTip();
    return QString();
  };
  const QString undo =
      QKeySequence::keyBindings(QKeySequence::Undo).front().toString(QKeySequence::NativeText);
  EXPECT_EQ(tip(QString::fromUtf8("\u21b6")), "Undo (" + undo + ")");
  EXPECT_TRUE(tip(QString::fromUtf8("\u21b7")).startsWith("Redo ("));
#ifndef Q_OS_MACOS
  for (const QString& text :
       {QString::fromUtf8("\u21b6"), QString::fromUtf8("\u21b7"), QStringLiteral("Save")})
    EXPECT_FALSE(tip(text).contains(QString::fromUtf8("\u2318"))) << text.toStdString();
  EXPECT_EQ(tip("Save"), "Save (Ctrl+S) saves in place; Ctrl+Shift+S to save as\u2026");
#endif
}

// Compact mode floats a strip as tall as what it shows (the toolbar, the cue
// strip and the stage), never a tall window with nothing under the stage;
// leaving it gives the window back its size.
TEST_F(Desktop, CompactModeFloatsAStripWithNothingEmptyUnderIt) {
  window->projects().openProjectPath(std::string(TF_SOURCE_DIR) + "/docs/example.tallyframe");
  for (const QSize size : {QSize(1320, 860), QSize(640, 480)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    QApplication::processEvents();
    window->setCompact(true);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window->findChild<QWidget*>("workArea")->isVisible());
    EXPECT_FALSE(window->findChild<QWidget*>("coach")->isVisible());
    auto* stage = window->findChild<QWidget*>("stageSlot");
    ASSERT_TRUE(stage->isVisible());
    const int bottom = stage->mapTo(window.get(), QPoint(0, stage->height())).y();
    EXPECT_LE(window->height() - bottom, 6) << window->height() << " " << bottom;
    // Never taller than the full window; where the stage is shorter than
    // that, it shows whole without scrolling inside.
    EXPECT_LE(window->height(), size.height());
    auto* band = window->findChild<QScrollArea*>("stageBand");
    if (window->height() < size.height()) {
      EXPECT_FALSE(band->verticalScrollBar()->isVisible());
    }
    window->setCompact(false);
    QApplication::processEvents();
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->size(), size);
    EXPECT_TRUE(window->findChild<QWidget*>("workArea")->isVisible());
  }
}

}  // namespace
