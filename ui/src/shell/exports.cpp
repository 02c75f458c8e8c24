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

std::string asText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

Exports::Exports(CueStore& store, files::ProjectFiles& projects, files::Dialogs& dialogs,
                 host::CommandTable& host, SettingsStore& settings)
    : store_(store), projects_(projects), dialogs_(dialogs), host_(host), settings_(settings) {}

void Exports::exportMuseScoreSkeleton() {
  const Cue& cue = store_.cue();
  projects_.saveOut(files::musicXmlFileName(cue), {"musicxml", "xml"}, files::exportMusicXml(cue),
                    "Exported score skeleton");
}

void Exports::exportMidi() {
  const Cue& cue = store_.cue();
  projects_.saveOut(files::midiFileName(cue), {"mid", "midi"}, asText(files::exportMidiTempo(cue)),
                    "Exported MIDI tempo track");
}

// The cue's own click track, from the cue's own report: a score read into the
// window (whose notes may run far past the cue) does not lengthen it, so the
// window writes the same file as the command line and the delivery package.
void Exports::exportClickTrack() {
  const Cue& cue = store_.cue();
  const int rate = clickSampleRate();
  projects_.saveOut(files::clickTrackFileName(cue), {"wav"},
                    asText(files::cueClickTrack(cue, reportCue(cue), rate)),
                    files::clickExportMessage(rate));
}

void Exports::exportSheetPrintable() {
  const Cue& cue = store_.cue();
  projects_.saveOut(files::timingSheetFileName(cue), {"html"},
                    files::exportTimingSheetHtml(cue, std::nullopt, store_.printedPrecision()),
                    "Exported printable timing sheet. Open it and print to PDF");
}

void Exports::exportHits() {
  const Cue& cue = store_.cue();
  projects_.saveOut(files::hitsCsvFileName(cue), {"csv"},
                    files::exportHitsCSV(cue, std::nullopt, store_.printedPrecision()),
                    "Exported hits CSV");
}

void Exports::exportMeasures() {
  const Cue& cue = store_.cue();
  projects_.saveOut(files::measuresCsvFileName(cue), {"csv"}, files::exportMeasuresCSV(cue),
                    "Exported measures CSV");
}

void Exports::exportMasterCueList() {
  const auto rows = files::masterCueRows(store_.cues());
  projects_.saveOut(files::masterCueListFileName(store_.projectMeta(), false), {"html"},
                    files::exportMasterCueListHtml(rows, store_.projectMeta()),
                    "Exported the master cue list. Open it and print to PDF");
}

void Exports::exportMasterCueListCSV() {
  const auto rows = files::masterCueRows(store_.cues());
  projects_.saveOut(files::masterCueListFileName(store_.projectMeta(), true), {"csv"},
                    files::exportMasterCueListCsv(rows), "Exported the master cue list (CSV)");
}

void Exports::exportAllCues() {
  const std::optional<std::string> folder = dialogs_.pickFolder();
  if (!folder) return;
  TableFileWriter writer(host_);
  const files::PackageResult result = files::writeDeliveryPackage(
      *folder, store_.cues(), store_.projectMeta(), clickSampleRate(), writer);
  store_.flash(result.message);
}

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
  clickRate_ = rate;
  try {
    settings_.set("tf:clickRate", std::to_string(rate));
  } catch (...) {
  }
}

}  // namespace tf::ui
