/*
 * Takes each character's length from its lead byte, then shifts in six bits per continuation byte.
 */
#include "utf8.h"

namespace tf::files {

std::vector<char32_t> utf8CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    char32_t cp = c;
    if (c >= 0x80) {
      if ((c >> 5) == 6) {
        len = 2, cp = c & 0x1F;
      } else if ((c >> 4) == 14) {
        len = 3, cp = c & 0x0F;
      } else if ((c >> 3) == 30) {
        len = 4, cp = c & 0x07;
      } else {
        len = 0;
      }
    }
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      ok = (d & 0xC0) == 0x80;
      // E2 82 AC builds 0x2, 0x82, then 0x20AC.
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Stepping one byte rather than len keeps a character after a broken lead: C3 41 gives
      // U+FFFD, then 0x41.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

}  // namespace tf::files
