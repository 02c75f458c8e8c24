// tallyframe-cli host: runs one command of the host command table, as the
// window would, and prints its JSON answer (a binary answer goes to --out).
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "bridge/follow_server.h"
#include "bridge/plugin_install.h"
#include "cli_common.h"
#include "host/command_table.h"
#include "host/file_services.h"

namespace {

// args defaults to an empty JSON object, so a command without arguments can be run by name alone.
struct HostOptions {
  std::string name;
  std::string args = "{}";
  std::string out;
};

// Turns any standard exception into a Failure that names the path, the form in which main reports
// errors.
void writeOut(const std::string& path, const tf::host::Bytes& bytes) {
  try {
    tf::host::writeAtomic(path, bytes);
  } catch (const std::exception& e) {
    throw tf::cli::Failure("Could not write " + path + ": " + e.what());
  }
}

void runHost(const HostOptions& opts) {
  tf::host::Json args;
  // Parsed before the table is built, so malformed text never reaches a command.
  try {
    args = tf::host::Json::parse(opts.args);
  } catch (const tf::host::Json::parse_error& e) {
    throw tf::cli::Failure("the arguments are not valid JSON: " + std::string(e.what()));
  }

  // Host, follow and plugin commands share one table, so a name from any of the three groups
  // works.
  tf::host::CommandTable table;
  tf::host::registerHostCommands(table);
  tf::bridge::registerFollowCommands(table);
  tf::bridge::registerPluginCommands(table);

  tf::host::Answer answer = table.call(opts.name, args);
  if (!answer.ok()) throw tf::cli::Failure(answer.error());
  if (answer.isBytes()) {
    // Whether an answer is binary is known only after the call, so --out can't be demanded
    // earlier. Raw bytes are not sent to standard output.
    if (opts.out.empty())
      throw tf::cli::Failure("the answer of " + opts.name + " is binary: give --out FILE");
    writeOut(opts.out, answer.data());
    return;
  }
  // Writes compact JSON on one line. With the replace handler, invalid UTF-8 in a string becomes
  // the replacement character; the default handler would throw instead.
  const std::string text =
      answer.value().dump(-1, ' ', false, tf::host::Json::error_handler_t::replace) + "\n";
  if (opts.out.empty())
    std::cout << text;
  else
    writeOut(opts.out, tf::host::Bytes(text.begin(), text.end()));
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto opts = std::make_shared<HostOptions>();
  auto* sub = app.add_subcommand("host", "Run one host command and print its answer");
  sub->add_option("name", opts->name, "Command name, e.g. media_peaks")->required();
  sub->add_option("args", opts->args, "Arguments as a JSON object (default {})");
  sub->add_option("--out", opts->out, "Write the answer to FILE (needed for binary answers)");
  sub->callback([opts] { runHost(*opts); });
});

}  // namespace
