// tallyframe-cli: the core of Tallyframe without the window.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "host/identity.h"

int main(int argc, char** argv) {
  CLI::App app{"Tallyframe on the command line: reports, suggestions and deliverables.",
               "tallyframe-cli"};
  app.set_version_flag("--version", std::string("tallyframe-cli ") + tf::host::PRODUCT_VERSION);
  app.require_subcommand(0, 1);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  if (app.get_subcommands().empty()) {
    std::cout << app.help();
  }
  return 0;
}
