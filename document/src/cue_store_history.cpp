// The cue store's history (undo and redo of the open cue) and the project
// lifecycle: new, load, the example cue, cues added, switched and removed,
// named versions.

#include <algorithm>

#include "cue_store_internal.h"
#include "document/cue_numbers.h"
#include "timing/meter.h"
#include "timing/tempo.h"

namespace tf {

using namespace store_detail;

// ---- history ----

void CueStore::pushUndoSnapshot() {
  undo_.push_back(HistoryEntry{cue(), score_, state_});
  while (undo_.size() > HISTORY_LIMIT) undo_.pop_front();
  redo_.clear();
  changed(StoreChange::Document);
}

void CueStore::update(const std::function<void(Cue&)>& edit) {
  Op op(*this);
  pushUndoSnapshot();
  edit(mutableCue());
  touchDocument(true);
  cueChanged();
}

void CueStore::live(const std::function<void(Cue&)>& edit) {
  Op op(*this);
  edit(mutableCue());
  touchDocument(true);
  cueChanged();
}

void CueStore::beginHistory() {
  Op op(*this);
  pushUndoSnapshot();
}

// Undo and redo are mirror images: the open cue goes onto one stack and the
// top of the other becomes the open cue. The score read travels with it, so
// undoing a score's import also takes back the score's end and its notes.
void CueStore::stepHistory(std::deque<HistoryEntry>& from, std::deque<HistoryEntry>& to) {
  if (from.empty()) return;
  Op op(*this);
  to.push_back(HistoryEntry{std::move(mutableCue()), score_, state_});
  HistoryEntry back = std::move(from.back());
  from.pop_back();
  mutableCue() = std::move(back.cue);
  setScoreRead(std::move(back.score));
  // Back to the state the snapshot was taken in: clean again when that is
  // the state last saved.
  state_ = back.state;
  cueChanged();
}

void CueStore::undo() { stepHistory(undo_, redo_); }

void CueStore::touchDocument(bool inHistory) {
  state_ = ++lastState_;
  if (inHistory) return;
  // A change the history does not hold (the cue list, the project's meta,
  // its versions): no snapshot stands for a whole saved project any more.
  for (auto* stack : {&undo_, &redo_})
    for (HistoryEntry& entry : *stack) entry.state = UNKNOWN_STATE;
}

void CueStore::markClean() {
  if (state_ == UNKNOWN_STATE) state_ = ++lastState_;
  savedState_ = state_;
}

void CueStore::redo() { stepHistory(redo_, undo_); }

void CueStore::clearHistory() {
  undo_.clear();
  redo_.clear();
  changed(StoreChange::Document);
}

// The score read belongs to the cue that was open: a new, loaded or other
// cue starts without one.
void CueStore::openedCue() {
  clearHistory();
  setScoreRead(nullptr);
  selectedHitId_.reset();
  selectedHitIds_.clear();
  selectedSegmentIndex_.reset();
  previewCue_.reset();
  cueChanged();
  selectionChanged();
  changed(StoreChange::OpenCue);
}

// ---- project lifecycle ----

void CueStore::newProject() {
  Op op(*this);
  cues_ = {defaultCue()};
  activeIndex_ = 0;
  meta_ = emptyProjectMeta();
  versions_.clear();
  fileName_.reset();
  markClean();
  openedCue();
}

void CueStore::loadProject(std::vector<Cue> cues, int activeCue,
                           std::optional<std::string> fileName, std::optional<ProjectMeta> meta,
                           std::vector<ProjectVersion> versions) {
  Op op(*this);
  if (cues.empty()) cues.push_back(defaultCue());
  cues_ = std::move(cues);
  activeIndex_ = std::clamp(activeCue, 0, static_cast<int>(cues_.size()) - 1);
  meta_ = meta ? *meta : emptyProjectMeta();
  versions_ = std::move(versions);
  fileName_ = std::move(fileName);
  markClean();
  openedCue();
}

void CueStore::loadCue(Cue cue, std::optional<std::string> fileName) {
  std::vector<Cue> one;
  one.push_back(std::move(cue));
  loadProject(std::move(one), 0, std::move(fileName), std::nullopt, {});
}

namespace {

// A short chase cue with an accelerando that locks the final impact to bar 17.
Cue exampleCue(IdSource& ids) {
  Cue c = defaultCue();
  c.name = "Reel 1 / Chase";
  const double start = static_cast<double>(cueStartFrames(c));
  const double f = rateInfo(c.rate).fps;
  auto at = [&](double t) { return framesToTC(start + roundHalfUp(t * f), c.rate); };
  const auto solved = solveRampT1(64, 88, 32.0);
  if (solved) {
    c.tempo.events = {TempoEvent{1, 88, true, std::nullopt, std::nullopt},
                      TempoEvent{17, *solved, false, std::nullopt, std::nullopt}};
    const auto segs = compileCueTempo(c);
    auto bar = [&](int b) { return timeAtBeat(segs, barBeatIndex(c, b)); };
    c.hits.push_back(makeHit(ids.newId(), at(bar(5)), "door", true));
    c.hits.push_back(makeHit(ids.newId(), at(bar(8) + 1.0 / 24), "he turns", false));
    c.hits.push_back(makeHit(ids.newId(), at(bar(13) + 4.0 / 24), "glass", true));
  }
  c.hits.push_back(makeHit(ids.newId(), at(32.0), "impact", true));
  return c;
}

}  // namespace

void CueStore::loadExample() {
  Op op(*this);
  loadCue(exampleCue(ids_), std::nullopt);
  markClean();
  flash("Loaded example cue");
}

std::string CueStore::serialize() const {
  return serializeProjectFile(cues_, activeIndex_, meta_, versions_);
}

void CueStore::markSaved(std::string fileName) {
  Op op(*this);
  fileName_ = std::move(fileName);
  markClean();
  changed(StoreChange::Document);
}

void CueStore::switchCue(int index) {
  if (index == activeIndex_ || index < 0 || index >= static_cast<int>(cues_.size())) return;
  Op op(*this);
  activeIndex_ = index;
  openedCue();
}

void CueStore::addCue() {
  Op op(*this);
  Cue c = defaultCue();
  c.name = "Cue " + std::to_string(cues_.size() + 1);
  c.rate = cue().rate;
  c.videoPath = cue().videoPath;
  c.toleranceFrames = cue().toleranceFrames;
  cues_.insert(cues_.begin() + activeIndex_ + 1, std::move(c));
  activeIndex_ += 1;
  touchDocument(false);
  openedCue();
}

void CueStore::duplicateCue() {
  Op op(*this);
  Cue c = cue();
  c.name += " copy";
  // Two rows with one number in the master cue list would be ambiguous.
  std::vector<std::string> numbers;
  for (const auto& other : cues_) numbers.push_back(other.cueNumber);
  c.cueNumber = nextFreeCueNumber(c.cueNumber, numbers);
  cues_.insert(cues_.begin() + activeIndex_ + 1, std::move(c));
  activeIndex_ += 1;
  touchDocument(false);
  openedCue();
}

void CueStore::removeCue(int index) {
  const int n = static_cast<int>(cues_.size());
  if (n <= 1 || index < 0 || index >= n) return;
  Op op(*this);
  const bool wasOpen = index == activeIndex_;
  cues_.erase(cues_.begin() + index);
  if (index < activeIndex_) activeIndex_ -= 1;
  if (activeIndex_ >= static_cast<int>(cues_.size())) {
    activeIndex_ = static_cast<int>(cues_.size()) - 1;
  }
  touchDocument(false);
  if (wasOpen) {
    openedCue();
  } else {
    cueChanged();
  }
}

void CueStore::setProjectMeta(std::optional<std::string> title,
                              std::optional<std::string> composer) {
  Op op(*this);
  if (title) meta_.title = std::move(*title);
  if (composer) meta_.composer = std::move(*composer);
  touchDocument(false);
  changed(StoreChange::Document);
}

void CueStore::setPrintTempoTenths(bool tenths) {
  if (meta_.printTempoTenths == tenths) return;
  Op op(*this);
  meta_.printTempoTenths = tenths;
  touchDocument(false);
  cueChanged();
}

void CueStore::keepAutoVersion(const std::string& name) {
  versions_.push_back(ProjectVersion{name, serializeProjectFile(cues_, activeIndex_, meta_)});
}

void CueStore::saveVersion(const std::string& name) {
  Op op(*this);
  const std::string n = name.empty() ? "version " + std::to_string(versions_.size() + 1) : name;
  keepAutoVersion(n);
  touchDocument(false);
  changed(StoreChange::Document);
  flash("Kept \u201c" + n + "\u201d. Restore it any time from the Recut panel");
}

// The restore replaces every cue, which a snapshot of the open cue cannot
// undo: the project as it stands is kept as a version first, and the history
// (which would restore one cue into the wrong list) is emptied.
void CueStore::restoreVersion(int index) {
  if (index < 0 || index >= static_cast<int>(versions_.size())) return;
  const ProjectVersion version = versions_[static_cast<std::size_t>(index)];
  ProjectFile file = deserializeProjectFile(version.json);  // fails before any change
  Op op(*this);
  keepAutoVersion("before restoring \u201c" + version.name + "\u201d");
  if (file.cues.empty()) file.cues.push_back(defaultCue());
  cues_ = std::move(file.cues);
  activeIndex_ = std::clamp(activeIndex_, 0, static_cast<int>(cues_.size()) - 1);
  clearHistory();
  setScoreRead(nullptr);  // it was read into a cue that is gone now
  previewCue_.reset();
  touchDocument(false);
  cueChanged();
  flash("Restored \u201c" + version.name + "\u201d");
}

}  // namespace tf
