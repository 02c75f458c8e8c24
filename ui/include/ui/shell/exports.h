#pragma once
// The export menu's commands: each deliverable of the open cue or the whole
// project, written through the native save dialog (or folder picker) and the
// host, with its file name and message.

#include <optional>
#include <string>

namespace tf {
class CueStore;
class SettingsStore;
}  // namespace tf
namespace tf::host {
class CommandTable;
}
namespace tf::files {
class Dialogs;
class ProjectFiles;
}  // namespace tf::files

namespace tf::ui {

class Exports {
 public:
  Exports(CueStore& store, files::ProjectFiles& projects, files::Dialogs& dialogs,
          host::CommandTable& host, SettingsStore& settings);

  void exportMuseScoreSkeleton();
  void exportMidi();
  void exportClickTrack();
  void exportSheetPrintable();
  void exportHits();
  void exportMeasures();
  void exportMasterCueList();
  void exportMasterCueListCSV();
  void exportAllCues();

  // The click-track sample rate, "tf:clickRate" (48000 unless "44100").
  int clickSampleRate() const;
  // A failed settings write keeps the choice for this run.
  void setClickSampleRate(int rate);

 private:
  CueStore& store_;
  files::ProjectFiles& projects_;
  files::Dialogs& dialogs_;
  host::CommandTable& host_;
  SettingsStore& settings_;
  std::optional<int> clickRate_;
};

}  // namespace tf::ui
