#include "timing/tempo.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tf {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool isConstant(double a, double b) { return std::fabs(a - b) < TEMPO_EPS; }

double slope(const TempoSegment& s) {
  return (s.endTempo - s.startTempo) / (s.endBeat - s.startBeat);
}

}  // namespace

double timeForBeats(double B, double T0, double T1, double N) {
  if (isConstant(T0, T1)) return 60 * B / T0;
  const double k = (T1 - T0) / N;
  return (60 / k) * std::log1p(k * B / T0);
}

TempoSegment constantTail(double startBeat, double tempo) {
  return TempoSegment{startBeat, INF, tempo, tempo};
}

double segmentTimeForBeats(const TempoSegment& s, double b) {
  if (isConstant(s.startTempo, s.endTempo)) return 60 * b / s.startTempo;
  return timeForBeats(b, s.startTempo, s.endTempo, s.endBeat - s.startBeat);
}

double segmentBeatsForTime(const TempoSegment& s, double t) {
  if (isConstant(s.startTempo, s.endTempo)) return s.startTempo * t / 60;
  const double k = slope(s);
  return s.startTempo * std::expm1(k * t / 60) / k;
}

double segmentTempoAt(const TempoSegment& s, double b) {
  if (isConstant(s.startTempo, s.endTempo)) return s.startTempo;
  return s.startTempo + slope(s) * b;
}

double segmentDuration(const TempoSegment& s) {
  if (std::isinf(s.endBeat)) return INF;
  return segmentTimeForBeats(s, s.endBeat - s.startBeat);
}

double timeAtBeat(const TempoSegments& segments, double B) {
  double acc = 0;
  for (const TempoSegment& s : segments) {
    if (B >= s.endBeat) {
      acc += segmentDuration(s);
      continue;
    }
    return acc + segmentTimeForBeats(s, B - s.startBeat);
  }
  return acc;
}

std::vector<double> timesAtBeats(const TempoSegments& segments, const std::vector<double>& beats) {
  std::vector<double> out;
  out.reserve(beats.size());
  std::size_t i = 0;
  double acc = 0;  // time at segments[i].startBeat
  for (double B : beats) {
    while (i < segments.size() && B >= segments[i].endBeat) {
      acc += segmentDuration(segments[i]);
      ++i;
    }
    out.push_back(i < segments.size()
                      ? acc + segmentTimeForBeats(segments[i], B - segments[i].startBeat)
                      : acc);
  }
  return out;
}

double beatAtTime(const TempoSegments& segments, double t) {
  double acc = 0;
  for (const TempoSegment& s : segments) {
    const double d = segmentDuration(s);
    if (std::isinf(d) || t <= acc + d) return s.startBeat + segmentBeatsForTime(s, t - acc);
    acc += d;
  }
  return NaN;
}

std::vector<double> segmentEndTimes(const TempoSegments& segments) {
  std::vector<double> ends;
  ends.reserve(segments.size());
  double acc = 0;
  for (const TempoSegment& s : segments) {
    acc += segmentDuration(s);
    ends.push_back(acc);
  }
  return ends;
}

double beatAtTime(const TempoSegments& segments, const std::vector<double>& endTimes, double t) {
  if (std::isnan(t) || endTimes.size() != segments.size()) return beatAtTime(segments, t);
  const auto it = std::lower_bound(endTimes.begin(), endTimes.end(), t);
  if (it == endTimes.end()) return NaN;
  const auto i = static_cast<std::size_t>(it - endTimes.begin());
  const double acc = i == 0 ? 0 : endTimes[i - 1];
  return segments[i].startBeat + segmentBeatsForTime(segments[i], t - acc);
}

double tempoAtBeat(const TempoSegments& segments, double B) {
  for (const TempoSegment& s : segments)
    if (B < s.endBeat) return segmentTempoAt(s, B - s.startBeat);
  return segments.empty() ? NaN : segments.back().endTempo;
}

namespace {

std::vector<BeatHold> holdsInOrder(const std::vector<BeatHold>& holds) {
  std::vector<BeatHold> sorted;
  for (const BeatHold& h : holds)
    if (h.seconds > 0 && std::isfinite(h.seconds) && std::isfinite(h.beat)) sorted.push_back(h);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const BeatHold& a, const BeatHold& b) { return a.beat < b.beat; });
  return sorted;
}

// A fermata sits mid-beat (a short last beat's middle for one cut short), a
// caesura just before its beat.
double holdPosition(const BeatHold& h) {
  if (h.atOnset) return std::max(2 * TEMPO_EPS, h.beat - 2 * HOLD_DELTA);
  const double length = h.length > 2 * HOLD_DELTA && h.length < 1 ? h.length : 1.0;
  return h.beat + length / 2 - HOLD_DELTA / 2;
}

}  // namespace

double heldSecondsBetween(const TempoSegments& withHolds, const TempoSegments& withoutHolds,
                          double fromBeat, double toBeat) {
  if (!(toBeat > fromBeat)) return 0;
  const double held = (timeAtBeat(withHolds, toBeat) - timeAtBeat(withHolds, fromBeat)) -
                      (timeAtBeat(withoutHolds, toBeat) - timeAtBeat(withoutHolds, fromBeat));
  return std::isfinite(held) ? std::max(0.0, held) : 0;
}

namespace {

bool contains(const TempoSegment& s, double pos) { return s.startBeat <= pos && pos < s.endBeat; }

// Head, sliver [a, b) and rest of piece s; the sliver lasts its ordinary time
// plus the held seconds.
void appendSplit(const TempoSegment& s, double a, double b, double seconds, TempoSegments& out) {
  const bool constant = isConstant(s.startTempo, s.endTempo);
  auto tAt = [&](double beat) {
    return constant ? s.startTempo : segmentTempoAt(s, beat - s.startBeat);
  };
  const double atPos = tAt(a);
  if (a > s.startBeat + TEMPO_EPS)
    out.push_back({s.startBeat, a, s.startTempo, atPos});
  else
    a = s.startBeat;
  const double normal = 60 * (b - a) / std::max(TEMPO_EPS, atPos);
  const double holdTempo = 60 * (b - a) / (seconds + normal);
  out.push_back({a, b, holdTempo, holdTempo});
  if (std::isinf(s.endBeat))
    out.push_back(constantTail(b, s.endTempo));
  else if (b < s.endBeat)
    out.push_back({b, s.endBeat, tAt(b), s.endTempo});
}

// Applies one hold to a list of pieces. Its sliver [pos, pos + HOLD_DELTA)
// usually lies inside one piece; where a piece boundary crosses it (a tempo
// change on the downbeat that ends a half-beat bar, or a bent ramp's cut),
// each piece carries the share of the held seconds that its part of the
// sliver covers. So held time sits where the sliver sits whatever tempo
// changes are written around it: writing a tempo on a downbeat never moves
// held time across that downbeat.
void applyHold(TempoSegments& segs, const BeatHold& h) {
  const double pos = holdPosition(h);
  const double end = pos + HOLD_DELTA;
  for (std::size_t i = segs.size(); i-- > 0;) {
    const TempoSegment s = segs[i];
    const double a = std::max(pos, s.startBeat);
    const double b = std::min(end, s.endBeat);
    if (!(b - a > TEMPO_EPS)) continue;
    TempoSegments split;
    appendSplit(s, a, b, h.seconds * (b - a) / HOLD_DELTA, split);
    segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(i));
    segs.insert(segs.begin() + static_cast<std::ptrdiff_t>(i), split.begin(), split.end());
  }
}

bool isContiguous(const TempoSegments& segs) {
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (!(segs[i].startBeat < segs[i].endBeat)) return false;
    if (i && segs[i].startBeat != segs[i - 1].endBeat) return false;
  }
  return true;
}

}  // namespace

namespace detail {

TempoSegments insertHoldsSequential(const TempoSegments& segments,
                                    const std::vector<BeatHold>& holds) {
  TempoSegments segs = segments;
  for (const BeatHold& h : holdsInOrder(holds)) applyHold(segs, h);
  return segs;
}

}  // namespace detail

TempoSegments insertHolds(const TempoSegments& segments, const std::vector<BeatHold>& holds) {
  const std::vector<BeatHold> sorted = holdsInOrder(holds);
  if (sorted.empty()) return segments;
  if (!isContiguous(segments)) return detail::insertHoldsSequential(segments, holds);
  // In a contiguous list a hold only ever touches the pieces cut from the one
  // original piece that contains its position, so each original piece keeps
  // its own short list of parts and the result is joined once at the end.
  std::vector<TempoSegments> parts(segments.size());
  for (const BeatHold& h : sorted) {
    const double pos = holdPosition(h);
    auto after = std::upper_bound(segments.begin(), segments.end(), pos,
                                  [](double p, const TempoSegment& s) { return p < s.startBeat; });
    if (after == segments.begin()) continue;
    const std::size_t i = static_cast<std::size_t>(after - segments.begin()) - 1;
    if (!contains(segments[i], pos)) continue;
    if (pos + HOLD_DELTA > segments[i].endBeat)
      return detail::insertHoldsSequential(segments, holds);
    if (parts[i].empty()) parts[i].push_back(segments[i]);
    applyHold(parts[i], h);
  }
  TempoSegments out;
  out.reserve(segments.size() + 3 * sorted.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (parts[i].empty())
      out.push_back(segments[i]);
    else
      out.insert(out.end(), parts[i].begin(), parts[i].end());
  }
  return out;
}

std::optional<double> solveRampT1(double B, double T0, double tHit, double lo, double hi) {
  auto f = [&](double T1) { return timeForBeats(B, T0, T1, B) - tHit; };
  double fLo = f(lo);
  const double fHi = f(hi);
  if (!(fLo * fHi <= 0)) return std::nullopt;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    const double fMid = f(mid);
    if (std::fabs(fMid) < 1e-9) return mid;
    if (fLo * fMid <= 0) {
      hi = mid;
    } else {
      lo = mid;
      fLo = fMid;
    }
  }
  return (lo + hi) / 2;
}

namespace {

struct TwoAnchorProblem {
  double B1, B2, target;
  double g(double u) const { return std::log(1 + u * B1) / std::log(1 + u * B2) - target; }
};

// Validates the anchors and sets up the bracket; returns the constant answer
// directly when the anchors are in proportion.
struct TwoAnchorSetup {
  bool valid = false;
  std::optional<RampTempos> constant;
  double lo = 0, hi = 0;
};

TwoAnchorSetup setUpTwoAnchor(double B1, double t1, double B2, double t2) {
  TwoAnchorSetup st;
  if (!(B1 > 0 && B2 > B1 && t1 > 0 && t2 > t1)) return st;
  st.valid = true;
  const double target = t1 / t2;
  const double cRatio = B1 / B2;
  if (std::fabs(target - cRatio) < 1e-12) {
    const double T = 60 * B2 / t2;
    st.constant = RampTempos{T, T};
    return st;
  }
  if (target > cRatio) {
    st.lo = 1e-9;
    st.hi = 1e6;
  } else {
    st.lo = -1 / B2 + 1e-9 / B2;
    st.hi = -1e-9;
  }
  return st;
}

std::optional<RampTempos> tempiFromU(double u, double B2, double t2) {
  const double T0 = 60 * std::log(1 + u * B2) / (t2 * u);
  const double T1 = T0 * (1 + u * B2);
  if (!std::isfinite(T0) || !std::isfinite(T1) || !(T0 > 0) || !(T1 > 0)) return std::nullopt;
  return RampTempos{T0, T1};
}

constexpr double G_TOL = 1e-13;

}  // namespace

std::optional<RampTempos> solveRampBothBisection(double B1, double t1, double B2, double t2) {
  TwoAnchorSetup st = setUpTwoAnchor(B1, t1, B2, t2);
  if (!st.valid) return std::nullopt;
  if (st.constant) return st.constant;
  const TwoAnchorProblem p{B1, B2, t1 / t2};
  double lo = st.lo, hi = st.hi;
  double gLo = p.g(lo);
  if (gLo * p.g(hi) > 0) return std::nullopt;
  double u = (lo + hi) / 2;
  for (int i = 0; i < 200; ++i) {
    u = (lo + hi) / 2;
    const double gu = p.g(u);
    if (std::fabs(gu) < G_TOL) break;
    if (gLo * gu <= 0) {
      hi = u;
    } else {
      lo = u;
      gLo = gu;
    }
  }
  return tempiFromU(u, B2, t2);
}

std::optional<RampTempos> solveRampBoth(double B1, double t1, double B2, double t2) {
  TwoAnchorSetup st = setUpTwoAnchor(B1, t1, B2, t2);
  if (!st.valid) return std::nullopt;
  if (st.constant) return st.constant;
  const TwoAnchorProblem p{B1, B2, t1 / t2};
  double gA = p.g(st.lo), gB = p.g(st.hi);
  if (gA * gB > 0) return std::nullopt;
  // The same bracket searched in v = ln(1 + u * B2), the log of the end/start
  // tempo ratio, where g is smooth and nearly linear: false position with the
  // Illinois correction reaches the bisection's tolerance in a few steps.
  auto uOf = [&](double v) { return std::expm1(v) / B2; };
  double a = std::log1p(st.lo * B2), b = std::log1p(st.hi * B2);
  double u = uOf((a + b) / 2);
  int side = 0;
  for (int i = 0; i < 200; ++i) {
    double c = (a * gB - b * gA) / (gB - gA);
    if (!(c > a && c < b)) c = (a + b) / 2;
    u = uOf(c);
    const double gc = p.g(u);
    if (std::fabs(gc) < G_TOL) break;
    if (gc * gB > 0) {
      b = c;
      gB = gc;
      if (side == -1) gA /= 2;
      side = -1;
    } else {
      a = c;
      gA = gc;
      if (side == 1) gB /= 2;
      side = 1;
    }
    if (!(b > a)) break;
  }
  return tempiFromU(u, B2, t2);
}

}  // namespace tf
