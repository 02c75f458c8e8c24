#pragma once
// A bare panel environment for widget tests: one QApplication on the offscreen
// platform, a cue store on a fake clock with the files layer's logic bound,
// the real host command table, and a UI context with no shell around it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "document/cue_store.h"
#include "files/store_logic.h"
#include "host/command_table.h"
#include "session/session.h"
#include "shell_app.h"
#include "timing/timecode.h"
#include "ui/common/ui_context.h"

namespace tf::uitest {

// The shell fills the rest of the context; a bare panel runs without it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
inline ui::UiContext makeContext(CueStore& store, Session& session, host::CommandTable& table) {
  return ui::UiContext{store, session, table, {}};
}
#pragma GCC diagnostic pop

struct PanelEnv {
  PanelEnv() : dataDir(std::filesystem::temp_directory_path() / "tf_ui_panel_tests") {
    shellApp();
    std::filesystem::create_directories(dataDir);
    host::HostConfig config;
    config.dataDir = dataDir.string();
    host::registerHostCommands(table, config);
  }

  Timecode tc(const char* text) const { return *parseTC(text); }

  std::filesystem::path dataDir;
  ManualScheduler clock;
  MemorySettingsStore settings;
  CountingIdSource ids;
  CueStore store{clock, ids, files::spottingParser()};
  Session session{store, settings};
  host::CommandTable table;
  ui::UiContext ctx = makeContext(store, session, table);
};

// Shows a top-level widget and makes it the active window, so focus moves.
inline void showActive(QWidget& w) {
  w.show();
  w.activateWindow();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

}  // namespace tf::uitest
