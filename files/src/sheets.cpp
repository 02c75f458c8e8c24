/*
 * Turns a cue, or the rows of a whole cue list, into CSV or HTML text, and names the files to hold
 * it. The cue exporters use the report they are given or calculate one, and then walk its sync
 * points in time order, its downbeats in grid order, or both. The master list works in two stages:
 * one function boils cues down to rows of mostly formatted text, and two others lay those rows
 * out. Free text is quoted or escaped at the point where it joins the output, so callers pass it
 * raw.
 */
#include "files/sheets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "files/file_names.h"
#include "text_util.h"
#include "timing/format.h"
#include "timing/rounding.h"

namespace tf::files {

namespace {

// A cell in double quotes (inner ones doubled) when it holds a double quote,
// a comma or a line feed, or always with `force`.
std::string csvCell(const std::string& s, bool force = false) {
  if (!force && s.find_first_of("\",\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    // A quote is written twice so that a reader does not take it for the end of the cell: the text
    // 5" gun, loud becomes "5"" gun, loud".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Each row ends in its own line feed, so rows can be appended one after another. Commas go between
// cells only, and an empty cell still keeps its place, which holds the later columns in line with
// the header.
std::string csvRow(const std::vector<std::string>& cells) {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ',';
    out += csvCell(cells[i]);
  }
  return out + "\n";
}

// snprintf never writes past the buffer: a longer result would be cut to 63 characters, far more
// than a time in seconds needs.
std::string fixed(double x, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

// Gives the bar as the grid stores it, without the shift that the timing sheet applies for the
// video's start bar.
std::string barBeat(const BeatHitTarget& t) {
  return std::to_string(t.bar) + ":" + std::to_string(t.beat);
}

// The offset t is in seconds from the cue's start. The sum is made in seconds and turned into a
// timecode once, so no frame, second or minute carries are worked out here.
std::string absoluteTC(const Cue& cue, double t) {
  return formatTC(secondsToTC(tcToSeconds(cue.startTC, cue.rate) + t, cue.rate), cue.rate);
}

// The print key as this platform's browsers name it.
#ifdef __APPLE__
const char* PRINT_KEY = "⌘P";
#else
// Chosen when the program is built, so the sheet names the key of the system it was exported on,
// even if the page is opened on another.
const char* PRINT_KEY = "Ctrl+P";
#endif

// The class names here are the ones exportTimingSheetHtml writes into its markup, so rename them
// in both places. The text ends in a line feed, which puts the closing style tag on its own line.
const char* TIMING_SHEET_STYLE = R"(@page { margin: 18mm 16mm; }
body { font: 13px/1.5 Georgia, 'Times New Roman', serif; color: #14131a; margin: 0 auto; max-width: 760px; padding: 24px; }
h1 { font-size: 22px; margin: 0; }
.sub { color: #555; margin: 2px 0 18px; font-size: 12.5px; }
h2 { font-size: 14px; letter-spacing: 0.04em; text-transform: uppercase; border-bottom: 1.5px solid #14131a; padding-bottom: 3px; margin: 22px 0 8px; }
table { border-collapse: collapse; width: 100%; }
th { text-align: left; font-size: 10.5px; letter-spacing: 0.06em; text-transform: uppercase; color: #666; border-bottom: 1px solid #bbb; padding: 3px 8px 3px 0; }
td { padding: 3px 8px 3px 0; border-bottom: 1px solid #e4e2da; vertical-align: baseline; }
.mono, .num { font-family: 'SF Mono', Menlo, Consolas, monospace; font-size: 12px; }
.num { text-align: right; width: 4ch; }
.good { color: #1d7a3a; }
.warn { color: #b3261e; font-weight: 600; }
em { font-style: italic; color: #444; }
.meta { display: grid; grid-template-columns: max-content 1fr; gap: 1px 14px; font-size: 12.5px; }
.meta dt { color: #666; }
.meta dd { margin: 0; font-family: 'SF Mono', Menlo, Consolas, monospace; font-size: 12px; }
p.notes { margin: 12px 0 0; padding: 8px 10px; border-left: 3px solid #bbb; color: #444; font-style: italic; }
footer { margin-top: 26px; color: #999; font-size: 10.5px; }
@media print { body { padding: 0; } }
)";

const char* MASTER_STYLE = R"(body { font: 13px/1.5 Georgia, serif; color: #111; margin: 42px; }
h1 { font-size: 21px; margin: 0 0 2px; }
.sub { color: #555; margin: 0 0 20px; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 6px 10px; border-bottom: 1px solid #ccc; vertical-align: top; }
th { font-size: 11px; text-transform: uppercase; letter-spacing: .06em; color: #555; border-bottom: 2px solid #111; }
.mono { font-family: "Courier New", monospace; white-space: nowrap; }
.num { text-align: right; }
.notes { color: #444; font-size: 12px; }
@media print { body { margin: 12mm; } }
)";

}  // namespace

// Rounds to whole tenths before splitting off the minutes, so a carry reaches them: 59.97 seconds
// becomes 600 tenths and reads 1:00.0, not 0:60.0. Negative lengths read 0:00.0. There is no hours
// field, so an hour reads 60:00.0.
std::string fmtCueDuration(double seconds) {
  const auto tenths = static_cast<int64_t>(roundHalfUp(std::max(0.0, seconds) * 10));
  const int64_t minutes = tenths / 600;
  // The remainder is padded to four characters: 65 seconds is 650 tenths, leaving 50, which prints
  // as 5.0 and becomes 05.0, giving 1:05.0.
  std::string rest = fixed(static_cast<double>(tenths - minutes * 600) / 10, 1);
  while (rest.size() < 4) rest.insert(rest.begin(), '0');
  return std::to_string(minutes) + ":" + rest;
}

// An end timecode decides the length when there is one, and an end before the start counts as
// zero. Otherwise the length is the time of the grid's last downbeat, or zero when the grid has
// none.
double cueDurationSeconds(const Cue& cue, const CueReport& report) {
  if (cue.endTC) {
    return std::max(0.0, tcToSeconds(*cue.endTC, cue.rate) - tcToSeconds(cue.startTC, cue.rate));
  }
  const auto& d = report.grid.downbeatTimes;
  return d.empty() ? 0 : d.back();
}

std::vector<MasterCueRow> masterCueRows(const std::vector<Cue>& cues) {
  std::vector<MasterCueRow> rows;
  for (const Cue& c : cues) {
    MasterCueRow r;
    r.cueNumber = c.cueNumber;
    r.name = c.name;
    r.startTC = formatTC(c.startTC, c.rate);
    r.endTC = c.endTC ? formatTC(*c.endTC, c.rate) : "";
    // A full report is calculated for each cue, even one whose end timecode alone decides the
    // length, so the cost grows with the number and size of the cues.
    r.duration = fmtCueDuration(cueDurationSeconds(c, reportCue(c)));
    r.syncPoints = static_cast<int>(c.hits.size());
    r.notes = c.notes;
    rows.push_back(std::move(r));
  }
  return rows;
}

namespace {

// The sync points' indices (into the hits and their reports, which share the
// stored order) in time order; sync points at one time keep their stored order.
std::vector<size_t> inTimeOrder(const Cue& cue, const CueReport& report) {
  // Sized to the shorter list, so each index is valid in both the hits and the reports, even when
  // a given report was made from a different number of sync points. The surplus is left out.
  std::vector<size_t> order(std::min(report.reports.size(), cue.hits.size()));
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices, not the hits themselves. Hits stored at 10, 5 and 10 seconds give the order 1,
  // 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return tcToSeconds(cue.hits[a].tc, cue.rate) < tcToSeconds(cue.hits[b].tc, cue.rate);
  });
  return order;
}

}  // namespace

std::string exportHitsCSV(const Cue& cue, const std::optional<CueReport>& given,
                          PrintedPrecision precision) {
  // A given report must belong to this cue: the timecodes below come from the cue, while labels
  // and distances come from the report.
  const CueReport report = given ? *given : reportCue(cue);
  const PrintedReport printed = reportPrinted(cue, report, precision);
  // One flag governs both the extra header columns and the extra cells, so they appear together or
  // not at all.
  const bool withPrinted = printed.anyDifference;
  std::string out =
      "Timecode,Label,Important,Nearest downbeat,Frames off,Nearest beat,Frames off (beat)";
  out += withPrinted ? ",As printed,Frames off (printed)\n" : "\n";
  for (const size_t i : inTimeOrder(cue, report)) {
    const HitReport& r = report.reports[i];
    std::vector<std::string> cells{formatTC(cue.hits[i].tc, cue.rate),
                                   r.label,
                                   r.important ? "yes" : "",
                                   barBeat(r.nearestDownbeat),
                                   signedFrames(r.nearestDownbeat.framesOff.rounded),
                                   barBeat(r.nearestBeat),
                                   signedFrames(r.nearestBeat.framesOff.rounded)};
    // The landings are looked up by stored index, as the reports are, not by the row's position
    // after sorting.
    if (withPrinted && i < printed.landings.size()) {
      const FramesOff& p = printed.landings[i].printed;
      cells.push_back(landingPhrase(p));
      cells.push_back(signedFrames(p.rounded));
    }
    out += csvRow(cells);
  }
  return out;
}

std::string exportMeasuresCSV(const Cue& cue, const std::optional<CueReport>& given) {
  const CueReport report = given ? *given : reportCue(cue);
  const auto chosen = nearestHitPerDownbeat(report);
  std::string out = "Bar,Downbeat TC,Seconds,Nearest hit,Frames off\n";
  for (const GridBeat& d : report.grid.downbeats) {
    // The list is indexed by bar number, so a bar outside it must not be looked up: with five
    // entries, bars 0 to 4 are read and bar 5 gets none. A null entry likewise leaves the last two
    // cells empty.
    const HitReport* h =
        d.bar >= 0 && d.bar < static_cast<int>(chosen.size()) ? chosen[d.bar] : nullptr;
    // The timecode can only name a whole frame; the seconds beside it keep three decimals of the
    // same moment.
    out += csvRow({std::to_string(d.bar), absoluteTC(cue, d.timeSec), fixed(d.timeSec, 3),
                   h ? h->label : "", h ? signedFrames(h->nearestDownbeat.framesOff.rounded) : ""});
  }
  return out;
}

std::string exportTimingSheetHtml(const Cue& cue, const std::optional<CueReport>& given,
                                  PrintedPrecision precision) {
  const CueReport report = given ? *given : reportCue(cue);
  const PrintedReport printed = reportPrinted(cue, report, precision);
  const bool withPrinted = printed.anyDifference;
  const auto sigs = normalizeTimeSignatures(cue.timeSignatures);
  const int unit = effectiveBeatUnit(cue.beatUnit, sigs);
  // Tempos are written in the unit of the meter in force where they start.
  auto tempoAt = [&](double tempo, int bar) {
    return tempoText(tempo, unit, timeSignatureAtBar(sigs, bar));
  };
  // A start bar below 1 counts as 1, which leaves the numbering unshifted.
  const int vs = std::max(1, cue.videoStartBar);
  // Every bar number on this page goes through here. With a video start bar of 5, stored bar 5
  // shows as 1, bar 4 as 0 and bar 3 as -1. The CSV exports print the stored numbers instead.
  auto shown = [&](int bar) { return std::to_string(bar - vs + 1); };
  auto esc = [](const std::string& s) { return escapeXml(s); };

  std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<title>" + esc(cue.name) + " · timing sheet</title>\n";
  h += "<style>\n" + std::string(TIMING_SHEET_STYLE) + "</style>\n</head>\n<body>\n";
  h += "<h1>" + esc(cue.name) + "</h1>\n";
  h += "<p class=\"sub\">Timing sheet · made with Tallyframe</p>\n";
  const double tol = cue.toleranceFrames;
  h += "<dl class=\"meta\">\n";
  h += "<dt>Frame rate</dt><dd>" + std::string(rateKeyText(cue.rate)) + " fps</dd>\n";
  h += "<dt>Bar 1 at</dt><dd>" + formatTC(cue.startTC, cue.rate) + "</dd>\n";
  h += "<dt>Tempo</dt><dd>" + esc(describeTempoMap(cue)) + "</dd>\n";
  // Only a tolerance of exactly 1 is singular, so half a frame reads 0.5 frames.
  h += "<dt>Tolerance</dt><dd>&plusmn;" + shortestNumber(tol) + " frame" + (tol == 1 ? "" : "s") +
       "</dd>\n";
  h += "</dl>\n";
  if (!cue.notes.empty()) h += "<p class=\"notes\">" + esc(cue.notes) + "</p>\n";

  h += "<h2>Tempo &amp; meter roadmap</h2>\n<table>\n";
  h += "<tr><th>Bar</th><th>Change</th><th>Marking</th></tr>\n";
  for (const auto& s : sigs) {
    h += "<tr><td class=\"num\">" + shown(s.startBar) + "</td><td>meter</td><td>" +
         std::to_string(s.numerator) + "/" + std::to_string(s.denominator) + "</td></tr>\n";
  }
  // Both uses below need the sorted order: a ramp takes the next event as its arrival, and the
  // downbeat table takes the first event it finds in a bar.
  const auto events = sortedTempoEvents(cue.tempo);
  for (size_t i = 0; i < events.size(); ++i) {
    const TempoEvent& e = events[i];
    std::string where = shown(e.startBar);
    // An event without a beat counts as beat 1, which goes unmentioned. The test also ensures that
    // the beat is read only when it is set.
    if (e.beat.value_or(1) > 1) where += ", beat " + std::to_string(*e.beat);
    std::string marking = tempoAt(e.tempo, e.startBar);
    // A ramp needs a later event to arrive at and a tempo that really changes. A ramp on the last
    // event, or between equal tempos, shows only its starting mark. From 120 to 90 reads rit.,
    // from 90 to 120 accel.
    if (e.ramp && i + 1 < events.size() && std::abs(events[i + 1].tempo - e.tempo) > 1e-6) {
      const TempoEvent& n = events[i + 1];
      // The arrival in the unit of the ramp's own meter, as the ramp is read.
      marking += std::string("<em> ") + (n.tempo > e.tempo ? "accel." : "rit.") + " → " +
                 tempoAt(n.tempo, e.startBar) + " at bar " + shown(n.startBar) + "</em>";
    }
    h += "<tr><td class=\"num\">" + where + "</td><td>tempo</td><td>" + marking + "</td></tr>\n";
  }
  // Holds follow the meter and tempo rows in their stored order; the roadmap is grouped by kind,
  // not merged by bar.
  for (const Hold& hold : cue.holds) {
    h += "<tr><td class=\"num\">" + shown(hold.bar) + "</td><td>fermata</td><td>𝄐 beat " +
         std::to_string(hold.beat) + " · hold &approx;" + shortestNumber(hold.seconds) +
         "s</td></tr>\n";
  }
  h += "</table>\n";

  // Each sync point is graded against its target: its pin when anchored,
  // else its nearest beat.
  h += "<h2>Sync points</h2>\n<table>\n";
  h += "<tr><th>Timecode</th><th>What happens</th><th>Lands on</th><th>How close</th>";
  h += withPrinted ? "<th>As printed</th></tr>\n" : "</tr>\n";
  for (const size_t i : inTimeOrder(cue, report)) {
    const HitReport& r = report.reports[i];
    const HitPoint& hit = cue.hits[i];
    const FramesOff& off = r.target.framesOff;
    std::string what = (r.important ? "★ " : "") + (r.label.empty() ? "—" : esc(r.label));
    if (hit.note && !hit.note->empty()) {
      what += "<br><small style=\"color:#777;font-style:italic\">" + esc(*hit.note) + "</small>";
    }
    std::string lands = "bar " + shown(r.target.bar);
    if (r.target.beat != 1) lands += ", beat " + std::to_string(r.target.beat);
    // The tolerance flag decides the wording, not the rounded distance, so a sync point may be a
    // little off and still read spot-on.
    const std::string close = off.withinTolerance
                                  ? "<td class=\"good\">spot-on</td>"
                                  : "<td class=\"warn\">" + framesPhrase(off.rounded) + "</td>";
    std::string asPrinted;
    if (withPrinted && i < printed.landings.size()) {
      // The landing when every tempo mark is played as printed.
      const PrintedLanding& l = printed.landings[i];
      // The printed distance and landing are spelled out only where they depart from the exact
      // ones, so the rows that change stand out.
      if (!l.differs) {
        asPrinted = "<td>same</td>";
      } else {
        asPrinted = std::string("<td class=\"") + (l.printed.withinTolerance ? "good" : "warn") +
                    "\">" + signedFrames(l.printed.rounded) + " · " + landingPhrase(l.printed) +
                    "</td>";
      }
    }
    // The row's class follows the exact tempo map; the printed landing colours only its own cell.
    h += std::string("<tr class=\"") + (off.withinTolerance ? "ok" : "out") +
         "\"><td class=\"mono\">" + formatTC(hit.tc, cue.rate) + "</td><td>" + what + "</td><td>" +
         lands + "</td>" + close + asPrinted + "</tr>\n";
  }
  h += "</table>\n";
  if (withPrinted) {
    // A copy takes the printed tempo map, so the same description function can word it and the
    // caller's cue stays unchanged.
    Cue asPrintedCue = cue;
    asPrintedCue.tempo = printed.map;
    h += "<p class=\"notes\">As printed (" +
         std::string(precision == PrintedPrecision::Tenths ? "tenths of BPM" : "whole BPM") +
         "): " + esc(describeTempoMap(asPrintedCue)) + "</p>\n";
    // Being inside this block, the warnings appear only when the printed tempos make a difference.
    for (const PrintedWarning& w : printed.warnings) {
      h += "<p class=\"warn\">⚠ " + esc(printedWarningText(cue, w)) + "</p>\n";
    }
  }

  h += "<h2>Every downbeat</h2>\n<table>\n";
  // The sync point nearest each downbeat, as the measures CSV has it (the
  // sync points table above names the beat each one lands on).
  h += "<tr><th>Bar</th><th>Meter</th><th>Tempo</th><th>Downbeat TC</th><th>Sec</th>"
       "<th>Nearest hit</th></tr>\n";
  const auto chosen = nearestHitPerDownbeat(report);
  for (const GridBeat& d : report.grid.downbeats) {
    std::string meter, tempo;
    // The meter cell is filled only in a bar where a meter starts, and stays blank while that
    // meter carries on.
    for (const auto& s : sigs) {
      if (s.startBar == d.bar)
        meter = std::to_string(s.numerator) + "/" + std::to_string(s.denominator);
    }
    // Stops at the first match, so a bar with several tempo changes shows the earliest here; the
    // roadmap above lists them all.
    for (const auto& e : events) {
      if (e.startBar == d.bar) {
        tempo = tempoAt(e.tempo, e.startBar);
        break;
      }
    }
    const HitReport* hit =
        d.bar >= 0 && d.bar < static_cast<int>(chosen.size()) ? chosen[d.bar] : nullptr;
    h += "<tr><td class=\"num\">" + shown(d.bar) + "</td><td>" + meter + "</td><td>" + tempo +
         "</td><td class=\"mono\">" + absoluteTC(cue, d.timeSec) + "</td><td class=\"mono\">" +
         fixed(d.timeSec, 2) + "</td><td>" + (hit ? esc(hit->label) : "") + "</td></tr>\n";
  }
  h += "</table>\n";
  h += std::string("<footer>Print this page (") + PRINT_KEY +
       ") to get a PDF. Bar numbers match Tallyframe's composer-facing numbering.</footer>\n";
  h += "</body>\n</html>\n";
  return h;
}

// Works from the rows alone, so it needs no cue or report. An empty title falls back to a general
// heading, and an empty composer drops that phrase along with its separator.
std::string exportMasterCueListHtml(const std::vector<MasterCueRow>& rows,
                                    const ProjectMeta& meta) {
  auto esc = [](const std::string& s) { return escapeXml(s, false); };
  const std::string title = meta.title.empty() ? "Master cue list" : meta.title;
  std::string h = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
  h +=
      "<title>" + esc(title) + "</title>\n<style>\n" + MASTER_STYLE + "</style>\n</head>\n<body>\n";
  h += "<h1>" + esc(title) + "</h1>\n<p class=\"sub\">";
  if (!meta.composer.empty()) h += "music by " + esc(meta.composer) + " · ";
  h += std::to_string(rows.size()) + " cue" + (rows.size() == 1 ? "" : "s") +
       " · master cue list</p>\n";
  h += "<table>\n<tr><th>Cue</th><th>Title</th><th>In</th><th>Out</th><th>Dur</th>"
       "<th>Sync pts</th><th>Notes</th></tr>\n";
  for (const auto& r : rows) {
    h += "<tr><td class=\"mono\">" + (r.cueNumber.empty() ? "—" : esc(r.cueNumber)) + "</td><td>" +
         (r.name.empty() ? "untitled" : esc(r.name)) + "</td><td class=\"mono\">" + esc(r.startTC) +
         "</td><td class=\"mono\">" + (r.endTC.empty() ? "—" : esc(r.endTC)) +
         "</td><td class=\"mono\">" + esc(r.duration) + "</td><td class=\"num\">" +
         std::to_string(r.syncPoints) + "</td><td class=\"notes\">" + esc(r.notes) + "</td></tr>\n";
  }
  h += "</table>\n</body>\n</html>\n";
  return h;
}

// The line feed comes before each row, so the text ends without one, and an empty list gives just
// the header.
std::string exportMasterCueListCsv(const std::vector<MasterCueRow>& rows) {
  std::string out = "cue,title,in,out,duration,sync_points,notes";
  for (const auto& r : rows) {
    // Free text is always quoted, while times and counts go in bare and so must hold no comma. A
    // cue without an end leaves its field empty: "1m1","Opening",01:00:00:00,,0:30.0,3,"".
    out += "\n" + csvCell(r.cueNumber, true) + "," + csvCell(r.name, true) + "," + r.startTC + "," +
           r.endTC + "," + r.duration + "," + std::to_string(r.syncPoints) + "," +
           csvCell(r.notes, true);
  }
  return out;
}

std::string timingSheetFileName(const Cue& cue) { return cueBaseName(cue) + "-timing.html"; }
std::string hitsCsvFileName(const Cue& cue) { return cueBaseName(cue) + "-hits.csv"; }
std::string measuresCsvFileName(const Cue& cue) { return cueBaseName(cue) + "-measures.csv"; }

std::string masterCueListFileName(const ProjectMeta& meta, bool csv) {
  // Without a title the name says what the file is once: "master cue list.html".
  const std::string base = meta.title.empty() ? "master" : safeFileBase(meta.title);
  // The suffix supplies the words after the base, so a title only has to contribute its own
  // file-name form.
  return base + (csv ? " cue list.csv" : " cue list.html");
}

}  // namespace tf::files
