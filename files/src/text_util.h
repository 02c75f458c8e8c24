#pragma once
// Small text helpers shared by the document exporters.

#include <string>
#include <string_view>

namespace tf::files {

// Escapes &, <, > and, with `quotes`, the double quote and apostrophe.
std::string escapeXml(std::string_view text, bool quotes = true);

// The shortest decimal text that reads back as x ("2", "1.5", "0.1").
std::string shortestNumber(double x);

// x to `decimals` places, without trailing zeros or a bare point ("88.5", "120").
std::string trimmedDecimal(double x, int decimals);

std::string_view trimSpace(std::string_view s);

}  // namespace tf::files
