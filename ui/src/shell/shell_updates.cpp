// The shell's side of "Check for updates": the button's state, the banner,
// the messages, the error log and the relaunch into the new version.

#include <QDesktopServices>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

#include "files/controllers.h"
#include "shell/shell_services.h"
#include "shell/update_banner.h"
#include "ui/shell/main_window.h"

namespace tf::ui {

namespace {

void setCheckButton(QWidget* overlay, bool running) {
  if (!overlay) return;
  if (auto* b = overlay->findChild<QPushButton*>(QStringLiteral("checkForUpdates"))) {
    b->setText(running ? QStringLiteral("Checking\u2026") : QStringLiteral("Check for updates"));
    b->setEnabled(!running);
  }
}

}  // namespace

void MainWindow::checkForUpdates() {
  if (updater_ && updater_->running()) return;
  UpdateConfig config = updateConfig_
                            ? *updateConfig_
                            : defaultUpdateConfig(QString::fromStdString(
                                  services_->settings->get("tf:updateHost").value_or("")));
  if (updater_) updater_->deleteLater();
  updater_ = new UpdateClient(std::move(config), this);
  connect(updater_, &UpdateClient::downloading, this, [this](const QString& version) {
    updateBanner_->showDownloading(version);
    closeLayer(Layer::Shortcuts);
  });
  connect(updater_, &UpdateClient::finished, this, &MainWindow::updateFinished);
  setCheckButton(shortcuts_, true);
  updater_->check();
}

void MainWindow::updateFinished(UpdateClient::Outcome outcome, const QString& version,
                                const QString& detail) {
  setCheckButton(shortcuts_, false);
  switch (outcome) {
    case UpdateClient::Outcome::NotConfigured:
      updateBanner_->dismiss();
      store().flash("Updates are not configured for this copy of Tallyframe.");
      break;
    case UpdateClient::Outcome::UpToDate:
      updateBanner_->dismiss();
      store().flash("You're up to date.");
      break;
    case UpdateClient::Outcome::Installed:
      relaunchPath_ = detail;
      updateBanner_->showReady(version);
      break;
    case UpdateClient::Outcome::HandedToInstaller:
      // A system-wide copy: the verified package goes to the desktop's
      // package installer, which asks for the rights to install it.
      updateBanner_->dismiss();
      store().flash("Version " + version.toStdString() +
                        " is downloaded and verified. Your package installer opens to finish "
                        "installing it (" +
                        detail.toStdString() + ").",
                    12000);
      QDesktopServices::openUrl(QUrl::fromLocalFile(detail));
      break;
    case UpdateClient::Outcome::Failed:
      updateBanner_->dismiss();
      store().flash("Couldn't check for updates right now. Try again later.");
      commands().call("log_error", host::Json{{"line", "update: " + detail.toStdString()}});
      break;
  }
}

void MainWindow::restartIntoUpdate() {
  const QString program = relaunchPath_;
  QStringList arguments;
  if (projects().hasProjectPath()) arguments << QString::fromStdString(*projects().projectPath());
  // Closing saves or asks as any close does; a refused close keeps this run.
  if (!close()) return;
  updateBanner_->dismiss();
  QProcess::startDetached(program, arguments);
}

}  // namespace tf::ui
