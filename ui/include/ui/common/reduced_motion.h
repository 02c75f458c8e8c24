#pragma once
// Whether the desktop asks applications for reduced motion. There is no
// toolkit call for it, so each desktop's own setting is read: GNOME's
// "enable-animations" (gsettings), KDE's AnimationDurationFactor (kdeglobals)
// and, on Windows, the client-area animation switch.

#include <optional>
#include <string>

namespace tf::ui {

// The decision from the settings' texts as read (nullopt when a setting could
// not be read): reduced when GNOME's enable-animations is "false", or when
// kdeglobals' [KDE] AnimationDurationFactor is 0.
bool reducedMotionFrom(const std::optional<std::string>& gnomeEnableAnimations,
                       const std::optional<std::string>& kdeGlobals);

// Reads this desktop's settings. Unreadable settings count as "animations on".
bool systemPrefersReducedMotion();

}  // namespace tf::ui
