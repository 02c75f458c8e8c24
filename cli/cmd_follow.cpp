// tallyframe-cli follow: runs the follow server in the foreground and prints every
// new report of the MuseScore plugin as one JSON line, so the plugin can be checked
// from a terminal.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/follow_server.h"
#include "cli_common.h"
#include "host/command_table.h"

namespace {

// Set by the signal handler and read by the loop in runFollow.
std::atomic<bool> interrupted{false};

// Does no more than set the flag, since little else is allowed in a signal handler. The server is
// stopped later, in runFollow.
extern "C" void onInterrupt(int) { interrupted = true; }

// A reports value of 0 means no limit.
struct FollowOptions {
  int port = 7391;
  std::vector<std::string> commands;
  std::uint64_t reports = 0;
};

void runFollow(const FollowOptions& opts) {
  // Declared before the table whose commands are registered with it, so it is destroyed after the
  // table.
  tf::bridge::FollowServer server;
  tf::host::CommandTable table(1);
  tf::bridge::registerFollowCommands(table, server);

  // The queue does not need a listener: commands wait for the plugin's first report.
  for (const auto& cmd : opts.commands) {
    tf::host::Answer queued = table.call("follow_command", {{"cmd", cmd}});
    if (!queued.ok()) throw tf::cli::Failure(queued.error());
  }
  tf::host::Answer started = table.call("follow_start", {{"port", opts.port}});
  if (!started.ok()) throw tf::cli::Failure(started.error());
  // The port is asked of the server and not taken from the options, because with port 0 the system
  // picks one.
  std::cerr << "listening on 127.0.0.1:" << server.port() << " (Ctrl+C stops)" << std::endl;

  // Installed once the server has started; an interrupt before this point ends the process in the
  // default way.
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  std::uint64_t lastSeq = 0;
  std::uint64_t printed = 0;
  while (!interrupted && (opts.reports == 0 || printed < opts.reports)) {
    tf::host::Answer polled = table.call("follow_poll");
    if (polled.ok() && polled.value().is_object()) {
      // A poll may return a report already seen, so the sequence number decides. Polls giving 0,
      // 1, 1, 2 print two lines, as lastSeq starts at 0. A jump from 1 to 4 between polls prints
      // one line and counts as one report.
      const std::uint64_t seq = polled.value()["seq"].get<std::uint64_t>();
      if (seq != lastSeq) {
        lastSeq = seq;
        ++printed;
        // std::endl flushes, so a program reading through a pipe gets each report at once.
        std::cout << polled.value().dump() << std::endl;
      }
    }
    // Also sets how soon a stop is noticed: at the next turn, about a tenth of a second later.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Reached both after a signal and after the wanted number of reports.
  table.call("follow_stop");
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto opts = std::make_shared<FollowOptions>();
  auto* sub = app.add_subcommand(
      "follow", "Listen for the MuseScore plugin on 127.0.0.1 and print each new report as JSON");
  sub->add_option("--port", opts->port, "Loopback port (0 picks a free one)")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  sub->add_option("--command", opts->commands,
                  "A command for the plugin, as JSON, e.g. '{\"command\":\"play\"}' (repeatable)");
  sub->add_option("--reports", opts->reports, "Stop after this many reports (0: until interrupted)")
      ->capture_default_str();
  sub->callback([opts] { runFollow(*opts); });
});

}  // namespace
