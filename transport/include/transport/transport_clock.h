#pragma once
// The transport clock: while the transport plays, one step per display frame
// moves the playhead and keeps the picture, its sound, the music track and
// the click together.
//
// One master clock: the audio engine's hardware clock while it runs, else the
// wall clock; the picture drives only when it plays its own sound. Small
// drift is absorbed by bending the clock rate by at most 6 %; the picture is
// re-seeked only for drift over 0.25 s, never while it is still seeking, and
// leaps to the cursor at most once every 1.2 s, since each seek stalls the
// picture and pops its sound.
//
// Everything here runs on the user-interface thread. The picture, the sound
// engine, the metronome, the clocks and the transport state are reached
// through the small interfaces below.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "timing/cue.h"

namespace tf::transport {

// The picture player as the clock drives it (times in picture seconds).
class Picture {
 public:
  virtual ~Picture() = default;
  virtual bool loaded() const = 0;
  virtual bool paused() const = 0;
  virtual bool seeking() const = 0;
  virtual bool ended() const = 0;
  // Enough data decoded to play ahead.
  virtual bool enoughData() const = 0;
  virtual double currentTime() const = 0;
  virtual void setCurrentTime(double seconds) = 0;
  // False when the play request failed (ignored: the wall clock bridges).
  virtual bool play() = 0;
  virtual void pause() = 0;
  virtual void setMuted(bool muted) = 0;
  virtual void setVolume(double volume) = 0;
};

// The audio engine: its clock, the picture's sound track and the music track.
class SoundEngine {
 public:
  virtual ~SoundEngine() = default;
  // The engine's hardware clock in seconds; none while it is not running.
  virtual std::optional<double> now() = 0;
  // The engine holds the picture's sound (the picture player stays muted).
  virtual bool ownsPictureSound() const = 0;
  virtual void syncPicture(double seconds) = 0;
  virtual void stopPicture() = 0;
  virtual bool musicLoaded() const = 0;
  virtual double musicDuration() const = 0;
  virtual void syncMusic(double seconds) = 0;
  virtual void stopMusic() = 0;
};

class Metronome {
 public:
  virtual ~Metronome() = default;
  // The playhead jumped: requeue the clicks from the new position.
  virtual void notifySeek() = 0;
};

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual double monotonicMs() = 0;  // display-frame timestamps
  virtual double epochMs() = 0;      // milliseconds since the epoch (follow reports)
};

// A score editor's report of its transport, stamped when it arrived.
struct FollowReport {
  bool playing = false;
  double seconds = 0;
  double epochMs = 0;
};

struct LoopRegion {
  double start = 0;
  double end = 0;
};

// The transport values the clock reads and writes.
class TransportState {
 public:
  virtual ~TransportState() = default;
  virtual double playhead() const = 0;
  virtual void seek(double seconds) = 0;
  virtual bool playing() const = 0;
  virtual void setPlaying(bool playing) = 0;
  // Announces a jump the composer made (the metronome and the blip react).
  virtual void markScrub() = 0;
  virtual void cancelCountIn() = 0;
  virtual std::optional<LoopRegion> loopRegion() const = 0;
  virtual bool following() const = 0;
  virtual std::optional<FollowReport> followTarget() const = 0;
};

class Notices {
 public:
  virtual ~Notices() = default;
  virtual void flash(const std::string& text, int ms) = 0;
  // The host's error log; failures of the log are the caller's to ignore.
  virtual void logError(const std::string& line) = 0;
  virtual void diagnostic(const std::string& line) = 0;
};

// ---- placement ------------------------------------------------------------

// The playhead second at which the picture's first frame sits: from the
// file's own first-frame timecode when the cue has one (negative when the cue
// starts part-way into the file), else the downbeat of the cue's
// videoStartBar. `timeAtBar` gives a bar's downbeat in seconds.
double videoStartPlayhead(const Cue& cue, const std::function<double(int)>& timeAtBar);
// The playhead second of the music file's first sample.
double musicStartSec(const Cue& cue, const std::function<double(int)>& timeAtBar);

// The rehearse loop: from two bars before a sync point's target bar through
// that bar, wrapping REHEARSE_PRE before the downbeats.
inline constexpr double REHEARSE_PRE = 0.4;
struct RehearseSpan {
  double start = 0;
  double end = 0;
  std::string label;
  bool operator==(const RehearseSpan&) const = default;
};
RehearseSpan rehearseSpan(int targetBar, double hitRelSeconds, const std::string& label,
                          const std::function<double(int)>& timeAtBar);

// ---- the clock -------------------------------------------------------------

class TransportClock {
 public:
  // Thresholds of the per-frame step, in seconds unless named.
  static constexpr double kMaxStep = 0.25;
  static constexpr double kPreRoll = 0.3;
  static constexpr double kChaseThreshold = 0.25;
  static constexpr double kMaxBend = 0.06;
  static constexpr double kBendGain = 2;
  static constexpr double kFollowSnap = 0.12;
  static constexpr double kCatchUpBehind = 0.5;
  static constexpr double kCatchUpLead = 0.15;
  static constexpr double kCatchUpEveryMs = 1200;
  static constexpr double kPreRollReleaseMs = 1500;
  static constexpr double kPreWarmMs = 120;
  static constexpr double kStaleReportMs = 1000;

  TransportClock(TransportState& state, Picture& picture, SoundEngine& engine, Metronome& metronome,
                 WallClock& wall, Notices& notices);

  // Where the picture and the music sit on the playhead.
  void setPlacement(double videoStartPlayhead, double musicStartSec);
  // The composer's video mute (the picture is muted anyway while the engine owns its sound).
  void setVideoMuted(bool muted) { videoMuted_ = muted; }
  void setRehearsing(bool on, std::optional<RehearseSpan> span);
  bool rehearsing() const { return rehearsing_; }

  // Playback started: set up a run (the pre-roll starts here).
  void start();
  // One display frame; guarded: a failing step is reported and the playhead
  // moves on. Returns whether the run goes on (request the next frame).
  bool frame();
  // Playback stopped (by the composer or by the clock itself).
  void stop();
  bool running() const { return running_; }
  bool preRollWaiting() const { return preRollWaiting_; }
  bool preWarmRunning() const { return preWarmRunning_; }

  // A new report from the score editor while following.
  void followReport(const FollowReport& report);

 private:
  void step(double nowMs, double wallDt);
  void chase(double playhead);
  void endPreWarm(double playhead);
  void seekTo(double seconds);
  bool userMute() const;
  bool masterPlays(const std::optional<FollowReport>& report);
  void reportTickError(const std::string& detail);

  TransportState& state_;
  Picture& picture_;
  SoundEngine& engine_;
  Metronome& metronome_;
  WallClock& wall_;
  Notices& notices_;

  double videoStart_ = 0;
  double musicStart_ = 0;
  bool videoMuted_ = false;
  bool rehearsing_ = false;
  std::optional<RehearseSpan> span_;
  bool masterWasPlaying_ = false;

  // Per-run state.
  bool running_ = false;
  double startMs_ = 0;
  double lastWallMs_ = 0;
  std::optional<double> lastEngine_;
  std::optional<double> lastPictureTime_;
  double lastCatchUpMs_ = 0;
  bool preRollWaiting_ = false;
  bool preWarmDone_ = false;
  bool preWarmRunning_ = false;
  std::optional<double> preWarmPlayMs_;
  bool moved_ = false;           // this frame's step moved the playhead
  double lastStepFallback_ = 0;  // the step a failing frame still moves
  std::map<std::string, int> tickErrors_;
};

}  // namespace tf::transport
