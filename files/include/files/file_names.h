#pragma once
// File names of the deliverables.

#include <string>
#include <string_view>

#include "timing/cue.h"

namespace tf::files {

// `name` (or "cue" when empty) with every run of characters other than ASCII
// letters, digits, "_", "." and "-" replaced by one "_", stripped of "_" at
// both ends; "cue" when nothing is left.
std::string safeFileBase(std::string_view name);

// The cue number and name (each left out when empty) joined by a space,
// through safeFileBase: "1m01_Door_slam".
std::string cueBaseName(const Cue& cue);

}  // namespace tf::files
