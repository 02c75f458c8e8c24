#pragma once

#include <functional>
#include <QPoint>
#include <QString>
#include <vector>

namespace tf {
class CueStore;
}
namespace tf::host {
class CommandTable;
}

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

// What every view and panel is given by the shell: the store it reads and
// edits, the host command table for file work, and the shell's shared
// services. The shell fills the functions; a panel calls them when set.
struct UiContext {
  tf::CueStore& store;
  tf::host::CommandTable& host;

  // Opens the one context menu of the application at a global position.
  std::function<void(QPoint globalPos, std::vector<MenuItem> items)> openContextMenu;
  // The effective interface scale (1 when unscaled).
  std::function<double()> effectiveScale = [] { return 1.0; };
};

}  // namespace tf::ui
