#pragma once
// CueStore: the single source of truth of the running application. It owns the
// open project, the selection and preview, the notice line, the transient view
// state and the machine-local display settings; it derives the landing report
// and everything the views draw, and records the undo history of the open cue.
//
// Every public operation is one "operation": subscribers are told once after
// it ends (nested calls inside an operation do not notify on their own), and
// the derived values are recomputed once, on the first read after a change.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document/project_file.h"
#include "document/store_services.h"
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

struct WaveData {
  std::vector<float> peaks;
  double duration = 0;
};

struct FilmTile {
  double seconds = 0;  // picture-relative
  std::string image;   // an image reference owned by the view
};

struct FollowTarget {
  bool playing = false;
  double seconds = 0;
  std::int64_t seq = 0;
  std::int64_t epochMs = 0;
};

struct TimeWindow {
  double start = 0;
  double span = 30;
};

struct LoopRegion {
  double start = 0;
  double end = 0;
};

struct TimelineNav {
  std::function<void(double pixels)> pan;
  std::function<void(double factor, double pointerX)> zoom;
};

struct WatchedScore {
  std::string name;
};

// Transient view state: never saved. Only the last score read (its notes and
// text) follows the open cue's history; the rest is never in it.
struct ViewState {
  std::optional<std::vector<ScoreNote>> scoreNotes;
  std::optional<std::string> scoreXml;
  std::optional<WaveData> wave;
  std::optional<WaveData> musicWave;
  std::optional<std::vector<FilmTile>> filmstrip;
  bool musicMuted = false;
  bool following = false;
  std::optional<FollowTarget> followTarget;
  double uiEffectiveScale = 1;
  int rehearseNonce = 0;
  bool scoreViewOn = false;
  TimeWindow tlWindow;
  std::optional<TimelineNav> tlNav;
  std::optional<LoopRegion> loopRegion;
  bool splashActive = false;
  bool uiModal = false;
  std::optional<WatchedScore> watching;
  double playheadSec = 0;
  bool playing = false;
  std::string scrubMode = "frame";  // "frame", "beat" or "bar"
  int scrubNonce = 0;
};

// Machine-local display settings, persisted as "tf:" keys.
struct DisplaySettings {
  bool showFilm = false;
  int filmH = 52;
  std::optional<double> uiScale = 1.0;  // none means "auto"
  std::optional<int> viewerH;
  double workSplit = 0.5;
  int musicLaneH = 64;
  int rollH = 88;
  bool tempoLane = false;
  bool showWave = true;
  std::optional<std::string> clickSinkId;
  std::string curveSnap = "whole";       // "whole" or "dec"
  std::string curveBendMode = "pinned";  // "pinned" or "free"
  bool showNotes = true;
  bool feetFrames = false;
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

// Records of the files layer (write-in checklist, stair-step candidates). The
// store only carries them from the logic below to the views, so it never needs
// their definitions; views that read them include the files layer's headers.
struct WriteInItem;
struct RampCandidate;

// A spotting-list entry as the store consumes it: a timecode and a label.
using SpottedEntry = std::pair<Timecode, std::string>;

// Logic of the files layer that the store calls into: the spotting-list parser,
// the write-in checklist, stair-step detection and the cue ripple. The
// application binds them when it creates the store; a member left empty means
// the store does without it (no write-in list, no text import, no ripple).
struct CueFileLogic {
  std::function<std::vector<SpottedEntry>(const std::string& text, RateKey rate)> parseSpotting;
  // The write-in list with tempo marks printed as the project asks.
  std::function<std::shared_ptr<const std::vector<WriteInItem>>(const Cue&, PrintedPrecision)>
      computeWriteIn;
  std::function<std::shared_ptr<const std::vector<RampCandidate>>(const Cue&)> detectStairsteps;
  // Ripples the cue in place; answers (hits shifted, whole cue slid).
  std::function<std::pair<int, bool>(Cue& cue, double fromFrames, double deltaFrames)> rippleCue;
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

  CueStore(Scheduler& scheduler, SettingsStore& settings, IdSource& ids, CueFileLogic logic = {});
  ~CueStore();
  CueStore(const CueStore&) = delete;
  CueStore& operator=(const CueStore&) = delete;

  // ---- change notification ----
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept;
    Subscription& operator=(Subscription&&) noexcept;
    ~Subscription();
    void reset();

   private:
    friend class CueStore;
    std::weak_ptr<void> owner_;
    std::function<void()> drop_;
  };
  // fn runs once after every operation that changed anything.
  [[nodiscard]] Subscription subscribe(std::function<void()> fn);

  // ---- document state ----
  const std::vector<Cue>& cues() const { return cues_; }
  int activeIndex() const { return activeIndex_; }
  const Cue& cue() const { return cues_[static_cast<std::size_t>(activeIndex_)]; }
  const ProjectMeta& projectMeta() const { return meta_; }
  const std::vector<ProjectVersion>& versions() const { return versions_; }
  const std::optional<std::string>& fileName() const { return fileName_; }
  bool dirty() const { return dirty_; }

  // ---- selection and preview ----
  const std::optional<std::string>& selectedHitId() const { return selectedHitId_; }
  std::optional<int> selectedSegmentIndex() const { return selectedSegmentIndex_; }
  const std::vector<std::string>& selectedHitIds() const { return selectedHitIds_; }
  const std::optional<Cue>& previewCue() const { return previewCue_; }
  const std::optional<std::string>& notice() const { return notice_; }

  const ViewState& view() const { return view_; }
  // Changes view fields that have no operation of their own (tlWindow, tlNav,
  // uiEffectiveScale, scoreViewOn, splashActive, uiModal, following, musicMuted, scrubMode).
  void editView(const std::function<void(ViewState&)>& fn);
  const DisplaySettings& settings() const { return settings_; }

  // ---- derived values (cached) ----
  const TempoSegments& tempoSegments() const;
  const CueReport& report() const;
  double scoreEndSec() const;
  // Null when no write-in logic was given.
  std::shared_ptr<const std::vector<WriteInItem>> writeInItems() const;
  std::shared_ptr<const std::vector<RampCandidate>> rampCandidates() const;
  double playheadBeat() const;
  BarBeat playheadPos() const;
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
  Timecode playheadTC() const { return tcAtSec(view_.playheadSec); }
  double snapTime(double sec) const;
  void stepScrub(int direction);
  double cueDurationSec() const;
  double cueDurationSec(const Cue& other) const;
  double holdSecondsBetween(double fromSec, double toSec) const;
  std::vector<Hold> holdsAtBar(int bar) const;
  double snapCurveTempo(double tempo) const;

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

  // ---- transport and view state ----
  void seek(double sec);
  void setPlaying(bool flag);
  void markScrub();
  void requestRehearse();
  void setLoopRegion(std::optional<LoopRegion> region);
  void setFollowReport(bool playing, double seconds, std::int64_t seq, std::int64_t epochMs);
  void resetFollowSeq();
  void setWatching(std::optional<WatchedScore> watching);
  // The last score read into the open cue. Undo and redo bring back the read
  // of their step; new, load and a cue switch end it.
  void setScoreNotes(std::optional<std::vector<ScoreNote>> notes);
  void setScoreXml(std::optional<std::string> xml);
  void setWave(std::optional<WaveData> wave);
  void setMusicWave(std::optional<WaveData> wave);
  void setFilmstrip(std::optional<std::vector<FilmTile>> tiles);

  // ---- display settings ----
  void setShowFilm(bool on);
  void setFilmH(double px);
  void setUiScale(std::optional<double> scale);  // none is "auto"
  void setViewerH(std::optional<double> px);
  void setWorkSplit(double split);
  void setMusicLaneH(double px);
  void setRollH(double px);
  void setTempoLane(bool on);
  void setShowWave(bool on);
  void setClickSink(std::optional<std::string> id);
  void setCurveSnap(const std::string& mode);
  void setCurveBendMode(const std::string& mode);
  void setShowNotes(bool on);
  void setFeetFrames(bool on);
  void resetLayout();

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
  std::string markAtPlayhead(const std::string& label = "");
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
  void cueChanged();   // the open cue (or the cue list) changed
  void viewChanged();  // anything else a view may show changed
  void selectionChanged();

  Cue& mutableCue() { return cues_[static_cast<std::size_t>(activeIndex_)]; }
  void pushUndoSnapshot();
  void resetView();
  void clearHistory();
  const Derived& derived() const;
  void readSettings();
  void writeSetting(const std::string& key, const std::optional<std::string>& value);
  void setFlag(bool DisplaySettings::*field, const char* key, bool on);
  void setPixels(int DisplaySettings::*field, const char* key, double px, int lo, int hi);
  struct ScoreRead {
    std::optional<std::vector<ScoreNote>> notes;
    std::optional<std::string> xml;
  };
  struct HistoryEntry {
    Cue cue;
    std::shared_ptr<const ScoreRead> score;
  };
  void stepHistory(std::deque<HistoryEntry>& from, std::deque<HistoryEntry>& to);
  void setScoreRead(std::shared_ptr<const ScoreRead> score);
  std::vector<TempoEvent> solidifiedEvents() const;
  void keepAutoVersion(const std::string& name);

  Scheduler& scheduler_;
  SettingsStore& settingsStore_;
  IdSource& ids_;
  CueFileLogic logic_;

  std::vector<Cue> cues_;
  int activeIndex_ = 0;
  ProjectMeta meta_;
  std::vector<ProjectVersion> versions_;
  std::optional<std::string> fileName_;
  bool dirty_ = false;

  std::optional<std::string> selectedHitId_;
  std::optional<int> selectedSegmentIndex_;
  std::vector<std::string> selectedHitIds_;
  std::optional<Cue> previewCue_;
  std::optional<std::string> notice_;
  std::optional<Scheduler::TimerId> noticeTimer_;
  std::optional<std::int64_t> lastFollowSeq_;

  ViewState view_;
  DisplaySettings settings_;

  // The last score read into the open cue: its notes (whose end extends the
  // report's grid) and its text for the score view. `view_` mirrors it. It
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
  struct Listeners;
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace tf
