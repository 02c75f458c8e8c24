#pragma once
// Tap tempo: the composer taps the beat they feel and the tempo is read off
// the taps' spacing.
//
// Times: a tap's time is the playhead while playing (so the tapped beat maps
// onto picture time) and the wall clock in seconds while stopped; the two are
// never mixed, so a run is cleared whenever playback starts or stops. The
// anchor is the playhead where a run began; a tempo set from the run goes to
// the bar holding the anchor, not the bar where tapping ended.
//
// Units: the reading is in taps per minute, that is in felt beats. In a
// compound meter counted in its denominator (6/8 with beat unit 8) a felt
// beat is three beat units, so the tempo stored is three times the reading.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/notifier.h"
#include "timing/meter.h"

namespace tf::stage {

inline constexpr std::size_t TAP_KEEP = 9;   // taps kept per run
inline constexpr double TAP_GAP_MAX = 2.5;   // s; a longer gap starts a new run
inline constexpr double TAP_GAP_MIN = 0.15;  // s; a shorter one too (a bounce)
inline constexpr double TAP_BPM_MIN = 20;
inline constexpr double TAP_BPM_MAX = 400;

class TapRun {
 public:
  // One tap at `time`; `playhead` is recorded as the anchor when it begins a run.
  void tap(double time, double playhead);
  void clear();
  bool empty() const { return m_taps.empty(); }
  const std::vector<double>& taps() const { return m_taps; }
  double anchor() const { return m_anchor; }
  // Felt beats per minute from the median interval (the upper middle of an
  // even count), clamped to 20..400; none under three taps or when that
  // interval is not positive.
  std::optional<double> reading() const;

 private:
  std::vector<double> m_taps;
  double m_anchor = 0;
};

// A reading as the composer sees it and as the cue stores it.
struct TapTempo {
  int felt = 0;       // the reading rounded to whole felt beats per minute
  std::string glyph;  // the felt note: "♩", "♪", or "♩." in compound meters
  double tempo = 0;   // in the cue's beat units per minute
  bool operator==(const TapTempo&) const = default;
};
TapTempo tapTempo(double reading, const TimeSignature& meter, int beatUnit);
// "♩≈120", "♩.≈104".
std::string tapReadingText(const TapTempo& tempo);

}  // namespace tf::stage

namespace tf {
class Session;
}

namespace tf::stage {

// The tap tool of the transport row, bound to the session: taps on the
// playhead while playing and on the given wall clock while stopped, clears
// itself when playback starts or stops, and sets the tempo where the run began.
class TapTempoTool {
 public:
  explicit TapTempoTool(Session& session);
  ~TapTempoTool();
  TapTempoTool(const TapTempoTool&) = delete;
  TapTempoTool& operator=(const TapTempoTool&) = delete;

  void tap(double wallSeconds);
  void clear();
  const TapRun& run() const { return m_run; }
  // The reading in the meter of the bar where the run began.
  std::optional<TapTempo> current() const;
  // The displayed number of the bar where the run began.
  int anchorDisplayBar() const;
  // Writes a constant tempo at the run's bar, says so and clears the taps.
  void set();
  // Called after any change of the taps (a tap, a clear, play or stop).
  void setOnChange(std::function<void()> fn) { m_onChange = std::move(fn); }

 private:
  void changed();
  Session& m_session;
  TapRun m_run;
  bool m_playing = false;
  std::function<void()> m_onChange;
  Subscription m_sub;
};

}  // namespace tf::stage
