/*
 * Rounds doubles to whole numbers, step multiples, tenths or ints, all through roundHalfUp, so
 * ties go toward positive infinity: -2.5 gives -2.
 */
#include "timing/rounding.h"

#include <cmath>

namespace tf {

double roundHalfUp(double x) {
  if (!std::isfinite(x)) return x;
  // floor plus a comparison of the exact remainder: floor(x + 0.5) would
  // round 0.49999999999999994 up.
  const double f = std::floor(x);
  return (x - f >= 0.5) ? f + 1 : f;
}

// With step 0.5, 93.3 becomes 186.6, then 187, then 93.5.
double roundToStep(double x, double step) { return roundHalfUp(x / step) * step; }

double roundOneDecimal(double x) { return roundHalfUp(x * 10) / 10; }

int roundToInt(double x) {
  const double r = roundHalfUp(x);
  // NaN would fail both range checks below and reach the cast, which is undefined for it.
  if (std::isnan(r)) return 0;
  if (r >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (r <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}

}  // namespace tf
