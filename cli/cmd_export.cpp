// tallyframe-cli export PROJECT WHAT [--cue N] [--out PATH] [--rate 48000|44100]:
// writes one deliverable of a cue, the master cue list, or the whole delivery
// package, through the host's write_file_bytes command.
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/click_track.h"
#include "files/delivery_package.h"
#include "files/midi_export.h"
#include "files/musicxml_export.h"
#include "files/sheets.h"
#include "host/command_table.h"
#include "host/file_services.h"
#include "store_cli.h"

namespace {

struct ExportOptions {
  std::string project;
  std::string what;
  std::optional<int> cue;
  std::string out;
  int rate = tf::files::DEFAULT_CLICK_RATE;
};

class HostFileWriter : public tf::files::FileWriter {
 public:
  HostFileWriter() : table_(1) { tf::host::registerHostCommands(table_); }
  void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) override {
    const tf::host::Answer answer = table_.call(
        "write_file_bytes", {{"path", path}, {"contentsB64", tf::host::base64Encode(bytes)}});
    if (!answer.ok()) throw tf::cli::Failure(answer.error());
  }

 private:
  tf::host::CommandTable table_;
};

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

struct Deliverable {
  std::string fileName;
  std::vector<uint8_t> bytes;
  std::string message;
};

Deliverable build(const ExportOptions& o, const tf::CueStore& store) {
  using namespace tf::files;
  const tf::Cue& cue = store.cue();
  const tf::ProjectMeta& meta = store.projectMeta();
  if (o.what == "midi")
    return {midiFileName(cue), exportMidiTempo(cue), "Exported MIDI tempo track"};
  if (o.what == "sheet") {
    return {timingSheetFileName(cue), bytesOf(exportTimingSheetHtml(cue)),
            "Exported printable timing sheet. Open it and print to PDF"};
  }
  if (o.what == "hits")
    return {hitsCsvFileName(cue), bytesOf(exportHitsCSV(cue)), "Exported hits CSV"};
  if (o.what == "measures") {
    return {measuresCsvFileName(cue), bytesOf(exportMeasuresCSV(cue)), "Exported measures CSV"};
  }
  if (o.what == "musicxml") {
    return {musicXmlFileName(cue), bytesOf(exportMusicXml(cue)), "Exported score skeleton"};
  }
  if (o.what == "click") {
    return {clickTrackFileName(cue), cueClickTrack(cue, store.report(), o.rate),
            clickExportMessage(o.rate)};
  }
  const auto rows = masterCueRows(store.cues());
  if (o.what == "cue-list") {
    return {masterCueListFileName(meta, false), bytesOf(exportMasterCueListHtml(rows, meta)),
            "Exported the master cue list. Open it and print to PDF"};
  }
  return {masterCueListFileName(meta, true), bytesOf(exportMasterCueListCsv(rows)),
          "Exported the master cue list (CSV)"};
}

void runExport(const ExportOptions& o) {
  auto s = tf::cli::openProject(o.project);
  tf::cli::chooseCue(s->store, o.cue);
  HostFileWriter writer;
  const std::filesystem::path folder = std::filesystem::path(o.project).parent_path();
  if (o.what == "package") {
    const std::string into = o.out.empty() ? (folder.empty() ? "." : folder.string()) : o.out;
    const auto result = tf::files::writeDeliveryPackage(into, s->store.cues(),
                                                        s->store.projectMeta(), o.rate, writer);
    std::cout << result.message << "\n";
    return;
  }
  const Deliverable d = build(o, s->store);
  const std::string path = o.out.empty() ? (folder / d.fileName).string() : o.out;
  writer.writeFileBytes(path, d.bytes);
  std::cout << d.message << "\n" << path << "\n";
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto o = std::make_shared<ExportOptions>();
  auto* sub = app.add_subcommand("export",
                                 "Write a deliverable of a cue, the master cue list or "
                                 "the whole delivery package");
  sub->add_option("PROJECT", o->project, "Project file (.tallyframe)")->required();
  sub->add_option("WHAT", o->what,
                  "midi, sheet, hits, measures, musicxml, click, cue-list, cue-list-csv or package")
      ->required()
      ->check(CLI::IsMember({"midi", "sheet", "hits", "measures", "musicxml", "click", "cue-list",
                             "cue-list-csv", "package"}));
  sub->add_option("--out", o->out,
                  "File to write (a folder for package); default: beside the project, under the "
                  "deliverable's own name");
  sub->add_option("--rate", o->rate, "Click-track sample rate")
      ->check(CLI::IsMember({44100, 48000}));
  tf::cli::addCueOption(sub, o->cue);
  sub->callback([o] { runExport(*o); });
});

}  // namespace
