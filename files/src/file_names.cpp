/*
 * Turns cue numbers and names into file name bases of ASCII letters, digits, underscores, dots and
 * hyphens.
 */
#include "files/file_names.h"

namespace tf::files {

static bool keptChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// Each run of other bytes becomes one underscore, and underscores at both ends are cut: " Main
// Title!" gives "Main_Title". A name with nothing left becomes "cue", so the result is never
// empty.
std::string safeFileBase(std::string_view name) {
  if (name.empty()) name = "cue";
  std::string out;
  bool inRun = false;
  for (unsigned char c : name) {
    if (keptChar(c)) {
      out += static_cast<char>(c);
      inRun = false;
    } else if (!inRun) {
      out += '_';
      inRun = true;  // the bytes of one non-ASCII character join the run
    }
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "cue";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  return out;
}

std::string cueBaseName(const Cue& cue) {
  std::string joined = cue.cueNumber;
  if (!cue.name.empty()) {
    if (!joined.empty()) joined += ' ';
    joined += cue.name;
  }
  return safeFileBase(joined.empty() ? "cue" : joined);
}

}  // namespace tf::files
