#pragma once
// Bent ramps. A ramp from t0 to tE over B beats with bend control c has
// tempo(u) = t0 + (tE − t0) · g(u), g(u) = 2u(1 − u)·c + u², u in 0 … 1 along
// the ramp in beats; c = 0.5 is the straight ramp. Tempos are BPM of the beat
// unit, durations real seconds without held time (holds add seconds beside
// the tempo, never inside it).

#include <vector>

#include "timing/tempo.h"

namespace tf {

// The stored control's own bounds.
inline constexpr double MIN_BEND = -1;
inline constexpr double MAX_BEND = 2;

// g(u): the share of the way from t0 to tE the curve has reached at u.
double bendShape(double control, double u);
// The control whose curve passes a share m of the way from t0 to tE at u
// (0 < u < 1).
double bendControlThrough(double share, double u);

// The controls that keep the whole curve inside lo … hi BPM (and inside
// MIN_BEND … MAX_BEND). Beyond c > 1 or c < 0 the curve's extreme,
// t0 + (tE − t0)·c²/(2c − 1) at u = c/(2c − 1), lies inside the ramp and
// grows with the distance from 0.5; the bounds solve that extreme for c.
struct BendLimits {
  double min = MIN_BEND;
  double max = MAX_BEND;
};
BendLimits bendLimits(double t0, double tE, double lo = MIN_TEMPO, double hi = MAX_TEMPO);
double clampBend(double t0, double tE, double control);

// Seconds of a bent ramp by Simpson's rule over 64 intervals (each sampled
// tempo kept at 5 BPM or above).
double bentRampSeconds(double t0, double tE, double control, double beats);

// A bent ramp cut at a share s of its beats (0 < s < 1): the tempo there and
// the control of each half, each half the exact restriction of the quadratic
// (the restriction of a quadratic is a quadratic), so the cut moves no beat.
// A half whose end tempos coincide cannot carry a bend and takes 0.5.
struct SplitBend {
  double tempoAtCut = 0;
  double left = 0.5;
  double right = 0.5;
};
SplitBend splitBend(double t0, double tE, double control, double s);

// "Keep the landing": the pointer drags the curve through tempo T at u, and
// the arrival tempo is re-solved so the ramp keeps its duration.
struct PinnedBendInput {
  double t0 = 0;       // start tempo
  double t1 = 0;       // current arrival tempo
  double u = 0.5;      // grabbed share of the ramp's beats, 0.05 … 0.95
  double beats = 0;    // the ramp's length B
  double seconds = 0;  // its duration to keep, tempo time only (held seconds taken out)
  double pointer = 0;  // the tempo under the pointer
};
struct PinnedBend {
  double endTempo = 0;  // the arrival tempo found (t1 when nothing lands nearer)
  double control = 0.5;
  double error = 0;  // the found duration minus the wanted one, seconds
};
// A coarse scan of end tempos from 24 to 400 in steps of 4, then six halving
// refinements down to 0.0625; a candidate replaces the current one only when
// its duration lies nearer the wanted one, so when none does the arrival tempo
// stays t1. The control is the curve's through the pointer, kept to bendLimits.
PinnedBend solvePinnedBend(const PinnedBendInput& in);

}  // namespace tf
