// The cue store's state: construction, change notification, the derived-value
// cache and the queries over it.

#include <algorithm>
#include <cmath>

#include "cue_store_internal.h"
#include "document/write_in.h"
#include "timing/meter.h"
#include "timing/report.h"
#include "timing/tempo.h"

namespace tf {

using namespace store_detail;

// Queries here run on a cache that is rebuilt on demand. A change to the cue or its score marks
// the cache stale, and the first query that needs it rebuilds tempo map, landing report and
// segments in one pass; later queries share that result. Each change also raises a revision
// counter and a flag, and the flag becomes a single notification when the outermost operation
// closes. An edit of the open cue must therefore be followed by cueChanged(), or the queries go on
// answering from the old map.
CueStore::CueStore(Scheduler& scheduler, IdSource& ids, SpottingParser parseSpotting)
    : scheduler_(scheduler),
      ids_(ids),
      parseSpotting_(std::move(parseSpotting)),
      cues_{defaultCue()} {}

// The pending timer's callback holds this pointer, so it must not outlive the store.
CueStore::~CueStore() {
  if (noticeTimer_) scheduler_.cancel(*noticeTimer_);
}

// ---- change notification ----

void CueStore::beginOp() { ++opDepth_; }

void CueStore::endOp() {
  // An operation may call another, as importStructure calls update: the inner end only brings the
  // depth back to 1, and the notice waits for the outer one.
  if (--opDepth_ > 0 || !changed_) return;
  // Lowered before the call, so a change a subscriber makes while being notified raises the flag
  // anew instead of being wiped afterwards.
  changed_ = false;
  notifier_.notify();
}

// The flag outlives an operation that ends by an exception, because that path only lowers the
// depth; the next operation to end normally then notifies.
void CueStore::changed(StoreChange kind) {
  ++revisions_[static_cast<std::size_t>(kind)];
  changed_ = true;
}

// Only marks, never computes, so several calls within one operation cost no rebuild. The region
// goes stale too, as it is built from the hits' landing times.
void CueStore::cueChanged() {
  derivedStale_ = true;
  regionStale_ = true;
  changed(StoreChange::Document);
}

// The selection is no input of the derived values, so they stay valid and only the region is
// rebuilt.
void CueStore::selectionChanged() {
  regionStale_ = true;
  changed(StoreChange::Selection);
}

// ---- derived values ----

namespace {

// Finds the latest note end, whatever the order of the notes. In 4/4 counted in quarters, a note
// in bar 3 with offBeats 2 and durBeats 2 ends at beat 8 + 2 + 2 = 12, the downbeat of bar 4. An
// answer of 0 means there is no score end.
double computeScoreEnd(const Cue& cue, const TempoSegments& segs,
                       const std::optional<std::vector<ScoreNote>>& notes) {
  if (!notes || notes->empty()) return 0;
  double endBeat = -INFINITY;
  for (const auto& n : *notes) {
    const double b =
        downbeatBeatIndex(n.bar, cue.timeSignatures, cue.beatUnit) + n.offBeats + n.durBeats;
    // A position that is not finite is skipped, so one such note cannot spoil the maximum.
    if (std::isfinite(b)) endBeat = std::max(endBeat, b);
  }
  if (!std::isfinite(endBeat)) return 0;
  return timeAtBeat(segs, endBeat);
}

}  // namespace

const CueStore::Derived& CueStore::derived() const {
  if (!derivedStale_ && derived_) return *derived_;
  // The object is allocated once and refilled: references handed out by tempoSegments(), report()
  // and segments() see their contents replaced at the next rebuild.
  if (!derived_) derived_ = std::make_unique<Derived>();
  Derived& d = *derived_;
  const Cue& c = cue();
  // The order matters: the grid needs the compiled map, the hit reports need the grid, and the
  // segments need the reports. Nothing called from here may query through derived(), since the
  // stale flag is still up and the call would recurse.
  d.tempoSegments = compileCueTempo(c);

  // The landing report, on the coverage grid of the hits.
  CueReport& r = d.report;
  r.grid = buildBeatGrid(c, d.tempoSegments);
  r.maxBar = r.grid.maxBar;
  r.reports.clear();
  r.reports.reserve(c.hits.size());
  // Reports keep the order of the cue's hits; regionTarget pairs the two lists by index.
  for (const auto& h : c.hits) r.reports.push_back(reportHit(c, h, r.grid));

  // Extend the grid to the end of an imported score; the hit reports stay.
  d.scoreEndSec = computeScoreEnd(c, d.tempoSegments, score_ ? score_->notes : std::nullopt);
  if (d.scoreEndSec > 0 && !r.grid.downbeatTimes.empty() &&
      d.scoreEndSec > r.grid.downbeatTimes.back()) {
    // The small subtraction keeps a score that ends on a beat from being rounded to the next one:
    // 12.0000000001 gives 12, not 13. In 4/4 that is bar 4, and the grid is asked to reach bar 6.
    const double endBeat = std::ceil(beatAtTime(d.tempoSegments, d.scoreEndSec) - 1e-9);
    const int bar = beatIndexToBarBeat(endBeat, c.timeSignatures, c.beatUnit).bar + 2;
    if (bar > r.grid.maxBar) {
      r.grid = buildBeatGrid(c, d.tempoSegments, std::min(bar, MAX_BAR));
      r.maxBar = r.grid.maxBar;
    }
  }

  // Segments, measured from the previous hit's downbeat.
  std::vector<const HitReport*> sorted;
  // Sorts pointers, so the reports themselves stay in hit order. They remain valid because
  // r.reports is not touched again in this pass.
  sorted.reserve(r.reports.size());
  for (const auto& hr : r.reports) sorted.push_back(&hr);
  std::stable_sort(sorted.begin(), sorted.end(), [](const HitReport* a, const HitReport* b) {
    return a->relSeconds < b->relSeconds;
  });
  d.segments.clear();
  d.segments.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // The index is the hit's rank in time, not its place in the cue's list. A nearest downbeat may
    // lie after its hit: a hit at 7.9 s with its downbeat at 8.0 s makes the next segment start at
    // 8.0 s.
    Segment s;
    s.index = static_cast<int>(i);
    if (i == 0) {
      s.fromBar = 1;
      s.fromSec = 0;
    } else {
      // The downbeat's grid time: timeAtBar of that bar, already computed.
      s.fromBar = sorted[i - 1]->nearestDownbeat.bar;
      s.fromSec = sorted[i - 1]->nearestDownbeat.timeSec;
      s.fromLabel = sorted[i - 1]->label;
    }
    s.toSec = sorted[i]->relSeconds;
    s.toHitId = sorted[i]->hitId;
    s.toLabel = sorted[i]->label;
    d.segments.push_back(std::move(s));
  }

  // Both lists are made anew at each rebuild, so a caller still holding an earlier pointer keeps
  // its list unchanged.
  d.writeIn =
      std::make_shared<const std::vector<WriteInItem>>(computeWriteIn(c, printedPrecision()));
  d.ramps = std::make_shared<const std::vector<RampCandidate>>(detectStairsteps(c));
  // Cleared last: if a step above throws, the next query starts the rebuild over.
  derivedStale_ = false;
  return d;
}

const TempoSegments& CueStore::tempoSegments() const { return derived().tempoSegments; }
const CueReport& CueStore::report() const { return derived().report; }
double CueStore::scoreEndSec() const { return derived().scoreEndSec; }
const std::vector<Segment>& CueStore::segments() const { return derived().segments; }
std::shared_ptr<const std::vector<WriteInItem>> CueStore::writeInItems() const {
  return derived().writeIn;
}
std::shared_ptr<const std::vector<RampCandidate>> CueStore::rampCandidates() const {
  return derived().ramps;
}

// The stored index is checked on each call, because an edit may have left fewer segments than when
// it was chosen; an index out of range reads as no selection.
std::optional<Segment> CueStore::selectedSegment() const {
  if (!selectedSegmentIndex_) return std::nullopt;
  const auto& segs = segments();
  const int i = *selectedSegmentIndex_;
  if (i < 0 || i >= static_cast<int>(segs.size())) return std::nullopt;
  return segs[static_cast<std::size_t>(i)];
}

const std::optional<RegionTarget>& CueStore::regionTarget() const {
  if (!regionStale_ && !derivedStale_) return regionTarget_;
  regionTarget_.reset();
  // Cleared before the early returns, so that "no region" is cached as well.
  regionStale_ = false;
  if (selectedHitIds_.size() < 2) return regionTarget_;
  const auto& r = report();
  std::vector<std::pair<const HitReport*, const HitPoint*>> picked;
  for (const auto& id : selectedHitIds_) {
    for (std::size_t i = 0; i < r.reports.size(); ++i) {
      if (r.reports[i].hitId == id) {
        picked.emplace_back(&r.reports[i], &cue().hits[i]);
        break;
      }
    }
  }
  // Selected ids without a report were passed over above, so the count is checked again.
  if (picked.size() < 2) return regionTarget_;
  std::stable_sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) {
    return a.first->relSeconds < b.first->relSeconds;
  });
  RegionTarget t;
  // The region starts on the downbeat nearest its earliest hit, not at the hit itself.
  t.fromBar = picked.front().first->nearestDownbeat.bar;
  t.fromSec = timeAtBar(t.fromBar);
  std::vector<std::optional<int>> locks;
  // Hit times and locked bars are filled side by side in time order; an empty lock keeps the place
  // of an unpinned hit.
  for (const auto& [hr, hit] : picked) {
    t.hitSecs.push_back(hr->relSeconds);
    locks.push_back(hit->lock ? std::optional<int>(hit->lock->bar) : std::nullopt);
  }
  t.lockedBars = std::move(locks);
  regionTarget_ = std::move(t);
  return regionTarget_;
}

int CueStore::pickupBars() const { return std::max(0, roundToInt(cue().videoStartBar) - 1); }

// ---- queries ----

int CueStore::displayBar(int actual) const {
  // With videoStartBar 3, actual bar 3 displays as 1, bar 2 as 0 and bar 1 as -1. actualBar is the
  // exact inverse and must change with it.
  return actual - std::max(1, roundToInt(cue().videoStartBar)) + 1;
}

int CueStore::actualBar(int display) const {
  return display + std::max(1, roundToInt(cue().videoStartBar)) - 1;
}

double CueStore::timeAtBar(double bar) const {
  // Bars are whole here: 4.4 answers for bar 4, anything below 1 for bar 1, and so does a value
  // that is not finite.
  const int b = finite(bar) ? barOf(bar) : 1;
  return timeAtBeat(tempoSegments(), barBeatIndex(cue(), b));
}

int CueStore::barAtTime(double sec) const {
  // Times before the cue's start count as bar 1.
  const double beat = std::max(0.0, beatAtTime(tempoSegments(), sec));
  return beatIndexToBarBeat(beat, cue().timeSignatures, cue().beatUnit).bar;
}

Timecode CueStore::tcAtSec(double sec) const {
  const Cue& c = cue();
  return framesToTC(static_cast<double>(cueStartFrames(c)) + secondsToFrames(sec, c.rate), c.rate);
}

double CueStore::cueDurationSec() const {
  const Cue& c = cue();
  // A set end timecode wins over the grid, and one before the start gives 0. Otherwise the last
  // downbeat counts, which an imported score may have pushed out.
  if (c.endTC) return std::max(0.0, tcToSeconds(*c.endTC, c.rate) - tcToSeconds(c.startTC, c.rate));
  const auto& dt = report().grid.downbeatTimes;
  return dt.empty() ? 0 : dt.back();
}

double CueStore::cueDurationSec(const Cue& other) const {
  // Compared by address: only the open cue itself uses the cache. Any other cue, even an equal
  // copy, gets a fresh report that knows nothing of the imported score.
  if (&other == &cue()) return cueDurationSec();
  if (other.endTC) {
    return std::max(0.0,
                    tcToSeconds(*other.endTC, other.rate) - tcToSeconds(other.startTC, other.rate));
  }
  const auto r = reportCue(other);
  return r.grid.downbeatTimes.empty() ? 0 : r.grid.downbeatTimes.back();
}

// The held seconds of the compiled map between two times: the times are read
// as beats on the map, and the held time between those beats is counted as
// everywhere else (HeldTime). A time inside held time counts the part of it
// before that time.
double CueStore::holdSecondsBetween(double fromSec, double toSec) const {
  // Written as a negation so that a NaN time also answers 0.
  if (!(toSec > fromSec) || cue().holds.empty()) return 0;
  const auto& segs = tempoSegments();
  return HeldTime(cue()).betweenBeats(beatAtTime(segs, std::max(0.0, fromSec)),
                                      beatAtTime(segs, std::max(0.0, toSec)));
}

std::vector<Hold> CueStore::holdsAtBar(int bar) const {
  std::vector<Hold> out;
  for (const auto& h : cue().holds) {
    if (h.bar == bar) out.push_back(h);
  }
  return out;
}

// ---- the score read and the watched score ----

void CueStore::setWatching(std::optional<WatchedScore> watching) {
  Op op(*this);
  watching_ = std::move(watching);
  changed(StoreChange::Status);
}

const std::optional<std::vector<ScoreNote>>& CueStore::scoreNotes() const {
  // The return is a reference, so the case without a score needs an object that outlives the call.
  static const std::optional<std::vector<ScoreNote>> none;
  return score_ ? score_->notes : none;
}

const std::optional<std::string>& CueStore::scoreXml() const {
  static const std::optional<std::string> none;
  return score_ ? score_->xml : none;
}

// Opens no operation of its own; callers hold one, which sends the notification.
void CueStore::setScoreRead(std::shared_ptr<const ScoreRead> score) {
  score_ = std::move(score);
  cueChanged();  // the score end extends the report's grid
}

// A new read replaces the shared one: snapshots keep the read they were taken with.
void CueStore::setScoreNotes(std::optional<std::vector<ScoreNote>> notes) {
  Op op(*this);
  auto next = std::make_shared<ScoreRead>(score_ ? *score_ : ScoreRead{});
  next->notes = std::move(notes);
  setScoreRead(std::move(next));
}

void CueStore::setScoreXml(std::optional<std::string> xml) {
  Op op(*this);
  // Starts from a copy of the current read so that its notes survive a change of the XML alone.
  auto next = std::make_shared<ScoreRead>(score_ ? *score_ : ScoreRead{});
  next->xml = std::move(xml);
  setScoreRead(std::move(next));
}

void CueStore::flash(const std::string& message, int milliseconds) {
  Op op(*this);
  notice_ = message;
  // Without this, the timer of an earlier message would clear the new one too soon.
  if (noticeTimer_) scheduler_.cancel(*noticeTimer_);
  noticeTimer_ = scheduler_.after(milliseconds, [this] {
    Op clear(*this);
    // A timer that has fired is forgotten, so neither the next flash nor the destructor cancels
    // it.
    noticeTimer_.reset();
    notice_.reset();
    changed(StoreChange::Status);
  });
  changed(StoreChange::Status);
}

// ---- helpers shared by the edit files ----

namespace store_detail {

double barBeatIndex(const Cue& cue, int bar) {
  return downbeatBeatIndex(bar, cue.timeSignatures, cue.beatUnit);
}

int eventIndexAtBar(const std::vector<TempoEvent>& events, int bar) {
  int first = -1;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].startBar != bar) continue;
    // A missing beat means the downbeat. With events on beat 3 and then beat 1 of the bar, the
    // second is returned, so the list need not be sorted.
    if (!events[i].beat || *events[i].beat <= 1) return static_cast<int>(i);
    if (first < 0) first = static_cast<int>(i);
  }
  return first;
}

void sortEvents(std::vector<TempoEvent>& events) {
  std::stable_sort(events.begin(), events.end(), [](const TempoEvent& a, const TempoEvent& b) {
    if (a.startBar != b.startBar) return a.startBar < b.startBar;
    return a.beat.value_or(1) < b.beat.value_or(1);
  });
}

void sortSignatures(std::vector<TimeSignature>& sigs) {
  std::stable_sort(sigs.begin(), sigs.end(), [](const TimeSignature& a, const TimeSignature& b) {
    return a.startBar < b.startBar;
  });
}

void clampEventBeats(Cue& cue) {
  for (auto& e : cue.tempo.events) {
    if (!e.beat || *e.beat <= 1) {
      e.beat.reset();
      continue;
    }
    // When a 4/4 bar becomes 3/4, an event on beat 4 moves to beat 3. In a bar of one beat it
    // falls to the downbeat, which is stored as no beat at all.
    const int beat =
        std::min(*e.beat, gridBeatsInBar(cue.timeSignatures, cue.beatUnit, e.startBar));
    if (beat > 1) {
      e.beat = beat;
    } else {
      e.beat.reset();
    }
  }
}

void scaleTempos(Cue& cue, double factor) {
  // Scaling both ends of a ramp alike keeps its shape: going from quarters to eighths, factor 2
  // turns 60 to 90 into 120 to 180.
  for (auto& e : cue.tempo.events) e.tempo *= factor;
}

std::vector<TempoEvent> cleanEvents(const Cue& cue) { return sortedTempoEvents(cue.tempo); }

std::string plural(long n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 || n == -1 ? "" : "s");
}

}  // namespace store_detail
}  // namespace tf
