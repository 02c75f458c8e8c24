#pragma once
// Session: the transport and view state of the running application, beside
// the document it plays. Nothing here is saved with the project; the display
// settings are machine-local and persist as "tf:" keys.
//
// Clocks: `playheadSec` is seconds from bar 1's downbeat of the open cue
// (the cue's own clock, never a timecode label or a frame index); loop
// regions, the timeline window and follow reports use the same clock.
//
// Changes come in kinds, each with a revision that only grows: Transport
// (playhead, playing, scrub, loop, follow), View (media peaks, filmstrip,
// timeline window, UI flags) and Display (the persisted display settings).
// A view keeps the revisions it last drew from and redraws only when one it
// reads has moved, so a playhead move at display rate costs each view an
// integer compare. Listeners are told once after each outermost operation.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/cue_store.h"
#include "document/notifier.h"
#include "document/store_services.h"
#include "timing/meter.h"

namespace tf {

enum class ScrubMode { Frame, Beat, Bar };
enum class CurveSnap { Whole, Tenths };
enum class BendMode { Pinned, Free };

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

struct TransportState {
  double playheadSec = 0;
  bool playing = false;
  ScrubMode scrubMode = ScrubMode::Frame;
  int scrubNonce = 0;
  int rehearseNonce = 0;
  std::optional<LoopRegion> loopRegion;
  bool following = false;
  std::optional<FollowTarget> followTarget;
};

struct ViewState {
  std::optional<WaveData> wave;
  std::optional<WaveData> musicWave;
  std::optional<std::vector<FilmTile>> filmstrip;
  bool musicMuted = false;
  double uiEffectiveScale = 1;
  bool scoreViewOn = false;
  TimeWindow tlWindow;
  std::optional<TimelineNav> tlNav;
  bool splashActive = false;
  bool uiModal = false;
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
  // The output latency asked of the sound outputs, in milliseconds.
  int outputLatencyMs = 80;
  CurveSnap curveSnap = CurveSnap::Whole;
  BendMode curveBendMode = BendMode::Pinned;
  bool showNotes = true;
  bool feetFrames = false;
  // Long-GOP pictures show from their scrub copy once it exists, unless this asks for the original.
  bool pictureFromOriginal = false;
};

enum class SessionChange { Transport, View, Display };

class Session {
 public:
  // The session follows the store's open cue: when another cue opens (new,
  // load, a cue switch) the playhead returns to 0 and playback stops.
  Session(CueStore& store, SettingsStore& settings);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  [[nodiscard]] Subscription subscribe(std::function<void()> fn) {
    return notifier_.subscribe(std::move(fn));
  }
  std::uint64_t revision(SessionChange kind) const {
    return revisions_[static_cast<std::size_t>(kind)];
  }

  CueStore& store() const { return store_; }
  const TransportState& transport() const { return transport_; }
  const ViewState& view() const { return view_; }
  const DisplaySettings& settings() const { return settings_; }

  // ---- transport ----
  void seek(double sec);
  void setPlaying(bool flag);
  void setScrubMode(ScrubMode mode);
  void markScrub();
  void requestRehearse();
  void setLoopRegion(std::optional<LoopRegion> region);
  // Following off forgets the last report.
  void setFollowing(bool on);
  void setFollowReport(bool playing, double seconds, std::int64_t seq, std::int64_t epochMs);
  void resetFollowSeq();
  // Steps the playhead by a frame, beat or bar (the scrub mode) in direction.
  void stepScrub(int direction);

  // ---- transport queries ----
  double playheadSec() const { return transport_.playheadSec; }
  bool playing() const { return transport_.playing; }
  double playheadBeat() const;
  BarBeat playheadPos() const;
  Timecode playheadTC() const { return store_.tcAtSec(transport_.playheadSec); }
  // The time a scrub lands on: the nearest frame, beat or bar by scrub mode.
  double snapTime(double sec) const;
  // Marks a sync point at the playhead (one store operation).
  std::string markAtPlayhead(const std::string& label = "");

  // ---- view state ----
  // Changes view fields that have no operation of their own (tlWindow, tlNav,
  // uiEffectiveScale, scoreViewOn, splashActive, uiModal, musicMuted).
  void editView(const std::function<void(ViewState&)>& fn);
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
  void setOutputLatencyMs(int ms);
  void setCurveSnap(CurveSnap mode);
  void setCurveBendMode(BendMode mode);
  void setShowNotes(bool on);
  void setFeetFrames(bool on);
  void setPictureFromOriginal(bool on);
  void resetLayout();
  // A dragged tempo snapped to whole BPM or tenths, as the curve snap says.
  double snapCurveTempo(double tempo) const;

 private:
  class Op;
  friend class Op;
  void beginOp();
  void endOp();
  void changed(SessionChange kind);
  void storeChanged();
  void readSettings();
  void writeSetting(const std::string& key, const std::optional<std::string>& value);
  void setFlag(bool DisplaySettings::*field, const char* key, bool on);
  void setPixels(int DisplaySettings::*field, const char* key, double px, int lo, int hi);

  CueStore& store_;
  SettingsStore& settingsStore_;
  TransportState transport_;
  ViewState view_;
  DisplaySettings settings_;
  std::optional<std::int64_t> lastFollowSeq_;
  std::array<std::uint64_t, 3> revisions_{};
  // The playhead's beat and bar, computed once per playhead move or document
  // change however many views read them.
  struct PlayheadCache {
    std::uint64_t transport = ~std::uint64_t{0};
    std::uint64_t document = ~std::uint64_t{0};
    // Of the open cue as of `document`: its tempo segments' end times and its bar runs.
    std::vector<double> segmentEnds;
    std::vector<BarSegment> runs;
    double beat = 0;
    BarBeat pos;
  };
  mutable PlayheadCache playhead_;
  const PlayheadCache& playheadCache() const;
  std::uint64_t seenOpenCue_ = 0;
  int opDepth_ = 0;
  bool changed_ = false;
  Notifier notifier_;
  Subscription storeSub_;
};

}  // namespace tf
