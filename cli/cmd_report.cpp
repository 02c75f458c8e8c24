// tallyframe-cli report PROJECT [--cue N] [--json] [--printed [--tenths]]: the
// landing report of a cue, and with --printed its landings as the tempo marks
// are printed (whole BPM, or tenths) with a warning for every tempo whose
// rounding pushes a must-land sync point out.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store_cli.h"
#include "store_json.h"
#include "timing/format.h"
#include "timing/printed.h"
#include "timing/report.h"

namespace {

// Shows how a cue's sync points land on its bars and beats, as an aligned table or as one JSON
// document. The callback at the end opens the project, chooses the cue and only then asks for the
// report, because store.cue() and store.report() speak of the active cue. The landings under
// rounded tempo marks are computed once, in that callback, and passed on as an optional. Its
// presence is what switches on the extra column, the extra JSON fields and the warnings in both
// printers.
struct ReportOptions {
  std::string project;
  std::optional<int> cue;
  bool json = false;
  bool printed = false;
  bool tenths = false;
};

// --tenths, else the project's own setting.
tf::PrintedPrecision precisionOf(const tf::CueStore& store, const ReportOptions& o) {
  return o.tenths ? tf::PrintedPrecision::Tenths : store.printedPrecision();
}

std::string precisionText(tf::PrintedPrecision p) {
  return p == tf::PrintedPrecision::Tenths ? "tenths" : "whole";
}

// The cue's tempo map described as printed.
std::string printedDescription(const tf::Cue& c, const tf::PrintedReport& p) {
  // describeTempoMap takes a whole cue, so the rounded map is put into a copy and the store's cue
  // keeps its exact tempo.
  tf::Cue printed = c;
  printed.tempo = p.map;
  return tf::describeTempoMap(printed);
}

// "same", or the printed frames off and landing when they differ.
std::string printedCell(const tf::PrintedLanding& l) {
  if (!l.differs) return "same";
  return tf::signedFrames(l.printed.rounded) + " \u00b7 " + tf::landingPhrase(l.printed);
}

void printJson(const tf::CueStore& store, const std::optional<tf::PrintedReport>& printed) {
  const tf::Cue& c = store.cue();
  const tf::CueReport& r = store.report();
  tf::Json cue = tf::Json::object();
  // The store counts cues from 0 and the output from 1, so index 0 is written as 1.
  cue["index"] = store.activeIndex() + 1;
  cue["name"] = c.name;
  cue["rate"] = std::string(tf::rateKeyText(c.rate));
  cue["startTC"] = tf::formatTC(c.startTC, c.rate);
  cue["tempo"] = tf::describeTempoMap(c);
  cue["maxBar"] = r.maxBar;
  tf::Json hits = tf::Json::array();
  for (std::size_t i = 0; i < r.reports.size(); ++i) {
    const tf::HitReport& h = r.reports[i];
    tf::Json j = tf::Json::object();
    j["id"] = h.hitId;
    j["label"] = h.label;
    // The timecode is taken from the cue's own hit at the same index, so r.reports has to follow
    // the order of c.hits and be no longer than it.
    j["tc"] = tf::formatTC(c.hits[i].tc, c.rate);
    j["important"] = h.important;
    j["relSeconds"] = tf::jsonNumber(h.relSeconds);
    j["nearestDownbeat"] = tf::cli::targetJson(h.nearestDownbeat);
    j["nearestBeat"] = tf::cli::targetJson(h.nearestBeat);
    j["target"] = tf::cli::targetJson(h.target);
    j["anchored"] = h.anchored;
    j["landing"] = tf::landingPhrase(h.target.framesOff);
    // A sync point beyond the end of the printed landings is still listed, just without its
    // "printed" object.
    if (printed && i < printed->landings.size()) {
      const tf::PrintedLanding& l = printed->landings[i];
      j["printed"] = tf::Json{{"framesOff", tf::cli::framesOffJson(l.printed)},
                              {"landing", tf::landingPhrase(l.printed)},
                              {"mustLand", l.mustLand},
                              {"differs", l.differs}};
    }
    hits.push_back(std::move(j));
  }
  tf::Json doc = tf::Json::object();
  doc["cue"] = std::move(cue);
  doc["hits"] = std::move(hits);
  // Without --printed this key is absent. With it, the warnings list is there even when it is
  // empty.
  if (printed) {
    tf::Json warnings = tf::Json::array();
    for (const auto& w : printed->warnings) warnings.push_back(tf::printedWarningText(c, w));
    doc["printed"] = tf::Json{{"precision", precisionText(printed->precision)},
                              {"tempo", printedDescription(c, *printed)},
                              {"differs", printed->anyDifference},
                              {"warnings", std::move(warnings)}};
  }
  std::cout << tf::dumpJson(doc) << "\n";
}

// An aligned table: one row per sync point, bars as the composer reads them.
void printTable(const tf::CueStore& store, const std::optional<tf::PrintedReport>& printed) {
  const tf::Cue& c = store.cue();
  const tf::CueReport& r = store.report();
  // fmtBpm serves here as a number formatter for the tolerance, which is counted in frames.
  std::cout << c.name << " \u00b7 " << tf::rateKeyText(c.rate) << " fps \u00b7 start "
            << tf::formatTC(c.startTC, c.rate) << " \u00b7 tolerance "
            << tf::fmtBpm(c.toleranceFrames) << (c.toleranceFrames == 1 ? " frame" : " frames")
            << "\n";
  std::cout << tf::describeTempoMap(c) << "\n";
  if (printed) {
    std::cout << "as printed ("
              << (printed->precision == tf::PrintedPrecision::Tenths ? "tenths of BPM"
                                                                     : "whole BPM")
              << "): " << printedDescription(c, *printed) << "\n";
  }
  // A cue without sync points ends here, after the heading lines, with no table header and no
  // warnings.
  if (r.reports.empty()) {
    std::cout << "No sync points yet.\n";
    return;
  }
  // The header is row 0, so its titles are measured along with the data and its length sets the
  // number of columns. A data row may have fewer cells but not more, or it would index past the
  // end of widths below.
  std::vector<std::vector<std::string>> rows{
      {"", "sync point", "timecode", "target", "off", "landing"}};
  if (printed) rows[0].push_back("as printed");
  for (std::size_t i = 0; i < r.reports.size(); ++i) {
    const tf::HitReport& h = r.reports[i];
    // The bar passes through displayBar, so it can differ from the raw h.target.bar. Bar 12 as
    // displayed, beat 3, reads "12:3", with the sign added when the hit is anchored.
    std::string target = std::to_string(store.displayBar(h.target.bar)) + ":" +
                         std::to_string(h.target.beat) + (h.anchored ? " \u2316" : "");
    rows.push_back({h.important ? "\u2605" : "", h.label.empty() ? "(unnamed)" : h.label,
                    tf::formatTC(c.hits[i].tc, c.rate), target,
                    tf::signedFrames(h.target.framesOff.rounded),
                    tf::landingPhrase(h.target.framesOff)});
    if (printed && i < printed->landings.size())
      rows.back().push_back(printedCell(printed->landings[i]));
  }
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < row.size(); ++k) {
      // Measured with textWidth because size() counts bytes: the star alone takes three in UTF-8
      // and would push its column out of line.
      widths[k] = std::max(widths[k], tf::cli::textWidth(row[k]));
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t k = 0; k < row.size(); ++k) {
      // The conditional covers the whole right-hand side: each cell but the last is padded and
      // followed by two spaces, and the last is added as it is, so padding never trails at the end
      // of a line.
      line += k + 1 < row.size() ? tf::cli::padded(row[k], widths[k]) + "  " : row[k];
    }
    std::cout << line << "\n";
  }
  // The table is complete without the printed landings; the warnings below exist only with them.
  if (!printed) return;
  for (const auto& w : printed->warnings) {
    std::cout << "\u26a0 " << tf::printedWarningText(c, w) << "\n";
  }
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto opts = std::make_shared<ReportOptions>();
  auto* sub = app.add_subcommand("report", "The landing report of a cue");
  sub->add_option("PROJECT", opts->project, "Project file (.tallyframe)")->required();
  tf::cli::addCueOption(sub, opts->cue);
  sub->add_flag("--json", opts->json, "Print one JSON document");
  sub->add_flag("--printed", opts->printed,
                "Also the landings with every tempo mark as printed (whole BPM)");
  // --printed has to be added before this flag, since get_option looks it up by name and throws
  // when it is not there. With needs(), --tenths on its own is refused while parsing.
  sub->add_flag("--tenths", opts->tenths,
                "With --printed: marks printed in tenths (else the project's setting)")
      ->needs(sub->get_option("--printed"));
  sub->callback([opts] {
    auto s = tf::cli::openProject(opts->project);
    // The choice of cue holds for this run only, as the callback never saves the project.
    tf::cli::chooseCue(s->store, opts->cue);
    std::optional<tf::PrintedReport> printed;
    if (opts->printed) {
      printed = tf::reportPrinted(s->store.cue(), s->store.report(), precisionOf(s->store, *opts));
    }
    if (opts->json) {
      printJson(s->store, printed);
    } else {
      printTable(s->store, printed);
    }
  });
});

}  // namespace
