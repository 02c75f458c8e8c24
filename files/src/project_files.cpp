// Opening, saving, autosaving and restoring projects; the recent list; the
// local snapshot of a project that has no file yet; writing deliverables.
#include <filesystem>
#include <utility>

#include "document/json_text.h"
#include "document/load_warnings.h"
#include "document/project_file.h"
#include "files/controllers.h"
#include "files/file_names.h"

namespace tf::files {

namespace {

const FileFilter PROJECT_FILTER{"Tallyframe", {"tallyframe", "json"}};
constexpr const char* KEY_LAST_PATH = "tf:lastProjectPath";
constexpr const char* KEY_RECENT = "tf:recentProjects";
constexpr const char* KEY_SNAPSHOT = "tf:projectSnapshot";

std::string countPhrase(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string baseName(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

ProjectFiles::ProjectFiles(ControllerContext context, ScoreSync* scores)
    : ctx_(std::move(context)), scores_(scores) {}

ProjectFiles::~ProjectFiles() {
  if (autosaveTimer_) ctx_.scheduler.cancel(*autosaveTimer_);
  if (autosaveDeadline_) ctx_.scheduler.cancel(*autosaveDeadline_);
  if (snapshotTimer_) ctx_.scheduler.cancel(*snapshotTimer_);
}

template <class F>
HostCommands::Done ProjectFiles::guarded(F fn) {
  return [alive = std::weak_ptr<int>(life_), fn = std::move(fn)](HostReply reply) mutable {
    if (!alive.expired()) fn(std::move(reply));
  };
}

void ProjectFiles::unexpected(const std::string& detail) const {
  if (ctx_.unexpectedError) ctx_.unexpectedError(detail);
}

// ---- persisted settings: a store that fails reads as empty and skips writes ----

std::optional<std::string> ProjectFiles::readSetting(const std::string& key) const {
  try {
    return ctx_.settings.get(key);
  } catch (...) {
    return std::nullopt;
  }
}

void ProjectFiles::writeSetting(const std::string& key, const std::string& value) {
  try {
    ctx_.settings.set(key, value);
  } catch (...) {
  }
}

void ProjectFiles::removeSetting(const std::string& key) {
  try {
    ctx_.settings.remove(key);
  } catch (...) {
  }
}

// ---- recent list and current path ----

std::vector<RecentProject> ProjectFiles::getRecentProjects() const {
  std::vector<RecentProject> list;
  const auto stored = readSetting(KEY_RECENT);
  if (!stored) return list;
  const Json parsed = Json::parse(*stored, nullptr, false);
  if (!parsed.is_array()) return list;
  for (const Json& entry : parsed) {
    if (!entry.is_object()) continue;
    const auto path = entry.find("path");
    const auto name = entry.find("name");
    if (path == entry.end() || name == entry.end() || !path->is_string() || !name->is_string())
      continue;
    list.push_back({path->get<std::string>(), name->get<std::string>()});
  }
  return list;
}

void ProjectFiles::setRecent(const std::vector<RecentProject>& list) {
  Json out = Json::array();
  for (const auto& r : list) out.push_back({{"path", r.path}, {"name", r.name}});
  writeSetting(KEY_RECENT, dumpJson(out, -1));
}

void ProjectFiles::rememberPath(const std::string& path) {
  // The backup rotation clock belongs to one project.
  if (path_ != path) lastBakMs_.reset();
  path_ = path;
  // The project now comes back from its file; a pending snapshot has no use.
  if (snapshotTimer_) {
    ctx_.scheduler.cancel(*snapshotTimer_);
    snapshotTimer_.reset();
  }
  std::vector<RecentProject> list = getRecentProjects();
  std::erase_if(list, [&](const RecentProject& r) { return r.path == path; });
  list.insert(list.begin(), {path, baseName(path)});
  if (list.size() > RECENT_LIMIT) list.resize(RECENT_LIMIT);
  setRecent(list);
  writeSetting(KEY_LAST_PATH, path);
}

void ProjectFiles::forgetLastProject() {
  path_.reset();
  lastBakMs_.reset();
  removeSetting(KEY_LAST_PATH);
  removeSetting(KEY_SNAPSHOT);
}

// ---- writing ----

void ProjectFiles::writeProjectTo(const std::string& path, const std::string& json, bool manual,
                                  std::function<void(const HostReply&)> done) {
  const std::int64_t now = ctx_.nowMs();
  const bool rotate = manual || !lastBakMs_ || now - *lastBakMs_ > BAK_MIN_INTERVAL;
  ctx_.host.call("write_project_file",
                 {{"path", path}, {"contentsB64", base64Encode(json)}, {"rotateBak", rotate}},
                 guarded([this, path, rotate, done = std::move(done)](HostReply reply) {
                   if (reply.ok() && rotate && path_ == path) lastBakMs_ = ctx_.nowMs();
                   if (reply.ok() && path_ == path) shownSaveError_.reset();
                   done(reply);
                 }));
}

void ProjectFiles::settleSave(const std::string& path, const std::string& written) {
  if (path_ != path) return;  // another project is open now
  if (ctx_.store.serialize() == written) {
    ctx_.store.markSaved(baseName(path));
  } else {
    scheduleAutosave();  // an edit landed while the text was being written
  }
}

void ProjectFiles::reportSaveFailure(const std::string& path, const std::string& error,
                                     bool always) {
  if (!always && shownSaveError_ == error) return;  // said once is enough while it lasts
  shownSaveError_ = error;
  ctx_.store.flash("Couldn't save: " + error + " \u00b7 Save As keeps your changes", 8000);
  ctx_.host.call("log_error", {{"line", "Couldn't save " + path + ": " + error}},
                 [](const HostReply&) {});
}

void ProjectFiles::saveProject() {
  if (!path_) return saveProjectAs();
  const std::string json = ctx_.store.serialize();
  const std::string path = *path_;
  writeProjectTo(path, json, true, [this, path, json](const HostReply& reply) {
    if (!reply.ok()) {
      // Read-only, moved, or the disk is full: say why, then ask where.
      reportSaveFailure(path, *reply.error, true);
      return saveProjectAs();
    }
    settleSave(path, json);
    ctx_.store.flash("Saved " + baseName(path));
  });
}

void ProjectFiles::saveProjectAs() {
  const std::string json = ctx_.store.serialize();
  // The dialog starts in the project's own folder, else beside the latest recent project.
  FileFilter filter = PROJECT_FILTER;
  filter.startFolder = nearFolder();
  const auto chosen =
      ctx_.dialogs.saveFile(safeFileBase(ctx_.store.cue().name) + ".tallyframe", filter);
  if (!chosen) return;
  const std::string path = *chosen;
  ctx_.host.call("write_file_bytes", {{"path", path}, {"contentsB64", base64Encode(json)}},
                 guarded([this, path, json](HostReply reply) {
                   if (!reply.ok()) return unexpected(*reply.error);
                   rememberPath(path);
                   settleSave(path, json);
                   ctx_.store.flash("Saved " + baseName(path));
                 }));
}

void ProjectFiles::scheduleAutosave() {
  if (autosaveTimer_) ctx_.scheduler.cancel(*autosaveTimer_);
  autosaveTimer_ = ctx_.scheduler.after(AUTOSAVE_DELAY, [this] { autosave(); });
  // Every change restarts the short wait, so steady work would never reach
  // it: the first unsaved change also starts a wait that later ones leave alone.
  if (!autosaveDeadline_ && path_ && ctx_.store.dirty())
    autosaveDeadline_ = ctx_.scheduler.after(AUTOSAVE_MAX_WAIT, [this] { autosave(); });
}

void ProjectFiles::autosave() {
  for (auto* timer : {&autosaveTimer_, &autosaveDeadline_}) {
    if (*timer) ctx_.scheduler.cancel(**timer);
    timer->reset();
  }
  if (!path_ || !ctx_.store.dirty()) return;
  const std::string path = *path_;
  const std::string json = ctx_.store.serialize();
  // A failed write leaves the project dirty and is said once (and logged);
  // the next Save falls back to the dialog.
  writeProjectTo(path, json, false, [this, path, json](const HostReply& reply) {
    if (reply.ok()) return settleSave(path, json);
    if (path_ == path) reportSaveFailure(path, *reply.error, false);
  });
}

void ProjectFiles::scheduleSnapshot() {
  if (path_) return;
  if (snapshotTimer_) ctx_.scheduler.cancel(*snapshotTimer_);
  snapshotTimer_ = ctx_.scheduler.after(SNAPSHOT_DELAY, [this] {
    snapshotTimer_.reset();
    const CueStore& store = ctx_.store;
    // An untouched new project must not replace a fresh start.
    if (path_ || (!store.dirty() && !store.fileName())) return;
    Json snap = {{"json", store.serialize()},
                 {"fileName", store.fileName() ? Json(*store.fileName()) : Json(nullptr)},
                 {"dirty", store.dirty()}};
    writeSetting(KEY_SNAPSHOT, dumpJson(snap, -1));
  });
}

void ProjectFiles::saveOut(const std::string& suggestedName, const FileFilter& filter,
                           const std::string& content, const std::string& what,
                           const std::string& detail) {
  const auto chosen = ctx_.dialogs.saveFile(suggestedName, filter);
  if (!chosen) return;
  std::string message = what + " saved to " + *chosen;
  if (!detail.empty()) message += " \u00b7 " + detail;
  ctx_.host.call("write_file_bytes", {{"path", *chosen}, {"contentsB64", base64Encode(content)}},
                 guarded([this, message](HostReply reply) {
                   if (!reply.ok()) return unexpected(*reply.error);
                   ctx_.store.flash(message);
                 }));
}

// ---- reading ----

bool ProjectFiles::loadText(const std::string& text, const std::string& name, bool restored) {
  ProjectReadResult read = tryDeserializeProjectFile(text);
  if (!read.ok()) {
    ctx_.store.flash("Couldn't open: " + read.error);
    return false;
  }
  ProjectFile& file = *read.file;
  const std::vector<std::string> warnings = file.loadWarnings;
  ctx_.store.loadProject(std::move(file.cues), file.activeCue, name, file.meta,
                         std::move(file.versions));
  std::string what = ctx_.store.cues().size() > 1
                         ? std::to_string(ctx_.store.cues().size()) + " cues"
                         : countPhrase(ctx_.store.cue().hits.size(), "sync point", "sync points");
  if (!warnings.empty()) what += " \u00b7 \u26a0 " + loadWarningSummary(warnings);
  ctx_.store.flash((restored ? "Picked up where you left off: " : "Opened ") + name + " \u00b7 " +
                   what);
  return true;
}

std::string ProjectFiles::nearFolder() const {
  std::optional<std::string> near = path_;
  if (!near) {
    const auto recent = getRecentProjects();
    if (!recent.empty()) near = recent.front().path;
  }
  return near ? std::filesystem::path(*near).parent_path().string() : std::string();
}

// A binary file (a MIDI file chosen by mistake) is no project, just as a
// text that is no JSON is none: both reach the project reader and its
// "Couldn't open" text. Only a file that cannot be read at all is a failure.
void ProjectFiles::readProjectText(const std::string& path, HostCommands::Done done) {
  ctx_.host.call("read_file_text", {{"path", path}}, guarded([this, path, done](HostReply reply) {
                   if (reply.ok()) return done(std::move(reply));
                   ctx_.host.call("read_media_bytes", {{"path", path}},
                                  guarded([done, first = reply](HostReply raw) {
                                    if (!raw.ok()) return done(first);
                                    HostReply text;
                                    text.value = std::string(raw.bytes.begin(), raw.bytes.end());
                                    done(std::move(text));
                                  }));
                 }));
}

void ProjectFiles::openProject() {
  if (scores_) scores_->stopWatching();
  // The dialog starts beside the open project, else the latest recent one,
  // whatever folder a score or an export dialog visited since.
  FileFilter filter = PROJECT_FILTER;
  filter.startFolder = nearFolder();
  const auto chosen = ctx_.dialogs.openFile(filter);
  if (!chosen) return;
  const std::string path = *chosen;
  readProjectText(path, [this, path](HostReply reply) {
    if (!reply.ok()) return unexpected(*reply.error);
    // Only a file that loads becomes the save and autosave target.
    if (loadText(reply.value.get<std::string>(), baseName(path))) rememberPath(path);
  });
}

void ProjectFiles::openProjectPath(const std::string& path) {
  if (scores_) scores_->stopWatching();
  readProjectText(path, [this, path](HostReply reply) {
    if (!reply.ok()) {
      std::vector<RecentProject> list = getRecentProjects();
      std::erase_if(list, [&](const RecentProject& r) { return r.path == path; });
      setRecent(list);
      ctx_.store.flash("Couldn't find " + baseName(path) + ". Removed from recent projects");
      return;
    }
    if (loadText(reply.value.get<std::string>(), baseName(path))) rememberPath(path);
  });
}

void ProjectFiles::restoreLastProject() {
  const auto last = readSetting(KEY_LAST_PATH);
  if (!last || last->empty()) return restoreSnapshot();
  const std::string path = *last;
  readProjectText(path, [this, path](HostReply reply) {
    if (!reply.ok()) return forgetLastProject();  // quietly: start fresh
    if (loadText(reply.value.get<std::string>(), baseName(path), true)) {
      rememberPath(path);
    } else {
      forgetLastProject();
    }
  });
}

void ProjectFiles::restoreSnapshot() {
  const auto stored = readSetting(KEY_SNAPSHOT);
  if (!stored) return;
  const Json snap = Json::parse(*stored, nullptr, false);
  if (!snap.is_object() || !snap.contains("json") || !snap["json"].is_string()) return;
  ProjectReadResult read = tryDeserializeProjectFile(snap["json"].get<std::string>());
  if (!read.ok()) return;
  std::optional<std::string> fileName;
  if (snap.contains("fileName") && snap["fileName"].is_string())
    fileName = snap["fileName"].get<std::string>();
  const bool dirty =
      snap.contains("dirty") && snap["dirty"].is_boolean() && snap["dirty"].get<bool>();
  ProjectFile& file = *read.file;
  CueStore& store = ctx_.store;
  store.loadProject(std::move(file.cues), file.activeCue, fileName, file.meta,
                    std::move(file.versions));
  // Changing no project field still counts as an edit: the snapshot's dirty flag comes back.
  if (dirty) store.setProjectMeta(std::nullopt, std::nullopt);
  store.flash("Picked up where you left off: " + fileName.value_or("unsaved cue") + " \u00b7 " +
              countPhrase(store.cue().hits.size(), "sync point", "sync points"));
}

}  // namespace tf::files
