/*
 * Reads a tempo from the spacing of taps and writes it to the cue at the bar where tapping began.
 * TapRun holds the tap times and the anchor, tapTempo() converts a reading to the cue's beat
 * units, and TapTempoTool feeds both from the session. The tool keeps a reference to the session,
 * which must outlive it.
 */
#include "stage/tap_tempo.h"

#include <algorithm>

#include "session/session.h"
#include "timing/report.h"
#include "timing/rounding.h"

namespace tf::stage {

void TapRun::tap(double time, double playhead) {
  // A negative gap also falls below the minimum, so a playhead that jumped back between taps
  // starts a new run.
  const bool newRun =
      m_taps.empty() || time - m_taps.back() > TAP_GAP_MAX || time - m_taps.back() < TAP_GAP_MIN;
  if (newRun) {
    m_taps.clear();
    m_anchor = playhead;
  }
  m_taps.push_back(time);
  // Dropping the oldest tap leaves the anchor alone: a long run still belongs to the bar where it
  // began.
  if (m_taps.size() > TAP_KEEP) m_taps.erase(m_taps.begin());
}

void TapRun::clear() { m_taps.clear(); }

std::optional<double> TapRun::reading() const {
  if (m_taps.size() < 3) return std::nullopt;
  std::vector<double> gaps;
  gaps.reserve(m_taps.size() - 1);
  for (std::size_t i = 1; i < m_taps.size(); ++i) gaps.push_back(m_taps[i] - m_taps[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  // Gaps of 0.4, 0.5, 0.5 and 0.9 give 0.5, hence 120; one missed beat does not pull the reading
  // down as an average would.
  const double median = gaps[gaps.size() / 2];
  if (!(median > 0)) return std::nullopt;
  return std::clamp(60 / median, TAP_BPM_MIN, TAP_BPM_MAX);
}

TapTempo tapTempo(double reading, const TimeSignature& meter, int beatUnit) {
  // feltTempo says how a stored tempo reads; its ratio tells how many beat
  // units one felt beat holds (3 in 6/8 counted in eighths, else 1).
  const FeltTempo unit = feltTempo(1, meter, beatUnit);
  // In 6/8 counted in eighths a stored tempo of 1 reads as a third, which gives 3.
  const int perFelt = std::max(1, roundToInt(1 / unit.tempo));
  const int felt = roundToInt(reading);
  // Multiplies the rounded reading, so the stored tempo matches the number shown: 104.3 gives 104
  // and stores 312.
  return TapTempo{felt, unit.glyph, static_cast<double>(felt * perFelt)};
}

std::string tapReadingText(const TapTempo& tempo) {
  return tempo.glyph + "\u2248" + std::to_string(tempo.felt);
}

}  // namespace tf::stage

namespace tf::stage {

TapTempoTool::TapTempoTool(Session& session) : m_session(session), m_playing(session.playing()) {
  m_sub = m_session.subscribe([this] {
    // The session reports every kind of change; only a switch between playing and stopped ends a
    // run.
    if (m_session.playing() == m_playing) return;
    m_playing = m_session.playing();
    // Playhead-time and wall-time taps cannot share a run.
    if (!m_run.empty()) {
      m_run.clear();
      changed();
    }
  });
}

TapTempoTool::~TapTempoTool() = default;

void TapTempoTool::changed() {
  if (m_onChange) m_onChange();
}

void TapTempoTool::tap(double wallSeconds) {
  const double ph = m_session.playheadSec();
  // The playhead is passed as anchor even when the wall clock times the tap, because the anchor
  // must name a place in the cue.
  m_run.tap(m_session.playing() ? ph : wallSeconds, ph);
  changed();
}

void TapTempoTool::clear() {
  m_run.clear();
  changed();
}

std::optional<TapTempo> TapTempoTool::current() const {
  const std::optional<double> bpm = m_run.reading();
  if (!bpm) return std::nullopt;
  const CueStore& store = m_session.store();
  const Cue& cue = store.cue();
  // The meter comes from the run's first bar, the one set() writes to, even if tapping has since
  // crossed into another meter.
  const int bar = store.barAtTime(m_run.anchor());
  return tapTempo(*bpm, timeSignatureAtBar(cue.timeSignatures, bar), cue.beatUnit);
}

int TapTempoTool::anchorDisplayBar() const {
  const CueStore& store = m_session.store();
  return store.displayBar(store.barAtTime(m_run.anchor()));
}

void TapTempoTool::set() {
  const std::optional<TapTempo> t = current();
  if (!t) return;
  CueStore& store = m_session.store();
  // Both bar numbers are taken before the tempo is written, since a new tempo can shift which bar
  // lies at the anchor's time.
  const int bar = store.barAtTime(m_run.anchor());
  const int shown = store.displayBar(bar);
  store.setTempoEventAtBar(bar, t->tempo, false);
  store.flash("Set " + t->glyph + "=" + std::to_string(t->felt) + " from bar " +
              std::to_string(shown));
  // Last, because the anchor and reading come from the run; it also tells the listener that the
  // reading is gone.
  clear();
}

}  // namespace tf::stage
