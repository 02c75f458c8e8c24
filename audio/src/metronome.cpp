#include "audio/metronome.h"

#include <algorithm>
#include <cmath>

#include "timing/report.h"

namespace tf::audio {

namespace {

// The running metronomes of the process (interface thread only).
std::vector<Metronome*>& registry() {
  static std::vector<Metronome*> running;
  return running;
}

void unregister(Metronome* m) {
  auto& r = registry();
  r.erase(std::remove(r.begin(), r.end(), m), r.end());
}

}  // namespace

Metronome::Metronome(AudioOutput& output, Scheduler& scheduler, Playhead playhead, Events events)
    : m_output(&output),
      m_scheduler(scheduler),
      m_playhead(std::move(playhead)),
      m_events(std::move(events)) {}

Metronome::~Metronome() { stop(); }

bool Metronome::setUp() {
  if (!m_output->running()) {
    // The chosen device, else the default one; a device that cannot be
    // opened leaves the click on the default without a word.
    m_output->selectDevice(m_sink);
    if (!m_output->running() && !m_output->ensure()) return false;
    m_openedAt = m_output->engine()->renderedFrames();
  }
  LiveEngine& e = *m_output->engine();
  e.setGain(Bus::Click, static_cast<float>(m_volume));
  if (!m_punch || m_punch->sampleRate != e.sampleRate()) {
    m_punch = buildPunchBuffer(AudioGraph(e.sampleRate()));
  }
  return true;
}

void Metronome::setVolume(double level) {
  m_volume = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
  if (LiveEngine* e = m_output->engine()) e->setGain(Bus::Click, static_cast<float>(m_volume));
}

void Metronome::setEnabled(bool on) {
  m_enabled = on;
  if (on) {
    setUp();
  } else {
    stop();
  }
}

void Metronome::prime() { setUp(); }

bool Metronome::isWarm() {
  return m_output->running() && m_output->engine()->renderedFrames() > m_openedAt;
}

void Metronome::schedule(double at, ClickKind kind) {
  LiveEngine& e = *m_output->engine();
  const VoiceId id = e.playClick(kind, at, m_punch);
  if (id) m_pending.push_back({id, at});
}

void Metronome::revoke() {
  LiveEngine* e = m_output->engine();
  const auto now = m_output->now();
  if (e && now) {
    for (const Pending& p : m_pending) {
      if (p.at > *now + REVOKE_MARGIN) e->stop(p.id);
    }
  }
  m_pending.clear();
}

void Metronome::countClick(ClickKind kind) {
  if (!setUp()) return;
  schedule(*m_output->now() + COUNT_CLICK_DELAY, kind);
}

void Metronome::clickAt(double at, ClickKind kind) {
  if (!setUp()) return;
  schedule(at, kind);
}

std::optional<CountInTiming> Metronome::scheduleCountIn(int beats, double intervalSeconds) {
  const bool warm = isWarm();
  if (!setUp()) return std::nullopt;
  const double now = *m_output->now();
  // The first click is never one the device has already rendered: with an
  // output latency longer than the lead it would sound late, whole.
  const double safe = m_output->engine()->safeStart();
  const double t0 = std::max(now + (warm ? WARM_LEAD : COLD_LEAD), safe);
  for (int i = 0; i < beats; ++i) schedule(t0 + i * intervalSeconds, ClickKind::Beat);
  return CountInTiming{static_cast<int>(std::lround((t0 - now) * 1000)),
                       static_cast<int>(std::lround(intervalSeconds * 1000)), t0,
                       static_cast<int>(std::ceil((safe - now) * 1000)) + COUNT_IN_START_MARGIN_MS};
}

void Metronome::start() {
  if (!m_enabled || !setUp()) return;
  for (Metronome* other : std::vector<Metronome*>(registry())) {
    if (other != this) other->stop();
  }
  if (std::find(registry().begin(), registry().end(), this) == registry().end()) {
    registry().push_back(this);
  }
  // Starting again while running must not re-anchor: that would slide the
  // window over the same beat again and stack a flam.
  if (m_timer) return;
  m_lastPh = m_playhead();
  // A beat exactly on the playhead (the downbeat play was pressed on) is
  // scheduled rather than lost to a strict comparison.
  m_scheduledUpTo = m_lastPh - SEEK_GRACE;
  tick();
}

void Metronome::arm() {
  m_timer = m_scheduler.after(LOOKAHEAD_MS, [this] {
    m_timer.reset();
    tick();
  });
}

void Metronome::tick() {
  if (LiveEngine* e = m_output->engine()) e->collectEnds();
  const double ph = m_playhead();
  // Seeks are judged against the previous tick's playhead, not the schedule.
  if (ph < m_lastPh - SEEK_BACK || ph > m_lastPh + SEEK_FORWARD) {
    m_scheduledUpTo = ph - SEEK_GRACE;
    revoke();
  }
  m_lastPh = ph;
  const double horizon = ph + SCHEDULE_AHEAD;
  const auto now = m_output->now();
  if (horizon > m_scheduledUpTo && now) {
    std::optional<double> known = m_clockOffset ? m_clockOffset() : std::nullopt;
    const double offset = known ? *known : *now - ph;
    for (const ClickEvent& ev : m_events()) {
      if (!(ev.time > m_scheduledUpTo && ev.time <= horizon)) continue;
      const double at = ev.time + offset;
      // A beat inside the grace window sounds now; nothing goes in the past.
      if (at >= *now - SEEK_GRACE) schedule(std::max(at, *now), ev.kind);
    }
    m_scheduledUpTo = horizon;
    std::erase_if(m_pending, [&](const Pending& p) { return p.at <= *now - PENDING_KEEP; });
  }
  arm();
}

void Metronome::stop() {
  unregister(this);
  if (m_timer) {
    m_scheduler.cancel(*m_timer);
    m_timer.reset();
  }
  revoke();
}

void Metronome::notifySeek() {
  if (!m_timer) return;
  const double ph = m_playhead();
  m_scheduledUpTo = ph - SEEK_GRACE;
  m_lastPh = ph;
  revoke();
}

void Metronome::setSink(const std::string& deviceId) {
  m_sink = deviceId;
  if (m_output->running()) m_output->selectDevice(deviceId);
}

void Metronome::useOutput(AudioOutput& output) {
  if (&output == m_output) return;
  const bool wasRunning = running();
  stop();
  m_output = &output;
  m_punch.reset();
  m_openedAt = -1;
  if (wasRunning) start();
}

void Metronome::dispose() {
  stop();
  m_output->close();
  m_punch.reset();
}

CountInPlan planCountIn(const TimeSignature& meter, double tempo, int beatUnit) {
  const int group = feltGroup(meter);
  CountInPlan plan;
  plan.beats = std::max(1, meter.numerator / group);
  const double unit = (60000.0 / std::max(1.0, tempo)) *
                      (static_cast<double>(beatUnit) / meter.denominator) * group;
  plan.beatMs =
      static_cast<int>(std::lround(std::clamp<double>(unit, COUNT_IN_MIN_MS, COUNT_IN_MAX_MS)));
  return plan;
}

CountIn::CountIn(Metronome& metronome, Scheduler& scheduler, Hooks hooks)
    : m_metronome(metronome), m_scheduler(scheduler), m_hooks(std::move(hooks)) {}

void CountIn::start(const CountInPlan& plan) {
  cancel();
  m_metronome.prime();
  const auto timing = m_metronome.scheduleCountIn(plan.beats, plan.beatMs / 1000.0);
  m_timing = timing;
  // With the click off, the downbeat still sounds, on its beat: with the
  // click on the metronome's schedule sounds it (sounding it here too would flam).
  if (timing && !(m_hooks.clickOn && m_hooks.clickOn()))
    m_metronome.clickAt(timing->firstAt + plan.beats * (plan.beatMs / 1000.0), ClickKind::Down);
  // The numbers follow the audio, not lead it.
  const int first = timing ? timing->firstDelayMs : COUNT_IN_SILENT_FIRST_MS;
  for (int i = 0; i < plan.beats; ++i) {
    const int number = plan.beats - i;
    m_timers.push_back(m_scheduler.after(first + i * plan.beatMs, [this, number] {
      if (m_hooks.showNumber) m_hooks.showNumber(number);
    }));
  }
  // The transport starts ahead of the downbeat by the time the output needs
  // to take its first sound (it then holds until the downbeat is heard); the
  // number clears on the downbeat itself.
  const int downbeat = first + plan.beats * plan.beatMs;
  const int startAt = timing ? std::max(0, downbeat - timing->startAheadMs) : downbeat;
  m_timers.push_back(m_scheduler.after(startAt, [this] {
    if (!m_timing && !(m_hooks.clickOn && m_hooks.clickOn()))
      m_metronome.countClick(ClickKind::Down);
    if (m_hooks.startTransport) m_hooks.startTransport();
  }));
  m_timers.push_back(m_scheduler.after(std::max(downbeat, startAt), [this] {
    m_timers.clear();
    if (m_hooks.showNumber) m_hooks.showNumber(0);
  }));
}

void CountIn::cancel() {
  if (m_timers.empty()) return;
  for (auto id : m_timers) m_scheduler.cancel(id);
  m_timers.clear();
  if (m_hooks.showNumber) m_hooks.showNumber(0);
}

}  // namespace tf::audio
