#pragma once
// Reading the files given on the command line.

#include <fstream>
#include <sstream>
#include <string>

#include "cli_common.h"

namespace tf::cli {

// The whole file as bytes; a failure names the path.
inline std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("Could not read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw Failure("Could not read " + path);
  return bytes.str();
}

}  // namespace tf::cli
