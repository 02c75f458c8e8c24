#pragma once
// Decoding UTF-8 text into code points (malformed bytes read as U+FFFD).

#include <cstdint>
#include <string_view>
#include <vector>

namespace tf::files {

std::vector<char32_t> utf8CodePoints(std::string_view text);

}  // namespace tf::files
