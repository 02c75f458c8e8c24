#pragma once
// Shared plumbing of tallyframe-cli's subcommands.
//
// Each subcommand lives in its own cmd_<name>.cpp and registers itself:
//
//   static const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
//     auto* sub = app.add_subcommand("report", "The landing report of a cue");
//     ...
//     sub->callback([opts] { ... throw tf::cli::Failure("File is not valid JSON"); });
//   });
//
// A callback reports a failure by throwing Failure with the system's own text;
// main prints "tallyframe-cli: {message}" on standard error and exits 1.

#include <CLI/CLI.hpp>

#include <functional>
#include <stdexcept>
#include <string>

namespace tf::cli {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using SubcommandFactory = std::function<void(CLI::App&)>;

bool registerSubcommand(SubcommandFactory factory);

}  // namespace tf::cli
