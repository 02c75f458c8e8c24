#include "playback/live_path.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "document/cue_store.h"
#include "own_sound.h"
#include "session/session.h"
#include "timing/meter.h"
#include "timing/timecode.h"
#include "transport/stage_rules.h"

namespace tf::playback {

namespace {

constexpr double kEpsilon = 0.0001;
constexpr double kNever = std::numeric_limits<double>::infinity();
// A wrap (loop, rehearse) is scheduled this long before it is due, so its
// sound hands over on the sample.
constexpr double kWrapLookahead = 0.05;

double epochMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

LivePath::LivePath(Session& session, audio::AudioOutput& output, Scheduler& scheduler,
                   Notices& notices, audio::AudioOutput* clickOutput)
    : m_session(session),
      m_store(session.store()),
      m_output(output),
      m_clickOutput(clickOutput == &output ? nullptr : clickOutput),
      m_scheduler(scheduler),
      m_notices(notices),
      m_player(std::make_unique<media::PicturePlayer>([this] { return heardNow().s; })),
      m_ownSound(std::make_unique<OwnSound>()),
      m_pictureTrack(output, audio::Bus::Picture),
      m_musicTrack(output, audio::Bus::Music),
      m_metronome(
          output, scheduler, [this] { return transportNow().s; }, [this] { return clickEvents(); }),
      m_countIn(m_metronome, scheduler, {}) {
  m_metronome.setClockOffset([this]() -> std::optional<double> {
    if (!m_running) return std::nullopt;
    // The click's own output keeps its own clock: the shift between the two
    // is measured once per run and per jump, so the clicks keep their exact
    // spacing on it.
    return m_map.heardOrigin().s + m_clickShift - m_map.origin().s;
  });
  m_metronome.setVolume(audio::DEFAULT_VOLUME);
  const TransportState& t = m_session.transport();
  m_seen = {t.playing, t.scrubNonce, t.rehearseNonce, t.playheadSec,
            t.followTarget ? t.followTarget->seq : -1};
  m_storeSub = m_store.subscribe([this] { storeChanged(); });
  m_sessionSub = m_session.subscribe([this] { sessionChanged(); });
}

LivePath::~LivePath() {
  m_storeSub.reset();
  m_sessionSub.reset();
  if (m_blipTimer) m_scheduler.cancel(*m_blipTimer);
  m_countIn.cancel();
  m_metronome.stop();
  m_ownSound->stop();
  m_pictureTrack.stop();
  m_musicTrack.stop();
  m_clockEngine.store(nullptr);
  m_player.reset();  // its decoder thread reads the clock above
}

// ---------------------------------------------------------------- clocks

HeardTime LivePath::heardNow() const {
  const audio::LiveEngine* e = m_clockEngine.load(std::memory_order_acquire);
  return {e ? e->now() : audio::steadySeconds()};
}

TransportTime LivePath::transportNow() const {
  if (!m_running) return {m_session.playheadSec()};
  const HeardTime h = heardNow();
  if (m_nextMap && h >= m_nextMap->heardOrigin()) return m_nextMap->transportAt(h);
  return m_map.transportAt(h);
}

double LivePath::engineTime(audio::AudioOutput& out, HeardTime h) const {
  const audio::LiveEngine* e = out.engine();
  const audio::LiveEngine* clock = m_clockEngine.load(std::memory_order_acquire);
  if (!e || e == clock) return h.s;
  // Both clocks run on the steady clock between reports: compare them at one moment.
  const double steady = audio::steadySeconds();
  const double heard = clock ? clock->nowAt(steady) : steady;
  return h.s - heard + e->nowAt(steady);
}

HeardTime LivePath::heardOf(audio::AudioOutput& out, double engineSeconds) const {
  const audio::LiveEngine* e = out.engine();
  const audio::LiveEngine* clock = m_clockEngine.load(std::memory_order_acquire);
  if (!e || e == clock) return {engineSeconds};
  const double steady = audio::steadySeconds();
  const double heard = clock ? clock->nowAt(steady) : steady;
  return {engineSeconds - e->nowAt(steady) + heard};
}

HeardTime LivePath::earliestHeard() const {
  HeardTime at = heardNow();
  for (audio::AudioOutput* out : {&m_output, clickApart()}) {
    if (!out || !out->running() || !out->engine()) continue;
    at = std::max(at, heardOf(*out, out->engine()->safeStart()));
  }
  return at;
}

// ---------------------------------------------------------------- what plays

bool LivePath::pictureLoaded() const {
  return m_player->info().has_value() && m_player->error() == media::PictureError::None;
}

void LivePath::pictureReloaded() {
  if (m_running)
    schedulePicture(m_map.origin(), m_map.heardOrigin());
  else
    showPlayheadFrame();
}

double LivePath::videoStart() const {
  if (!pictureLoaded()) return 0;
  return transport::videoStartPlayhead(m_store.cue(),
                                       [this](int bar) { return m_store.timeAtBar(bar); });
}

double LivePath::musicStart() const {
  return transport::musicStartSec(m_store.cue(),
                                  [this](int bar) { return m_store.timeAtBar(bar); });
}

void LivePath::setEngineOwnsPictureSound(bool owns) {
  m_engineOwns = owns;
  m_player->setMuted(owns || m_videoMuted);  // the player never sounds itself
  if (owns) m_ownSound->stop();
  m_pictureTrack.setMuted(m_videoMuted);
  if (owns && m_running) relocate(transportNow(), heardNow());
}

bool LivePath::startPictureStream(const std::string& path) {
  m_engineOwns = false;
  m_pictureTrack.setBuffer(nullptr);
  if (!m_ownSound->start(m_output, path)) return false;
  m_ownSound->setMuted(m_videoMuted);
  if (m_running) {
    relocate(transportNow(), heardNow());
  } else {
    m_ownSound->hold(std::max(0.0, m_session.playheadSec() - videoStart()));
  }
  return true;
}

void LivePath::stopPictureStream() { m_ownSound->stop(); }

bool LivePath::streamsPictureSound() const { return m_ownSound->active(); }

void LivePath::setVideoMuted(bool muted) {
  m_videoMuted = muted;
  m_pictureTrack.setMuted(muted);
  m_ownSound->setMuted(muted);
  m_player->setMuted(muted);
}

void LivePath::setSessionClicks(bool on) { m_sessionClicks = on; }

void LivePath::setClickOn(bool on) {
  m_metronome.setEnabled(on);
  if (!on || !m_running) return;
  if (audio::AudioOutput* click = clickApart()) {
    click->ensure();
    click->beginRun();
  }
  measureClickShift();
  m_metronome.start();
}

void LivePath::measureClickShift() { m_clickShift = engineTime(clickOutput(), {0}); }

audio::AudioOutput* LivePath::clickApart() const {
  audio::AudioOutput& click = m_metronome.output();
  return &click == &m_output ? nullptr : &click;
}

bool LivePath::setClickDevice(const std::string& id) {
  if (!m_clickOutput) {
    // One output for everything: it moves as a whole.
    return m_output.selectDevice(id);
  }
  if (id.empty()) {
    m_metronome.setSink("");
    m_metronome.useOutput(m_output);
    m_clickOutput->close();
    return true;
  }
  const bool ok = m_clickOutput->selectDevice(id);
  m_metronome.useOutput(*m_clickOutput);
  m_metronome.setSink(id);
  if (m_running && m_metronome.enabled()) {
    m_clickOutput->ensure();
    m_clickOutput->beginRun();
    measureClickShift();
    m_metronome.start();
  }
  return ok;
}

void LivePath::setOutputLatency(double seconds) {
  m_output.setLatency(seconds);
  if (m_clickOutput) m_clickOutput->setLatency(seconds);
  // A reopened output rejoins the run on its own timeline.
  if (m_running) relocate(transportNow(), heardNow());
}

const std::vector<audio::ClickEvent>& LivePath::clickEvents() {
  const std::uint64_t rev = m_store.revision(StoreChange::Document);
  if (rev != m_eventsRevision || m_sessionClicks != m_eventsSessionClicks) {
    m_events = audio::buildClickEvents(m_store.cue(), m_store.report(), m_sessionClicks);
    m_eventsRevision = rev;
    m_eventsSessionClicks = m_sessionClicks;
  }
  return m_events;
}

// ---------------------------------------------------------------- following the session

void LivePath::storeChanged() {
  // The rehearse span follows the selection: gone with it, the loop ends.
  if (m_rehearse) {
    const auto span = rehearseSpan();
    if (!span) {
      setRehearsing(false);
    } else {
      m_rehearse = span;
    }
  }
  if (!m_running) showPlayheadFrame();
}

void LivePath::sessionChanged() {
  const TransportState& t = m_session.transport();
  const Seen now{t.playing, t.scrubNonce, t.rehearseNonce, t.playheadSec,
                 t.followTarget ? t.followTarget->seq : -1};
  const Seen before = m_seen;
  m_seen = now;
  m_musicTrack.setMuted(m_session.view().musicMuted);
  if (now.followSeq != before.followSeq && t.following && t.followTarget) followReport();
  if (now.playing != before.playing) {
    if (now.playing && !m_running) startRun();
    if (!now.playing && m_running) endRun(false);
  }
  if (now.rehearseNonce > before.rehearseNonce && !rehearsing()) toggleRehearse();
  if (now.scrubNonce != before.scrubNonce) scrubbed();
  if (now.playhead != before.playhead && !m_running) showPlayheadFrame();
}

void LivePath::showPlayheadFrame() {
  if (m_session.playing() || !pictureLoaded()) return;
  // Exact to the frame: a stopped picture shows the playhead's own frame, even
  // a few milliseconds across a frame's edge (a cached frame is found at once).
  const double want = std::max(0.0, m_session.playheadSec() - videoStart());
  if (m_player->ended() && m_player->currentTime() <= want) return;  // played to its end
  if (std::abs(m_player->currentTime() - want) > 1e-6) m_player->setCurrentTime(want);
  m_ownSound->hold(want);
}

// ---------------------------------------------------------------- the run

void LivePath::useOutputClock() {
  // The media output's heard clock while it runs; chosen before anything is
  // started on it.
  m_clockEngine.store(m_output.running() ? m_output.engine() : nullptr);
}

TransportTime LivePath::frameStart(TransportTime t) const {
  // The transport stops on a frame's start: the readout, which names the
  // frame nearest its time, and the picture, which shows the frame whose
  // interval holds it, then name the same frame.
  double rate = 0, origin = 0;
  if (pictureLoaded()) {
    const auto info = m_player->info();
    rate = info ? info->frameRate() : 0;
    origin = videoStart();
  }
  if (!(rate > 0)) {
    rate = rateInfo(m_store.cue().rate).fps;
    origin = 0;
  }
  if (t.s < origin) return t;
  const double frames = std::floor((t.s - origin) * rate + 1e-6);
  return {origin + frames / rate};
}

void LivePath::startRun() {
  // A count-in that started the transport runs on to clear its number on the downbeat.
  if (!m_countInStart) m_countIn.cancel();
  if (m_blipTimer) {
    m_scheduler.cancel(*m_blipTimer);
    m_blipTimer.reset();
  }
  m_output.ensure();
  audio::AudioOutput* click = clickApart();
  if (click && m_metronome.enabled()) click->ensure();
  m_output.beginRun();
  if (click) click->beginRun();
  m_underrunsTold = false;
  useOutputClock();
  const TransportTime t0{m_session.playheadSec()};
  HeardTime h0 = earliestHeard();
  if (m_countInStart) h0 = std::max(h0, *m_countInStart);
  m_countInStart.reset();
  m_running = true;
  m_nextMap.reset();
  m_map = RunMap(t0, h0);
  measureClickShift();
  schedulePicture(t0, h0);
  scheduleSounds(t0, h0);
  m_metronome.start();
  changed();
}

void LivePath::schedulePicture(TransportTime t0, HeardTime h0) {
  if (!pictureLoaded()) return;
  const Placement picture{videoStart()};
  const MediaTime m = picture.media(t0);
  // Before the picture's first frame (pickup bars) it waits on frame 0.
  const HeardTime at = m.s < 0 ? RunMap(t0, h0).heardAt(picture.transport({0})) : h0;
  m_player->playAt(std::max(0.0, m.s), at.s);
}

void LivePath::scheduleSounds(TransportTime t0, HeardTime h0) {
  const double at = engineTime(m_output, h0);
  if (pictureLoaded()) {
    const MediaTime m = Placement{videoStart()}.media(t0);
    if (m_engineOwns) m_pictureTrack.playFrom(m.s, at);
    if (m_ownSound->active()) m_ownSound->playFrom(m.s, at);
  }
  if (musicLoaded()) {
    const MediaTime m = Placement{musicStart()}.media(t0);
    if (m.s < m_musicTrack.duration()) m_musicTrack.playFrom(m.s, at);
  }
}

void LivePath::silenceSources() {
  m_pictureTrack.stop();
  m_musicTrack.stop();
  if (m_ownSound->active()) m_ownSound->hold(0);
}

void LivePath::relocate(TransportTime to, HeardTime at) {
  at = std::max(at, earliestHeard());
  m_nextMap.reset();
  m_map = RunMap(to, at);
  measureClickShift();
  schedulePicture(to, at);
  scheduleSounds(to, at);
  m_session.seek(to.s);
  m_metronome.notifySeek();
}

std::optional<transport::LoopRegion> LivePath::wrapRegion() const {
  if (m_rehearse) return transport::LoopRegion{m_rehearse->start, m_rehearse->end};
  const auto& loop = m_session.transport().loopRegion;
  if (loop && loop->end > loop->start) return transport::LoopRegion{loop->start, loop->end};
  return std::nullopt;
}

void LivePath::tick() {
  if (!m_running) return;
  for (audio::AudioOutput* out : {&m_output, clickApart()})
    if (out && out->engine()) out->engine()->collectEnds();
  const HeardTime h = heardNow();
  if (m_nextMap && h >= m_nextMap->heardOrigin()) {
    // A scheduled wrap is due: its sound is already on the output; the
    // picture and the clicks follow it now.
    m_map = *m_nextMap;
    m_nextMap.reset();
    schedulePicture(m_map.origin(), m_map.heardOrigin());
    m_metronome.notifySeek();
  }
  TransportTime t = m_map.transportAt(h);

  const TransportState& ts = m_session.transport();
  if (ts.following) {
    followTick(t);
    if (!m_running) return;
    t = transportNow();
  }
  const bool masterDriving = ts.following && ts.followTarget && ts.followTarget->playing;

  if (const auto region = wrapRegion(); region && !masterDriving) {
    const HeardTime wrapAt = m_map.heardAt({region->end});
    if (t.s >= region->end) {
      relocate({region->start}, wrapAt);  // missed the schedule (a late tick)
      t = transportNow();
    } else if (!m_nextMap && wrapAt.s <= earliestHeard().s + kWrapLookahead) {
      // Hand the sound over on the wrap's own sample.
      m_nextMap = RunMap({region->start}, std::max(wrapAt, earliestHeard()));
      scheduleSounds(m_nextMap->origin(), m_nextMap->heardOrigin());
    }
  } else if (!masterDriving) {
    // The end: the picture's last frame or the music's last sample, whichever is later.
    double end = -kNever;
    if (pictureLoaded()) {
      const auto info = m_player->info();
      const double duration = info && info->duration > 0 ? info->duration : kNever;
      end = std::max(end, videoStart() + duration);
    }
    if (musicLoaded()) end = std::max(end, musicStart() + m_musicTrack.duration());
    if (std::isfinite(end) && t.s >= end) {
      endRun();
      m_session.seek(end);
      m_session.setPlaying(false);
      return;
    }
  }

  // The picture rolls whenever the transport does: a picture whose file was
  // reloaded (its scrub copy, the original again) or opened late joins the run.
  if (pictureLoaded() && m_player->paused() && !m_player->ended())
    schedulePicture(m_map.origin(), m_map.heardOrigin());

  // The streamed picture sound is kept on the map (a starved decoder falls behind).
  if (m_ownSound->active() && pictureLoaded()) {
    const double pos = m_ownSound->nextFramePosition();
    audio::LiveEngine* e = m_ownSound->engine();
    if (pos >= 0 && e) {
      const TransportTime due = m_map.transportAt(heardOf(m_output, e->earliestStart()));
      const double want = Placement{videoStart()}.media(due).s;
      // Moved back only now and then: a stream refilling after a move is
      // briefly behind by itself.
      const double now = heardNow().s;
      if (std::abs(pos - want) > STREAM_DRIFT && now - m_streamMovedAt > STREAM_SETTLE) {
        m_streamMovedAt = now;
        const HeardTime at = earliestHeard();
        m_ownSound->playFrom(Placement{videoStart()}.media(m_map.transportAt(at)).s,
                             engineTime(m_output, at));
      }
    }
  }
  m_session.seek(t.s);
  logUnderruns();
  if (!m_realtimeTold) {
    if (const auto rt = m_output.realtime()) {
      m_realtimeTold = true;
      m_notices.log(*rt ? "audio output: the callback runs with real-time priority"
                        : "audio output: the system granted no real-time priority to the "
                          "callback (a longer output latency rides out a busy machine)");
    }
  }
}

void LivePath::endRun(bool here) {
  if (!m_running) return;
  const TransportTime t =
      here ? frameStart(transportNow()) : TransportTime{m_session.playheadSec()};
  m_running = false;
  m_nextMap.reset();
  m_metronome.stop();
  silenceSources();
  m_player->pause();
  logUnderruns();
  // The transport stops on one frame: the playhead, the readout and the
  // picture all name it.
  m_session.seek(t.s);
  // A picture played to its end stays on its last frame.
  if (pictureLoaded() && !m_player->ended()) {
    const double want = std::max(0.0, t.s - videoStart());
    m_player->setCurrentTime(want);
    m_ownSound->hold(want);
  }
  changed();
}

void LivePath::logUnderruns() {
  if (m_underrunsTold || runUnderruns() == 0) return;
  m_underrunsTold = true;
  if (auto notice = m_output.underrunNotice()) m_notices.log(*notice);
  if (audio::AudioOutput* click = clickApart())
    if (auto notice = click->underrunNotice()) m_notices.log("click output: " + *notice);
  changed();
}

std::uint64_t LivePath::runUnderruns() const {
  std::uint64_t n = 0;
  // The watch's start is the count at beginRun; what came since is this run's.
  for (const audio::AudioOutput* out : {&m_output, clickApart()})
    if (out) n += out->runUnderruns();
  return n;
}

// ---------------------------------------------------------------- following a score editor

void LivePath::followReport() {
  const auto& target = m_session.transport().followTarget;
  if (!target) return;
  const double age = epochMs() - static_cast<double>(target->epochMs);
  const bool plays = target->playing && age <= STALE_REPORT_MS;
  // The master owns the transport.
  if (plays && m_rehearse) setRehearsing(false);
  const bool wasPlaying = m_masterWasPlaying;
  m_masterWasPlaying = plays;
  if (plays && !m_session.playing()) {
    // The master started.
    cancelCountIn();
    m_session.seek(std::max(0.0, target->seconds + age / 1000.0));
    m_session.setPlaying(true);
  } else if (!plays && wasPlaying && m_session.playing()) {
    // The master stopped (a merely idle master never stops local playback).
    if (!target->playing) {
      endRun();
      m_session.seek(std::max(0.0, target->seconds));
    }
    m_session.setPlaying(false);
    m_session.markScrub();
  } else if (!plays && !m_session.playing() && !target->playing) {
    // The master scrubbed while stopped.
    if (std::abs(m_session.playheadSec() - target->seconds) > 0.05) {
      m_session.seek(std::max(0.0, target->seconds));
      m_session.markScrub();
    }
  }
}

void LivePath::followTick(TransportTime t) {
  const auto& target = m_session.transport().followTarget;
  if (!target) return;
  const double age = epochMs() - static_cast<double>(target->epochMs);
  if (target->playing && age > STALE_REPORT_MS && m_masterWasPlaying) {
    // The editor stopped reporting while it played: it counts as stopped.
    m_masterWasPlaying = false;
    endRun();
    m_session.setPlaying(false);
    return;
  }
  if (!target->playing || age > STALE_REPORT_MS) return;
  const double expected = std::max(0.0, target->seconds + age / 1000.0);
  if (std::abs(expected - t.s) > FOLLOW_SNAP) relocate({expected}, heardNow());
}

// ---------------------------------------------------------------- commands

void LivePath::play() {
  if (!m_session.playing()) m_session.setPlaying(true);
}

void LivePath::stop() {
  if (!m_session.playing()) return;
  endRun();
  m_session.setPlaying(false);
}

void LivePath::backToStart() {
  cancelCountIn();
  locate(0);
}

void LivePath::locate(double seconds) {
  seconds = std::max(0.0, seconds);
  if (m_running) {
    relocate({seconds}, heardNow());
    return;
  }
  m_session.seek(seconds);
  m_session.markScrub();
}

void LivePath::step(int direction, bool wholeSecond) {
  cancelCountIn();
  stop();
  if (wholeSecond && m_session.transport().scrubMode == ScrubMode::Frame)
    m_session.seek(m_session.playheadSec() + direction);
  else
    m_session.stepScrub(direction);
  m_session.markScrub();
}

double LivePath::frameOnScreenTime() const {
  if (pictureLoaded()) {
    if (const auto frame = m_player->frame()) return std::max(0.0, videoStart() + frame->time);
  }
  return m_running ? transportNow().s : m_session.playheadSec();
}

std::string LivePath::markFrameOnScreen(const std::string& label) {
  if (!m_running) return m_session.markAtPlayhead(label);
  return m_store.addHitAtSec(frameOnScreenTime(), label);
}

void LivePath::scrubbed() {
  if (m_running) {
    // A jump made elsewhere (the timeline, a key) while rolling: go on from there.
    const double want = m_session.playheadSec();
    if (std::abs(want - transportNow().s) > 0.02) relocate({want}, heardNow());
    return;
  }
  blip();
}

void LivePath::blip() {
  const transport::BlipPlan plan = transport::blipPlan({.playhead = m_session.playheadSec(),
                                                        .pictureLoaded = pictureLoaded(),
                                                        .musicLoaded = musicLoaded(),
                                                        .engineOwns = m_engineOwns,
                                                        .videoMuted = m_videoMuted,
                                                        .musicStartSec = musicStart(),
                                                        .videoStartPlayhead = videoStart()});
  if (plan.music || plan.pictureTrack) m_output.ensure();
  if (plan.music) m_musicTrack.blip(*plan.music);
  if (plan.pictureTrack) m_pictureTrack.blip(*plan.pictureTrack);
  if (plan.picture && m_ownSound->active()) {
    // The streamed sound tastes itself from here; each new scrub restarts the
    // 140 ms, so holding a step key keeps it rolling.
    m_blipAt = *plan.picture;
    const HeardTime at = earliestHeard();
    m_ownSound->playFrom(*plan.picture, engineTime(m_output, at));
    if (m_blipTimer) m_scheduler.cancel(*m_blipTimer);
    m_blipTimer =
        m_scheduler.after(static_cast<int>(audio::BLIP_MS + (at.s - heardNow().s) * 1000), [this] {
          m_blipTimer.reset();
          endBlip();
        });
  }
}

void LivePath::endBlip() {
  if (m_running) return;
  m_ownSound->hold(m_blipAt);
}

// ---------------------------------------------------------------- count-in

void LivePath::startCountIn(const audio::CountInPlan& plan, std::function<void(int)> showNumber,
                            std::function<bool()> clickOn) {
  m_countIn.cancel();
  m_output.ensure();
  useOutputClock();
  m_countIn.setHooks({.showNumber = std::move(showNumber),
                      .clickOn = std::move(clickOn),
                      .startTransport = [this] { play(); }});
  m_countIn.start(plan);
  if (const auto timing = m_countIn.timing()) {
    // The downbeat after the last count click, to the sample.
    m_countInStart = heardOf(clickOutput(), timing->firstAt + plan.beats * (plan.beatMs / 1000.0));
  }
  changed();
}

void LivePath::cancelCountIn() {
  if (m_countIn.active()) m_countIn.cancel();
  m_countInStart.reset();
}

// ---------------------------------------------------------------- rehearse

std::optional<transport::RehearseSpan> LivePath::rehearseSpan() const {
  const auto& selected = m_store.selectedHitId();
  if (!selected) return std::nullopt;
  for (const HitReport& r : m_store.report().reports) {
    if (r.hitId != *selected) continue;
    return transport::rehearseSpan(r.target.bar, r.relSeconds,
                                   r.label.empty() ? "sync point" : r.label,
                                   [this](int bar) { return m_store.timeAtBar(bar); });
  }
  return std::nullopt;
}

void LivePath::setRehearsing(bool on) {
  m_rehearse = on ? rehearseSpan() : std::nullopt;
  m_nextMap.reset();
  changed();
}

void LivePath::toggleRehearse() {
  const auto span = rehearseSpan();
  if (!span) {
    m_store.flash("Click a sync point first, then rehearse the approach to it.");
    return;
  }
  if (rehearsing()) {
    setRehearsing(false);
    return;
  }
  cancelCountIn();
  m_rehearse = span;
  locate(span->start);
  play();
  changed();
}

void LivePath::changed() {
  if (onChanged) onChanged();
}

}  // namespace tf::playback
