#pragma once
// JSON text as this application writes it: two-space indentation, non-ASCII
// written as is, numbers in the shortest form that reads back to the same
// double, whole numbers without a decimal point.

#include <nlohmann/json.hpp>

#include <string>

namespace tf {

using Json = nlohmann::ordered_json;

// A number value for the writer: whole values (within 2^53) become integers,
// so 120 is written "120" and -0 "0". A non-finite value has no JSON form and
// becomes `fallback`.
Json jsonNumber(double value, double fallback = 0);

// The shortest text that reads back to the same double ("0.1", "1e+20").
std::string formatJsonDouble(double value);

// The indented text of a value (indent < 0: one line). Strings that are not
// valid UTF-8 have their bad bytes replaced by U+FFFD, so this never throws.
std::string dumpJson(const Json& value, int indent = 2);

}  // namespace tf
