#pragma once
// What a project read changed in the composer's data, and the limits it
// keeps numbers within.

#include <string>
#include <vector>

namespace tf {

// The longest a hold may last, in seconds: a fermata or caesura, not a
// stretch of cue (the store and the reader keep holds within it).
inline constexpr double MAX_HOLD_SECONDS = 600;
// The widest tempos a project keeps. Typing stays within MIN_TEMPO..MAX_TEMPO,
// but solves and scalings may go past them; a read clamps only what no edit
// could have made.
inline constexpr double PROJECT_MIN_TEMPO = 1;
inline constexpr double PROJECT_MAX_TEMPO = 1000;

// The one line that sums up a read's warnings (ProjectFile::loadWarnings) for
// the user, in the window and on the command line alike: the warning itself
// when there is one; for more, "{m} items dropped (unreadable), check your
// sync points" when every one dropped something, else "{m} items dropped or
// changed (unreadable or out of range), check your cues". Empty when none.
std::string loadWarningSummary(const std::vector<std::string>& warnings);

}  // namespace tf
