#pragma once
// What the main window owns besides its widgets: the platform parts, the
// store, the file controllers and the context handed to the panels.

#include <memory>
#include <optional>
#include <vector>

#include "audio/output_device.h"
#include "audio_device/portaudio_device.h"
#include "bridge/follow_client.h"
#include "document/cue_store.h"
#include "engraver/engraver.h"
#include "files/controllers.h"
#include "host/command_table.h"
#include "playback/live_path.h"
#include "session/session.h"
#include "ui/common/platform.h"
#include "ui/shell/exports.h"
#include "ui/shell/main_window.h"

namespace tf::ui {

struct MainWindow::Services {
  std::unique_ptr<host::CommandTable> table;
  QtScheduler scheduler;
  std::unique_ptr<QtSettingsStore> ownSettings;
  SettingsStore* settings = nullptr;
  QtIdSource ids;
  std::unique_ptr<CueStore> store;
  // The media output of the process (picture sound, music, and the click
  // unless it has its own), opened when something first plays; the click's
  // own output, when the composer picks a device for it.
  std::unique_ptr<audio_device::PortAudioDevice> ownDevice;
  audio::OutputDevice* device = nullptr;
  std::unique_ptr<audio::AudioOutput> output;
  std::unique_ptr<audio_device::PortAudioDevice> ownClickDevice;
  std::unique_ptr<audio::AudioOutput> clickOutput;
  std::unique_ptr<Session> session;
  // The live path: what plays, on one clock.
  std::unique_ptr<playback::Notices> liveNotices;
  std::unique_ptr<playback::LivePath> live;
  std::unique_ptr<TableHostCommands> hostCommands;
  QtDialogs ownDialogs;
  files::Dialogs* dialogs = nullptr;
  std::unique_ptr<files::ScoreSync> scores;
  std::unique_ptr<files::ProjectFiles> projects;
  std::unique_ptr<Exports> exports;
  std::unique_ptr<UiContext> ctx;
  // The score engraver: one helper process for the whole window.
  std::unique_ptr<engraver::Engraver> engraver;
  // Carries the write-in list's "→ apply" edits to MuseScore's plugin.
  std::unique_ptr<bridge::FollowClient> follow;

  // The project's revision as last seen, to schedule the snapshot and
  // autosave on change.
  std::optional<std::uint64_t> seenDocument;
  std::optional<double> seenUiScale;
};

}  // namespace tf::ui
