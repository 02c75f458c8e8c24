#pragma once
// JSON and text forms of the store's records for the command-line output.

#include <string>

#include "document/json_text.h"
#include "timing/report.h"
#include "timing/suggest.h"

namespace tf::cli {

Json framesOffJson(const FramesOff& f);
Json targetJson(const BeatHitTarget& t);
Json suggestionJson(const Suggestion& s);
Json regionSuggestionJson(const RegionSuggestion& s);

// Display width of UTF-8 text (one column per code point).
std::size_t textWidth(const std::string& text);
// text padded with spaces to width columns.
std::string padded(const std::string& text, std::size_t width);

}  // namespace tf::cli
