#pragma once
// The metronome: a look-ahead scheduler that follows the playhead. A timer on
// the interface thread wakes every 25 ms and hands the output every click that
// falls within the next 0.3 s of playhead time, placed on the output's clock,
// so clicks stay sample-accurate when the interface thread stutters; a seek
// revokes the clicks queued for the old position. Only one metronome runs in
// the process at a time.
//
// Times: playhead seconds (from bar 1, as ClickEvent::time) and output clock
// seconds (AudioOutput::now, the heard position) are mapped by their
// difference, recomputed on every tick.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/output_device.h"
#include "document/store_services.h"
#include "timing/meter.h"

namespace tf::audio {

inline constexpr int LOOKAHEAD_MS = 25;
inline constexpr double SCHEDULE_AHEAD = 0.3;
inline constexpr double SEEK_GRACE = 0.04;
inline constexpr double SEEK_BACK = 0.05;    // a backward jump larger than this is a seek
inline constexpr double SEEK_FORWARD = 0.5;  // a forward jump larger than this is a seek
inline constexpr double REVOKE_MARGIN = 0.005;
inline constexpr double PENDING_KEEP = 0.5;
inline constexpr double COUNT_CLICK_DELAY = 0.02;
inline constexpr double WARM_LEAD = 0.08;
inline constexpr double COLD_LEAD = 0.25;
inline constexpr double DEFAULT_VOLUME = 0.5;

struct CountInTiming {
  int firstDelayMs = 0;
  int intervalMs = 0;
  double firstAt = 0;  // the first click's time on the output clock
  // How long before a time on the output clock a start must be asked for.
  int startAheadMs = 0;
  bool operator==(const CountInTiming&) const = default;
};

class Metronome {
 public:
  using Playhead = std::function<double()>;
  using Events = std::function<std::vector<ClickEvent>()>;
  // Output clock minus playhead, when the transport knows it: a transport
  // that holds its playhead until its first sound is heard (the output's
  // latency after play) gives it, so the clicks of that first moment land
  // where the playhead will be rather than where it waits. None: the clock
  // and the playhead read now.
  using ClockOffset = std::function<std::optional<double>()>;

  // `output` is the metronome's own output; it and `scheduler` must outlive it.
  Metronome(AudioOutput& output, Scheduler& scheduler, Playhead playhead, Events events);
  ~Metronome();
  Metronome(const Metronome&) = delete;
  Metronome& operator=(const Metronome&) = delete;

  void setVolume(double level);
  double volume() const { return m_volume; }
  bool enabled() const { return m_enabled; }
  void setEnabled(bool on);
  void prime();
  // Whether the output runs and has rendered since it was opened.
  bool isWarm();
  // One click 20 ms from now, outside the schedule.
  void countClick(ClickKind kind = ClickKind::Beat);
  // One click at that time of the output clock, outside the schedule.
  void clickAt(double at, ClickKind kind);
  // A whole count-in on the output clock; none without an output.
  std::optional<CountInTiming> scheduleCountIn(int beats, double intervalSeconds);
  void start();
  void stop();
  void notifySeek();
  void setSink(const std::string& deviceId);
  // Moves the click to another output (stopping it first); `output` must
  // outlive the metronome.
  void useOutput(AudioOutput& output);
  AudioOutput& output() const { return *m_output; }
  void setClockOffset(ClockOffset offset) { m_clockOffset = std::move(offset); }
  std::string sink() const { return m_sink; }
  void dispose();

  bool running() const { return m_timer.has_value(); }
  std::size_t pendingClicks() const { return m_pending.size(); }

 private:
  bool setUp();
  void tick();
  void schedule(double at, ClickKind kind);
  void revoke();
  void arm();

  AudioOutput* m_output;
  Scheduler& m_scheduler;
  Playhead m_playhead;
  Events m_events;
  ClockOffset m_clockOffset;
  double m_volume = DEFAULT_VOLUME;
  bool m_enabled = false;
  std::string m_sink;
  std::optional<Scheduler::TimerId> m_timer;
  double m_scheduledUpTo = 0;
  double m_lastPh = 0;
  struct Pending {
    VoiceId id;
    double at;
  };
  std::vector<Pending> m_pending;
  std::shared_ptr<const AudioBuffer> m_punch;
  int64_t m_openedAt = -1;  // rendered frames when this metronome opened the output
};

// The stage's count-in: how many felt beats and how far apart.
struct CountInPlan {
  int beats = 1;
  int beatMs = 500;
  bool operator==(const CountInPlan&) const = default;
};
inline constexpr int COUNT_IN_MIN_MS = 150;
inline constexpr int COUNT_IN_MAX_MS = 2500;
inline constexpr int COUNT_IN_SILENT_FIRST_MS = 20;
inline constexpr int COUNT_IN_START_MARGIN_MS = 30;
// One felt bar of the meter at the playhead, at the tempo there.
CountInPlan planCountIn(const TimeSignature& meter, double tempo, int beatUnit);

// Runs a count-in: the audible clicks at once on the metronome's output, then
// display timers that show beats, beats − 1, … 1 and start the transport.
class CountIn {
 public:
  struct Hooks {
    std::function<void(int)> showNumber;  // the number to show, 0 to clear
    std::function<bool()> clickOn;        // the metronome's click switch
    std::function<void()> startTransport;
  };
  CountIn(Metronome& metronome, Scheduler& scheduler, Hooks hooks);
  ~CountIn() { cancel(); }
  void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
  void start(const CountInPlan& plan);
  // The clicks of the count-in running or last run (none without an output).
  std::optional<CountInTiming> timing() const { return m_timing; }
  // Clears the pending timers and the number; clicks already on the output
  // clock still sound.
  void cancel();
  bool active() const { return !m_timers.empty(); }

 private:
  Metronome& m_metronome;
  Scheduler& m_scheduler;
  Hooks m_hooks;
  std::vector<Scheduler::TimerId> m_timers;
  std::optional<CountInTiming> m_timing;
};

}  // namespace tf::audio
