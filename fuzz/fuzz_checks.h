#pragma once
// Entry point body shared by the reader fuzz targets: a broken promise is
// printed and aborts the run, so libFuzzer keeps the input that broke it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tf::fuzz {

template <typename Check>
int runCheck(const std::uint8_t* data, std::size_t size, Check check) {
  const std::string fault = check(std::string_view(reinterpret_cast<const char*>(data), size));
  if (fault.empty()) return 0;
  std::fprintf(stderr, "%s\n", fault.c_str());
  std::abort();
}

}  // namespace tf::fuzz
