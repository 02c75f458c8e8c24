/*
 * Maps between bars and beat indexes when the meter changes along the way. A raw signature list is
 * normalized, then barSegments turns it into consecutive runs of bars with one bar length, each
 * knowing the beat index where it starts. Lookups in both directions find the run and do linear
 * arithmetic inside it. Beat indexes count from 0 in the beat unit, while bars and beats count
 * from 1.
 */
#include "timing/meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "timing/rounding.h"

namespace tf {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// The grid stops growing (at a downbeat) beyond this many beats, so a meter of
// 99/1 counted in 64ths cannot make an unbounded grid either.
constexpr std::size_t MAX_GRID_BEATS = 1 << 20;

int clampInt(int v, int lo, int hi) { return std::min(hi, std::max(lo, v)); }

// floor() of a real bar count as an int, clamped so it never overflows.
int floorToInt(double x) {
  // Converting NaN or an out-of-range double to int is undefined behaviour, so both cases are
  // settled before the cast.
  if (std::isnan(x)) return 0;
  const double f = std::floor(x);
  if (f >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (f <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(f);
}

double runEndIndex(const BarSegment& s) {
  return std::isinf(s.endBar) ? INF : s.startBeatIndex + s.bpb * (s.endBar - s.startBar);
}

}  // namespace

std::optional<TimeSignature> cleanTimeSignature(double startBar, double numerator,
                                                double denominator) {
  // Finiteness is tested before rounding because the results are cast to int. A small positive
  // numerator such as 0.3 passes this test and is then raised to 1 by the clamp.
  if (!std::isfinite(startBar) || startBar < 1 || !std::isfinite(numerator) || !(numerator > 0) ||
      !std::isfinite(denominator) || !(denominator > 0))
    return std::nullopt;
  const double bar = std::min(roundHalfUp(startBar), double{std::numeric_limits<int>::max()});
  const double num = std::clamp(roundHalfUp(numerator), 1.0, 99.0);
  const double den = std::clamp(roundHalfUp(denominator), 1.0, 64.0);
  return TimeSignature{static_cast<int>(bar), static_cast<int>(num), static_cast<int>(den)};
}

double beatsPerBar(const TimeSignature& sig, int beatUnit) {
  // The cast keeps fractions: 6/8 counted in quarters is 6 * 4 / 8 = 3 beats, and 7/8 is 3.5.
  return static_cast<double>(sig.numerator) * beatUnit / sig.denominator;
}

int gridBeatsInBar(const std::vector<TimeSignature>& list, int beatUnit, int bar) {
  const double bpb = beatsPerBar(timeSignatureAtBar(list, bar), effectiveBeatUnit(beatUnit, list));
  // A partial last beat still counts, so 7/8 in quarters gives 4. The 1e-9 keeps rounding noise
  // just above a whole number from adding a beat, matching the limit in enumerateBeats.
  return std::max(1, static_cast<int>(std::ceil(bpb - 1e-9)));
}

// The result is sorted by bar, has one signature per bar and starts at bar 1, so it is never
// empty. Callers rely on that when they take front() without a check.
std::vector<TimeSignature> normalizeTimeSignatures(const std::vector<TimeSignature>& list) {
  std::vector<TimeSignature> valid;
  valid.reserve(list.size() + 1);
  for (const TimeSignature& s : list) {
    if (s.startBar < 1 || s.numerator <= 0 || s.denominator <= 0) continue;
    valid.push_back({s.startBar, clampInt(s.numerator, 1, 99), clampInt(s.denominator, 1, 64)});
  }
  // The sort must be stable: the collapse below keeps the last entry of equal bars, which is the
  // later one in the input only if ties hold their order.
  std::stable_sort(valid.begin(), valid.end(), [](const TimeSignature& a, const TimeSignature& b) {
    return a.startBar < b.startBar;
  });
  // Signatures at the same bar collapse to the later one in list order.
  std::vector<TimeSignature> kept;
  kept.reserve(valid.size() + 1);
  for (const TimeSignature& s : valid) {
    if (!kept.empty() && kept.back().startBar == s.startBar)
      kept.back() = s;
    else
      kept.push_back(s);
  }
  if (kept.empty() || kept.front().startBar != 1) kept.insert(kept.begin(), DEFAULT_TIME_SIGNATURE);
  return kept;
}

int effectiveBeatUnit(int beatUnit, const std::vector<TimeSignature>& list) {
  // A beat unit out of range falls back to the denominator of the first normalized signature;
  // barSegments applies the same rule.
  if (beatUnit >= MIN_BEAT_UNIT && beatUnit <= MAX_BEAT_UNIT) return beatUnit;
  return normalizeTimeSignatures(list).front().denominator;
}

std::vector<BarSegment> barSegments(const std::vector<TimeSignature>& list, int beatUnit) {
  const std::vector<TimeSignature> sigs = normalizeTimeSignatures(list);
  const int bu = (beatUnit >= MIN_BEAT_UNIT && beatUnit <= MAX_BEAT_UNIT)
                     ? beatUnit
                     : sigs.front().denominator;
  std::vector<BarSegment> runs;
  runs.reserve(sigs.size());
  double index = 0;
  for (std::size_t i = 0; i < sigs.size(); ++i) {
    BarSegment r;
    r.startBar = sigs[i].startBar;
    r.endBar = i + 1 < sigs.size() ? static_cast<double>(sigs[i + 1].startBar) : INF;
    r.bpb = beatsPerBar(sigs[i], bu);
    r.startBeatIndex = index;
    // Four bars of 4/4 followed by 3/4 at bar 5, counted in quarters, start the second run at
    // index 4 * (5 - 1) = 16. The last run is endless and adds nothing.
    if (!std::isinf(r.endBar)) index += r.bpb * (r.endBar - r.startBar);
    runs.push_back(r);
  }
  return runs;
}

const BarSegment& barSegmentAtBar(const std::vector<BarSegment>& runs, int bar) {
  // Finds the first run starting after the bar and steps back one. A bar before the first run gets
  // the first run; runs must not be empty.
  auto after = std::upper_bound(runs.begin(), runs.end(), bar,
                                [](int b, const BarSegment& r) { return b < r.startBar; });
  return after == runs.begin() ? runs.front() : *(after - 1);
}

double downbeatBeatIndex(int bar, const std::vector<BarSegment>& runs) {
  const BarSegment& r = barSegmentAtBar(runs, bar);
  return r.startBeatIndex + (static_cast<double>(bar) - r.startBar) * r.bpb;
}

double downbeatBeatIndex(int bar, const std::vector<TimeSignature>& list, int beatUnit) {
  return downbeatBeatIndex(bar, barSegments(list, beatUnit));
}

TimeSignature timeSignatureAtBar(const std::vector<TimeSignature>& list, int bar) {
  const std::vector<TimeSignature> sigs = normalizeTimeSignatures(list);
  TimeSignature found = sigs.front();
  // The list is sorted, so the last match is the signature in force. A bar below 1 matches nothing
  // and keeps the first signature.
  for (const TimeSignature& s : sigs)
    if (s.startBar <= bar) found = s;
  return found;
}

BarBeat beatIndexToBarBeat(double beatIndex, const std::vector<TimeSignature>& list, int beatUnit) {
  return beatIndexToBarBeat(beatIndex, barSegments(list, beatUnit));
}

BarBeat beatIndexToBarBeat(double beatIndex, const std::vector<BarSegment>& runs) {
  // Runs follow one another, so their ends rise: the first run ending after
  // the beat is found by halving.
  const auto it = std::partition_point(
      runs.begin(), runs.end(), [&](const BarSegment& r) { return !(runEndIndex(r) > beatIndex); });
  // A beat exactly on a run's end belongs to the next run, because the search wants an end
  // strictly greater than the beat. The fallback to back() still needs at least one run.
  const BarSegment* run = it == runs.end() ? &runs.back() : &*it;
  const double local = beatIndex - run->startBeatIndex;
  // floor rather than truncation keeps negative indexes consistent: -1 in 4/4 gives whichBar -1,
  // hence bar 0, beat -1 + 4 + 1 = 4.
  const double whichBar = std::floor(local / run->bpb);
  BarBeat bb;
  bb.bar = floorToInt(run->startBar + whichBar);
  bb.beat = local - whichBar * run->bpb + 1;
  bb.bpb = run->bpb;
  return bb;
}

std::string formatBarBeat(const BarBeat& barBeat) {
  if (barBeat.beat == std::floor(barBeat.beat) && std::isfinite(barBeat.beat)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", barBeat.beat);
    return std::to_string(barBeat.bar) + ":" + buf;
  }
  // In hundredths a moment just before a downbeat rounds up to the downbeat:
  // it reads as the next bar's first beat, never as a beat past the bar's last
  // (4.996 in 4/4 is "6:1.00", not "5:5.00").
  const double hundredths = roundHalfUp(barBeat.beat * 100);
  int bar = barBeat.bar;
  double beat = hundredths / 100;
  // bpb + 1 is the beat number at which the next bar begins. With 3.5 beats in a bar the limit is
  // 450, so beat 4.497 rounds to 450 and moves on to beat 1.
  if (hundredths >= roundHalfUp((barBeat.bpb + 1) * 100)) {
    bar += 1;
    beat = 1;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", beat);
  return std::to_string(bar) + ":" + buf;
}

std::vector<EnumeratedBeat> enumerateBeats(int maxBar, const std::vector<TimeSignature>& list,
                                           int beatUnit) {
  std::vector<EnumeratedBeat> out;
  if (maxBar < 1) return out;
  maxBar = std::min(maxBar, MAX_BAR);
  const std::vector<BarSegment> runs = barSegments(list, beatUnit);
  std::size_t ri = 0;
  for (int bar = 1; bar <= maxBar; ++bar) {
    while (ri + 1 < runs.size() && runs[ri + 1].startBar <= bar) ++ri;
    const BarSegment& r = runs[ri];
    const double down = r.startBeatIndex + (static_cast<double>(bar) - r.startBar) * r.bpb;
    out.push_back({down, bar, 1, true});
    // The last bar contributes just its downbeat, which closes the grid. Checking the size here,
    // after a downbeat, makes a capped grid end the same way.
    if (bar == maxBar || out.size() >= MAX_GRID_BEATS) break;
    const double nextDown = down + r.bpb;  // a run always ends on a whole bar
    // Beats restart from each downbeat. A 3.5-beat bar gets offsets 0, 1, 2 and 3, and the next
    // downbeat follows half a beat later. The 1e-9 stops a beat from doubling that downbeat.
    for (int beat = 2; down + (beat - 1) < nextDown - 1e-9; ++beat)
      out.push_back({down + (beat - 1), bar, beat, false});
  }
  return out;
}

}  // namespace tf
