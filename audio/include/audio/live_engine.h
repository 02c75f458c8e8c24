#pragma once
// The live renderer behind the audio device: buffer voices (picture sound,
// music, blips) and click voices mixed into three buses with their gains.
//
// Two threads meet here. The interface thread schedules voices, stops them and
// sets gains; the device's thread calls render(). They share only two
// lock-free queues (commands in, end notices out) and a few atomics: render()
// never locks, allocates, frees or logs. Voices live in a pool allocated at
// construction. The buffers a voice reads stay owned by the interface side
// until the voice's end notice has been collected, so the device thread never
// drops the last reference to anything.
//
// Clocks. Frame r is the r-th frame of the engine's timeline; frame r is
// heard when the engine clock (now()) reads r / rate, so a voice scheduled at
// engine time t starts on frame ceil(t × rate) and is heard at t. A time the
// device has already rendered past starts on the next rendered frame: a
// buffer voice then skips the samples it missed (it stays on its anchor), a
// click starts whole (or not at all when its moment is long gone).
//
// The heard clock. A device that says when each buffer will be heard (the
// steady clock's time of the callback and the delay until its first frame
// reaches the output) gives the engine clock as the steady clock plus an
// offset that the device thread keeps: lightly filtered against the jitter of
// those reports, read lock-free. Between callbacks the clock runs on with the
// steady clock, so it never stands still, not even while the device stalls.
// When a buffer is heard later than the timeline says (an underrun: the
// device starved and restarted), the timeline skips the frames whose moment
// has passed, so every voice rejoins at the sample that belongs to now, and
// the stall is counted. A device without such reports (a hand-pulled one)
// gives the old clock: frames rendered minus its stated latency.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "audio/click_voice.h"
#include "audio/spsc_queue.h"

namespace tf::audio {

// Decoded sound: two float channels (mono is copied to both) at its own rate.
struct DecodedAudio {
  double sampleRate = 48000;
  int sourceChannels = 2;  // channels of the source, 1 or 2
  std::vector<float> left, right;
  int64_t frames() const { return static_cast<int64_t>(left.size()); }
  double duration() const { return static_cast<double>(left.size()) / sampleRate; }
};

enum class Bus : uint8_t { Picture, Music, Click };
inline constexpr int BUS_COUNT = 3;

using VoiceId = uint64_t;

// A sound decoded elsewhere, ahead of the device, that the device thread
// pulls block by block (the picture's own sound when no buffer can hold it).
// pull() adds `frames` frames into both channels; it runs on the device
// thread and must not lock, allocate, free or log.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // `firstFrame` is the engine frame of left[0] (heard at firstFrame / rate).
  virtual void pull(float* left, float* right, int frames, int64_t firstFrame) noexcept = 0;
};

// When the buffer a device asks for will be heard: the steady clock's time of
// the request (seconds, steadySeconds()) and the delay from then until the
// buffer's first frame reaches the output.
struct DeviceTiming {
  double steadyNow = 0;
  double heardIn = 0;
};

// The process's steady (monotonic) clock in seconds.
double steadySeconds();

class LiveEngine {
 public:
  static constexpr int MAX_VOICES = 256;
  static constexpr int MAX_BLOCK = 1024;
  // A buffer heard this much later than the timeline says is a stall: the
  // timeline skips ahead. Smaller differences are report jitter or drift,
  // followed with this gain per buffer.
  static constexpr double STALL_THRESHOLD = 0.008;
  static constexpr double CLOCK_GAIN = 0.02;
  // A click whose command reaches the device this late is dropped, not played.
  static constexpr double LATE_CLICK_LIMIT = 0.05;

  explicit LiveEngine(double sampleRate);
  ~LiveEngine();
  LiveEngine(const LiveEngine&) = delete;
  LiveEngine& operator=(const LiveEngine&) = delete;

  double sampleRate() const { return m_rate; }

  // ---- interface thread ----

  // Frames rendered so far.
  int64_t renderedFrames() const { return m_rendered.load(std::memory_order_acquire); }
  // The heard position in seconds.
  double now() const { return nowAt(steadySeconds()); }
  // The heard position at that steady-clock time (now() for a clock the
  // caller read).
  double nowAt(double steadySeconds) const;
  // Whether the clock comes from the device's timing reports.
  bool timed() const { return m_timed.load(std::memory_order_acquire); }
  // Stalls the device thread found (buffers heard late) and the frames of
  // the timeline they skipped.
  uint64_t stalls() const { return m_stalls.load(std::memory_order_relaxed); }
  int64_t skippedFrames() const { return m_skipped.load(std::memory_order_relaxed); }
  // The engine time of the next frame to render: a voice scheduled now for an
  // earlier time starts late.
  double earliestStart() const;
  // A start time a voice scheduled now is sure to make: the next frame to
  // render plus START_MARGIN for the device to take the command.
  double safeStart() const { return earliestStart() + START_MARGIN; }
  static constexpr double START_MARGIN = 0.02;
  int64_t latencyFrames() const { return m_latency.load(std::memory_order_acquire); }

  // Plays `length` frames (−1: to the end) of `audio`, which must be at the
  // engine's rate, from frame `offset`, starting at engine time `at`. 0 when
  // the voice could not be queued.
  VoiceId playBuffer(Bus bus, std::shared_ptr<const DecodedAudio> audio, double at, int64_t offset,
                     int64_t length = -1);
  // One click voice starting at engine time `at`, as synthClick sounds it.
  VoiceId playClick(ClickKind kind, double at, std::shared_ptr<const AudioBuffer> punch);
  // Ends a voice at engine time `at` (a time already rendered: at once).
  // Stopping a voice that has ended is no error.
  void stop(VoiceId id, double at = 0);
  // Sets a bus's gain from the next rendered block on.
  void setGain(Bus bus, float gain);
  // Asks to hear when a voice ends (by itself or stopped); replaces an
  // earlier request, an empty function drops it.
  void onEnd(VoiceId id, std::function<void()> fn);
  // Handles the end notices the device thread has sent: calls their
  // functions and lets go of the buffers the ended voices read.
  void collectEnds();
  // Mixes `source` into `bus` from the next rendered block on, in place of
  // any stream before it. The source must stay alive until detached.
  void attachStream(Bus bus, StreamSource* source);
  // Stops mixing `source`; returns once the device thread no longer reads it.
  void detachStream(StreamSource* source);

  // Voices queued or sounding, as the interface side knows them.
  std::size_t liveVoices() const { return m_held.size(); }

  // ---- device thread ----

  // Mixes the next `frames` frames into interleaved stereo `out` (zeroed
  // first) and advances the clock; `timing`, when the device knows it, says
  // when this buffer will be heard.
  void render(float* out, int frames, const DeviceTiming* timing = nullptr);
  // The device's output latency, as it reports it.
  void setLatencyFrames(int64_t frames) { m_latency.store(frames, std::memory_order_release); }

 private:
  struct Command {
    enum Type : uint8_t { StartBuffer, StartClick, Stop, Gain } type = Stop;
    uint8_t bus = 0;
    ClickKind kind = ClickKind::Beat;
    VoiceId id = 0;
    int64_t frame = 0;
    double time = 0;
    const DecodedAudio* audio = nullptr;
    const AudioBuffer* punch = nullptr;
    int64_t offset = 0;
    int64_t length = 0;
    float gain = 1;
  };
  struct Voice;
  struct Held {
    std::shared_ptr<const DecodedAudio> audio;
    std::shared_ptr<const AudioBuffer> punch;
    std::function<void()> onEnd;
  };

  VoiceId send(Command c, Held held);
  void apply(const Command& c, int64_t frame0);
  void renderVoice(Voice& v, int64_t frame0, int n);

  void followTiming(int64_t& frame0, const DeviceTiming& timing);

  double m_rate;
  std::atomic<int64_t> m_rendered{0};
  std::atomic<double> m_offset{0};  // heard clock minus steady clock, when timed
  std::atomic<bool> m_timed{false};
  std::atomic<uint64_t> m_stalls{0};
  std::atomic<int64_t> m_skipped{0};
  double m_offsetLocal = 0;  // device thread's copy of m_offset
  bool m_timedLocal = false;
  std::atomic<int64_t> m_latency{0};
  std::atomic<StreamSource*> m_stream{nullptr};
  std::atomic<int> m_streamBus{0};
  std::atomic<bool> m_streamBusy{false};  // the device thread reads m_stream
  SpscQueue<Command> m_commands{1024};
  SpscQueue<VoiceId> m_ends{1024};

  // Interface side.
  VoiceId m_nextId = 1;
  std::unordered_map<VoiceId, Held> m_held;

  // Device side, allocated once.
  std::unique_ptr<Voice[]> m_voices;
  std::vector<int> m_free;    // indices of unused voices (capacity MAX_VOICES)
  std::vector<int> m_active;  // indices of sounding voices, in start order
  std::vector<float> m_bus;   // BUS_COUNT × 2 × MAX_BLOCK
  std::vector<float> m_mono;  // MAX_BLOCK
  float m_gain[BUS_COUNT] = {1, 1, 1};
};

}  // namespace tf::audio
