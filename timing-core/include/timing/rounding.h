#pragma once

#include <limits>

namespace tf {

// The one rounding rule of the timing core: nearest integer, halves toward
// positive infinity (2.5 -> 3, -2.5 -> -2). Non-finite input is returned as is.
double roundHalfUp(double x);

// Rounds to a multiple of `step` (0.5 for half BPM, 0.1 for one decimal) by
// the same rule, applied to x / step.
double roundToStep(double x, double step);

// One decimal by the same rule, applied to the value itself (90.25 -> 90.3).
double roundOneDecimal(double x);

// roundHalfUp as an int; NaN gives 0 and values beyond the int range clamp.
int roundToInt(double x);

}  // namespace tf
