// The window's menu bar: the toolbar's commands under the platform's own
// menus and standard shortcuts (the global menu on macOS).

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "files/controllers.h"
#include "shell/shell_services.h"
#include "ui/shell/main_window.h"

namespace tf::ui {

namespace {

// Redo answers Ctrl+Y as well outside macOS, whatever the platform's table says.
QList<QKeySequence> redoKeys() {
  // The platform's list comes first and Ctrl+Y is appended last, so a platform key stays the
  // primary one that the menu shows beside Redo. The contains test keeps Ctrl+Y from being listed
  // twice.
  QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Redo);
#ifndef Q_OS_MACOS
  const QKeySequence ctrlY(Qt::CTRL | Qt::Key_Y);
  if (!keys.contains(ctrlY)) keys.append(ctrlY);
#endif
  return keys;
}

}  // namespace

// Fills the bar menu by menu. Most entries look up their controller only when triggered, but
// fillRecentMenu calls projects() during the build, so the project controller has to be usable
// before this runs.
void MainWindow::buildMenuBar() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("menuBar"));
  bar->setNativeMenuBar(true);  // honoured where the platform has a global menu

  // The window is the context object of each connection, so the connection ends with the window. A
  // run without parameters ignores the checked flag that triggered sends, and one taking a bool
  // receives it. The action is returned so that callers can add shortcuts, roles or a check mark.
  auto add = [this](QMenu* menu, const QString& name, const QString& text, auto&& run) {
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, run);
    return action;
  };

  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  add(file, QStringLiteral("actionNew"), QStringLiteral("&New"), [this] {
    newProject();
  })->setShortcuts(QKeySequence::New);
  add(file, QStringLiteral("actionOpen"), QStringLiteral("&Open\u2026"), [this] {
    openProject();
  })->setShortcuts(QKeySequence::Open);
  recentMenu_ = file->addMenu(QStringLiteral("Open &Recent"));
  recentMenu_->setObjectName(QStringLiteral("recentMenu"));
  // The list is rebuilt at each opening, so projects used since the last one appear. The direct
  // call below gives the submenu its entries and enabled state before it is first opened.
  connect(recentMenu_, &QMenu::aboutToShow, this, [this] { fillRecentMenu(); });
  fillRecentMenu();
  file->addSeparator();
  add(file, QStringLiteral("actionSave"), QStringLiteral("&Save"), [this] {
    projects().saveProject();
  })->setShortcuts(QKeySequence::Save);
  QAction* saveAs = add(file, QStringLiteral("actionSaveAs"), QStringLiteral("Save &As\u2026"),
                        [this] { projects().saveProjectAs(); });
  saveAs->setShortcuts(QKeySequence::SaveAs);
  // Some desktops bind no Save As: the key every program there answers.
  if (saveAs->shortcuts().isEmpty())
    saveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  add(file, QStringLiteral("actionExport"), QStringLiteral("&Export\u2026"),
      [this] { openLayer(Layer::ExportMenu); });
  file->addSeparator();
  // Quit goes through close(), so it takes the same path as closing the window by other means and
  // can be refused there.
  QAction* quit =
      add(file, QStringLiteral("actionQuit"), QStringLiteral("&Quit"), [this] { close(); });
  quit->setShortcuts(QKeySequence::Quit);
  // A platform table without a Quit key leaves the list empty; only then is Ctrl+Q set, so a
  // platform's own key is never replaced.
  if (quit->shortcuts().isEmpty()) quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  // On macOS the role moves the entry to the application menu, whatever its text says.
  quit->setMenuRole(QAction::QuitRole);

  QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
  undoAction_ =
      add(edit, QStringLiteral("actionUndo"), QStringLiteral("&Undo"), [this] { store().undo(); });
  undoAction_->setShortcuts(QKeySequence::Undo);
  redoAction_ =
      add(edit, QStringLiteral("actionRedo"), QStringLiteral("&Redo"), [this] { store().redo(); });
  redoAction_->setShortcuts(redoKeys());
  edit->addSeparator();
  QAction* prefs =
      add(edit, QStringLiteral("actionPreferences"), QStringLiteral("&Preferences\u2026"),
          [this] { openLayer(Layer::DisplayMenu); });
  // A platform may bind no key to Preferences. No fallback is set then, and the entry is reached
  // through the menu alone.
  prefs->setShortcuts(QKeySequence::Preferences);
  prefs->setMenuRole(QAction::PreferencesRole);

  QMenu* view = bar->addMenu(QStringLiteral("&View"));
  // The doubled ampersand shows as a single one, while the first marks the mnemonic. This opens
  // the same layer as Preferences.
  add(view, QStringLiteral("actionDisplay"), QStringLiteral("&Display && App Size\u2026"),
      [this] { openLayer(Layer::DisplayMenu); });
  compactAction_ = add(view, QStringLiteral("actionCompact"), QStringLiteral("&Compact Companion"),
                       [this](bool on) { setCompact(on); });
  // Being checkable makes triggered carry the new state; without it the lambda would always get
  // false. Setting the check mark from code does not emit triggered, so that cannot call
  // setCompact again.
  compactAction_->setCheckable(true);
  add(view, QStringLiteral("actionRecut"), QStringLiteral("&Recut\u2026"),
      [this] { openLayer(Layer::Recut); });
  // The new check state is copied into the edit and written through session().editView, rather
  // than flipped, so the view ends up matching the check mark.
  scoreViewAction_ =
      add(view, QStringLiteral("actionScoreView"), QStringLiteral("&Score View"),
          [this](bool on) { session().editView([on](ViewState& v) { v.scoreViewOn = on; }); });
  scoreViewAction_->setCheckable(true);
  scoreViewAction_->setToolTip(QStringLiteral(
      "Score view: your engraved score with the sync points marked on it; click a measure to go "
      "there"));

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  add(help, QStringLiteral("actionShortcuts"), QStringLiteral("&Keyboard Shortcuts"),
      [this] { openLayer(Layer::Shortcuts); });
  add(help, QStringLiteral("actionErrorLog"), QStringLiteral("&Error Log"),
      [this] { showErrorLog(); });
  add(help, QStringLiteral("actionUpdates"), QStringLiteral("Check for &Updates\u2026"),
      [this] { checkForUpdates(); });
}

void MainWindow::fillRecentMenu() {
  // Clearing deletes the actions the menu owns, and their connections go with them, so refilling
  // leaves no stale entries.
  recentMenu_->clear();
  const auto recent = projects().getRecentProjects();
  for (const files::RecentProject& project : recent) {
    // A file name is shown as it stands: "&" is doubled so it is no mnemonic.
    QString text = QString::fromStdString(project.name);
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* action = recentMenu_->addAction(text);
    action->setToolTip(QString::fromStdString(project.path));
    // The path is captured by value because the list it comes from is local and gone by the time
    // an entry is clicked.
    connect(action, &QAction::triggered, this, [this, path = project.path] {
      // A refused confirmation returns before anything is opened, so the current project stays.
      if (!confirmDiscard()) return;
      projects().openProjectPath(path);
    });
  }
  recentMenu_->setEnabled(!recent.empty());
}

}  // namespace tf::ui
