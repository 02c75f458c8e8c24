/*
 * Checks how GNOME's and KDE's settings become one reduced-motion answer, first from texts given
 * directly, then from a kdeglobals file found through the environment.
 */
#include "ui/common/reduced_motion.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <optional>
#include <string>

#include "shell_app.h"

namespace {

using tf::ui::reducedMotionFrom;

TEST(ReducedMotion, DesktopSettingsDecide) {
  struct Case {
    std::optional<std::string> gnome, kde;
    bool reduced;
  };
  // GNOME's text counts only when it trims to "false", so an error message asks for nothing. KDE's
  // factor counts only when it is 0 inside the [KDE] group. Either desktop asking is enough, as
  // the last case shows.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"true\n", std::nullopt, false},
      {"false\n", std::nullopt, true},
      {"  false  ", std::nullopt, true},
      {"No such schema “org.gnome.desktop.interface”\n", std::nullopt, false},
      {std::nullopt, "[KDE]\nAnimationDurationFactor=0\n", true},
      {std::nullopt, "[KDE]\nAnimationDurationFactor=0.5\n", false},
      {std::nullopt, "[General]\nAnimationDurationFactor=0\n[KDE]\nSingleClick=false\n", false},
      {std::nullopt, "[KDE]\r\nAnimationDurationFactor = 0\r\n", true},
      {"true", "[KDE]\nAnimationDurationFactor=0\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gnome.value_or("-") + " | " + c.kde.value_or("-"));
    EXPECT_EQ(reducedMotionFrom(c.gnome, c.kde), c.reduced);
  }
}

TEST(ReducedMotion, ReadsKdeGlobalsFromTheUserConfigFolder) {
  tf::uitest::shellApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray before = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
  std::ofstream(dir.filePath("kdeglobals").toStdString()) << "[KDE]\nAnimationDurationFactor=0\n";
  EXPECT_TRUE(tf::ui::systemPrefersReducedMotion());
  // The variable belongs to the whole process; a null array means it was unset, so it is removed
  // again, not left empty.
  if (before.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", before);
}

}  // namespace
