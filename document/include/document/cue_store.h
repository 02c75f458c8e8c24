#pragma once
// CueStore: the document of the running application. It owns the open
// project, the selection and preview, the notice line and the last score read;
// it derives the landing report and everything the views draw, and records the
// undo history of the open cue. Transport and view state live beside it, in
// the session.
//
// Every public operation is one "operation": subscribers are told once after
// it ends (nested calls inside an operation do not notify on their own), and
// the derived values are recomputed once, on the first read after a change.
// Each kind of change has a revision that only grows (StoreChange), so a view
// learns whether its input changed with one integer compare.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document/notifier.h"
#include "document/project_file.h"
#include "document/store_services.h"
#include "document/write_in.h"
#include "timing/cue.h"
#include "timing/printed.h"
#include "timing/report.h"
#include "timing/suggest.h"

namespace tf {

// The stretch between two consecutive sync points, or from bar 1 to the first.
struct Segment {
  int index = 0;
  int fromBar = 1;
  double fromSec = 0;
  double toSec = 0;
  std::string toHitId;
  std::string toLabel;
  std::optional<std::string> fromLabel;
};

// A solved segment, shared by applying and previewing.
struct ApplySegmentOpts {
  int fromBar = 1;
  int landsBar = 1;
  double tempo = DEFAULT_TEMPO;
  std::optional<double> endTempo;
  std::optional<int> numerator;
  std::optional<int> denominator;
};

// Fields of a sync point to assign; an unset member is left alone.
struct HitFields {
  std::optional<Timecode> tc;
  std::optional<std::string> label;
  std::optional<bool> important;
  std::optional<std::optional<HitLock>> lock;
  std::optional<std::optional<std::string>> note;
  std::optional<std::optional<int>> streamerFeet;
  std::optional<std::optional<StreamerColor>> streamerColor;
};

struct WatchedScore {
  std::string name;
};

// A spotting-list entry as the store consumes it: a timecode and a label.
using SpottedEntry = std::pair<Timecode, std::string>;
// Reads pasted spotting-list text at a frame rate (the reader of that outside
// format lives with the other readers; the store only takes its entries).
using SpottingParser =
    std::function<std::vector<SpottedEntry>(const std::string& text, RateKey rate)>;

// The kinds of change the store publishes, each with its own revision.
enum class StoreChange {
  Document,  // the open cue, the cue list, project meta, versions, file name, dirty, the score read
  Selection,  // the selected hit(s) and segment, the preview cue
  Status,     // the notice line and the watched score
  OpenCue,    // another cue opened: new, load, a cue switch, a cue added, duplicated or removed
};

// Counts answered by an approved respot comparison.
struct RespotCounts {
  int moved = 0;
  int added = 0;
  int removed = 0;
};
// Applies an approved respot comparison to the cue in place, taking fresh
// identifiers from makeId (the caller binds the comparison and its options).
using RespotApplier =
    std::function<RespotCounts(Cue& cue, const std::function<std::string()>& makeId)>;
// The shift in seconds that an editorial change list applies at an absolute
// timecode second (the caller binds the list's shifts).
using ShiftAtTime = std::function<double(double seconds)>;

class CueStore {
 public:
  static constexpr std::size_t HISTORY_LIMIT = 60;

  // parseSpotting reads addHitsFromText's text; left empty, text import adds nothing.
  CueStore(Scheduler& scheduler, IdSource& ids, SpottingParser parseSpotting = {});
  ~CueStore();
  CueStore(const CueStore&) = delete;
  CueStore& operator=(const CueStore&) = delete;

  // ---- change notification ----
  using Subscription = tf::Subscription;
  // fn runs once after every operation that changed anything.
  [[nodiscard]] Subscription subscribe(std::function<void()> fn) {
    return notifier_.subscribe(std::move(fn));
  }
  std::uint64_t revision(StoreChange kind) const {
    return revisions_[static_cast<std::size_t>(kind)];
  }

  // ---- document state ----
  const std::vector<Cue>& cues() const { return cues_; }
  int activeIndex() const { return activeIndex_; }
  const Cue& cue() const { return cues_[static_cast<std::size_t>(activeIndex_)]; }
  const ProjectMeta& projectMeta() const { return meta_; }
  const std::vector<ProjectVersion>& versions() const { return versions_; }
  const std::optional<std::string>& fileName() const { return fileName_; }
  // Unsaved changes: the project differs from the state last saved, loaded
  // or started (an undo back to that state leaves it clean again).
  bool dirty() const { return state_ != savedState_; }

  // ---- selection and preview ----
  const std::optional<std::string>& selectedHitId() const { return selectedHitId_; }
  std::optional<int> selectedSegmentIndex() const { return selectedSegmentIndex_; }
  const std::vector<std::string>& selectedHitIds() const { return selectedHitIds_; }
  const std::optional<Cue>& previewCue() const { return previewCue_; }
  const std::optional<std::string>& notice() const { return notice_; }
  // The score being watched for saves ("save-to-sync"), by name.
  const std::optional<WatchedScore>& watching() const { return watching_; }

  // The last score read into the open cue: its notes and its MusicXML text.
  const std::optional<std::vector<ScoreNote>>& scoreNotes() const;
  const std::optional<std::string>& scoreXml() const;

  // ---- derived values (cached) ----
  const TempoSegments& tempoSegments() const;
  const CueReport& report() const;
  double scoreEndSec() const;
  std::shared_ptr<const std::vector<WriteInItem>> writeInItems() const;
  std::shared_ptr<const std::vector<RampCandidate>> rampCandidates() const;
  const std::vector<Segment>& segments() const;
  std::optional<Segment> selectedSegment() const;
  const std::optional<RegionTarget>& regionTarget() const;
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  int pickupBars() const;

  // ---- queries ----
  int displayBar(int actualBar) const;
  int actualBar(int displayBar) const;
  double timeAtBar(double bar) const;
  int barAtTime(double sec) const;
  Timecode tcAtSec(double sec) const;
  double cueDurationSec() const;
  double cueDurationSec(const Cue& other) const;
  double holdSecondsBetween(double fromSec, double toSec) const;
  std::vector<Hold> holdsAtBar(int bar) const;

  // ---- history ----
  void update(const std::function<void(Cue&)>& edit);
  void live(const std::function<void(Cue&)>& edit);
  void beginHistory();
  void undo();
  void redo();

  // ---- project lifecycle ----
  void newProject();
  void loadProject(std::vector<Cue> cues, int activeCue, std::optional<std::string> fileName,
                   std::optional<ProjectMeta> meta, std::vector<ProjectVersion> versions);
  void loadCue(Cue cue, std::optional<std::string> fileName);
  void loadExample();
  std::string serialize() const;
  void markSaved(std::string fileName);
  void switchCue(int index);
  void addCue();
  void duplicateCue();
  void removeCue(int index);
  void setProjectMeta(std::optional<std::string> title, std::optional<std::string> composer);
  // Tempo marks printed in tenths of BPM instead of whole BPM (the whole
  // project): the as-printed checks, sheets and write-in warnings follow it.
  void setPrintTempoTenths(bool tenths);
  PrintedPrecision printedPrecision() const {
    return meta_.printTempoTenths ? PrintedPrecision::Tenths : PrintedPrecision::Whole;
  }
  void saveVersion(const std::string& name);
  // Fails with the reader's message (ProjectParseError) before changing anything.
  void restoreVersion(int index);

  // ---- the score read and the watched score ----
  void setWatching(std::optional<WatchedScore> watching);
  // The last score read into the open cue. Undo and redo bring back the read
  // of their step; new, load and a cue switch end it.
  void setScoreNotes(std::optional<std::vector<ScoreNote>> notes);
  void setScoreXml(std::optional<std::string> xml);

  void flash(const std::string& message, int milliseconds = 3500);

  // ---- cue settings ----
  void setName(const std::string& name);
  void setNotes(const std::string& notes);
  void setCueNumber(const std::string& text);
  void setRate(RateKey rate);
  void setStartTC(const Timecode& tc);
  void setBeatUnit(int unit);
  void setToleranceFrames(double n);
  void setEndTC(std::optional<Timecode> tc);
  void setVideoTC(std::optional<Timecode> tc);
  void setVideoPath(std::optional<std::string> path);

  // ---- sync points ----
  std::string addHit(const Timecode& tc, const std::string& label = "", bool important = false);
  int addHitsFromText(const std::string& text);
  std::string addHitAtSec(double sec, const std::string& label = "");
  void updateHit(const std::string& id, const HitFields& fields);
  void setHitTC(const std::string& id, const Timecode& tc);
  void setHitLock(const std::string& id, std::optional<HitLock> lock);
  void toggleImportant(const std::string& id);
  void togglePin(const std::string& id);
  // feet: unset leaves the length alone; a value (even none) sets it.
  void setHitStreamer(const std::string& id, std::optional<std::optional<int>> feet,
                      std::optional<std::string> color);
  void setHitNote(const std::string& id, const std::string& note);
  void setHitLabel(const std::string& id, const std::string& label);
  void liveSetHitTC(const std::string& id, const Timecode& tc);
  void removeHit(const std::string& id);

  // ---- selection and preview ----
  void selectSegment(std::optional<int> index);
  void selectHit(const std::string& id);
  void toggleHitSelection(const std::string& id);
  void clearHitSelection();
  void setPreviewCue(std::optional<Cue> cue);

  // ---- picture and music anchors, click ----
  void setVideoStartBar(double bar);
  void setMusicPath(std::optional<std::string> path);
  void setMusicStartBar(double bar);
  void liveSetMusicStart(double totalSec);
  void liveReanchorMusic();
  void toggleMusicLock();
  void setClickFromBar(double bar, bool on);

  // ---- recut ----
  std::string recutRipple(double fromFrames, double deltaFrames, bool allCues);
  RespotCounts applyRespotDiff(const RespotApplier& apply);
  int applyChangeList(const ShiftAtTime& shiftAt);

  // ---- tempo, meter and hold edits ----
  void setTempoEventAtBar(double bar, double tempo, bool ramp, double beat = 1);
  void removeTempoEventAtBar(double bar);
  void setTempoRamp(double fromBar, double fromTempo, double toBar, double toTempo);
  void applyRampOver(int fromBar, int toBar);
  void liveBendTempoEventAtBar(double bar, double control);
  void liveTuneTempoEventAtBar(double bar, double tempo);
  void liveSetConstTempoAtBar(double bar, double tempo);
  void solidifyTempo();
  void setMeterAtBar(double bar, double numerator, double denominator);
  void setTimeSignature(int index, const TimeSignature& signature);
  void removeTimeSignature(int index);
  void editMeasure(double bar, double tempo, double numerator, double denominator);
  void addHold(double bar, double beat, double seconds, const std::string& kind = "fermata");
  void removeHold(double bar, double beat);
  void applySegment(const ApplySegmentOpts& opts);
  Cue previewOf(const ApplySegmentOpts& opts) const;
  void applyRegion(double fromBar, double throughBar, double tempoBU, int numerator,
                   int denominator, std::optional<double> endTempoBU = std::nullopt);
  Cue previewRegionOf(double fromBar, double throughBar, double tempoBU, int numerator,
                      int denominator, std::optional<double> endTempoBU = std::nullopt) const;
  std::vector<std::string> importStructure(const ImportedStructure& structure);

 private:
  struct Derived;
  class Op;
  friend class Op;

  // Operation bracketing: notification and cache invalidation.
  void beginOp();
  void endOp();
  void changed(StoreChange kind);
  void cueChanged();  // the open cue (or the cue list) changed
  void selectionChanged();

  Cue& mutableCue() { return cues_[static_cast<std::size_t>(activeIndex_)]; }
  void pushUndoSnapshot();
  void openedCue();  // another cue opened: its history, selection and score read start empty
  void clearHistory();
  const Derived& derived() const;
  struct ScoreRead {
    std::optional<std::vector<ScoreNote>> notes;
    std::optional<std::string> xml;
  };
  struct HistoryEntry {
    Cue cue;
    std::shared_ptr<const ScoreRead> score;
    std::uint64_t state = 0;  // the document state the snapshot was taken in
  };
  void stepHistory(std::deque<HistoryEntry>& from, std::deque<HistoryEntry>& to);
  void setScoreRead(std::shared_ptr<const ScoreRead> score);
  std::vector<TempoEvent> solidifiedEvents() const;
  void keepAutoVersion(const std::string& name);

  Scheduler& scheduler_;
  IdSource& ids_;
  SpottingParser parseSpotting_;

  std::vector<Cue> cues_;
  int activeIndex_ = 0;
  ProjectMeta meta_;
  std::vector<ProjectVersion> versions_;
  std::optional<std::string> fileName_;
  // Document states: each change stamps a new one; history snapshots carry
  // theirs, so undo and redo know when they return to the saved state.
  static constexpr std::uint64_t UNKNOWN_STATE = 0;
  std::uint64_t state_ = 1;
  std::uint64_t savedState_ = 1;
  std::uint64_t lastState_ = 1;
  // A new state; a change outside the open cue's history also forgets the
  // states of the snapshots, which no longer stand for a whole project.
  void touchDocument(bool inHistory);
  // The current state is the saved one.
  void markClean();

  std::optional<std::string> selectedHitId_;
  std::optional<int> selectedSegmentIndex_;
  std::vector<std::string> selectedHitIds_;
  std::optional<Cue> previewCue_;
  std::optional<std::string> notice_;
  std::optional<Scheduler::TimerId> noticeTimer_;
  std::optional<WatchedScore> watching_;

  // The last score read into the open cue: its notes (whose end extends the
  // report's grid) and its text for the score view. It
  // belongs to the open cue's history, so undo and redo carry it along, and
  // it ends with the cue's view (new, load, a cue switch).
  std::shared_ptr<const ScoreRead> score_;

  // Snapshots of the open cue: deep copies (a cue is a plain value), so a
  // snapshot costs a copy rather than writing and reading a document. The
  // score read beside it is shared, not copied.
  std::deque<HistoryEntry> undo_;
  std::deque<HistoryEntry> redo_;

  mutable std::unique_ptr<Derived> derived_;
  mutable bool derivedStale_ = true;
  mutable std::optional<RegionTarget> regionTarget_;
  mutable bool regionStale_ = true;

  int opDepth_ = 0;
  bool changed_ = false;
  std::array<std::uint64_t, 4> revisions_{};
  Notifier notifier_;
};

}  // namespace tf
