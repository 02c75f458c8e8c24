/*
 * Runs one update pass: fetch the manifest, pick an offer, check its signature's trusted comment,
 * download the package, then verify it on a worker thread and install it or leave it for an
 * installer. The stages are chained by finished() signals, from check to manifestArrived,
 * downloadArrived and installDone. They share reply_, offer_, release_, signature_ and plan_, so
 * they rely on running_ to keep a second pass out. A pass ends in finish, directly or through
 * fail, which emits the outcome.
 */
#include "ui/shell/update_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QThread>

#include "shell/update_key.h"
#include "updater/minisign.h"
#include "updater/update_error.h"
#include "updater/version.h"

namespace tf::ui {

namespace {

// Milliseconds without any data moving before Qt aborts a request; a slow download that keeps
// moving is not cut off.
constexpr int TRANSFER_TIMEOUT_MS = 30000;
constexpr qint64 MANIFEST_LIMIT = 1 << 20;

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

UpdateConfig defaultUpdateConfig(const QString& host) {
  return {.host = host,
          .publicKey = QString::fromLatin1(TF_UPDATE_PUBLIC_KEY),
          .runningVersion = QCoreApplication::applicationVersion(),
          .executablePath = QCoreApplication::applicationFilePath(),
          .singleFile = qEnvironmentVariable("APPIMAGE"),
          .downloadFolder =
              QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/updates",
          .singleFileMount = qEnvironmentVariable("APPDIR")};
}

UpdateClient::UpdateClient(UpdateConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config)), net_(new QNetworkAccessManager(this)) {
  // Each redirect now waits for redirectAllowed(), which get() emits after checking the target.
  net_->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

UpdateClient::~UpdateClient() {
  // No answer reaches a client that is going away.
  if (reply_) {
    // abort() emits finished(), so the disconnect must come first or a handler would run on an
    // object being destroyed.
    reply_->disconnect(this);
    reply_->abort();
  }
  // An install is never cut off half-way: it finishes (it puts back what it
  // replaced when it fails) before the client goes.
  if (worker_) {
    worker_->disconnect(this);
    // The worker's lambda writes workerError_ through this, so the members must outlive it; the
    // wait may block for as long as an install takes.
    worker_->wait();
  }
}

// Accepts https for any host, and plain http just for localhost or a loopback IP literal.
// QHostAddress does no name lookup, so another host name that resolves to loopback gives a null
// address and is refused.
bool UpdateClient::urlAllowed(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == QLatin1String("https")) return true;
  if (url.scheme() != QLatin1String("http")) return false;
  if (url.host() == QLatin1String("localhost")) return true;
  const QHostAddress address(url.host());
  return !address.isNull() && address.isLoopback();
}

QNetworkReply* UpdateClient::get(const QUrl& url) {
  QNetworkRequest request(url);
  request.setTransferTimeout(TRANSFER_TIMEOUT_MS);
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    QStringLiteral("Tallyframe/") + config_.runningVersion);
  QNetworkReply* reply = net_->get(request);
  // Redirects are followed only to addresses this client would fetch itself.
  connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& to) {
    if (urlAllowed(to))
      emit reply->redirectAllowed();
    else
      reply->abort();
  });
  reply_ = reply;
  return reply;
}

void UpdateClient::check() {
  if (running_) return;
  running_ = true;
  if (config_.host.trimmed().isEmpty() || config_.publicKey.trimmed().isEmpty()) {
    finish(Outcome::NotConfigured, {});
    return;
  }
  try {
    // Parsed here just to reject a malformed key before any network traffic; the result is
    // discarded and the key is parsed again when needed.
    updater::parsePublicKey(config_.publicKey.trimmed().toStdString());
  } catch (const std::exception& e) {
    fail(QString::fromUtf8(e.what()));
    return;
  }
  QString host = config_.host.trimmed();
  while (host.endsWith('/')) host.chop(1);
  if (!host.contains(QLatin1String("://"))) host.prepend(QLatin1String("https://"));
  const QUrl url(host + QString::fromLatin1(updater::MANIFEST_PATH));
  if (!urlAllowed(url)) {
    fail(QStringLiteral("update service %1: only HTTPS is allowed").arg(url.toDisplayString()));
    return;
  }
  QNetworkReply* reply = get(url);
  connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
    if (received > MANIFEST_LIMIT) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, &UpdateClient::manifestArrived);
}

void UpdateClient::manifestArrived() {
  QNetworkReply* reply = reply_;
  if (!reply) return;
  reply->deleteLater();
  if (reply->error() != QNetworkReply::NoError) {
    fail(QStringLiteral("update manifest %1: %2")
             .arg(reply->url().toDisplayString(), reply->errorString()));
    return;
  }
  try {
    const updater::Manifest manifest = updater::parseManifest(reply->readAll().toStdString());
    plan_ = updater::planInstall(config_.executablePath.toStdString(),
                                 {.image = config_.singleFile.toStdString(),
                                  .mountDir = config_.singleFileMount.toStdString()});
    const auto offer =
        updater::chooseOffer(manifest, config_.runningVersion.toStdString(), plan_.platform);
    if (!offer) {
      finish(Outcome::UpToDate, {});
      return;
    }
    offer_ = *offer;
    // The package kind must match how this install is replaced: a prefix needs a tarball, a single
    // file needs a single-file package, and the remaining case needs a Deb.
    const updater::PackageKind kind = updater::packageKindOf(offer_.download.url);
    const updater::PackageKind needed =
        plan_.mode == updater::InstallMode::ReplacePrefix ? updater::PackageKind::Tarball
        : plan_.mode == updater::InstallMode::ReplaceFile ? updater::PackageKind::SingleFile
                                                          : updater::PackageKind::Deb;
    const bool fits = kind == needed;
    if (!fits)
      throw updater::UpdateError("update manifest: the download for " + plan_.platform +
                                 " is not the kind of package it needs");
    // The manifest is not signed: what is downloaded is decided by the
    // signature's trusted comment, checked here before any download.
    const updater::PublicKey key =
        updater::parsePublicKey(config_.publicKey.trimmed().toStdString());
    std::string signatureFile;
    try {
      signatureFile = updater::decodeBase64(offer_.download.signature);
    } catch (const updater::UpdateError&) {
      throw updater::UpdateError("signature: not valid Base64");
    }
    signature_ = updater::parseSignature(signatureFile);
    updater::verifyTrustedComment(key, signature_);
    // Parsed after the signature check, because release_.size and release_.file limit and name the
    // download from here on.
    release_ = updater::parseSignedRelease(signature_.trustedComment);
    updater::checkSignedRelease(release_, offer_, config_.runningVersion.toStdString(),
                                config_.maxDownloadBytes);
  } catch (const std::exception& e) {
    fail(QString::fromUtf8(e.what()));
    return;
  }
  const QUrl url(qs(offer_.download.url));
  if (!urlAllowed(url)) {
    fail(QStringLiteral("download %1: only HTTPS is allowed").arg(url.toDisplayString()));
    return;
  }
  if (!QDir().mkpath(config_.downloadFolder)) {
    fail(QStringLiteral("cannot make the download folder %1").arg(config_.downloadFolder));
    return;
  }
  const QString name = qs(release_.file);
  // The name is appended to the folder path, so "a/b" or ".." would point elsewhere; both are
  // refused, as are empty and hidden names.
  if (name.isEmpty() || name.startsWith('.') || name.contains('/')) {
    fail(QStringLiteral("download: %1 is not a file name").arg(name));
    return;
  }
  // Truncate drops the leftovers of an earlier attempt: downloads start over and do not resume.
  file_ = std::make_unique<QFile>(config_.downloadFolder + '/' + name + ".part");
  if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    fail(QStringLiteral("cannot write %1: %2").arg(file_->fileName(), file_->errorString()));
    return;
  }
  // writeError_ keeps the reason this client stopped the transfer, and downloadArrived reports it
  // ahead of the generic cancel error that abort() leaves in the reply.
  writeError_.clear();
  written_ = 0;
  emit downloading(qs(offer_.version));
  QNetworkReply* download = get(url);
  // Never more than the signed size: a server announcing or sending more is
  // cut off at once.
  auto tooLarge = [this] {
    return QStringLiteral("larger than its signed size of %1 bytes").arg(release_.size);
  };
  connect(download, &QNetworkReply::metaDataChanged, this, [this, download, tooLarge] {
    const QVariant length = download->header(QNetworkRequest::ContentLengthHeader);
    if (writeError_.isEmpty() && length.isValid() && length.toULongLong() > release_.size) {
      writeError_ = tooLarge();
      download->abort();
    }
  });
  connect(download, &QNetworkReply::readyRead, this, [this, download, tooLarge] {
    while (writeError_.isEmpty() && download->bytesAvailable() > 0) {
      const QByteArray chunk = download->read(1 << 20);
      // Tested before writing, so the file cannot grow past the signed size: with a size of 100
      // and 90 written, a 20-byte chunk would make 110 and is not written.
      if (written_ + static_cast<quint64>(chunk.size()) > release_.size) {
        // Set before abort(), which emits finished() and can run downloadArrived, resetting file_,
        // before it returns. The non-empty error then also ends this loop before file_ is touched
        // again.
        writeError_ = tooLarge();
        download->abort();
      } else if (file_->write(chunk) != chunk.size()) {
        writeError_ = file_->errorString();
        download->abort();
      } else {
        written_ += static_cast<quint64>(chunk.size());
      }
    }
  });
  connect(download, &QNetworkReply::finished, this, &UpdateClient::downloadArrived);
}

void UpdateClient::downloadArrived() {
  QNetworkReply* reply = reply_;
  if (!reply) return;
  reply->deleteLater();
  const QString partPath = file_->fileName();
  // Bytes can still be buffered in the reply when it finishes, so the rest is drained here under
  // the same limit.
  while (writeError_.isEmpty() && reply->bytesAvailable() > 0) {
    const QByteArray rest = reply->read(1 << 20);
    if (written_ + static_cast<quint64>(rest.size()) > release_.size)
      writeError_ = QStringLiteral("larger than its signed size of %1 bytes").arg(release_.size);
    else if (file_->write(rest) != rest.size())
      writeError_ = file_->errorString();
    else
      written_ += static_cast<quint64>(rest.size());
  }
  if (writeError_.isEmpty() && !file_->flush()) writeError_ = file_->errorString();
  file_->close();
  file_.reset();
  auto discard = [&] { QFile::remove(partPath); };
  if (!writeError_.isEmpty()) {
    discard();
    fail(QStringLiteral("download %1: %2").arg(reply->url().toDisplayString(), writeError_));
    return;
  }
  if (reply->error() != QNetworkReply::NoError) {
    discard();
    fail(QStringLiteral("download %1: %2")
             .arg(reply->url().toDisplayString(), reply->errorString()));
    return;
  }
  // Too many bytes were caught above, so a mismatch here means the body came up short although the
  // transfer reported no error.
  if (written_ != release_.size) {
    discard();
    fail(QStringLiteral("download %1: %2 bytes, its signature says %3")
             .arg(reply->url().toDisplayString())
             .arg(written_)
             .arg(release_.size));
    return;
  }
  // Hashing a large download and unpacking it take a while: a thread of their
  // own does both, and the answer comes back to this one.
  downloadPath_ = partPath;
  workerError_.clear();
  const updater::PublicKey key = updater::parsePublicKey(config_.publicKey.trimmed().toStdString());
  QString finalPath = partPath;
  finalPath.chop(5);  // ".part"
  // Signature and plan are captured by value, so the thread works on its own copies and shares
  // just workerError_ with the client.
  worker_ = QThread::create([this, key, partPath, finalPath, signature = signature_, plan = plan_] {
    try {
      // Verification comes before the rename, so a package that fails it does not get the final
      // name.
      updater::verifyFile(key, signature, partPath.toStdString());
      // QFile::rename does not overwrite, so a package left by an earlier run has to go first.
      QFile::remove(finalPath);
      if (!QFile::rename(partPath, finalPath))
        throw updater::UpdateError("cannot rename the download to " + finalPath.toStdString());
      // In the remaining mode nothing is installed here: the package stays under its final name,
      // and installDone reports that path.
      if (plan.mode == updater::InstallMode::ReplacePrefix) {
        updater::installTarball(finalPath.toStdString(), plan.prefix);
        QFile::remove(finalPath);
      } else if (plan.mode == updater::InstallMode::ReplaceFile) {
        updater::installSingleFile(finalPath.toStdString(), plan.prefix);
        QFile::remove(finalPath);
      }
    } catch (const std::exception& e) {
      QFile::remove(partPath);
      QFile::remove(finalPath);
      workerError_ = QString::fromUtf8(e.what());
    }
  });
  connect(worker_, &QThread::finished, this, &UpdateClient::installDone);
  worker_->start();
}

void UpdateClient::installDone() {
  // finished() is emitted from the thread just before it ends, and destroying a QThread that still
  // runs is fatal. The wait also orders the worker's write to workerError_ before the read below.
  worker_->wait();
  worker_->deleteLater();
  worker_ = nullptr;
  if (!workerError_.isEmpty()) {
    fail(workerError_);
    return;
  }
  QString finalPath = downloadPath_;
  finalPath.chop(5);  // ".part"
  // With the prefix /opt/app and an executable named tool, the detail is /opt/app/bin/tool; a
  // replaced single file reports its own path.
  if (plan_.mode == updater::InstallMode::ReplacePrefix)
    finish(Outcome::Installed, qs(plan_.prefix) + QStringLiteral("/bin/") +
                                   QFileInfo(config_.executablePath).fileName());
  else if (plan_.mode == updater::InstallMode::ReplaceFile)
    finish(Outcome::Installed, qs(plan_.prefix));
  else
    finish(Outcome::HandedToInstaller, finalPath);
}

void UpdateClient::fail(const QString& cause) { finish(Outcome::Failed, cause); }

void UpdateClient::finish(Outcome outcome, const QString& detail) {
  // Cleared before the signal, so a slot may call check() again straight away.
  running_ = false;
  const QString version = outcome == Outcome::UpToDate || outcome == Outcome::NotConfigured ||
                                  outcome == Outcome::Failed
                              ? QString()
                              : qs(offer_.version);
  emit finished(outcome, version, detail);
}

}  // namespace tf::ui
