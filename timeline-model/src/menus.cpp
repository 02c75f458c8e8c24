/*
 * Builds the context menus for a sync point, a bar and the empty background as lists of labelled
 * entries with actions. Labels and the choice of entries are settled from the session's state when
 * a menu is built, while the actions run later against the live session. They therefore hold
 * copies of ids, bars and times plus a plain pointer to the session, which must outlive the menu.
 */
#include "timeline/menus.h"

#include <algorithm>

#include "document/tempo_curve.h"
#include "timing/cue.h"

namespace tf::timeline {

namespace {

// The pointer leads into the cue's own list, so hitMenu reads it while building and lets the
// actions keep the id instead.
const HitPoint* findHit(const Cue& cue, const std::string& id) {
  for (const auto& h : cue.hits) {
    if (h.id == id) return &h;
  }
  return nullptr;
}

MenuEntry divider() {
  MenuEntry e;
  e.divider = true;
  return e;
}

}  // namespace

std::vector<MenuEntry> hitMenu(Session& session, const std::string& hitId, const Openers& open) {
  CueStore& store = session.store();
  // Opening the menu already selects the sync point. The rehearse entry below carries no id of its
  // own.
  store.selectHit(hitId);
  const HitPoint* hit = findHit(store.cue(), hitId);
  // An id that is no longer in the cue gives an empty menu, though the selection call has been
  // made by then.
  if (!hit) return {};
  const std::string name = hit->label.empty() ? "sync point" : hit->label;
  std::string pin;
  if (hit->lock) {
    pin = "Unpin from bar " + std::to_string(store.displayBar(hit->lock->bar));
  } else {
    // Pinning takes the bar whose downbeat lies nearest, as the store does.
    std::string bar = "\u2014";
    for (const auto& r : store.report().reports) {
      // The dash stays in the label when no report matches the id.
      if (r.hitId == hitId) bar = std::to_string(store.displayBar(r.nearestDownbeat.bar));
    }
    pin = "Pin to bar " + bar;
  }
  Session* s = &session;
  std::vector<MenuEntry> items;
  items.push_back({"\u25b6", "Rehearse the approach", false, false, [s] { s->requestRehearse(); }});
  items.push_back({"\u270e", "Edit\u2026", false, false, [open, hitId] {
                     if (open.hitEditor) open.hitEditor(hitId);
                   }});
  items.push_back({"\u2316", pin, false, false, [s, hitId] { s->store().togglePin(hitId); }});
  items.push_back({"\u2605", hit->important ? "Not a must-land" : "Mark as must-land", false, false,
                   [s, hitId] { s->store().toggleImportant(hitId); }});
  items.push_back(divider());
  // The name is copied because the message is shown after the sync point has been removed.
  items.push_back({"\u2715", "Delete \u201c" + name + "\u201d", true, false, [s, hitId, name] {
                     s->store().removeHit(hitId);
                     s->store().flash("Removed \u201c" + name + "\u201d. Undo brings it back");
                   }});
  return items;
}

// Labels use the displayed bar number, while the actions keep the internal one, since the two can
// differ.
std::vector<MenuEntry> barMenu(Session& session, int bar, const Openers& open) {
  CueStore& store = session.store();
  const std::string shown = std::to_string(store.displayBar(bar));
  Session* s = &session;
  std::vector<MenuEntry> items;
  items.push_back({"\u270e", "Shape bar " + shown + "\u2026", false, false, [open, bar] {
                     if (open.barEditor) open.barEditor(bar, false);
                   }});
  items.push_back({"\U0001D110", "Add a fermata\u2026", false, false, [open, bar] {
                     if (open.barEditor) open.barEditor(bar, true);
                   }});
  items.push_back(divider());
  // Offers just the change that would have an effect, judged by the click's state at this bar when
  // the menu is built.
  if (clickOnAtBar(store.cue(), bar)) {
    items.push_back({"\u25cc", "Free (no click) from bar " + shown, false, false,
                     [s, bar] { s->store().setClickFromBar(bar, false); }});
  } else {
    items.push_back({"\u25c9", "Click returns at bar " + shown, false, false,
                     [s, bar] { s->store().setClickFromBar(bar, true); }});
  }
  if (session.settings().tempoLane) {
    items.push_back({"\u223f", "Split the tempo curve here", false, false,
                     [s, bar] { splitTempoCurveAtBar(s->store(), bar); }});
  }
  return items;
}

std::vector<MenuEntry> backgroundMenu(Session& session, double pointerSec) {
  // Snapped once, so the entries below share exactly the same time even if the snapping would
  // later differ.
  const double at = session.snapTime(pointerSec);
  Session* s = &session;
  std::vector<MenuEntry> items;
  // The seek has to come first, because the mark is placed at the playhead.
  items.push_back({"\u25ce", "Add sync point here", false, false, [s, at] {
                     s->seek(at);
                     s->markScrub();
                     s->markAtPlayhead();
                   }});
  items.push_back({"\u25b6", "Play from here", false, false, [s, at] {
                     s->seek(at);
                     s->markScrub();
                     s->setPlaying(true);
                   }});
  items.push_back(divider());
  items.push_back({"\u27f2", "Loop from here", false, false, [s, at] {
                     const auto& loop = s->transport().loopRegion;
                     const double end = loop ? loop->end : at + 8;
                     // Without a loop the end falls 8 s later. An existing end is kept if it
                     // leaves at least 1 s: at 20 s, a loop ending at 12 s becomes 20 to 21 s. The
                     // loop is read when the entry is chosen.
                     s->setLoopRegion(LoopRegion{at, std::max(end, at + 1)});
                   }});
  items.push_back({"\u21e5", "Loop to here", false, false, [s, at] {
                     const auto& loop = s->transport().loopRegion;
                     const double start = loop ? loop->start : std::max(0.0, at - 8);
                     // The mirror case: at 20 s, a loop starting at 25 s becomes 19 to 20 s.
                     s->setLoopRegion(LoopRegion{std::min(start, at - 1), at});
                   }});
  if (session.transport().loopRegion) {
    items.push_back(
        {"\u2715", "Clear the loop", false, false, [s] { s->setLoopRegion(std::nullopt); }});
  }
  items.push_back(divider());
  const bool lane = session.settings().tempoLane;
  items.push_back({"\u223f", lane ? "Hide the tempo curve" : "Show the tempo curve", false, false,
                   [s, lane] { s->setTempoLane(!lane); }});
  return items;
}

}  // namespace tf::timeline
