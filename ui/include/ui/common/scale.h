#pragma once
// The interface scale: fixed steps, auto-fit to the window, and the steps the
// keyboard and the display menu take.

#include <array>
#include <optional>

namespace tf::ui {

inline constexpr std::array<double, 6> SCALE_STEPS = {0.75, 0.85, 1, 1.1, 1.25, 1.4};
inline constexpr int DESIGN_WIDTH = 1320;
inline constexpr int DESIGN_HEIGHT = 860;

// The auto-fit scale of a window: min(1.6, max(0.5, min(w / 1320, h / 860))).
double autoScale(int width, int height);
// The fixed factor, or for auto (none) the auto-fit scale of the window.
double effectiveScale(std::optional<double> uiScale, int width, int height);
// The first step above current + 0.01, else the largest.
double scaleStepUp(double current);
// The largest step below current − 0.01, else the smallest.
double scaleStepDown(double current);
// The scale as a whole percentage (0.85 gives 85).
int scalePercent(double scale);

}  // namespace tf::ui
