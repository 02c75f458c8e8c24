/*
 * Turns the open cue, or the project's whole cue list, into files. Each single-file export builds
 * its contents in memory from the store's current state and passes them to saveOut with a file
 * name and type filter. The all-cues export asks for a folder instead and lets the package writer
 * fill it. The click track and the package take their sample rate from the same place, so one
 * setting governs both.
 */
#include "ui/shell/exports.h"

#include "document/cue_store.h"
#include "files/click_track.h"
#include "files/controllers.h"
#include "files/delivery_package.h"
#include "files/midi_export.h"
#include "files/musicxml_export.h"
#include "files/sheets.h"
#include "ui/common/platform.h"

namespace tf::ui {

namespace {

// saveOut takes its contents as a string, binary formats included. The iterator range fixes the
// length, so zero bytes inside a MIDI or WAV file are kept rather than ending the string.
std::string asText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

Exports::Exports(CueStore& store, files::ProjectFiles& projects, files::Dialogs& dialogs,
                 host::CommandTable& host, SettingsStore& settings)
    : store_(store), projects_(projects), dialogs_(dialogs), host_(host), settings_(settings) {}

void Exports::exportMuseScoreSkeleton() {
  const Cue& cue = store_.cue();
  projects_.saveOut(files::musicXmlFileName(cue), {"Score template", {"musicxml", "xml"}},
                    files::exportMusicXml(cue), "Score template");
}

void Exports::exportMidi() {
  const Cue& cue = store_.cue();
  projects_.saveOut(files::midiFileName(cue), {"MIDI tempo track", {"mid", "midi"}},
                    asText(files::exportMidiTempo(cue)), "MIDI tempo track");
}

// The cue's own click track, from the cue's own report: a score read into the
// window (whose notes may run far past the cue) does not lengthen it, so the
// window writes the same file as the command line and the delivery package.
void Exports::exportClickTrack() {
  const Cue& cue = store_.cue();
  // Read once, so the rendered audio and the detail text passed along with it cannot name
  // different rates.
  const int rate = clickSampleRate();
  projects_.saveOut(files::clickTrackFileName(cue), {"Click track", {"wav"}},
                    asText(files::cueClickTrack(cue, reportCue(cue), rate)), "Click track",
                    files::clickExportDetail(rate));
}

void Exports::exportSheetPrintable() {
  const Cue& cue = store_.cue();
  projects_.saveOut(files::timingSheetFileName(cue), {"Timing sheet", {"html"}},
                    files::exportTimingSheetHtml(cue, std::nullopt, store_.printedPrecision()),
                    "Timing sheet", "open it and print to PDF");
}

void Exports::exportHits() {
  const Cue& cue = store_.cue();
  // Takes the same stored precision as the timing sheet, so the two exports follow one setting.
  projects_.saveOut(files::hitsCsvFileName(cue), {"Sync points", {"csv"}},
                    files::exportHitsCSV(cue, std::nullopt, store_.printedPrecision()),
                    "Sync points");
}

void Exports::exportMeasures() {
  const Cue& cue = store_.cue();
  projects_.saveOut(files::measuresCsvFileName(cue), {"Measure table", {"csv"}},
                    files::exportMeasuresCSV(cue), "Measure table");
}

void Exports::exportMasterCueList() {
  const auto rows = files::masterCueRows(store_.cues());
  // The flag selects the file name's form: false here for the HTML list, true in the CSV export.
  projects_.saveOut(files::masterCueListFileName(store_.projectMeta(), false),
                    {"Master cue list", {"html"}},
                    files::exportMasterCueListHtml(rows, store_.projectMeta()), "Master cue list",
                    "open it and print to PDF");
}

void Exports::exportMasterCueListCSV() {
  const auto rows = files::masterCueRows(store_.cues());
  projects_.saveOut(files::masterCueListFileName(store_.projectMeta(), true),
                    {"Master cue list (CSV)", {"csv"}}, files::exportMasterCueListCsv(rows),
                    "Master cue list (CSV)");
}

void Exports::exportAllCues() {
  const std::optional<std::string> folder = dialogs_.pickFolder();
  // With no folder picked, the export ends before anything is written and without a notice.
  if (!folder) return;
  TableFileWriter writer(host_);
  const files::PackageResult result = files::writeDeliveryPackage(
      *folder, store_.cues(), store_.projectMeta(), clickSampleRate(), writer);
  store_.flash(result.message + " into " + *folder);
}

// A rate set through setClickSampleRate wins over the stored one: after a call with 48000 this
// returns 48000 without reading the settings. Otherwise the stored text is converted, and a read
// that throws counts as no stored value.
int Exports::clickSampleRate() const {
  if (clickRate_) return *clickRate_;
  std::optional<std::string> stored;
  try {
    stored = settings_.get("tf:clickRate");
  } catch (...) {
  }
  return files::clickSampleRateFromSetting(stored);
}

void Exports::setClickSampleRate(int rate) {
  // Kept in memory before the write, so a settings store that throws still leaves the choice in
  // force for as long as this object lives.
  clickRate_ = rate;
  try {
    settings_.set("tf:clickRate", std::to_string(rate));
  } catch (...) {
  }
}

}  // namespace tf::ui
