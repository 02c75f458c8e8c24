#pragma once
// "Check for updates": fetches the manifest from the configured update service,
// downloads the offered package, verifies its minisign signature against the
// key this build carries, and installs it (into the running copy's own prefix,
// or by handing the Debian package to the system's package installer).
//
// Only HTTPS is used, except to a loopback host. Nothing is downloaded unless
// the signature's trusted comment, signed by the configured key, names the
// offered version (newer than the running one) and file and a size within the
// cap; nothing is installed or run unless the download has that size and its
// signature verifies. Verifying and installing run on a thread of their own,
// so the window never waits for them.

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>

#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/minisign.h"

class QNetworkAccessManager;
class QNetworkReply;
class QThread;

namespace tf::ui {

struct UpdateConfig {
  QString host;             // e.g. "https://updates.example.com"; empty: updates not configured
  QString publicKey;        // Base64 of the minisign public-key file; empty: not configured
  QString runningVersion;   // this build's version
  QString executablePath;   // the running program, which tells where it was installed
  QString singleFile;       // the one file the copy runs from (an AppImage), or empty
  QString downloadFolder;   // where downloads are kept until installed
  QString singleFileMount;  // the folder that file is mounted on (APPDIR), or empty
  // No download is larger than this (and never larger than the updater's own
  // hard maximum), whatever its signature says.
  quint64 maxDownloadBytes = updater::MAX_DOWNLOAD_BYTES;
};

// The build's configuration: the "tf:updateHost" setting, the key fixed at
// build time, this executable (and the AppImage variables of its process) and
// the per-user cache folder.
UpdateConfig defaultUpdateConfig(const QString& host);

class UpdateClient : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { NotConfigured, UpToDate, Installed, HandedToInstaller, Failed };
  Q_ENUM(Outcome)

  explicit UpdateClient(UpdateConfig config, QObject* parent = nullptr);
  ~UpdateClient() override;

  // Starts a check; ignored while one runs. Ends with exactly one finished().
  void check();
  bool running() const { return running_; }
  const UpdateConfig& config() const { return config_; }

  // HTTPS anywhere; plain HTTP only to 127.0.0.1, ::1 or localhost.
  static bool urlAllowed(const QUrl& url);

 signals:
  void downloading(const QString& version);
  // detail: the cause for Failed, the new program's path for Installed, the
  // downloaded package's path for HandedToInstaller.
  void finished(tf::ui::UpdateClient::Outcome outcome, const QString& version,
                const QString& detail);

 private:
  QNetworkReply* get(const QUrl& url);
  void manifestArrived();
  void downloadArrived();
  void installDone();
  void fail(const QString& cause);
  void finish(Outcome outcome, const QString& detail);

  UpdateConfig config_;
  QNetworkAccessManager* net_ = nullptr;
  QPointer<QNetworkReply> reply_;
  bool running_ = false;
  updater::InstallPlan plan_;
  updater::Offer offer_;
  updater::Signature signature_;
  updater::SignedRelease release_;
  std::unique_ptr<QFile> file_;
  quint64 written_ = 0;
  QString writeError_;
  // The verify-and-install step, off the window's thread.
  QThread* worker_ = nullptr;
  QString downloadPath_;
  QString workerError_;
};

}  // namespace tf::ui
