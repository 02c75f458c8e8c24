/*
 * Turns a JSON value into text with one consistent spelling for numbers. A recursive writer lays
 * out objects and arrays itself, so that floating-point values at any depth pass through
 * formatJsonDouble; strings, booleans, integers and null go to the library's dump. jsonNumber
 * applies the same whole-number test earlier, while a tree is being built, so 120.0 is stored as
 * the integer 120.
 */
#include "document/json_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tf {

namespace {

constexpr double MAX_EXACT_INTEGER = 9007199254740992.0;  // 2^53

// A negative indent puts everything on one line. Each nesting level costs one recursive call.
void writeValue(std::string& out, const Json& value, int indent, int depth) {
  const auto newline = [&](int level) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(level), ' ');
  };
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        // Wrapping the key in a Json lets the library quote and escape it; the replace handler
        // substitutes invalid UTF-8 where the default would throw.
        out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += indent < 0 ? ":" : ": ";
        writeValue(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        writeValue(out, item, indent, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case Json::value_t::number_float:
      out += formatJsonDouble(value.get<double>());
      return;
    default:
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

Json jsonNumber(double value, double fallback) {
  if (!std::isfinite(value)) value = std::isfinite(fallback) ? fallback : 0;
  if (value == std::trunc(value) && std::fabs(value) < MAX_EXACT_INTEGER) {
    return Json(static_cast<std::int64_t>(value));
  }
  return Json(value);
}

std::string formatJsonDouble(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == std::trunc(value) && std::fabs(value) < MAX_EXACT_INTEGER) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  // Without a format argument, to_chars gives the shortest text that reads back as the same
  // double, whatever the locale.
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

std::string dumpJson(const Json& value, int indent) {
  std::string out;
  writeValue(out, value, indent, 0);
  return out;
}

}  // namespace tf
