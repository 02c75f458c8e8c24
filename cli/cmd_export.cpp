// tallyframe-cli export PROJECT --out DIR [--cue N | --all] [--only LIST]
// [--click-rate 44100|48000]: writes a cue's deliverables, or with --all the
// delivery package of every cue, through the host's write_file_bytes command,
// into a folder it creates when missing, and prints each written path on its
// own line.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "files/click_track.h"
#include "files/delivery_package.h"
#include "files/midi_export.h"
#include "files/musicxml_export.h"
#include "files/sheets.h"
#include "host/command_table.h"
#include "host/file_services.h"
#include "store_cli.h"
#include "timing/report.h"

namespace {

// What is written when --only is absent. The two cue lists are left out, as they cover the whole
// project and not one cue.
const std::vector<std::string> kCueDeliverables = {"midi",     "sheet",    "hits",
                                                   "measures", "musicxml", "click"};
// The names --only accepts. A new name needs a branch in build() as well, because whatever matches
// no branch there comes out as the CSV cue list.
const std::vector<std::string> kAllDeliverables = {"midi",     "sheet", "hits",     "measures",
                                                   "musicxml", "click", "cue-list", "cue-list-csv"};

// An empty only means the default set, and an empty cue means no --cue was given.
struct ExportOptions {
  std::string project;
  std::optional<int> cue;
  bool all = false;
  std::vector<std::string> only;
  std::string out;
  int rate = tf::files::DEFAULT_CLICK_RATE;
};

// Writes through the host and prints each path once it is on disk; shows
// progress on standard error when that is a terminal.
class HostFileWriter : public tf::files::FileWriter {
 public:
  // Progress is decided once, at construction: with standard error redirected to a file, no
  // "writing" lines appear there.
  HostFileWriter() : table_(1), progress_(isatty(STDERR_FILENO) == 1) {
    tf::host::registerHostCommands(table_);
  }
  // The bytes travel as Base64 because the command's arguments are JSON, which can't hold raw
  // binary. The path is printed only after a good answer, so standard output lists just the
  // finished files, and the flush lets a reading program see each one at once.
  void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) override {
    if (progress_) std::cerr << "writing " << path << "\u2026\n";
    const tf::host::Answer answer = table_.call(
        "write_file_bytes", {{"path", path}, {"contentsB64", tf::host::base64Encode(bytes)}});
    if (!answer.ok()) throw tf::cli::Failure("Could not write " + path + ": " + answer.error());
    std::cout << path << "\n" << std::flush;
  }

 private:
  tf::host::CommandTable table_;
  bool progress_;
};

// Copies byte for byte, with no change of encoding or line ends.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

struct Deliverable {
  std::string fileName;
  std::vector<uint8_t> bytes;
  std::string message;
};

// Turns one deliverable name into a file name and its contents without touching the disk. It
// relies on runExport having checked the name, since the last return serves as the "cue-list-csv"
// case with no test of its own.
Deliverable build(const std::string& what, const ExportOptions& o, const tf::CueStore& store) {
  using namespace tf::files;
  const tf::Cue& cue = store.cue();
  const tf::ProjectMeta& meta = store.projectMeta();
  if (what == "midi") return {midiFileName(cue), exportMidiTempo(cue), "Exported MIDI tempo track"};
  if (what == "sheet") {
    return {timingSheetFileName(cue),
            bytesOf(exportTimingSheetHtml(cue, std::nullopt, store.printedPrecision())),
            "Exported printable timing sheet. Open it and print to PDF"};
  }
  if (what == "hits")
    return {hitsCsvFileName(cue),
            bytesOf(exportHitsCSV(cue, std::nullopt, store.printedPrecision())),
            "Exported hits CSV"};
  if (what == "measures") {
    return {measuresCsvFileName(cue), bytesOf(exportMeasuresCSV(cue)), "Exported measures CSV"};
  }
  if (what == "musicxml") {
    return {musicXmlFileName(cue), bytesOf(exportMusicXml(cue)), "Exported score skeleton"};
  }
  if (what == "click") {
    // The same rate goes into the samples and into the message, so the two agree.
    return {clickTrackFileName(cue), cueClickTrack(cue, tf::reportCue(cue), o.rate),
            clickExportMessage(o.rate)};
  }
  // Reached only for the two cue lists. The rows come from all cues of the store, whichever one
  // was chosen.
  const auto rows = masterCueRows(store.cues());
  if (what == "cue-list") {
    return {masterCueListFileName(meta, false), bytesOf(exportMasterCueListHtml(rows, meta)),
            "Exported the master cue list. Open it and print to PDF"};
  }
  return {masterCueListFileName(meta, true), bytesOf(exportMasterCueListCsv(rows)),
          "Exported the master cue list (CSV)"};
}

void runExport(const ExportOptions& o) {
  // Names are checked before the project is opened or the folder made, so a mistyped one leaves
  // nothing behind on disk.
  for (const auto& w : o.only) {
    if (std::find(kAllDeliverables.begin(), kAllDeliverables.end(), w) == kAllDeliverables.end())
      throw CLI::ValidationError("--only", "unknown deliverable: " + w);
  }
  auto s = tf::cli::openProject(o.project);
  tf::cli::chooseCue(s->store, o.cue);
  // The folder is made as `mkdir -p` would make it.
  std::error_code made;
  // A folder that already exists is not an error here.
  std::filesystem::create_directories(o.out, made);
  if (made) throw tf::cli::Failure("Could not create the folder " + o.out + ": " + made.message());
  HostFileWriter writer;
  // The package gets the same writer, so its files are written and their paths printed just as for
  // a single cue.
  if (o.all) {
    tf::files::writeDeliveryPackage(o.out, s->store.cues(), s->store.projectMeta(), o.rate, writer);
    return;
  }
  const std::filesystem::path folder(o.out);
  // Both arms are const vectors, so the loop runs over one of them without a copy. Files come out
  // in the order the user listed them, and a name given twice is written twice.
  for (const auto& what : o.only.empty() ? kCueDeliverables : o.only) {
    const Deliverable d = build(what, o, s->store);
    writer.writeFileBytes((folder / d.fileName).string(), d.bytes);
  }
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto o = std::make_shared<ExportOptions>();
  auto* sub = app.add_subcommand("export",
                                 "Write a cue's deliverables, or with --all the delivery package "
                                 "of every cue, and print each written path");
  sub->add_option("PROJECT", o->project, "Project file (.tallyframe)")->required();
  sub->add_option("--out", o->out, "Folder to write into (made when missing)")->required();
  auto* all = sub->add_flag("--all", o->all,
                            "Every cue's timing sheet, tempo map, score template and click "
                            "track plus the master cue list (the delivery package)");
  auto* only = sub->add_option("--only", o->only,
                               "Comma-separated deliverables of the cue: midi, sheet, hits, "
                               "measures, musicxml, click, cue-list, cue-list-csv (default: the "
                               "first six)")
                   ->delimiter(',');
  // Any rate but these two is refused while parsing, so build() never sees another.
  sub->add_option("--click-rate", o->rate, "Click-track sample rate (default 48000)")
      ->check(CLI::IsMember({44100, 48000}));
  tf::cli::addCueOption(sub, o->cue);
  all->excludes(only);
  // The --cue option is looked up by name, so this loop must come after addCueOption; before it,
  // nothing would be found and --all could be combined with --cue.
  for (auto* opt : sub->get_options()) {
    if (opt->get_name() == "--cue") all->excludes(opt);
  }
  sub->callback([o] { runExport(*o); });
});

}  // namespace
