// tallyframe-cli example OUT: writes the built-in example cue as a project.
#include <iostream>
#include <memory>
#include <string>

#include "store_cli.h"

namespace {

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto out = std::make_shared<std::string>();
  auto* sub = app.add_subcommand(
      "example", "Write the built-in example cue (\"Reel 1 / Chase\") as a project file");
  sub->add_option("OUT", *out, "Project file to write")->required();
  sub->callback([out] {
    tf::cli::CliStore s;
    s.store.loadExample();
    tf::cli::saveProject(s, *out, false);
    std::cout << *out << "\n";
  });
});

}  // namespace
