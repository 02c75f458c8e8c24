#pragma once
// Shared inside the cue store's source files: the derived-value cache, the
// operation guard and small numeric helpers.

#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "document/cue_store.h"
#include "timing/rounding.h"

namespace tf {

struct CueStore::Derived {
  TempoSegments tempoSegments;
  CueReport report;
  double scoreEndSec = 0;
  std::vector<Segment> segments;
  std::shared_ptr<const std::vector<WriteInItem>> writeIn;
  std::shared_ptr<const std::vector<RampCandidate>> ramps;
};

// Brackets one public operation: subscribers hear of it once, when the
// outermost operation ends (and not when it ends by an exception).
class CueStore::Op {
 public:
  explicit Op(CueStore& store) : store_(store), uncaught_(std::uncaught_exceptions()) {
    store_.beginOp();
  }
  ~Op() noexcept(false) {
    if (std::uncaught_exceptions() > uncaught_) {
      --store_.opDepth_;
      return;
    }
    store_.endOp();
  }
  Op(const Op&) = delete;
  Op& operator=(const Op&) = delete;

 private:
  CueStore& store_;
  int uncaught_;
};

namespace store_detail {

inline bool finite(double x) { return std::isfinite(x); }
inline int barOf(double bar) { return std::max(1, roundToInt(bar)); }
inline double clampTempo(double t) { return std::clamp(t, MIN_TEMPO, MAX_TEMPO); }
inline double fps(const Cue& cue) { return rateInfo(cue.rate).fps; }

// Downbeat beat index of a bar of the cue.
double barBeatIndex(const Cue& cue, int bar);
// The index of "the event at that bar": the downbeat event when there is one,
// else the first event at the bar; -1 when none.
int eventIndexAtBar(const std::vector<TempoEvent>& events, int bar);
void sortEvents(std::vector<TempoEvent>& events);
void sortSignatures(std::vector<TimeSignature>& sigs);
// Keeps every tempo event's beat inside its bar under the cue's meters, so an
// event never reaches the next barline (a beat beyond the bar would break the
// compiled tempo function).
void clampEventBeats(Cue& cue);
// Multiplies every tempo of the cue's map by factor (a beat-unit change that
// keeps the physical tempo).
void scaleTempos(Cue& cue, double factor);
// The tempo map with one event list, cleaned.
std::vector<TempoEvent> cleanEvents(const Cue& cue);
std::string plural(long n, const std::string& word);

}  // namespace store_detail
}  // namespace tf
