#pragma once
// The file controllers of the application, free of any toolkit: opening,
// saving, autosaving and restoring projects, the recent list and the local
// snapshot (ProjectFiles); reading a score once or on every save of it, and
// reading a MIDI mockup (ScoreSync). Everything outside the store is reached
// through ControllerContext, so the application binds its dialogs, timers and
// the host command table, and tests bind scripted ones.
//
// Host answers arrive through callbacks; an answer that comes back after the
// operation it belongs to was superseded (a watch stopped, a controller gone)
// is dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "document/cue_store.h"
#include "document/store_services.h"
#include "files/host_port.h"
#include "session/session.h"

namespace tf::files {

struct ControllerContext {
  CueStore& store;
  Session& session;
  Scheduler& scheduler;
  SettingsStore& settings;
  Dialogs& dialogs;
  HostCommands& host;
  // Wall-clock milliseconds (the backup rotation clock).
  std::function<std::int64_t()> nowMs;
  // Failures no controller handles itself (a host error during Save As, an
  // export write, a read after a dialog): the application's report of
  // unexpected errors. Ignored when empty.
  std::function<void(const std::string& detail)> unexpectedError;
};

// ---- score reading and watching, MIDI mockups ----

inline constexpr int WATCH_INTERVAL = 1500;

// MusicXML text, or the bytes of a MuseScore archive.
using ScorePayload = std::variant<std::string, std::vector<std::uint8_t>>;

struct IngestOutcome {
  bool ok = false;
  std::string message;  // the line the user sees, success or failure
};

// Reads a score into the store's open cue (meters, beat unit, tempo map,
// baseline, pins, score notes and engraving source) and describes the result:
// "Read {name}: {n} bars · sync points re-checked", with pins and moved landings.
// A score the readers reject changes nothing.
IngestOutcome ingestScoreInto(CueStore& store, const ScorePayload& payload,
                              const std::string& name);
// The same for a compressed MusicXML archive (".mxl"); the score text inside
// it is the engraving source.
IngestOutcome ingestMxlInto(CueStore& store, std::span<const std::uint8_t> bytes,
                            const std::string& name);
// The same for a score already read (a MuseScore .mscx text, say); engraveXml
// is the score view's MusicXML source, none to engrave the skeleton.
IngestOutcome ingestReadScore(CueStore& store, const ImportResult& read,
                              std::optional<std::string> engraveXml, const std::string& name);

class ScoreSync {
 public:
  explicit ScoreSync(ControllerContext context);
  ~ScoreSync();
  ScoreSync(const ScoreSync&) = delete;
  ScoreSync& operator=(const ScoreSync&) = delete;

  // ingestScoreInto, flashing its message.
  bool ingestScore(const ScorePayload& payload, const std::string& name);
  // "⤓ Check once".
  void importFromMuseScore();
  // "⟳ Keep in sync": polls the chosen file's modification time every
  // WATCH_INTERVAL ms and re-imports it after each save. The watch belongs to
  // the cue that is open when it starts: switching, adding or removing cues ends it.
  void watchMuseScore();
  void stopWatching();
  bool watching() const { return watch_ != nullptr; }
  // "♪ Read a MIDI mockup".
  void importMidiMockup();

 private:
  struct Watch;
  bool ingestFile(const std::string& path, HostReply file, const std::string& name);
  void arm(std::uint64_t generation);
  void poll(std::uint64_t generation);
  bool current(std::uint64_t generation) const;
  void unexpected(const std::string& detail) const;

  ControllerContext ctx_;
  std::unique_ptr<Watch> watch_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// ---- projects ----

inline constexpr std::int64_t BAK_MIN_INTERVAL = 600000;
inline constexpr int AUTOSAVE_DELAY = 2000;
// The longest an unsaved change waits for autosave, however steadily the
// composer keeps editing after it.
inline constexpr int AUTOSAVE_MAX_WAIT = 10000;
inline constexpr int SNAPSHOT_DELAY = 400;
inline constexpr std::size_t RECENT_LIMIT = 6;

struct RecentProject {
  std::string path;
  std::string name;
  bool operator==(const RecentProject&) const = default;
};

struct Snapshot {
  std::string json;
  std::optional<std::string> fileName;
  bool dirty = false;
};

// The text after the last slash or backslash.
std::string baseName(const std::string& path);

class ProjectFiles {
 public:
  // scores: the watch that opening a project ends (may be null).
  ProjectFiles(ControllerContext context, ScoreSync* scores);
  ~ProjectFiles();
  ProjectFiles(const ProjectFiles&) = delete;
  ProjectFiles& operator=(const ProjectFiles&) = delete;

  void saveProject();
  void saveProjectAs();
  void openProject();
  void openProjectPath(const std::string& path);
  void restoreLastProject();
  void scheduleAutosave();
  void scheduleSnapshot();
  void forgetLastProject();
  bool hasProjectPath() const { return path_.has_value(); }
  const std::optional<std::string>& projectPath() const { return path_; }
  std::vector<RecentProject> getRecentProjects() const;

  // Loads project text into the store and flashes what came back; false (with
  // "Couldn't open: {error}") when it is not a project.
  bool loadText(const std::string& text, const std::string& name, bool restored = false);

  // Writes a deliverable: a save dialog offering suggestedName, then the host
  // write, then the success notice. Cancelling says nothing.
  // A deliverable through the save dialog: on success flashes "{what} saved
  // to {path}", followed by " · {detail}" when there is one.
  void saveOut(const std::string& suggestedName, const FileFilter& filter,
               const std::string& content, const std::string& what, const std::string& detail = {});

 private:
  void writeProjectTo(const std::string& path, const std::string& json, bool manual,
                      std::function<void(const HostReply&)> done);
  // Shows "Couldn't save: {error} · Save As keeps your changes" and logs it;
  // an autosave says the same failure only once, until a save succeeds.
  void reportSaveFailure(const std::string& path, const std::string& error, bool always);
  // The folder of the open project, else of the latest recent one; empty when neither.
  std::string nearFolder() const;
  // Answers the project file's text; a file that is no UTF-8 text answers its
  // bytes (the project reader names what is wrong with them); a failure only
  // when the file cannot be read at all.
  void readProjectText(const std::string& path, HostCommands::Done done);
  void rememberPath(const std::string& path);
  void setRecent(const std::vector<RecentProject>& list);
  void restoreSnapshot();
  // Writes a dirty project with a path in place (no dialog, no notice on success).
  void autosave();
  // Marks the store saved when it still holds `written`; otherwise the edit
  // that arrived meanwhile is left for the next autosave.
  void settleSave(const std::string& path, const std::string& written);
  std::optional<std::string> readSetting(const std::string& key) const;
  void writeSetting(const std::string& key, const std::string& value);
  void removeSetting(const std::string& key);
  void unexpected(const std::string& detail) const;
  template <class F>
  HostCommands::Done guarded(F fn);

  ControllerContext ctx_;
  ScoreSync* scores_;
  std::optional<std::string> path_;
  // When the backup of the current project was last rotated; none until the
  // first rotation of this project, so its first autosave keeps one.
  std::optional<std::int64_t> lastBakMs_;
  // The save failure last shown, so a failing autosave does not repeat it.
  std::optional<std::string> shownSaveError_;
  std::optional<Scheduler::TimerId> autosaveTimer_;
  std::optional<Scheduler::TimerId> autosaveDeadline_;
  std::optional<Scheduler::TimerId> snapshotTimer_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tf::files
