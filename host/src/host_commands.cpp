#include "host/command_table.h"
#include "host/file_services.h"

namespace tf::host {

void registerHostCommands(CommandTable& table, HostConfig config) {
  registerFileCommands(table, config);
}

}  // namespace tf::host
