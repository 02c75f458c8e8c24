#include "timing/suggest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "timing/format.h"
#include "timing/report.h"
#include "timing/rounding.h"

namespace tf {

namespace {

struct Meter {
  int num;
  int den;
  bool operator==(const Meter&) const = default;
};

constexpr std::array<Meter, 10> COMMON_METERS = {
    {{4, 4}, {3, 4}, {2, 4}, {2, 2}, {6, 8}, {12, 8}, {9, 8}, {3, 8}, {6, 4}, {3, 2}}};
constexpr std::array<Meter, 4> ODD_METERS = {{{5, 4}, {7, 4}, {5, 8}, {7, 8}}};

const std::string SEP = " \u00B7 ";
const std::string ARROW = "\u2192";

struct Options {
  double minQuarterTempo, maxQuarterTempo;
  int maxBars, maxBeats, limit;
  bool includeOdd;
};

Options resolve(const SuggestOptions& o, int defaultLimit) {
  return Options{o.minQuarterTempo.value_or(40),
                 o.maxQuarterTempo.value_or(208),
                 std::clamp(o.maxBars.value_or(24), 0, MAX_BAR),
                 std::clamp(o.maxBeats.value_or(128), 0, MAX_BAR),
                 std::max(0, o.limit.value_or(defaultLimit)),
                 o.includeOdd.value_or(true)};
}

// The meter at the start first, then the common meters, then the odd ones.
std::vector<Meter> candidateMeters(const TimeSignature& current, bool includeOdd) {
  std::vector<Meter> out{{current.numerator, current.denominator}};
  auto add = [&](const Meter& m) {
    if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
  };
  for (const Meter& m : COMMON_METERS) add(m);
  if (includeOdd)
    for (const Meter& m : ODD_METERS) add(m);
  return out;
}

int meterPenalty(const Meter& m, const Meter& current) {
  if (m == current) return 0;
  return std::find(COMMON_METERS.begin(), COMMON_METERS.end(), m) != COMMON_METERS.end() ? 1 : 2;
}

// Quarter-note equivalent of a denominator tempo.
double quarterTempo(double t, int den) { return t * 4 / den; }

bool isWholeTempo(double t) { return std::fabs(t - roundHalfUp(t)) <= 1e-9; }

std::string meterText(int num, int den) { return std::to_string(num) + "/" + std::to_string(den); }

std::string rampText(double from, double to, int den) {
  return std::string(to > from ? "accel. " : "rit. ") + noteGlyph(den) + "=" + fmtTempoLabel(from) +
         ARROW + fmtTempoLabel(to);
}

// Stable order: the first entry of each meter leads (in the given order),
// every other entry follows, still in order.
template <typename T>
std::vector<T> varietyOrder(std::vector<T> sorted, std::size_t limit) {
  std::vector<T> lead, rest;
  std::vector<Meter> seen;
  for (T& s : sorted) {
    const Meter m{s.numerator, s.denominator};
    if (std::find(seen.begin(), seen.end(), m) == seen.end()) {
      seen.push_back(m);
      lead.push_back(std::move(s));
    } else {
      rest.push_back(std::move(s));
    }
  }
  for (T& s : rest) lead.push_back(std::move(s));
  if (lead.size() > limit) lead.resize(limit);
  return lead;
}

template <typename T>
void sortByScore(std::vector<std::pair<double, T>>& scored) {
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::string segmentLabel(const Suggestion& s) {
  const std::string bars = std::to_string(s.bars) + " bar" + (s.bars > 1 ? "s" : "") + " " + ARROW +
                           " " + std::to_string(s.landsBar) + ":1";
  if (s.kind == SuggestionKind::Ramp && s.endDenominatorTempo)
    return meterText(s.numerator, s.denominator) + SEP +
           rampText(s.denominatorTempo, *s.endDenominatorTempo, s.denominator) + SEP + bars +
           " (0f)";
  return meterText(s.numerator, s.denominator) + SEP + noteGlyph(s.denominator) + "=" +
         fmtTempoLabel(s.denominatorTempo) + SEP + bars + " (" + signedFrames(s.framesOff) + "f)";
}

std::string regionLabel(const RegionSuggestion& s) {
  if (s.endDenominatorTempo)
    return meterText(s.numerator, s.denominator) + SEP +
           rampText(s.denominatorTempo, *s.endDenominatorTempo, s.denominator);
  return meterText(s.numerator, s.denominator) + SEP + noteGlyph(s.denominator) + "=" +
         fmtTempoLabel(s.denominatorTempo);
}

bool hasHolds(const Cue& cue) {
  return std::any_of(cue.holds.begin(), cue.holds.end(),
                     [](const Hold& h) { return h.seconds > 0 && std::isfinite(h.seconds); });
}

// The held seconds a span solved in meter m from bar `fromBar` carries once
// applied, between its first downbeat and the downbeat n bars later, for n
// from 0 to `most`. They are asked of the cue with the meter written from
// fromBar on (at bar 1 its denominator becomes the beat unit, as applying
// makes it), through the same count the landing report's map gives. The
// tempos to come are left out: where a tempo change is written never moves
// held time, so one constant map stands for every solved tempo.
class SpanHolds {
 public:
  SpanHolds(const Cue& cue, int fromBar, const Meter& m, int most) {
    if (!hasHolds(cue)) return;
    Cue sketch;
    for (const TimeSignature& t : cue.timeSignatures)
      if (t.startBar < fromBar) sketch.timeSignatures.push_back(t);
    sketch.timeSignatures.push_back(TimeSignature{std::max(1, fromBar), m.num, m.den});
    sketch.beatUnit = fromBar <= 1 ? m.den : effectiveBeatUnit(cue.beatUnit, cue.timeSignatures);
    sketch.tempo = constantTempoMap(DEFAULT_TEMPO);
    sketch.holds = cue.holds;
    const HeldTime held(sketch);
    held_.reserve(static_cast<std::size_t>(std::max(0, most)) + 1);
    for (int n = 0; n <= most; ++n) held_.push_back(held.betweenBars(fromBar, fromBar + n));
  }
  bool empty() const { return held_.empty(); }
  // Held seconds from the first downbeat to the one n bars later.
  double over(long long n) const {
    if (held_.empty() || n <= 0) return 0;
    return held_[static_cast<std::size_t>(std::min<long long>(n, held_.size() - 1))];
  }

 private:
  std::vector<double> held_;
};

}  // namespace

double appliedHeldSeconds(const Cue& cue, int fromBar, int numerator, int denominator, int bars) {
  if (bars <= 0) return 0;
  return SpanHolds(cue, fromBar, Meter{numerator, denominator}, bars).over(bars);
}

std::string_view suggestionKindText(SuggestionKind kind) {
  return kind == SuggestionKind::Ramp ? "ramp" : "constant";
}

std::vector<Suggestion> suggestSegment(const Cue& cue, const SegmentTarget& target,
                                       const SuggestOptions& options) {
  const Options o = resolve(options, 24);
  const double span = target.toSec - target.fromSec;
  if (!(span > 0) || !std::isfinite(span)) return {};
  const int bu = effectiveBeatUnit(cue.beatUnit, cue.timeSignatures);
  const TimeSignature cur = timeSignatureAtBar(cue.timeSignatures, target.fromBar);
  const Meter current{cur.numerator, cur.denominator};
  const TempoSegments segs = compileCueTempo(cue);
  const double incomingBU =
      tempoAtBeat(segs, downbeatBeatIndex(target.fromBar, cue.timeSignatures, bu));

  auto kinship = [&](double tempoBU) {
    const double rel = incomingBU > 0 ? tempoBU / incomingBU : 1;
    return std::min({std::fabs(tempoBU - incomingBU) * 0.015,
                     0.6 + std::fabs(rel - 0.5) * incomingBU * 0.02,
                     0.45 + std::fabs(rel - 2) * incomingBU * 0.01});
  };

  // The sync point's real time: the caller took the held time of the
  // stretch on today's map off it.
  const double syncSec = target.toSec + target.heldSec;
  std::vector<std::pair<double, Suggestion>> scored;
  for (const Meter& m : candidateMeters(cur, o.includeOdd)) {
    const int meterPen = meterPenalty(m, current);
    const SpanHolds holds(cue, target.fromBar, m, o.maxBars);
    for (int k = 1; k <= o.maxBars; ++k) {
      const double denBeats = static_cast<double>(k) * m.num;
      // The sync point's time in this candidate's pure tempo time: less the
      // held time its own bars will carry.
      const double toSec = syncSec - holds.over(k);
      const double d = toSec - target.fromSec;
      if (!(d > 0)) continue;
      const double exactDen = 60 * denBeats / d;
      const double q = quarterTempo(exactDen, m.den);
      if (q < o.minQuarterTempo || q > o.maxQuarterTempo) continue;
      const double barPen = std::abs(k - 4) * 0.06;
      Suggestion base;
      base.numerator = m.num;
      base.denominator = m.den;
      base.bars = k;
      base.landsBar = target.fromBar + k;

      std::vector<double> tried;
      for (double T : {roundHalfUp(exactDen), roundToStep(exactDen, 0.5), exactDen}) {
        if (std::find(tried.begin(), tried.end(), T) != tried.end()) continue;
        tried.push_back(T);
        const double qT = quarterTempo(T, m.den);
        if (!(T > 0) || qT < 0.8 * o.minQuarterTempo || qT > 1.2 * o.maxQuarterTempo) continue;
        Suggestion s = base;
        s.kind = SuggestionKind::Constant;
        s.denominatorTempo = T;
        s.beatUnitTempo = T * bu / m.den;
        const double landing = target.fromSec + 60 * denBeats / T;
        s.exactFramesOff = secondsToFrames(toSec - landing, cue.rate);
        s.framesOff = roundToInt(s.exactFramesOff);
        s.isWhole = isWholeTempo(T);
        s.withinTolerance = std::fabs(s.exactFramesOff) <= cue.toleranceFrames;
        const double score = (s.withinTolerance ? 0 : 1) * 1000 + (s.isWhole ? 0 : 1) * 100 +
                             std::fabs(s.exactFramesOff) * 0.5 * 6 + meterPen * 4 + barPen +
                             kinship(s.beatUnitTempo);
        scored.emplace_back(score, std::move(s));
      }

      if (!(m == current)) continue;
      const double incomingDen = incomingBU * m.den / bu;
      const std::optional<double> endDen =
          solveRampT1(denBeats, incomingDen, d, MIN_TEMPO, MAX_TEMPO);
      if (!endDen || !(std::fabs(*endDen - incomingDen) > 0.5)) continue;
      const double qEnd = quarterTempo(*endDen, m.den);
      if (qEnd < 0.6 * o.minQuarterTempo || qEnd > 1.4 * o.maxQuarterTempo) continue;
      Suggestion s = base;
      s.kind = SuggestionKind::Ramp;
      s.denominatorTempo = incomingDen;
      s.endDenominatorTempo = *endDen;
      s.beatUnitTempo = incomingDen * bu / m.den;
      s.endBeatUnitTempo = *endDen * bu / m.den;
      s.exactFramesOff = 0;
      s.framesOff = 0;
      s.isWhole = false;
      s.withinTolerance = 0 <= cue.toleranceFrames;
      const double score = (s.withinTolerance ? 0 : 1) * 1000 + 0.5 * 100 + meterPen * 4 + barPen +
                           kinship(s.beatUnitTempo);
      scored.emplace_back(score, std::move(s));
    }
  }
  sortByScore(scored);

  // The whole, half and exact variants of one meter, bar count and kind are
  // one musical outcome: the best of them stands for all.
  std::set<std::tuple<int, int, int, SuggestionKind>> seen;
  std::vector<Suggestion> distinct;
  for (auto& [score, s] : scored)
    if (seen.insert({s.numerator, s.denominator, s.bars, s.kind}).second)
      distinct.push_back(std::move(s));
  std::vector<Suggestion> out =
      varietyOrder(std::move(distinct), static_cast<std::size_t>(o.limit));
  for (Suggestion& s : out) s.label = segmentLabel(s);
  return out;
}

namespace {

struct RegionPoint {
  double t;
  std::optional<int> lock;
};

struct RegionContext {
  const Cue& cue;
  const RegionTarget& target;
  std::vector<RegionPoint> points;  // ascending time
  Options o;
  int bu;
  Meter current;
};

// The bar offset whose time (rising with the offset) is nearest `offset`
// seconds, the later one on a tie, searched over [0, hi].
template <typename TimeOf>
std::pair<long long, double> nearestBar(TimeOf timeOf, double offset, long long hi) {
  long long lo = 0;
  while (lo < hi) {
    const long long mid = lo + (hi - lo) / 2;
    if (timeOf(mid) < offset) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  double t = timeOf(lo);
  if (lo > 0) {
    const double prev = timeOf(lo - 1);
    if (offset - prev < t - offset) return {lo - 1, prev};
  }
  return {lo, t};
}

// Fills perHit and the totals from each point's landing bar offset and
// time; false when two points share a bar or a pinned point misses its bar.
template <typename LandingOf>
bool fitPoints(const RegionContext& ctx, LandingOf landingOf, RegionSuggestion& out) {
  out.perHit.clear();
  out.perHit.reserve(ctx.points.size());
  double worst = 0, total = 0;
  bool all = true;
  long long prevOffset = -1;
  for (const RegionPoint& p : ctx.points) {
    const auto [offset, time] = landingOf(p.t - ctx.target.fromSec);
    if (offset == prevOffset) return false;
    prevOffset = offset;
    const long long bar = ctx.target.fromBar + offset;
    if (p.lock && *p.lock != bar) return false;
    RegionHitFit f;
    f.exactFramesOff = secondsToFrames(p.t - (ctx.target.fromSec + time), ctx.cue.rate);
    f.framesOff = roundToInt(f.exactFramesOff);
    f.bar = static_cast<int>(std::clamp<long long>(bar, INT32_MIN, INT32_MAX));
    f.withinTolerance = std::fabs(f.exactFramesOff) <= ctx.cue.toleranceFrames;
    worst = std::max(worst, std::fabs(f.exactFramesOff));
    total += std::fabs(f.exactFramesOff);
    all = all && f.withinTolerance;
    out.perHit.push_back(f);
  }
  out.worstFramesOff = roundToInt(worst);
  out.totalFramesOff = roundToInt(total);
  out.allWithinTolerance = all;
  return true;
}

double regionScore(const RegionSuggestion& s, int meterPen) {
  return (s.allWithinTolerance ? 0 : 1) * 100000.0 + s.worstFramesOff * 120.0 +
         s.totalFramesOff * 12.0 + (s.isWhole ? 0 : 90) + meterPen * 40.0;
}

std::optional<RegionSuggestion> constantFit(const RegionContext& ctx, const Meter& m, double T,
                                            const SpanHolds& holds) {
  const double barSec = m.num * 60 / T;
  RegionSuggestion s;
  auto landing = [&](double offset) {
    if (!holds.empty()) {
      auto timeOf = [&](long long n) { return static_cast<double>(n) * barSec + holds.over(n); };
      const double most = std::clamp(std::ceil(offset / barSec) + 1, 0.0, double(MAX_BAR));
      return nearestBar(timeOf, offset, static_cast<long long>(most));
    }
    const double n = std::max(0.0, roundHalfUp(offset / barSec));
    return std::pair<long long, double>{static_cast<long long>(n), n * barSec};
  };
  if (!fitPoints(ctx, landing, s)) return std::nullopt;
  s.numerator = m.num;
  s.denominator = m.den;
  s.denominatorTempo = T;
  s.beatUnitTempo = T * ctx.bu / m.den;
  s.isWhole = isWholeTempo(T);
  return s;
}

// A ramp from T0 to TE over B bars (linear in beats), holding TE after it.
std::optional<RegionSuggestion> rampFit(const RegionContext& ctx, const Meter& m, double T0,
                                        double TE, int B, bool plainScan, const SpanHolds& holds) {
  const double rampBeats = static_cast<double>(m.num) * B;
  const double rampSec = timeForBeats(rampBeats, T0, TE, rampBeats);
  auto timeOf = [&](long long k) {
    const double beats = static_cast<double>(k) * m.num;
    const double held = holds.over(k);
    if (beats <= rampBeats) return timeForBeats(beats, T0, TE, rampBeats) + held;
    return rampSec + 60 * (beats - rampBeats) / TE + held;
  };
  const long long maxK = B + 2;
  RegionSuggestion s;
  bool ok;
  if (plainScan || !holds.empty()) {
    std::vector<double> times;
    for (long long k = 0; k <= maxK; ++k) times.push_back(timeOf(k));
    ok = fitPoints(
        ctx,
        [&](double offset) {
          long long best = 0;
          for (long long k = 1; k <= maxK; ++k)
            if (std::fabs(times[k] - offset) < std::fabs(times[best] - offset)) best = k;
          return std::pair<long long, double>{best, times[best]};
        },
        s);
  } else {
    // Invert the ramp law for the bar offset, then compare its two neighbours:
    // bar times rise with k, so the nearest bar is one of them.
    const double slope = (TE - T0) / rampBeats;
    ok = fitPoints(
        ctx,
        [&](double offset) {
          double beats;
          if (offset <= rampSec)
            beats = std::fabs(slope) < TEMPO_EPS ? T0 * offset / 60
                                                 : T0 * std::expm1(slope * offset / 60) / slope;
          else
            beats = rampBeats + TE * (offset - rampSec) / 60;
          double kf = std::floor(beats / m.num);
          if (!std::isfinite(kf)) kf = 0;
          const long long lo = std::clamp<long long>(
              static_cast<long long>(std::clamp(kf, -1.0, double(maxK))), 0, maxK);
          const long long hi = std::min(lo + 1, maxK);
          long long best = lo;
          double bestTime = timeOf(lo);
          // The earlier bar wins ties, as in a scan from bar offset 0.
          if (lo > 0) {
            const double tPrev = timeOf(lo - 1);
            if (std::fabs(tPrev - offset) <= std::fabs(bestTime - offset)) {
              best = lo - 1;
              bestTime = tPrev;
            }
          }
          if (hi != lo) {
            const double tHi = timeOf(hi);
            if (std::fabs(tHi - offset) < std::fabs(bestTime - offset)) {
              best = hi;
              bestTime = tHi;
            }
          }
          return std::pair<long long, double>{best, bestTime};
        },
        s);
  }
  if (!ok) return std::nullopt;
  s.numerator = m.num;
  s.denominator = m.den;
  s.denominatorTempo = T0;
  s.beatUnitTempo = T0 * ctx.bu / m.den;
  s.endDenominatorTempo = TE;
  s.endBeatUnitTempo = TE * ctx.bu / m.den;
  s.isWhole = isWholeTempo(T0) && isWholeTempo(TE);
  return s;
}

// Fraction of the ramp's beats at which the first anchor sits, for a given
// end/start tempo ratio r and time fraction tau: (r^tau - 1) / (r - 1).
double anchorBeatFraction(double r, double tau) {
  if (std::fabs(r - 1) < 1e-12) return tau;
  return std::expm1(tau * std::log(r)) / (r - 1);
}

}  // namespace

namespace detail {

std::vector<RegionSuggestion> suggestRegionUsing(const Cue& cue, const RegionTarget& target,
                                                 const SuggestOptions& options,
                                                 bool plainBisection) {
  RegionContext ctx{cue, target, {}, resolve(options, 12), 0, {}};
  for (std::size_t i = 0; i < target.hitSecs.size(); ++i) {
    if (!std::isfinite(target.hitSecs[i])) continue;
    std::optional<int> lock;
    if (target.lockedBars && i < target.lockedBars->size()) lock = (*target.lockedBars)[i];
    ctx.points.push_back({target.hitSecs[i], lock});
  }
  std::stable_sort(ctx.points.begin(), ctx.points.end(),
                   [](const RegionPoint& a, const RegionPoint& b) { return a.t < b.t; });
  if (ctx.points.empty()) return {};
  const double span = ctx.points.back().t - target.fromSec;
  if (!(span > 0) || !std::isfinite(span)) return {};
  ctx.bu = effectiveBeatUnit(cue.beatUnit, cue.timeSignatures);
  const TimeSignature cur = timeSignatureAtBar(cue.timeSignatures, target.fromBar);
  ctx.current = {cur.numerator, cur.denominator};
  const Options& o = ctx.o;
  const double firstOffset = ctx.points.front().t - target.fromSec;
  const bool tryRamps = ctx.points.size() >= 2 && firstOffset > 0.3;
  const double tau = firstOffset / span;

  std::vector<std::pair<double, RegionSuggestion>> scored;
  for (const Meter& m : candidateMeters(cur, o.includeOdd)) {
    const int meterPen = meterPenalty(m, ctx.current);
    const SpanHolds holds(cue, target.fromBar, m, o.maxBeats + 3);
    auto keep = [&](std::optional<RegionSuggestion> s) {
      if (s) {
        const double score = regionScore(*s, meterPen);
        scored.emplace_back(score, std::move(*s));
      }
    };
    // Bounds on the first anchor's bar for ramps that can pass the
    // conductability check (higher <= 2.2 x lower after rounding to half
    // BPM): a ramp of tempo ratio r puts the first anchor at the beat
    // fraction anchorBeatFraction(r, tau), which falls as r rises.
    double fracLo = 0, fracHi = 1;
    const double lowest = 0.8 * o.minQuarterTempo * m.den / 4 - 0.25;
    if (!plainBisection && tryRamps && lowest > 0.5 && holds.empty()) {
      const double R = 2.2 + 0.8 / lowest + 1e-6;
      fracLo = anchorBeatFraction(R, tau);
      fracHi = anchorBeatFraction(1 / R, tau);
    }
    for (int b = 1; b <= o.maxBeats; ++b) {
      // Held time inside the fit is not tempo.
      const double exact = 60.0 * m.num * b / (span - holds.over(b));
      const double q = quarterTempo(exact, m.den);
      if (q < o.minQuarterTempo || q > o.maxQuarterTempo) continue;
      std::vector<double> tried;
      for (double T : {exact, roundHalfUp(exact), roundToStep(exact, 0.5)}) {
        if (std::find(tried.begin(), tried.end(), T) != tried.end()) continue;
        tried.push_back(T);
        const double qT = quarterTempo(T, m.den);
        if (!(T > 0) || qT < 0.8 * o.minQuarterTempo || qT > 1.2 * o.maxQuarterTempo) continue;
        keep(constantFit(ctx, m, T, holds));
      }
      if (!tryRamps) continue;
      int b1Lo = 1, b1Hi = b - 1;
      if (!plainBisection) {
        b1Lo = std::max(1, static_cast<int>(std::floor(b * fracLo)) - 1);
        b1Hi = std::min(b - 1, static_cast<int>(std::ceil(b * fracHi)) + 1);
      }
      for (int b1 = b1Lo; b1 <= b1Hi; ++b1) {
        const double B1 = static_cast<double>(b1) * m.num, B2 = static_cast<double>(b) * m.num;
        const double t1 = firstOffset - holds.over(b1), t2 = span - holds.over(b);
        const std::optional<RampTempos> r =
            plainBisection ? solveRampBothBisection(B1, t1, B2, t2) : solveRampBoth(B1, t1, B2, t2);
        if (!r) continue;
        const double T0 = roundToStep(r->t0, 0.5), TE = roundToStep(r->t1, 0.5);
        if (std::fabs(T0 - TE) < 2) continue;
        const double lo = std::min(T0, TE), hi = std::max(T0, TE);
        if (quarterTempo(lo, m.den) < 0.8 * o.minQuarterTempo ||
            quarterTempo(hi, m.den) > 1.2 * o.maxQuarterTempo)
          continue;
        if (hi > 2.2 * lo) continue;
        keep(rampFit(ctx, m, T0, TE, b, plainBisection, holds));
      }
    }
  }
  sortByScore(scored);

  // A ramp and a constant of the same meter and start tempo are one choice.
  std::set<std::tuple<int, int, double>> seen;
  std::vector<RegionSuggestion> distinct;
  for (auto& [score, s] : scored)
    if (seen.insert({s.numerator, s.denominator, roundHalfUp(2 * s.denominatorTempo)}).second)
      distinct.push_back(std::move(s));
  std::vector<RegionSuggestion> out =
      varietyOrder(std::move(distinct), static_cast<std::size_t>(o.limit));
  for (RegionSuggestion& s : out) s.label = regionLabel(s);
  return out;
}

}  // namespace detail

std::vector<RegionSuggestion> suggestRegion(const Cue& cue, const RegionTarget& target,
                                            const SuggestOptions& options) {
  return detail::suggestRegionUsing(cue, target, options, false);
}

}  // namespace tf
