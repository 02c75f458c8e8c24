#include <QApplication>

#include "host/identity.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(tf::host::PRODUCT_NAME));
  QApplication::setApplicationDisplayName(QString::fromUtf8(tf::host::PRODUCT_NAME));
  QApplication::setApplicationVersion(QString::fromUtf8(tf::host::PRODUCT_VERSION));
  QApplication::setOrganizationDomain(QStringLiteral("quillhaven.com"));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(tf::host::APP_IDENTIFIER));

  tf::ui::MainWindow window;
  window.show();
  return app.exec();
}
