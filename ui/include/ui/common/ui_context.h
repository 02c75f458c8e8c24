#pragma once

#include <QPoint>
#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace tf {
class CueStore;
class Session;
}  // namespace tf
namespace tf::host {
class CommandTable;
}
namespace tf::files {
class Dialogs;
class HostCommands;
class ProjectFiles;
class ScoreSync;
}  // namespace tf::files

namespace tf::ui {

// One item of the shared context menu.
struct MenuItem {
  QString label;
  QString glyph;
  bool danger = false;
  bool disabled = false;
  bool divider = false;
  std::function<void()> action;
};

// What every view and panel is given by the shell: the document store and
// the session (transport, view state, display settings) it reads and edits,
// the host command table for file work, and the shell's shared services. The
// shell fills the functions; a panel calls them when set.
struct UiContext {
  tf::CueStore& store;
  tf::Session& session;
  tf::host::CommandTable& host;

  // Opens the one context menu of the application at a global position.
  std::function<void(QPoint globalPos, std::vector<MenuItem> items)> openContextMenu{};
  // The effective interface scale (1 when unscaled).
  std::function<double()> effectiveScale = [] { return 1.0; };

  // ---- filled by the shell when it runs; null or empty in bare panel tests ----
  // Native file dialogs and message boxes (stubbed in tests).
  tf::files::Dialogs* dialogs = nullptr;
  // The host command table as the file controllers call it (answers on the
  // interface thread).
  tf::files::HostCommands* hostCommands = nullptr;
  // Open, save, autosave, recent projects and deliverable writing.
  tf::files::ProjectFiles* projects = nullptr;
  // Reading, watching and importing scores and MIDI mockups.
  tf::files::ScoreSync* scores = nullptr;
  // A yes/no question; true when the user agrees. Unset: the question is
  // taken as answered yes.
  std::function<bool(const QString& question)> confirm{};
  // An error a handler caught but cannot handle: "Something glitched: …" and
  // the error log.
  std::function<void(const std::string& detail)> reportError{};
  // Closes the modal panel that holds the calling panel (the recut dialog).
  std::function<void()> closePanel{};
};

// Questions of the recut panel. The store keeps a version of the whole
// project before a restore or a multi-cue recut, so the questions point there
// rather than at undo, which covers only the open cue.
QString restoreVersionQuestion(const QString& name);
QString shiftAllCuesQuestion(int hits, int cues, int deltaFrames);

}  // namespace tf::ui
