// The session's transport and view state, and how it follows the store's
// open cue.

#include "session/session.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "session_internal.h"
#include "timing/meter.h"
#include "timing/rounding.h"
#include "timing/tempo.h"

namespace tf {

Session::Session(CueStore& store, SettingsStore& settings)
    : store_(store), settingsStore_(settings) {
  readSettings();
  // Read before subscribing, so the cue that is already open does not count as newly opened when
  // the store first reports some other change.
  seenOpenCue_ = store_.revision(StoreChange::OpenCue);
  storeSub_ = store_.subscribe([this] { storeChanged(); });
}

Session::~Session() = default;

void Session::changed(SessionChange kind) {
  ++revisions_[static_cast<std::size_t>(kind)];
  changed_ = true;
}

void Session::beginOp() { ++opDepth_; }

// Nested operations only lower the depth; the outermost one notifies, and only if something was
// marked as changed. stepScrub() calling seek() goes to depth 2, back to 1, then 0, and listeners
// are called once.
void Session::endOp() {
  if (--opDepth_ > 0 || !changed_) return;
  // Cleared before the call, so an operation that a listener starts from here notifies again only
  // if it changes something itself.
  changed_ = false;
  notifier_.notify();
}

// Another cue opened: its playhead starts at its top, stopped.
void Session::storeChanged() {
  const auto open = store_.revision(StoreChange::OpenCue);
  // The store also reports other changes. Without this check each of them would stop playback and
  // send the playhead back to 0.
  if (open == seenOpenCue_) return;
  seenOpenCue_ = open;
  Op op(*this);
  // Only position and play state start over; scrub mode, loop region and following carry across to
  // the new cue.
  transport_.playheadSec = 0;
  transport_.playing = false;
  changed(SessionChange::Transport);
}

// ---- transport ----

void Session::seek(double sec) {
  // A NaN or infinite time leaves the playhead where it is and notifies nobody; a negative time
  // goes to 0.
  if (!std::isfinite(sec)) return;
  Op op(*this);
  transport_.playheadSec = std::max(0.0, sec);
  changed(SessionChange::Transport);
}

void Session::setPlaying(bool flag) {
  Op op(*this);
  transport_.playing = flag;
  changed(SessionChange::Transport);
}

void Session::setScrubMode(ScrubMode mode) {
  Op op(*this);
  transport_.scrubMode = mode;
  changed(SessionChange::Transport);
}

void Session::markScrub() {
  Op op(*this);
  // A counter rather than a flag, so two scrubs in a row still differ for a listener that compares
  // values.
  ++transport_.scrubNonce;
  changed(SessionChange::Transport);
}

void Session::requestRehearse() {
  Op op(*this);
  ++transport_.rehearseNonce;
  changed(SessionChange::Transport);
}

void Session::setLoopRegion(std::optional<LoopRegion> region) {
  Op op(*this);
  // A region must be longer than a quarter second: 1.0 to 1.25 is refused. A refused region clears
  // the previous one instead of leaving it in force.
  if (region && std::isfinite(region->start) && std::isfinite(region->end) &&
      region->end - region->start > 0.25) {
    transport_.loopRegion = LoopRegion{std::max(0.0, region->start), region->end};
  } else {
    transport_.loopRegion.reset();
  }
  changed(SessionChange::Transport);
}

void Session::setFollowing(bool on) {
  Op op(*this);
  transport_.following = on;
  // Dropping the target makes linkQuality() read as unreported. The last sequence number stays, so
  // old reports are still refused when following resumes, until resetFollowSeq().
  if (!on) transport_.followTarget.reset();
  changed(SessionChange::Transport);
}

// Reports are accepted only with a sequence number above the last accepted
// one: a late answer to an earlier poll must not move the transport back.
void Session::setFollowReport(bool playing, double seconds, std::int64_t seq,
                              std::int64_t epochMs) {
  // Checked before the sequence number is stored, so a report with an unusable time does not use
  // up its number.
  if (!std::isfinite(seconds)) return;
  if (lastFollowSeq_ && seq <= *lastFollowSeq_) return;
  Op op(*this);
  lastFollowSeq_ = seq;
  transport_.followTarget = FollowTarget{playing, seconds, seq, epochMs};
  changed(SessionChange::Transport);
}

void Session::resetFollowSeq() { lastFollowSeq_.reset(); }

// Grid jumps land 1 ms past the line and the search skips 5 ms around the playhead, so a step does
// not find the line it stands on. With beats at 1.5, 2.0 and 2.5 and the playhead at 2.001,
// forward gives 2.501 and back gives 1.501.
void Session::stepScrub(int direction) {
  Op op(*this);
  const ScrubMode mode = transport_.scrubMode;
  const double now = transport_.playheadSec;
  if (mode == ScrubMode::Beat || mode == ScrubMode::Bar) {
    const auto& grid = store_.report().grid;
    const auto& times = mode == ScrubMode::Beat ? grid.beatTimes : grid.downbeatTimes;
    if (direction > 0) {
      auto it = std::upper_bound(times.begin(), times.end(), now + 0.005);
      // Past the last grid line nothing moves, and the operation ends without a notification.
      if (it != times.end()) seek(*it + 0.001);
    } else {
      auto it = std::lower_bound(times.begin(), times.end(), now - 0.005);
      if (it == times.begin()) {
        seek(0);
      } else {
        const double t = *std::prev(it);
        seek(t > 0 ? t + 0.001 : 0);
      }
    }
    return;
  }
  // One frame, 0.04 s at 25 fps; seek() stops a step back at 0.
  seek(now + (direction >= 0 ? 1.0 : -1.0) / rateInfo(store_.cue().rate).fps);
}

// Recomputed only when the transport or document revision has moved, so any write to the playhead
// must go through changed() or readers get the old position. The returned reference is to the one
// shared cache, which a later call may overwrite.
const Session::PlayheadCache& Session::playheadCache() const {
  const auto transport = revision(SessionChange::Transport);
  const auto document = store_.revision(StoreChange::Document);
  if (playhead_.transport == transport && playhead_.document == document) return playhead_;
  const TempoSegments& segments = store_.tempoSegments();
  // These tables depend on the document alone, so a moving playhead reuses them. The test has to
  // come before the new document revision is stored below.
  if (playhead_.document != document) {
    const Cue& c = store_.cue();
    playhead_.segmentEnds = segmentEndTimes(segments);
    playhead_.runs = barSegments(c.timeSignatures, c.beatUnit);
  }
  playhead_.transport = transport;
  playhead_.document = document;
  playhead_.beat = beatAtTime(segments, playhead_.segmentEnds, transport_.playheadSec);
  // Only the bar and beat are held at the start; the cached beat itself may be negative.
  playhead_.pos = beatIndexToBarBeat(std::max(0.0, playhead_.beat), playhead_.runs);
  return playhead_;
}

double Session::playheadBeat() const { return playheadCache().beat; }

BarBeat Session::playheadPos() const { return playheadCache().pos; }

double Session::snapTime(double sec) const {
  if (!std::isfinite(sec)) return 0;
  const ScrubMode mode = transport_.scrubMode;
  if (mode == ScrubMode::Beat || mode == ScrubMode::Bar) {
    const auto& grid = store_.report().grid;
    const auto& times = mode == ScrubMode::Beat ? grid.beatTimes : grid.downbeatTimes;
    // With no grid there is no nearest line, so the time is kept as it is.
    if (times.empty()) return std::max(0.0, sec);
    const int i = nearestIndexByValue(times, sec);
    // The same 1 ms offset as in stepScrub(), so a step from a snapped time moves on to the next
    // line.
    return std::max(0.0, times[static_cast<std::size_t>(i)] + 0.001);
  }
  const double f = rateInfo(store_.cue().rate).fps;
  // Nearest whole frame: at 25 fps 1.03 s is frame 25.75, which rounds to 26 and gives 1.04 s.
  return std::max(0.0, roundHalfUp(sec * f) / f);
}

std::string Session::markAtPlayhead(const std::string& label) {
  return store_.addHitAtSec(transport_.playheadSec, label);
}

// ---- view state ----

void Session::editView(const std::function<void(ViewState&)>& fn) {
  Op op(*this);
  // Session calls made inside fn join this one notification. If fn throws, listeners are not
  // called, but what it had already written to the view stays.
  fn(view_);
  changed(SessionChange::View);
}

void Session::setWave(std::optional<WaveData> wave) {
  Op op(*this);
  view_.wave = std::move(wave);
  changed(SessionChange::View);
}

void Session::setMusicWave(std::optional<WaveData> wave) {
  Op op(*this);
  view_.musicWave = std::move(wave);
  changed(SessionChange::View);
}

void Session::setFilmstrip(std::optional<std::vector<FilmTile>> tiles) {
  Op op(*this);
  view_.filmstrip = std::move(tiles);
  changed(SessionChange::View);
}

}  // namespace tf
