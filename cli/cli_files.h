#pragma once
// Reading the files given on the command line.

#include <cctype>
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

// Whether a path ends in an extension, ignoring letter case (suffix in lower case).
inline bool endsWithNoCase(const std::string& s, const std::string& lowerSuffix) {
  if (s.size() < lowerSuffix.size()) return false;
  for (std::size_t i = 0; i < lowerSuffix.size(); ++i) {
    const char c = s[s.size() - lowerSuffix.size() + i];
    if (std::tolower(static_cast<unsigned char>(c)) != lowerSuffix[i]) return false;
  }
  return true;
}

}  // namespace tf::cli
