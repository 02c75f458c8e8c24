// tallyframe-cli read-score FILE [--json]: what the score readers make of a
// MusicXML (plain or compressed .mxl), MuseScore .mscx or .mscz file.
#include <cstdint>
#include <iostream>
#include <memory>
#include <span>
#include <string>

#include "cli_common.h"
#include "cli_files.h"
#include "document/json_text.h"
#include "files/score_readers.h"
#include "timing/format.h"

namespace {

// Turns one score file into a summary on standard output, as a JSON object or as a few lines of
// text. The option parser fills the options, then runReadScore loads and parses the file through
// readScore and hands the structure to structureJson or printStructure. The text is the shorter of
// the two: the beat and bend of a tempo event appear in the JSON alone. Printing starts only after
// the parse has succeeded, so a rejected file leaves no partial output.
struct ReadScoreOptions {
  std::string file;
  bool json = false;
};

// Read as the application reads a chosen score: ".mscz" as an archive,
// ".mscx" as MuseScore text, ".mxl" as compressed MusicXML, anything else as MusicXML.
tf::ImportResult readScore(const std::string& path) {
  const std::string bytes = tf::cli::readFileBytes(path);
  // The path's ending alone picks the parser, not the content: a compressed score renamed to .xml
  // goes to the plain MusicXML parser.
  if (tf::cli::endsWithNoCase(path, ".mscz"))
    return tf::files::parseMsczStructure(std::string_view(bytes));
  if (tf::cli::endsWithNoCase(path, ".mscx")) return tf::files::parseMscxStructure(bytes);
  // The span looks into the local buffer without copying it, so bytes has to stay alive until the
  // parser returns.
  if (tf::cli::endsWithNoCase(path, ".mxl"))
    return tf::files::parseMxlStructure(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return tf::files::parseMusicXmlStructure(bytes);
}

tf::Json structureJson(const tf::ImportedStructure& s) {
  // Created as an array up front, so a score without meters still gives an empty list; tempi and
  // marks do the same.
  tf::Json meters = tf::Json::array();
  for (const auto& t : s.timeSignatures)
    meters.push_back(
        {{"startBar", t.startBar}, {"numerator", t.numerator}, {"denominator", t.denominator}});
  tf::Json tempi = tf::Json::array();
  for (const auto& e : s.tempoEvents) {
    tf::Json event = {
        {"startBar", e.startBar}, {"tempo", tf::jsonNumber(e.tempo)}, {"ramp", e.ramp}};
    // A tempo event without a beat or bend gets no such key at all, so readers of the JSON must
    // test for the key.
    if (e.beat) event["beat"] = *e.beat;
    if (e.bend) event["bend"] = tf::jsonNumber(*e.bend);
    tempi.push_back(std::move(event));
  }
  tf::Json marks = tf::Json::array();
  for (const auto& m : s.marks) marks.push_back({{"bar", m.bar}, {"text", m.text}});
  return {{"timeSignatures", meters},       {"tempoEvents", tempi}, {"beatUnit", s.beatUnit},
          {"measureCount", s.measureCount}, {"marks", marks},       {"fermataBars", s.fermataBars},
          {"notes", s.notes.size()}};
}

void printStructure(const std::string& path, const tf::ImportedStructure& s) {
  // Adds the s for every count but one: "0 bars", "1 bar", "12 bars".
  auto plural = [](std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
  };
  std::cout << path << ": " << plural(static_cast<std::size_t>(s.measureCount), "bar")
            << ", beat unit " << s.beatUnit << ", " << plural(s.notes.size(), "note") << "\n";
  std::cout << "Meters:";
  for (const auto& t : s.timeSignatures)
    std::cout << "  bar " << t.startBar << " " << t.numerator << "/" << t.denominator;
  std::cout << "\nTempi:";
  for (const auto& e : s.tempoEvents)
    std::cout << "  bar " << e.startBar << " " << tf::fmtBpm(e.tempo) << (e.ramp ? " ramp" : "");
  std::cout << "\nMarks:";
  // Marks and fermatas say "none" when empty, while an empty list of meters or tempi leaves just
  // its heading.
  if (s.marks.empty()) std::cout << " none";
  for (const auto& m : s.marks) std::cout << "  bar " << m.bar << " " << m.text;
  std::cout << "\nFermata bars:";
  if (s.fermataBars.empty()) std::cout << " none";
  for (int bar : s.fermataBars) std::cout << " " << bar;
  std::cout << "\n";
}

void runReadScore(const ReadScoreOptions& opts) {
  const tf::ImportResult r = readScore(opts.file);
  // Must come before structure is dereferenced below. The Failure travels up to main, which prints
  // it and returns 1.
  if (!r.ok()) throw tf::cli::Failure(r.error);
  if (opts.json) {
    std::cout << tf::dumpJson(structureJson(*r.structure)) << "\n";
  } else {
    printStructure(opts.file, *r.structure);
  }
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  // The options are bound by reference and filled during parsing, after this lambda has returned.
  // The callback's copy of the shared pointer keeps them alive until then.
  auto opts = std::make_shared<ReadScoreOptions>();
  auto* sub =
      app.add_subcommand("read-score", "The meters, tempi, bars, marks and fermatas a score holds");
  sub->add_option("FILE", opts->file, "MusicXML (.musicxml, .xml, .mxl), MuseScore .mscx or .mscz")
      ->required();
  sub->add_flag(
      "--json", opts->json,
      "Print one JSON object: timeSignatures, tempoEvents, beatUnit, measureCount, marks, "
      "fermataBars, notes (the count)");
  sub->callback([opts] { runReadScore(*opts); });
});

}  // namespace
