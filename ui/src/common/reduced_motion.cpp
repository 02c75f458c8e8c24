/*
 * Decides whether the desktop asks for fewer animations. On Windows it is a single system query.
 * Elsewhere the GNOME setting and the text of KDE's global config are gathered first, then judged
 * by reducedMotionFrom, where either one is enough to say yes. A source that can't be read counts
 * as no request.
 */
#include "ui/common/reduced_motion.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tf::ui {

namespace {

QString trimmed(const std::string& s) { return QString::fromStdString(s).trimmed(); }

// The value of `key` in INI section `section`, or empty.
QString iniValue(const QString& text, const QString& section, const QString& key) {
  bool inSection = false;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inSection = line == QLatin1Char('[') + section + QLatin1Char(']');
      continue;
    }
    if (!inSection) continue;
    const int eq = line.indexOf(QLatin1Char('='));
    // The first match wins; eq > 0 passes over lines with no "=" or nothing before it.
    if (eq > 0 && line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
  }
  return {};
}

}  // namespace

bool reducedMotionFrom(const std::optional<std::string>& gnomeEnableAnimations,
                       const std::optional<std::string>& kdeGlobals) {
  // gsettings ends its output with a newline, so the text is trimmed before comparing.
  if (gnomeEnableAnimations && trimmed(*gnomeEnableAnimations) == QStringLiteral("false"))
    return true;
  if (kdeGlobals) {
    const QString factor = iniValue(QString::fromStdString(*kdeGlobals), QStringLiteral("KDE"),
                                    QStringLiteral("AnimationDurationFactor"));
    bool ok = false;
    const double f = factor.toDouble(&ok);
    if (ok && f == 0) return true;
  }
  return false;
}

bool systemPrefersReducedMotion() {
#ifdef Q_OS_WIN
  BOOL animate = TRUE;
  if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animate, 0)) return !animate;
  return false;
#else
  std::optional<std::string> gnome;
  const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (!gsettings.isEmpty()) {
    QProcess p;
    p.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                        QStringLiteral("enable-animations")});
    // Waits at most a second here; a timeout, crash or nonzero exit leaves gnome unset.
    if (p.waitForFinished(1000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
      gnome = p.readAllStandardOutput().toStdString();
    else {
      p.kill();
      p.waitForFinished(200);
    }
  }
  std::optional<std::string> kde;
  QFile globals(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                    .filePath(QStringLiteral("kdeglobals")));
  // Reads at most 1 MiB of the file.
  if (globals.open(QIODevice::ReadOnly)) kde = globals.read(1 << 20).toStdString();
  return reducedMotionFrom(gnome, kde);
#endif
}

}  // namespace tf::ui
