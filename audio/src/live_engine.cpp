/*
 * Mixes voices and one pulled stream into interleaved stereo, and relates the frames it has
 * rendered to the steady clock. Control calls queue a Command and keep shared ownership of its
 * samples in m_held; render applies the queued commands to a fixed pool of voices, mixes in blocks
 * and queues the ids of finished voices. Those ids wait until collectEnds runs, which releases the
 * samples and calls the end callbacks, so it has to be called regularly. Voice slots, their lists
 * and the bus gains are changed by render alone after construction.
 */
#include "audio/live_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

namespace tf::audio {

namespace {

// Seconds from a click's start to its stop. It lies past the last envelope point (0.055 or 0.06),
// so the ramp has reached its floor before the source is cut.
constexpr double CLICK_STOP_AFTER = 0.07;

// A gain automation event; the same rule as AudioParam's (set a value, or an
// exponential ramp from the previous event's value).
struct ParamEvent {
  double time;
  double value;
  bool ramp;
};

// out[i] = the automation's value at frame frame0 + i, computed exactly as
// AudioParam::fill does, so a live click equals an offline one sample for sample.
void fillParam(const ParamEvent* ev, int count, double intrinsic, int64_t frame0, int n,
               double sampleRate, float* out) {
  int i = 0;
  double t = static_cast<double>(frame0) / sampleRate;
  // Becomes the index of the first event still ahead of t. An event exactly at t counts as
  // reached, so its value holds from that frame on.
  int next = 0;
  while (next < count && !(t < ev[next].time)) ++next;
  while (i < n) {
    double prevValue = intrinsic, prevTime = 0;
    if (next > 0) {
      prevValue = ev[next - 1].value;
      prevTime = ev[next - 1].time;
    }
    const double until = next == count ? INFINITY : ev[next].time;
    const bool ramp = next != count && ev[next].ramp;
    // An exponential ramp needs endpoints of the same sign, neither of them zero, and a positive
    // span. Otherwise the previous value is held until the event's time, then jumps.
    if (ramp && prevValue * ev[next].value > 0 && ev[next].time > prevTime) {
      const double logRatio = std::log(ev[next].value / prevValue);
      const double span = ev[next].time - prevTime;
      for (; i < n && (t = static_cast<double>(frame0 + i) / sampleRate) < until; ++i) {
        // Interpolates in the log domain: from 1 to 0.01, the halfway point is exp(ln(0.01) * 0.5)
        // = 0.1.
        out[i] = static_cast<float>(prevValue * std::exp(logRatio * ((t - prevTime) / span)));
      }
    } else {
      const auto v = static_cast<float>(prevValue);
      for (; i < n && static_cast<double>(frame0 + i) / sampleRate < until; ++i) out[i] = v;
    }
    // Two events closer together than one frame are handled here too: the loops above write
    // nothing for the empty segment and the next event takes over.
    if (next != count) ++next;
  }
}

}  // namespace

// One slot of playback state, with times in engine frames unless noted. The audio and punch
// pointers do not own their samples: the m_held entry for the id keeps them alive until the end
// notice is collected.
struct LiveEngine::Voice {
  VoiceId id = 0;
  bool click = false;
  uint8_t bus = 0;
  int64_t start = 0;
  int64_t stop = FOREVER;
  // Buffer voices: the samples, the first one played and where they run out.
  const DecodedAudio* audio = nullptr;
  int64_t offset = 0;
  int64_t naturalEnd = 0;
  // Click voices.
  ClickKind kind = ClickKind::Beat;
  // In seconds and unrounded, so it can lie a fraction of a frame before start.
  double startTime = 0;
  double frequency = 0;
  const AudioBuffer* punch = nullptr;
  ParamEvent events[3] = {};
  int eventCount = 0;
  // Filter coefficients already divided by a0, then the last two inputs and outputs, which carry
  // the filter across block borders.
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  int64_t tail = 0;

  // The first frame after the voice's last sound.
  int64_t end() const {
    if (!click) return std::min(stop, naturalEnd);
    if (!punch) return stop;
    const int64_t sourceEnd = std::min(stop, start + static_cast<int64_t>(punch->samples.size()));
    // A stop cuts the source, not the filter's ringing, so the tail is added after it. A source
    // stopped before its first sample has fed the filter nothing and has no tail.
    return sourceEnd <= start ? sourceEnd : sourceEnd + tail;
  }
};

// Both lists reserve the full voice count, so moving slots between them while rendering does not
// allocate. The bus buffer holds a left and a right plane of MAX_BLOCK samples per bus.
LiveEngine::LiveEngine(double sampleRate)
    : m_rate(sampleRate),
      m_voices(std::make_unique<Voice[]>(MAX_VOICES)),
      m_bus(static_cast<size_t>(BUS_COUNT) * 2 * MAX_BLOCK),
      m_mono(MAX_BLOCK) {
  m_free.reserve(MAX_VOICES);
  m_active.reserve(MAX_VOICES);
  for (int i = MAX_VOICES - 1; i >= 0; --i) m_free.push_back(i);
}

LiveEngine::~LiveEngine() = default;

double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Once a device has reported timing, the answer is the steady time plus the tracked offset. Before
// that it is estimated as the frames rendered less the output latency.
double LiveEngine::nowAt(double steady) const {
  if (m_timed.load(std::memory_order_acquire))
    return steady + m_offset.load(std::memory_order_acquire);
  return static_cast<double>(renderedFrames() - latencyFrames()) / m_rate;
}

void LiveEngine::followTiming(int64_t& frame0, const DeviceTiming& timing) {
  // frame0 is heard at steadyNow + heardIn: the heard clock's offset from
  // the steady clock, as this buffer measures it.
  const double measured =
      static_cast<double>(frame0) / m_rate - (timing.steadyNow + timing.heardIn);
  if (!m_timedLocal) {
    m_offsetLocal = measured;
    m_timedLocal = true;
  } else {
    const double error = measured - m_offsetLocal;
    if (error < -STALL_THRESHOLD) {
      // Heard later than the timeline says: the device stalled. The frames
      // whose moment passed are skipped, so the sound rejoins where it belongs.
      const auto skip = static_cast<int64_t>(std::llround(-error * m_rate));
      // Moving frame0 on makes the old offset true again, which is why the offset itself stays
      // unchanged here. An error of -0.5 s at 48000 Hz would skip 24000 frames.
      frame0 += skip;
      m_skipped.fetch_add(skip, std::memory_order_relaxed);
      m_stalls.fetch_add(1, std::memory_order_relaxed);
    } else {
      // Jitter and slow drift are smoothed by following a fraction of the error. A positive error
      // of any size comes here too, so frame0 is not moved back.
      m_offsetLocal += CLOCK_GAIN * error;
    }
  }
  // The offset is stored before the flag, so a reader that sees the flag set also finds a valid
  // offset.
  m_offset.store(m_offsetLocal, std::memory_order_release);
  m_timed.store(true, std::memory_order_release);
}

double LiveEngine::earliestStart() const { return static_cast<double>(renderedFrames()) / m_rate; }

// Returns 0 when the queue is full; the id is then not used up and the samples are let go on
// return. While the push runs, the held parameter keeps alive what the command's raw pointers
// refer to.
VoiceId LiveEngine::send(Command c, Held held) {
  c.id = m_nextId;
  if (!m_commands.push(c)) return 0;
  ++m_nextId;
  m_held.emplace(c.id, std::move(held));
  return c.id;
}

// Does not resample: a buffer at another rate is refused with 0. A negative length means up to the
// end, and a longer one is trimmed: 1000 frames from offset 900 with length 300 play 100.
VoiceId LiveEngine::playBuffer(Bus bus, std::shared_ptr<const DecodedAudio> audio, double at,
                               int64_t offset, int64_t length) {
  if (!audio || audio->sampleRate != m_rate) return 0;
  offset = std::clamp<int64_t>(offset, 0, audio->frames());
  const int64_t left = audio->frames() - offset;
  Command c;
  c.type = Command::StartBuffer;
  c.bus = static_cast<uint8_t>(bus);
  c.frame = frameAtOrAfter(at, m_rate);
  c.audio = audio.get();
  c.offset = offset;
  c.length = length < 0 ? left : std::min(length, left);
  return send(c, {std::move(audio), nullptr, {}});
}

VoiceId LiveEngine::playClick(ClickKind kind, double at, std::shared_ptr<const AudioBuffer> punch) {
  if (punch && punch->sampleRate != m_rate) punch = nullptr;
  // Without a punch buffer a Hit falls through to the oscillator branch in apply and sounds like a
  // Beat.
  if (kind != ClickKind::Hit) punch = nullptr;
  Command c;
  c.type = Command::StartClick;
  c.bus = static_cast<uint8_t>(Bus::Click);
  c.kind = kind;
  c.frame = frameAtOrAfter(at, m_rate);
  // The exact time travels beside the rounded frame, so the envelope and phase keep the part of a
  // frame that rounding removes.
  c.time = at;
  c.punch = punch.get();
  return send(c, {nullptr, std::move(punch), {}});
}

void LiveEngine::stop(VoiceId id, double at) {
  if (!m_held.count(id)) return;
  Command c;
  c.type = Command::Stop;
  c.id = id;
  c.frame = frameAtOrAfter(at, m_rate);
  // A full queue cannot take the stop: the voice then ends by itself.
  m_commands.push(c);
}

void LiveEngine::setGain(Bus bus, float gain) {
  Command c;
  c.type = Command::Gain;
  c.bus = static_cast<uint8_t>(bus);
  c.gain = gain;
  // Only a device that has stopped pulling leaves the queue full.
  m_commands.push(c);
}

void LiveEngine::onEnd(VoiceId id, std::function<void()> fn) {
  auto it = m_held.find(id);
  if (it != m_held.end()) it->second.onEnd = std::move(fn);
}

void LiveEngine::collectEnds() {
  VoiceId id;
  while (m_ends.pop(id)) {
    auto it = m_held.find(id);
    if (it == m_held.end()) continue;
    // The callback is moved out and its entry erased before the call, so it may start or stop
    // voices without disturbing an entry still in use here.
    std::function<void()> fn = std::move(it->second.onEnd);
    m_held.erase(it);
    if (fn) fn();
  }
}

void LiveEngine::apply(const Command& c, int64_t frame0) {
  switch (c.type) {
    case Command::Gain:
      m_gain[c.bus] = c.gain;
      return;
    case Command::Stop:
      for (int i : m_active) {
        Voice& v = m_voices[i];
        if (v.id != c.id) continue;
        // The earliest stop wins, but none lies in the past: a stop for frame 900 applied at
        // frame0 1000 takes effect at 1000.
        v.stop = std::min(v.stop, std::max(c.frame, frame0));
        return;
      }
      return;
    case Command::StartBuffer:
    case Command::StartClick:
      break;
  }
  if (m_free.empty()) {
    // Every voice is busy: the new one is refused and reported as ended.
    m_ends.push(c.id);
    return;
  }
  const int index = m_free.back();
  m_free.pop_back();
  Voice& v = m_voices[index];
  v = Voice{};
  v.id = c.id;
  v.bus = c.bus;
  v.start = c.frame;
  if (c.type == Command::StartBuffer) {
    v.audio = c.audio;
    v.offset = c.offset;
    // A buffer that arrives late keeps its place on the timeline: with start 1000, offset 50 and
    // frame0 1200, its first sample read is 250. Clicks are moved instead.
    v.naturalEnd = c.frame + c.length;
  } else {
    v.click = true;
    v.kind = c.kind;
    v.startTime = c.time;
    // A click whose moment is long gone (a stall skipped it) stays silent.
    const bool gone = v.start + static_cast<int64_t>(LATE_CLICK_LIMIT * m_rate) < frame0;
    if (v.start < frame0) {
      // Too late to start on time: the whole click sounds from now.
      v.start = frame0;
      v.startTime = static_cast<double>(frame0) / m_rate;
    }
    const double at = v.startTime;
    v.stop = frameAtOrAfter(at + CLICK_STOP_AFTER, m_rate);
    v.punch = c.punch;
    if (v.punch) {
      v.events[0] = {at, HIT_PEAK, false};
      v.events[1] = {at + 0.06, CLICK_FLOOR, true};
      v.eventCount = 2;
      // Band-pass biquad with unity gain at the centre frequency.
      const double w0 = 2 * std::numbers::pi * PUNCH_CENTRE_HZ / m_rate;
      const double alpha = std::sin(w0) / (2 * PUNCH_Q);
      const double a0 = 1 + alpha;
      v.b0 = alpha / a0;
      v.b1 = 0;
      v.b2 = -alpha / a0;
      v.a1 = -2 * std::cos(w0) / a0;
      v.a2 = (1 - alpha) / a0;
      // The pole radius gives the decay per frame, and the tail is the time to fall to 1e-9,
      // capped at ten seconds. For r = 0.99 that is 2062 frames, plus 2.
      const double r = std::sqrt(std::max(v.a2, 0.0));
      const double tail = r > 0 && r < 1 ? std::min(10 * m_rate, std::log(1e-9) / std::log(r)) : 0;
      v.tail = static_cast<int64_t>(std::ceil(tail)) + 2;
    } else {
      const double peak = c.kind == ClickKind::Down ? DOWN_PEAK : BEAT_PEAK;
      v.frequency = c.kind == ClickKind::Down ? DOWN_HZ : BEAT_HZ;
      // Starts from the floor because fillParam cannot ramp exponentially from zero. The level
      // rises for 2 ms and is back at the floor 55 ms after the start.
      v.events[0] = {at, CLICK_FLOOR, false};
      v.events[1] = {at + 0.002, peak, true};
      v.events[2] = {at + 0.055, CLICK_FLOOR, true};
      v.eventCount = 3;
    }
    // An empty range makes no sound, yet the voice still goes through the active list, so its end
    // is reported in the usual way.
    if (gone) v.stop = v.start;
  }
  m_active.push_back(index);
}

// Adds the part of the voice that overlaps this block to its bus; the planes must have been
// cleared beforehand.
void LiveEngine::renderVoice(Voice& v, int64_t frame0, int n) {
  const int64_t blockEnd = frame0 + n;
  const int64_t end = std::min(v.end(), blockEnd);
  const int64_t begin = std::max(v.start, frame0);
  if (begin >= end) return;
  float* left = m_bus.data() + static_cast<size_t>(v.bus) * 2 * MAX_BLOCK;
  float* right = left + MAX_BLOCK;
  if (!v.click) {
    const float* l = v.audio->left.data() + (v.offset + begin - v.start);
    const float* r = v.audio->right.data() + (v.offset + begin - v.start);
    for (int64_t f = begin; f < end; ++f, ++l, ++r) {
      left[f - frame0] += *l;
      right[f - frame0] += *r;
    }
    return;
  }
  float gain[MAX_BLOCK];
  fillParam(v.events, v.eventCount, 1.0, frame0, n, m_rate, gain);
  float* mono = m_mono.data();
  if (!v.punch) {
    // The time between the exact start and the first whole frame, so the waveform's phase begins
    // at the exact start.
    const double lead = static_cast<double>(v.start) / m_rate - v.startTime;
    for (int64_t f = begin; f < end; ++f) {
      const double t = static_cast<double>(f - v.start) / m_rate + lead;
      double p = v.frequency * t;
      p -= std::floor(p);
      // Triangle wave over one cycle: p = 0 gives 0, 0.25 gives 1, 0.5 gives 0 and 0.75 gives -1.
      // The phase comes from the frame number, so no rounding error builds up between blocks.
      const double x = p < 0.25 ? 4 * p : (p < 0.75 ? 2 - 4 * p : 4 * p - 4);
      mono[f - frame0] = static_cast<float>(x) * gain[f - frame0];
    }
  } else {
    const int64_t sourceEnd =
        std::min(v.stop, v.start + static_cast<int64_t>(v.punch->samples.size()));
    for (int64_t f = begin; f < end; ++f) {
      // After the source ends, zeros keep feeding the filter so that it rings out through the
      // tail.
      const double x = f < sourceEnd ? v.punch->samples[static_cast<size_t>(f - v.start)] : 0.0f;
      const double y = v.b0 * x + v.b1 * v.x1 + v.b2 * v.x2 - v.a1 * v.y1 - v.a2 * v.y2;
      v.x2 = v.x1;
      v.x1 = x;
      v.y2 = v.y1;
      v.y1 = y;
      mono[f - frame0] = static_cast<float>(y) * gain[f - frame0];
    }
  }
  for (int64_t f = begin; f < end; ++f) {
    left[f - frame0] += mono[f - frame0];
    right[f - frame0] += mono[f - frame0];
  }
}

// Waits until render has let go of the old source. The bus is set while no source is published, so
// a render that sees the new source also sees its bus.
void LiveEngine::attachStream(Bus bus, StreamSource* source) {
  m_stream.store(nullptr);
  while (m_streamBusy.load()) std::this_thread::yield();
  m_streamBus.store(static_cast<int>(bus), std::memory_order_relaxed);
  m_stream.store(source);
}

// Does nothing if another source has taken over. Otherwise, on return, render is no longer inside
// the source's pull.
void LiveEngine::detachStream(StreamSource* source) {
  StreamSource* expected = source;
  if (!m_stream.compare_exchange_strong(expected, nullptr)) return;
  while (m_streamBusy.load()) std::this_thread::yield();
}

void LiveEngine::render(float* out, int frames, const DeviceTiming* timing) {
  int64_t frame0 = m_rendered.load(std::memory_order_relaxed);
  // A stall moves frame0 before the commands are applied, so late starts and stops are judged
  // against the moved position.
  if (timing) followTiming(frame0, *timing);
  Command c;
  while (m_commands.pop(c)) apply(c, frame0);
  while (frames > 0) {
    const int n = std::min(frames, MAX_BLOCK);
    std::fill(m_bus.begin(), m_bus.end(), 0.0f);
    for (int i : m_active) renderVoice(m_voices[i], frame0, n);
    // The busy flag is raised before the stream is read, so a detach that
    // cleared it either is seen here or waits for this block.
    m_streamBusy.store(true);
    if (StreamSource* s = m_stream.load()) {
      float* left =
          m_bus.data() +
          static_cast<size_t>(m_streamBus.load(std::memory_order_relaxed)) * 2 * MAX_BLOCK;
      s->pull(left, left + MAX_BLOCK, n, frame0);
    }
    m_streamBusy.store(false);
    // Voices done by the end of this block report back and free their slot;
    // one whose notice finds the queue full tries again next block.
    size_t keep = 0;
    // Surviving voices are packed towards the front in their old order, and the resize below
    // merely trims the list.
    for (size_t k = 0; k < m_active.size(); ++k) {
      const int i = m_active[k];
      if (m_voices[i].end() <= frame0 + n && m_ends.push(m_voices[i].id)) {
        m_free.push_back(i);
      } else {
        m_active[keep++] = i;
      }
    }
    m_active.resize(keep);
    for (int i = 0; i < n; ++i) {
      float l = 0, r = 0;
      for (int b = 0; b < BUS_COUNT; ++b) {
        const float* bus = m_bus.data() + static_cast<size_t>(b) * 2 * MAX_BLOCK;
        l += bus[i] * m_gain[b];
        r += bus[MAX_BLOCK + i] * m_gain[b];
      }
      out[2 * i] = l;
      out[2 * i + 1] = r;
    }
    out += 2 * n;
    frames -= n;
    frame0 += n;
  }
  // Published once the whole request is done. The count includes skipped frames, since it marks a
  // place on the timeline.
  m_rendered.store(frame0, std::memory_order_release);
}

}  // namespace tf::audio
