/*
 * Escapes XML text, formats numbers and trims whitespace, returning new strings except for
 * trimming, which returns a view into the caller's buffer.
 */
#include "text_util.h"

#include <charconv>
#include <cstdio>

namespace tf::files {

std::string escapeXml(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes ? "&quot;" : "\"";
        break;
      case '\'':
        out += quotes ? "&apos;" : "'";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string shortestNumber(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

std::string trimmedDecimal(double x, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  std::string s = buf;
  // Without a point the zeros are significant: 120 at 0 decimals must not become "12".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // Small negatives can round to zero: -0.001 at 2 decimals goes from "-0.00" to "-0".
  if (s == "-0") s = "0";
  return s;
}

std::string_view trimSpace(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // Blank input leaves here, so the last search always finds a character.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace tf::files
