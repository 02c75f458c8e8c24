#pragma once
// A cue store on a fake clock with the files layer's logic bound, an empty
// host command table and a bare UI context, for the tempo tools, recut and
// write-in panel tests.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>
#include <string>
#include <type_traits>

#include "document/cue_store.h"
#include "files/store_logic.h"
#include "host/command_table.h"
#include "shell_app.h"
#include "ui/ui_context.h"

namespace tf::tooltest {

class SequentialIds : public IdSource {
 public:
  std::string newId() override { return "id-" + std::to_string(++n); }
  int n = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
inline ui::UiContext bareContext(CueStore& store, host::CommandTable& table) {
  return ui::UiContext{store, table, {}};
}
#pragma GCC diagnostic pop

struct ToolEnv {
  ToolEnv() { uitest::shellApp(); }
  ManualScheduler clock;
  MemorySettingsStore settings;
  SequentialIds ids;
  CueStore store{clock, settings, ids, cueFileLogic()};
  host::CommandTable table;
  ui::UiContext ctx = bareContext(store, table);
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

}  // namespace tf::tooltest
