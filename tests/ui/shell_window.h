#pragma once
// The main window of the shell tests: a scratch data folder, in-memory
// settings and native dialogs replaced by answers given in advance.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "document/store_services.h"
#include "files/controllers.h"
#include "files/host_port.h"
#include "shell_app.h"
#include "ui/shell/main_window.h"

namespace tf::uitest {

namespace fs = std::filesystem;

// Native dialogs replaced by answers given in advance; what was asked is kept.
struct ScriptedDialogs : tf::files::Dialogs {
  std::optional<std::string> openFile(const tf::files::FileFilter& filter) override {
    openFilters.push_back(filter);
    return openPath;
  }
  std::optional<std::string> saveFile(const std::string& defaultPath,
                                      const tf::files::FileFilter& filter) override {
    suggested.push_back(defaultPath);
    filters.push_back(filter);
    return savePath;
  }
  std::optional<std::string> pickFolder() override { return folder; }
  bool confirm(const std::string& message) override {
    questions.push_back(message);
    return answer;
  }
  SaveChoice askToSave(const std::string& message) override {
    saveQuestions.push_back(message);
    return choice;
  }
  std::optional<std::string> openPath, savePath, folder;
  bool answer = true;
  SaveChoice choice = SaveChoice::Cancel;
  std::vector<std::string> saveQuestions;  // Save / Don't Save / Cancel
  std::vector<tf::files::FileFilter> openFilters;
  std::vector<std::string> suggested;
  std::vector<tf::files::FileFilter> filters;  // of the save dialogs
  std::vector<std::string> questions;
};

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A shown main window whose scratch folder is named after the running test.
struct ShellWindow : ::testing::Test {
  explicit ShellWindow(const std::string& prefix) {
    shellApp();
    dir = fs::temp_directory_path() /
          (prefix + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    tf::ui::ShellOptions options;
    options.settings = &settings;
    options.dialogs = &dialogs;
    options.hostConfig.dataDir = (dir / "data").string();
    options.outputDevice = &outputDevice;
    window = std::make_unique<tf::ui::MainWindow>(options);
    window->show();
  }
  ~ShellWindow() override {
    window.reset();
    fs::remove_all(dir);
  }
  tf::CueStore& store() { return window->store(); }
  tf::Session& session() { return window->session(); }

  // Runs the event loop until the window's layout stops changing (the same
  // scroll ranges, widths and band heights for several passes in a row).
  // False when it never settles: a layout that keeps flipping a scroll bar.
  bool settleLayout() {
    auto* workspace = window->findChild<QScrollArea*>("workspaceScroll");
    auto* band = window->findChild<QScrollArea*>("stageBand");
    auto* stage = window->findChild<QWidget*>("stage");
    if (!workspace || !band) return false;
    std::vector<int> last;
    int same = 0;
    for (int pass = 0; pass < 200; ++pass) {
      QApplication::processEvents();
      const std::vector<int> now = {band->verticalScrollBar()->maximum(),
                                    band->viewport()->width(),
                                    band->height(),
                                    workspace->verticalScrollBar()->maximum(),
                                    workspace->viewport()->width(),
                                    stage ? stage->height() : 0};
      same = now == last ? same + 1 : 0;
      if (same == 8) return true;
      last = now;
    }
    return false;
  }

  fs::path dir;
  tf::MemorySettingsStore settings;
  ScriptedDialogs dialogs;
  tf::audio::FakeOutputDevice outputDevice;
  std::unique_ptr<tf::ui::MainWindow> window;
};

}  // namespace tf::uitest
