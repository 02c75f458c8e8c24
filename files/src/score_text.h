#pragma once
// Number and text reading shared by the score readers.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace tf::files {

inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

inline char lowerAsciiChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAsciiChar(c);
  return out;
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAsciiChar(x) == lowerAsciiChar(y);
         });
}

inline bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && equalsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// Values beyond this read as this: far past any count a score holds, and
// still exact as a double.
inline constexpr long long LEADING_INT_LIMIT = 1'000'000'000'000'000LL;

// The integer at the start of a text after leading blanks (an optional sign,
// then digits); trailing characters are ignored. None when there is no digit.
inline std::optional<long long> leadingInt(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t first = i;
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    v = std::min(LEADING_INT_LIMIT, v * 10 + (s[i] - '0'));
  if (i == first) return std::nullopt;
  return negative ? -v : v;
}

// Digits and nothing else (no sign, no blanks).
inline std::optional<long long> digitsOnly(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return leadingInt(s);
}

// The decimal number at the start of a text after leading blanks
// ("1.5", "-2", ".75", "120bpm"); none when there is none or it is not finite.
inline std::optional<double> leadingDecimal(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::string_view rest = s.substr(i);
  if (rest.empty() || !(std::isdigit(static_cast<unsigned char>(rest[0])) || rest[0] == '.'))
    return std::nullopt;
  double v = 0;
  auto [end, ec] =
      std::from_chars(rest.data(), rest.data() + rest.size(), v, std::chars_format::general);
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

}  // namespace tf::files
