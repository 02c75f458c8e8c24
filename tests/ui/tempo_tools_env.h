#pragma once
// A cue store on a fake clock with the files layer's logic bound, an empty
// host command table and a bare UI context, for the tempo tools, recut and
// write-in panel tests.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>
#include <type_traits>

#include "hit_list_env.h"

namespace tf::tooltest {

// The panel environment's store and context, with an empty command table.
struct ToolEnv {
  ToolEnv() { uitest::shellApp(); }
  ManualScheduler clock;
  MemorySettingsStore settings;
  CountingIdSource ids;
  CueStore store{clock, ids, files::spottingParser()};
  Session session{store, settings};
  host::CommandTable table;
  ui::UiContext ctx = uitest::makeContext(store, session, table);
};

// The visible button of a widget tree with this object name (or text).
template <typename T = QAbstractButton>
T* findNamed(QWidget& root, const QString& nameOrText) {
  for (T* b : root.findChildren<T*>()) {
    if (b->isHidden()) continue;  // replaced rows wait hidden for deletion
    if (b->objectName() == nameOrText) return b;
    if constexpr (std::is_base_of_v<QAbstractButton, T>) {
      if (b->text() == nameOrText) return b;
    }
  }
  return nullptr;
}

// The report of the sync point with that id, or null.
inline const HitReport* reportOf(const CueStore& store, const std::string& id) {
  for (const auto& r : store.report().reports) {
    if (r.hitId == id) return &r;
  }
  return nullptr;
}

}  // namespace tf::tooltest
