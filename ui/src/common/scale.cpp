/*
 * Picks the interface scale from the window size or the user's choice, and steps through the fixed
 * scale list.
 */
#include "ui/common/scale.h"

#include <algorithm>
#include <cmath>

namespace tf::ui {

double autoScale(int width, int height) {
  const double fit = std::min(static_cast<double>(width) / DESIGN_WIDTH,
                              static_cast<double>(height) / DESIGN_HEIGHT);
  // A window 3 times the design width but 1.2 times its height gives 1.2.
  return std::min(1.6, std::max(0.5, fit));
}

double effectiveScale(std::optional<double> uiScale, int width, int height) {
  return uiScale ? *uiScale : autoScale(width, height);
}

double scaleStepUp(double current) {
  // The 0.01 margin keeps a rounded current value from matching its own step.
  for (double s : SCALE_STEPS)
    if (s > current + 0.01) return s;
  return SCALE_STEPS.back();
}

double scaleStepDown(double current) {
  for (auto it = SCALE_STEPS.rbegin(); it != SCALE_STEPS.rend(); ++it)
    if (*it < current - 0.01) return *it;
  return SCALE_STEPS.front();
}

int scalePercent(double scale) { return static_cast<int>(std::floor(scale * 100 + 0.5)); }

}  // namespace tf::ui
