/*
 * Fills one command table with the file, media, encoder and media copy groups, handing the
 * configuration to all but the media group.
 */
#include "host/command_table.h"
#include "host/encoder.h"
#include "host/file_services.h"
#include "host/media.h"
#include "host/media_copies.h"

namespace tf::host {

void registerHostCommands(CommandTable& table, HostConfig config) {
  registerFileCommands(table, config);
  registerMediaCommands(table);
  registerEncoderCommands(table, config);
  registerMediaCopyCommands(table, config);
}

}  // namespace tf::host
