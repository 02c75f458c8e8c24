/*
 * Answers a version request at once; otherwise builds the application object, names it, reads the
 * command line and passes the result to the main window. The scale goes in through ShellOptions at
 * construction, while the project and the animation choice go in through launch() after show().
 * The event loop's result becomes the exit status.
 */
#include <QCommandLineParser>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "host/identity.h"
#include "ui/common/guarded_application.h"
#include "ui/common/local_path.h"
#include "ui/common/reduced_motion.h"
#include "ui/shell/main_window.h"

int main(int argc, char** argv) {
  // Answered before the application object exists, so it needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version" || std::string_view(argv[i]) == "-v") {
      std::printf("%s %s\n", tf::host::PRODUCT_NAME, tf::host::PRODUCT_VERSION);
      return 0;
    }
    // After "--" everything is positional, so a project named "-v" is not mistaken for a version
    // request.
    if (std::string_view(argv[i]) == "--") break;
  }
  tf::ui::GuardedApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(tf::host::PRODUCT_NAME));
  QApplication::setApplicationDisplayName(QString::fromUtf8(tf::host::PRODUCT_NAME));
  QApplication::setApplicationVersion(QString::fromUtf8(tf::host::PRODUCT_VERSION));
  QApplication::setOrganizationDomain(QStringLiteral("quillhaven.com"));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(tf::host::APP_IDENTIFIER));

  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("project"),
                               QStringLiteral("A project file to open instead of the last one."));
  QCommandLineOption scale(QStringLiteral("scale"),
                           QStringLiteral("Interface scale for this run (0.5 to 2)."),
                           QStringLiteral("factor"));
  QCommandLineOption noSplash(QStringLiteral("no-splash"),
                              QStringLiteral("Start without the launch animation."));
  parser.addOption(scale);
  parser.addOption(noSplash);
  // Ends the process itself on --help or an unknown option; the name and version are set
  // beforehand because its output uses them.
  parser.process(app);

  tf::ui::ShellOptions options;
  if (parser.isSet(scale)) {
    bool ok = false;
    const double factor = parser.value(scale).toDouble(&ok);
    // showHelp exits with status 2, so a factor of 0.4, or text that is no number, never reaches
    // the options.
    if (!ok || factor < 0.5 || factor > 2) parser.showHelp(2);
    options.scaleOverride = factor;
  }
  std::optional<std::string> project;
  if (!parser.positionalArguments().isEmpty())
    project = tf::ui::localPathBytes(parser.positionalArguments().front());

  tf::ui::MainWindow window(options);
  window.show();
  // The launch animation is skipped when the desktop asks for reduced motion.
  window.launch(project, !parser.isSet(noSplash) && !tf::ui::systemPrefersReducedMotion());
  return app.exec();
}
