#pragma once
// The paper deliverables: the printable timing sheet, the sync-point and
// measure CSV files, and the master cue list as HTML and CSV.

#include <optional>
#include <string>
#include <vector>

#include "document/project_file.h"
#include "timing/printed.h"
#include "timing/report.h"

namespace tf::files {

struct MasterCueRow {
  std::string cueNumber;
  std::string name;
  std::string startTC;
  std::string endTC;  // empty without an out point (the HTML page shows "—")
  std::string duration;
  int syncPoints = 0;
  std::string notes;
  bool operator==(const MasterCueRow&) const = default;
};

// Seconds to the nearest tenth as minutes and seconds: 65.25 → "1:05.3".
std::string fmtCueDuration(double seconds);

// A cue's length: out point minus start, else its report grid's last downbeat.
double cueDurationSeconds(const Cue& cue, const CueReport& report);

std::vector<MasterCueRow> masterCueRows(const std::vector<Cue>& cues);

// Without a report, the cue's own (reportCue) is used. When a landing differs
// with the tempo marks as printed (whole BPM, or tenths), the hits CSV gains the
// columns "As printed" and "Frames off (printed)" and the timing sheet a column
// "As printed" and the tempo warnings; a cue whose marks print exactly keeps
// the plain layout.
std::string exportHitsCSV(const Cue& cue, const std::optional<CueReport>& report = std::nullopt,
                          PrintedPrecision printed = PrintedPrecision::Whole);
std::string exportMeasuresCSV(const Cue& cue,
                              const std::optional<CueReport>& report = std::nullopt);
std::string exportTimingSheetHtml(const Cue& cue,
                                  const std::optional<CueReport>& report = std::nullopt,
                                  PrintedPrecision printed = PrintedPrecision::Whole);
std::string exportMasterCueListHtml(const std::vector<MasterCueRow>& rows, const ProjectMeta& meta);
std::string exportMasterCueListCsv(const std::vector<MasterCueRow>& rows);

// "{cue base}-timing.html", "{cue base}-hits.csv", "{cue base}-measures.csv".
std::string timingSheetFileName(const Cue& cue);
std::string hitsCsvFileName(const Cue& cue);
std::string measuresCsvFileName(const Cue& cue);
// "{title base} cue list.html" / ".csv", the title base falling back to
// "master" when the project has no title. The delivery package uses the same
// name.
std::string masterCueListFileName(const ProjectMeta& meta, bool csv);

}  // namespace tf::files
