// Runs a shell command line made by a test (the ffmpeg program making its
// media) and returns what it printed, or "" when it failed.
#pragma once

#include <cstdio>
#include <string>

namespace tf::media {

inline std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) return "";
  }
  return out;
}

}  // namespace tf::media
