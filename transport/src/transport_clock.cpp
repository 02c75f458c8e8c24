#include "transport/transport_clock.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "timing/timecode.h"

namespace tf::transport {

namespace {

constexpr double kEpsilon = 0.0001;

}  // namespace

double videoStartPlayhead(const Cue& cue, const std::function<double(int)>& timeAtBar) {
  if (cue.videoTC) return tcToSeconds(*cue.videoTC, cue.rate) - tcToSeconds(cue.startTC, cue.rate);
  return timeAtBar(cue.videoStartBar);
}

double musicStartSec(const Cue& cue, const std::function<double(int)>& timeAtBar) {
  return timeAtBar(cue.musicStartBar) + cue.musicOffsetSec;
}

RehearseSpan rehearseSpan(int targetBar, double hitRelSeconds, const std::string& label,
                          const std::function<double(int)>& timeAtBar) {
  RehearseSpan span;
  span.start = std::max(0.0, timeAtBar(std::max(1, targetBar - 2)) - REHEARSE_PRE);
  span.end = timeAtBar(targetBar + 1) - REHEARSE_PRE;
  // A hit too close to the wrap gets a whole extra bar rather than a wrap
  // that would cut into it.
  if (hitRelSeconds + 0.25 > span.end) span.end = timeAtBar(targetBar + 2) - REHEARSE_PRE;
  span.label = label.empty() ? "sync point" : label;
  return span;
}

TransportClock::TransportClock(TransportState& state, Picture& picture, SoundEngine& engine,
                               Metronome& metronome, WallClock& wall, Notices& notices)
    : state_(state),
      picture_(picture),
      engine_(engine),
      metronome_(metronome),
      wall_(wall),
      notices_(notices) {}

void TransportClock::setPlacement(double videoStartPlayhead, double musicStartSec) {
  videoStart_ = videoStartPlayhead;
  musicStart_ = musicStartSec;
}

void TransportClock::setRehearsing(bool on, std::optional<RehearseSpan> span) {
  span_ = std::move(span);
  rehearsing_ = on && span_.has_value();
}

bool TransportClock::userMute() const { return engine_.ownsPictureSound() || videoMuted_; }

bool TransportClock::masterPlays(const std::optional<FollowReport>& report) {
  // A report that has not been renewed for a second means the editor is gone
  // (closed, crashed): it no longer plays.
  return report && report->playing && wall_.epochMs() - report->epochMs <= kStaleReportMs;
}

void TransportClock::seekTo(double seconds) {
  state_.seek(std::max(0.0, seconds));
  moved_ = true;
}

void TransportClock::start() {
  running_ = true;
  lastWallMs_ = startMs_ = wall_.monotonicMs();
  lastEngine_.reset();
  lastPictureTime_.reset();
  lastCatchUpMs_ = startMs_;  // no catch-up leap in the first 1.2 s: spin-up is bent away
  preWarmDone_ = preWarmRunning_ = false;
  preWarmPlayMs_.reset();
  tickErrors_.clear();

  const double playhead = state_.playhead();
  const bool masterDriving = state_.following() && masterPlays(state_.followTarget());
  preRollWaiting_ = !engine_.ownsPictureSound() && picture_.loaded() && !picture_.ended() &&
                    picture_.paused() && !rehearsing_ && !masterDriving &&
                    playhead + kEpsilon >= videoStart_;
  if (preRollWaiting_) {
    // The sound output takes a few hundred ms to open: spend them on silence
    // just before the spot, and unmute when the picture reaches it.
    const double want = std::max(0.0, playhead - videoStart_);
    const double preroll = std::min(kPreRoll, want);
    picture_.setVolume(1);
    picture_.setMuted(true);
    picture_.setCurrentTime(std::max(0.0, want - preroll));
    picture_.play();
  }
}

void TransportClock::stop() {
  if (!running_) return;
  running_ = false;
  if (preRollWaiting_ || preWarmRunning_) picture_.setMuted(userMute());
  preRollWaiting_ = preWarmRunning_ = false;
  if (picture_.loaded() && !picture_.paused()) picture_.pause();
  engine_.stopPicture();
  engine_.stopMusic();
  for (const auto& [detail, count] : tickErrors_)
    if (count > 1)
      notices_.logError("transport tick failed " + std::to_string(count) +
                        " times in one run: " + detail);
  tickErrors_.clear();
}

bool TransportClock::frame() {
  if (!running_) return false;
  const double nowMs = wall_.monotonicMs();
  const double wallDt = std::clamp((nowMs - lastWallMs_) / 1000.0, 0.0, kMaxStep);
  lastWallMs_ = nowMs;
  moved_ = false;
  try {
    step(nowMs, wallDt);
  } catch (const std::exception& e) {
    reportTickError(std::string("tick: ") + e.what());
  } catch (...) {
    reportTickError("tick: unknown failure");
  }
  return running_;
}

void TransportClock::reportTickError(const std::string& detail) {
  const int count = ++tickErrors_[detail];
  if (count == 1) {
    // Each distinct failure is told once per run; stop() adds how often it repeated.
    notices_.diagnostic("transport tick failed: " + detail);
    notices_.flash("Playback glitch (recovered): " + detail, 12000);
    notices_.logError("transport tick failed: " + detail);
  }
  // The cursor never freezes on a failing step: the wall clock bridges.
  try {
    if (running_ && !moved_ && state_.playing()) seekTo(state_.playhead() + lastStepFallback_);
  } catch (...) {
  }
}

void TransportClock::chase(double playhead) {
  const double want = playhead - videoStart_;
  if (want >= 0) {
    if (picture_.paused()) picture_.play();
    if (!picture_.seeking() && std::abs(picture_.currentTime() - want) > kChaseThreshold)
      picture_.setCurrentTime(want);
  } else if (!picture_.paused()) {
    picture_.pause();
  }
}

void TransportClock::endPreWarm(double playhead) {
  preWarmRunning_ = false;
  preWarmPlayMs_.reset();
  if (playhead + kEpsilon < videoStart_) {
    picture_.pause();
    picture_.setCurrentTime(0);
  }
  // From the stage's own choice, never from the player (it holds the warm-up's silence).
  picture_.setMuted(userMute());
}

void TransportClock::step(double nowMs, double wallDt) {
  lastStepFallback_ = wallDt;
  // 1. The step: the engine's clock while it runs, else the wall clock.
  double dt = wallDt;
  if (std::optional<double> engineNow = engine_.now()) {
    if (lastEngine_) dt = *engineNow - *lastEngine_;
    lastEngine_ = engineNow;
  }
  dt = std::clamp(dt, 0.0, kMaxStep);
  lastStepFallback_ = dt;

  // 2.
  const std::optional<FollowReport> report =
      state_.following() ? state_.followTarget() : std::nullopt;
  const bool masterDriving = masterPlays(report);
  if (!masterDriving && masterWasPlaying_ && report && report->playing) {
    // The editor stopped reporting while it played: it counts as stopped.
    masterWasPlaying_ = false;
    state_.setPlaying(false);
    stop();
    return;
  }
  const bool music = engine_.musicLoaded();
  const double musicEnd =
      music ? musicStart_ + engine_.musicDuration() : -std::numeric_limits<double>::infinity();
  const bool loaded = picture_.loaded();
  const bool owns = engine_.ownsPictureSound();

  // 3. End of picture: stop, unless a music track outlasts it.
  if (loaded && picture_.ended() && !rehearsing_ && !masterDriving) {
    if (state_.playhead() >= musicEnd) {
      engine_.stopPicture();
      engine_.stopMusic();
      state_.setPlaying(false);
      stop();
      return;
    }
  }

  // 4. Glue the sound.
  if (owns) engine_.syncPicture(state_.playhead() - videoStart_);
  if (music) engine_.syncMusic(state_.playhead() - musicStart_);

  if (preWarmRunning_ && preWarmPlayMs_ && nowMs - *preWarmPlayMs_ >= kPreWarmMs)
    endPreWarm(state_.playhead());

  // 5. Rehearse wrap (the metronome sees the backward jump itself).
  if (!masterDriving && rehearsing_ && span_ && state_.playhead() >= span_->end) {
    seekTo(span_->start);
    if (loaded) picture_.setCurrentTime(std::max(0.0, span_->start - videoStart_));
  }
  // 6. A/B loop wrap.
  if (const auto loop = state_.loopRegion();
      loop && !masterDriving && !rehearsing_ && state_.playhead() >= loop->end) {
    seekTo(loop->start);
    metronome_.notifySeek();
    if (!owns && loaded) picture_.setCurrentTime(std::max(0.0, loop->start - videoStart_));
  }

  const double playhead = state_.playhead();
  const bool ended = loaded && picture_.ended();
  const bool pictureDue = loaded && !ended && playhead + kEpsilon >= videoStart_;

  // 8a. A score editor drives.
  if (masterDriving) {
    const double expected =
        std::max(0.0, report->seconds + (wall_.epochMs() - report->epochMs) / 1000.0);
    const double drift = expected - playhead;
    if (std::abs(drift) > kFollowSnap) {
      seekTo(expected);
      if (drift > 0) metronome_.notifySeek();
    } else {
      seekTo(playhead + dt * (1 + std::clamp(kBendGain * drift, -kMaxBend, kMaxBend)));
    }
    if (loaded && !ended) chase(state_.playhead());
    return;
  }
  // 8b. Rehearsing: the wall clock drives, so a wrap's seek stall never stretches the first beat.
  if (rehearsing_) {
    seekTo(playhead + dt);
    if (loaded && !ended) chase(state_.playhead());
    return;
  }
  // 8c. The engine plays the picture's sound and drives.
  if (owns && pictureDue) {
    chase(playhead);
    seekTo(playhead + dt);
    return;
  }
  // 8d. The picture plays its own sound and drives once it rolls.
  if (pictureDue) {
    const double want = playhead - videoStart_;
    if (picture_.paused() && !preRollWaiting_) {
      picture_.setVolume(1);
      picture_.setMuted(userMute());
      if (std::abs(picture_.currentTime() - want) > 0.04)
        picture_.setCurrentTime(std::max(0.0, want));
      picture_.play();
    }
    const double pictureTime = picture_.currentTime();
    const double vt = pictureTime + videoStart_;
    const bool rolling = !picture_.paused() && !picture_.seeking() && picture_.enoughData() &&
                         lastPictureTime_ && pictureTime != *lastPictureTime_;
    lastPictureTime_ = pictureTime;
    if (preRollWaiting_) {
      if ((rolling && vt >= playhead - 0.012) || nowMs - startMs_ >= kPreRollReleaseMs) {
        picture_.setMuted(userMute());
        preRollWaiting_ = false;
      }
      return;  // the playhead waits for the picture to reach it
    }
    if (!rolling) {
      seekTo(playhead + dt);  // spin-up and gaps: the wall clock bridges
    } else {
      const double drift = vt - playhead;
      if (drift > kChaseThreshold) {
        seekTo(vt);
        metronome_.notifySeek();
      } else if (drift < -kCatchUpBehind && !picture_.seeking() &&
                 nowMs - lastCatchUpMs_ > kCatchUpEveryMs) {
        lastCatchUpMs_ = nowMs;
        seekTo(playhead + dt);
        picture_.setCurrentTime(std::max(0.0, state_.playhead() + kCatchUpLead - videoStart_));
        metronome_.notifySeek();
      } else {
        seekTo(playhead + dt * (1 + std::clamp(kBendGain * drift, -kMaxBend, kMaxBend)));
      }
    }
    if (picture_.ended() && state_.playhead() >= musicEnd) {
      engine_.stopPicture();
      engine_.stopMusic();
      state_.setPlaying(false);
      stop();
    }
    return;
  }
  // 8e. The wall clock drives: pickup bars, music past the picture's end, no picture.
  if (!loaded && music && playhead >= musicEnd) {
    engine_.stopMusic();
    state_.setPlaying(false);
    stop();
    return;
  }
  if (loaded) {
    if (!picture_.paused() && !preWarmRunning_) picture_.pause();
    if (picture_.paused() && !picture_.seeking() && picture_.currentTime() > 0.01 &&
        playhead < videoStart_)
      picture_.setCurrentTime(0);
    const double due = videoStart_ - playhead;
    if (!owns && !preWarmDone_ && due > 0.2 && due < 1.2) {
      // Spin the decoder and the sound output up, muted, so the hand-over at
      // the first frame does not stall.
      preWarmDone_ = preWarmRunning_ = true;
      picture_.setMuted(true);
      if (picture_.play())
        preWarmPlayMs_ = nowMs;
      else
        endPreWarm(playhead);
    }
  }
  seekTo(playhead + dt);
}

void TransportClock::followReport(const FollowReport& report) {
  const bool plays = masterPlays(report);
  // 1. The master owns the transport.
  if (plays && rehearsing_) rehearsing_ = false;
  // 2.
  const bool wasPlaying = masterWasPlaying_;
  masterWasPlaying_ = plays;
  if (plays && !state_.playing()) {
    // 3. The master started.
    state_.cancelCountIn();
    state_.seek(std::max(0.0, report.seconds + (wall_.epochMs() - report.epochMs) / 1000.0));
    state_.setPlaying(true);
  } else if (!plays && wasPlaying && state_.playing()) {
    // 4. The master stopped (a merely idle master never stops local playback).
    state_.setPlaying(false);
    if (report.playing) {
      // Gone silent while playing: keep the cursor where the picture is.
      state_.markScrub();
    } else {
      state_.seek(std::max(0.0, report.seconds));
      state_.markScrub();
    }
  } else if (!plays && !state_.playing() && !report.playing) {
    // 5. The master scrubbed while stopped.
    if (std::abs(state_.playhead() - report.seconds) > 0.05) {
      state_.seek(std::max(0.0, report.seconds));
      state_.markScrub();
    }
  }
}

}  // namespace tf::transport
