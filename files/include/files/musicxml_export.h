#pragma once
// The MusicXML 4.0 score skeleton of a cue: the bars, meters, tempo marks,
// a rehearsal mark at every sync point and a whole-bar rest in every bar.

#include <optional>
#include <string>

#include "timing/report.h"

namespace tf::files {

inline constexpr int MUSICXML_DIVISIONS = 480;

// Without a report, the cue's own (reportCue) is used.
std::string exportMusicXml(const Cue& cue, const std::optional<CueReport>& report = std::nullopt);

// "{cue base}-skeleton.musicxml", the one name for a single export and the delivery package.
std::string musicXmlFileName(const Cue& cue);

}  // namespace tf::files
