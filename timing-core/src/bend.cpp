/*
 * Shapes a tempo ramp as a quadratic curve set by one control value, with 0.5 a straight ramp. The
 * functions limit that value, time the curve and split it in two. The pinned solver joins them:
 * each trial end tempo gets a control through the pointer, clamped, and the smallest timing error
 * wins.
 */
#include "timing/bend.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tf {

double bendShape(double control, double u) { return 2 * u * (1 - u) * control + u * u; }

// Solves bendShape for the control. u must lie strictly between 0 and 1, as either end divides by
// zero.
double bendControlThrough(double share, double u) { return (share - u * u) / (2 * u * (1 - u)); }

// With k = c²/(2c − 1) the extreme is t0 + Δ·k; k ≥ 1 for c ≥ 1 and k ≤ 0 for
// c ≤ 0, increasing in c on both sides, so c = k ± √(k² − k) inverts it.
BendLimits bendLimits(double t0, double tE, double lo, double hi) {
  BendLimits out;
  const double delta = tE - t0;
  if (!std::isfinite(delta) || std::abs(delta) < 1e-12) return out;
  // Past tE (c > 1): the extreme lies beyond the arrival tempo.
  const double kUp = std::max(1.0, ((delta > 0 ? hi : lo) - t0) / delta);
  out.max = std::min(MAX_BEND, kUp + std::sqrt(kUp * kUp - kUp));
  // Before t0 (c < 0): the extreme lies beyond the start tempo.
  const double kDown = std::min(0.0, ((delta > 0 ? lo : hi) - t0) / delta);
  out.min = std::max(MIN_BEND, kDown - std::sqrt(kDown * kDown - kDown));
  return out;
}

double clampBend(double t0, double tE, double control) {
  if (!std::isfinite(control)) return 0.5;
  const BendLimits l = bendLimits(t0, tE);
  return std::clamp(control, l.min, l.max);
}

double bentRampSeconds(double t0, double tE, double control, double beats) {
  constexpr int N = 64;
  double sum = 0;
  for (int i = 0; i <= N; ++i) {
    const double tempo =
        std::max(5.0, t0 + (tE - t0) * bendShape(control, static_cast<double>(i) / N));
    // Simpson weights (1, 4, 2, ..., 4, 1) need an even N. Over 4 beats at a steady 120 BPM they
    // sum to 192, giving 60 * 4 / 64 / 3 * 192 / 120 = 2 seconds.
    const double weight = i == 0 || i == N ? 1 : (i % 2 == 1 ? 4 : 2);
    sum += weight / tempo;
  }
  return 60 * beats / N / 3 * sum;
}

SplitBend splitBend(double t0, double tE, double control, double s) {
  SplitBend out;
  const double delta = tE - t0;
  out.tempoAtCut = t0 + delta * bendShape(control, s);
  const double dLeft = out.tempoAtCut - t0;
  const double dRight = tE - out.tempoAtCut;
  // Each control is rescaled to its part's own tempo span; a nearly flat part keeps the default.
  // From 100 to 120 with control 0.8 cut at 0.5, the cut is at 113 and the controls are about
  // 0.615 and 0.714.
  if (std::abs(dLeft) > 1e-9) out.left = control * s * delta / dLeft;
  if (std::abs(dRight) > 1e-9)
    out.right = delta * (1 - s) * (control + s * (1 - 2 * control)) / dRight;
  return out;
}

PinnedBend solvePinnedBend(const PinnedBendInput& in) {
  const double tp = std::clamp(in.pointer, MIN_TEMPO, MAX_TEMPO);
  auto controlFor = [&](double tE) {
    return clampBend(in.t0, tE, bendControlThrough((tp - in.t0) / (tE - in.t0), in.u));
  };
  auto errorOf = [&](double tE) {
    return bentRampSeconds(in.t0, tE, controlFor(tE), in.beats) - in.seconds;
  };
  PinnedBend best{in.t1, controlFor(in.t1), errorOf(in.t1)};
  // Left as NaN, this error would fail every comparison in consider and never be replaced.
  if (!std::isfinite(best.error)) best.error = std::numeric_limits<double>::infinity();
  auto consider = [&](double tE) {
    const double e = errorOf(tE);
    if (std::abs(e) < std::abs(best.error)) best = {tE, controlFor(tE), e};
  };
  for (double tE = 24; tE <= MAX_TEMPO; tE += 4) {
    if (std::abs(tE - in.t0) <= 2 || std::abs(tE - tp) <= 1) continue;
    consider(tE);
  }
  for (double step = 2; step > 0.05; step /= 2) {
    const double around = best.endTempo;
    for (const double tE : {around - step, around + step}) {
      if (tE < MIN_TEMPO || tE > MAX_TEMPO || std::abs(tE - in.t0) <= 2) continue;
      consider(tE);
    }
  }
  return best;
}

}  // namespace tf
