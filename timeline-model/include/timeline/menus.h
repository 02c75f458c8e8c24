#pragma once
// The timeline's three context menus, as entries a view shows in the shared
// context menu. Each entry's action calls store and session operations, or
// asks the view to open an editor through Openers.

#include <functional>
#include <string>
#include <vector>

#include "session/session.h"

namespace tf::timeline {

struct MenuEntry {
  std::string glyph;
  std::string label;
  bool danger = false;
  bool divider = false;
  std::function<void()> action;
};

struct Openers {
  std::function<void(const std::string& hitId)> hitEditor;
  std::function<void(int bar, bool fermata)> barEditor;
};

// Right-click on a card or a dot; selects the hit first.
std::vector<MenuEntry> hitMenu(Session& session, const std::string& hitId, const Openers& open);
// Right-click on bar b's number.
std::vector<MenuEntry> barMenu(Session& session, int bar, const Openers& open);
// Right-click elsewhere, at the pointer's time (snapped as a scrub is).
std::vector<MenuEntry> backgroundMenu(Session& session, double pointerSec);

}  // namespace tf::timeline
