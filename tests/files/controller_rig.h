#pragma once
// A cue store with the file controllers, bound to the real host command table
// on a temporary folder, scripted dialogs and a hand-driven clock.

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../host/host_test_util.h"
#include "document/cue_store.h"
#include "files/controllers.h"
#include "host/command_table.h"

namespace tf::files::testing {

// A fresh scratch folder and whole-file text helpers, shared with the host tests.
using ScratchDir = host::test::TempDir;
using host::test::readText;
using host::test::writeText;

// The real command table. With a latency, answers reach the controller that
// much later on the clock (the command itself has already run), which is how
// an edit lands while a write is in flight.
class TableHost : public HostCommands {
 public:
  TableHost(host::CommandTable& table, Scheduler& scheduler)
      : table_(table), scheduler_(scheduler) {}
  int latencyMs = 0;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> calls;

  void call(std::string_view name, const nlohmann::ordered_json& args, Done done) override {
    calls.emplace_back(std::string(name), args);
    host::Answer a = table_.call(name, args);
    HostReply reply;
    if (!a.ok()) {
      reply = HostReply::failure(a.error());
    } else if (a.isBytes()) {
      reply.bytes = a.takeData();
    } else {
      reply.value = a.value();
    }
    if (latencyMs == 0) return done(std::move(reply));
    scheduler_.after(latencyMs,
                     [done = std::move(done), reply = std::move(reply)] { done(reply); });
  }
  // How many calls of a command with rotateBak true / false were made.
  int writes(bool rotate) const {
    int n = 0;
    for (const auto& [name, args] : calls)
      if (name == "write_project_file" && args["rotateBak"] == rotate) ++n;
    return n;
  }

 private:
  host::CommandTable& table_;
  Scheduler& scheduler_;
};

// Dialogs answer from a queue (none when empty: cancelled); `whileOpen` runs
// while a dialog is up, as interface timers keep running then.
class ScriptedDialogs : public Dialogs {
 public:
  std::deque<std::optional<std::string>> answers;
  std::vector<FileFilter> filters;
  std::vector<std::string> defaultPaths;
  std::function<void()> whileOpen;

  std::optional<std::string> openFile(const FileFilter& filter) override {
    filters.push_back(filter);
    return next();
  }
  std::optional<std::string> saveFile(const std::string& defaultPath,
                                      const FileFilter& filter) override {
    filters.push_back(filter);
    defaultPaths.push_back(defaultPath);
    return next();
  }
  std::optional<std::string> pickFolder() override { return next(); }
  bool confirm(const std::string&) override { return true; }

 private:
  std::optional<std::string> next() {
    if (whileOpen) std::exchange(whileOpen, nullptr)();
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

struct ControllerRig {
  ScratchDir dir;
  ManualScheduler clock;
  MemorySettingsStore settings;
  RandomIdSource ids;
  host::CommandTable table;
  TableHost host{table, clock};
  ScriptedDialogs dialogs;
  std::vector<std::string> glitches;
  std::vector<std::string> notices;
  std::unique_ptr<CueStore> store;
  std::unique_ptr<Session> session;
  std::unique_ptr<ScoreSync> scores;
  std::unique_ptr<ProjectFiles> files;
  CueStore::Subscription noticeWatch;
  CueStore::Subscription shellWiring;

  ControllerRig() {
    host::HostConfig config;
    config.dataDir = dir / "data";
    config.nowSeconds = [this] { return 1'700'000'000 + clock.nowMs() / 1000; };
    host::registerHostCommands(table, config);
    start();
  }

  // A fresh application run over the same settings and files.
  void start() {
    shellWiring.reset();
    noticeWatch.reset();
    files.reset();
    scores.reset();
    session.reset();
    store = std::make_unique<CueStore>(clock, ids);
    session = std::make_unique<Session>(*store, settings);
    ControllerContext ctx{*store,
                          *session,
                          clock,
                          settings,
                          dialogs,
                          host,
                          [this] { return 1'700'000'000'000 + clock.nowMs(); },
                          [this](const std::string& d) { glitches.push_back(d); }};
    scores = std::make_unique<ScoreSync>(ctx);
    files = std::make_unique<ProjectFiles>(ctx, scores.get());
    noticeWatch = store->subscribe([this] {
      const std::string n = store->notice().value_or("");
      if (notices.empty() || notices.back() != n) notices.push_back(n);
    });
    // The shell schedules both after every change of the text, dirty flag or file name.
    shellWiring = store->subscribe([this, last = std::string()]() mutable {
      std::string now =
          store->serialize() + (store->dirty() ? "*" : "-") + store->fileName().value_or("\x01");
      if (now == last) return;
      last = std::move(now);
      files->scheduleSnapshot();
      files->scheduleAutosave();
    });
  }

  // The last notice shown (cleared ones are skipped).
  std::string lastNotice() const {
    for (auto it = notices.rbegin(); it != notices.rend(); ++it)
      if (!it->empty()) return *it;
    return "";
  }
};

}  // namespace tf::files::testing
