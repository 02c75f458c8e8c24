// tallyframe-cli: the core of Tallyframe without the window.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli_common.h"
#include "host/identity.h"

namespace tf::cli {

// Collects the subcommands that other source files register while their globals are initialized,
// then runs the one named on the command line. main lets each factory add its subcommand before it
// parses, and parsing runs the chosen callback. The exit status is 1 for a failed command and 2
// for a parse error.
static std::vector<SubcommandFactory>& factories() {
  // Built on the first call, so registration works in whatever order the source files initialize.
  static std::vector<SubcommandFactory> list;
  return list;
}

bool registerSubcommand(SubcommandFactory factory) {
  factories().push_back(std::move(factory));
  return true;
}

}  // namespace tf::cli

int main(int argc, char** argv) {
  CLI::App app{"Tallyframe on the command line: reports, suggestions and deliverables.",
               "tallyframe-cli"};
  app.set_version_flag("--version", std::string("tallyframe-cli ") + tf::host::PRODUCT_VERSION);
  app.require_subcommand(0, 1);
  for (auto& make : tf::cli::factories()) make(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help and version requests are ParseErrors too, so they are caught first to keep their status
    // of 0.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  } catch (const tf::cli::Failure& e) {
    std::cerr << "tallyframe-cli: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "tallyframe-cli: " << e.what() << "\n";
    return 1;
  }
  if (app.get_subcommands().empty()) {
    std::cout << app.help();
  }
  return 0;
}
