#pragma once
// Cue numbers ("1m01", "2M03A"): the next free number for a new copy.

#include <string>
#include <vector>

namespace tf {

// The first number after `number` that no entry of `taken` uses: the last run
// of digits counts up, keeping its zero padding ("1m01" → "1m02", "1m09" →
// "1m10", "2M03A" → "2M04A"); a number without digits gets " 2", " 3"… An
// empty number stays empty (a cue without a number clashes with nothing).
std::string nextFreeCueNumber(const std::string& number, const std::vector<std::string>& taken);

}  // namespace tf
