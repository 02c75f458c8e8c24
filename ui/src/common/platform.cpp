/*
 * Implements the application's platform services with Qt: timers, settings, ids, file dialogs and
 * message boxes, and host commands. Paths chosen in a dialog leave through localPathBytes, and
 * their folders are remembered for the next dialog. Host commands run either directly or in the
 * background, and a background reply is queued to the thread of receiver_ before its callback
 * runs. TableFileWriter uses the direct way and turns a failed answer into an exception.
 */
#include "ui/common/platform.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <stdexcept>
#include "host/file_services.h"
#include "host/identity.h"
#include "ui/common/local_path.h"

namespace tf::ui {

QtScheduler::QtScheduler() = default;
QtScheduler::~QtScheduler() = default;  // the timers are children of owner_

// Runs fn once from the event loop, never before this returns; a negative delay counts as 0.
Scheduler::TimerId QtScheduler::after(int ms, std::function<void()> fn) {
  const TimerId id = next_++;
  auto* timer = new QTimer(&owner_);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, timer, [this, id, fn = std::move(fn)] {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // The timer owns this lambda and with it fn, so it may only be deleted later. The entry goes
    // before fn runs, which makes a cancel of the same id inside fn do nothing and leaves fn free
    // to schedule again.
    it->second->deleteLater();
    timers_.erase(it);
    fn();
  });
  timers_[id] = timer;
  timer->start(std::max(0, ms));
  return id;
}

void QtScheduler::cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // Deletion waits for the event loop, so the timer is stopped now to keep it from firing in
  // between.
  it->second->stop();
  it->second->deleteLater();
  timers_.erase(it);
}

QtSettingsStore::QtSettingsStore()
    : settings_(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quillhaven"),
                QStringLiteral("Tallyframe")) {}

std::optional<std::string> QtSettingsStore::get(const std::string& key) {
  const QVariant v = settings_.value(QString::fromStdString(key));
  // A missing key gives nullopt, which callers can tell from a stored empty string.
  if (!v.isValid()) return std::nullopt;
  if (v.typeId() == QMetaType::QByteArray) return v.toByteArray().toStdString();
  return v.toString().toStdString();
}

void QtSettingsStore::set(const std::string& key, const std::string& value) {
  // Text is kept as text; bytes that are no UTF-8 (a path whose name is not)
  // are kept as bytes, so they come back as they were.
  if (host::isValidUtf8(value)) {
    settings_.setValue(QString::fromStdString(key), QString::fromStdString(value));
  } else {
    settings_.setValue(QString::fromStdString(key), QByteArray::fromStdString(value));
  }
  // Writes at once rather than at some later time, so that a failure can be thrown to the caller
  // of this set.
  settings_.sync();
  if (settings_.status() != QSettings::NoError) throw std::runtime_error("settings not written");
}

void QtSettingsStore::remove(const std::string& key) {
  settings_.remove(QString::fromStdString(key));
  settings_.sync();
}

std::string QtIdSource::newId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

namespace {

// The name "Images" with the extensions png and jpg gives "Images (*.png *.jpg)", the form
// QFileDialog parses; extensions are therefore given without a dot.
QString filterText(const files::FileFilter& filter) {
  QStringList globs;
  for (const auto& ext : filter.extensions)
    globs << QStringLiteral("*.") + QString::fromStdString(ext);
  return QString::fromStdString(filter.name) + QStringLiteral(" (") + globs.join(' ') +
         QStringLiteral(")");
}

}  // namespace

QString QtDialogs::startFolder(const files::FileFilter& filter) const {
  // The test for empty matters, since QDir of an empty path is the current folder, which exists.
  // After the filter's own folder come the one last used under the same filter name, the one last
  // used at all, and Documents.
  if (!filter.startFolder.empty() && QDir(QString::fromStdString(filter.startFolder)).exists())
    return QString::fromStdString(filter.startFolder);
  if (const auto it = folders_.find(QString::fromStdString(filter.name)); it != folders_.end())
    return *it;
  if (!lastFolder_.isEmpty()) return lastFolder_;
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void QtDialogs::remember(const files::FileFilter& filter, const QString& folder) {
  lastFolder_ = folder;
  folders_.insert(QString::fromStdString(filter.name), folder);
}

std::optional<std::string> QtDialogs::openFile(const files::FileFilter& filter) {
  const QString path =
      QFileDialog::getOpenFileName(parent_, QString(), startFolder(filter), filterText(filter));
  if (path.isEmpty()) return std::nullopt;
  remember(filter, QFileInfo(path).absolutePath());
  return localPathBytes(QDir::toNativeSeparators(path));
}

std::optional<std::string> QtDialogs::saveFile(const std::string& defaultPath,
                                               const files::FileFilter& filter) {
  // filePath returns an absolute path unchanged, so a full default path overrides the start
  // folder.
  const QString suggested = QDir(startFolder(filter)).filePath(QString::fromStdString(defaultPath));
  const QString path =
      QFileDialog::getSaveFileName(parent_, QString(), suggested, filterText(filter));
  if (path.isEmpty()) return std::nullopt;
  remember(filter, QFileInfo(path).absolutePath());
  return localPathBytes(QDir::toNativeSeparators(path));
}

std::optional<std::string> QtDialogs::pickFolder() {
  const QString path = QFileDialog::getExistingDirectory(
      parent_, QString::fromUtf8("Export every cue into\u2026"), startFolder({}));
  if (path.isEmpty()) return std::nullopt;
  // Sets only the general folder. If a filter last used /a and /b is picked here, that filter's
  // next dialog still starts in /a unless it names a start folder.
  lastFolder_ = path;
  return localPathBytes(QDir::toNativeSeparators(path));
}

bool QtDialogs::confirm(const std::string& message) {
  return QMessageBox::question(parent_, QString::fromUtf8(host::PRODUCT_NAME),
                               QString::fromStdString(message)) == QMessageBox::Yes;
}

files::Dialogs::SaveChoice QtDialogs::askToSave(const std::string& message) {
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(host::PRODUCT_NAME),
                  QString::fromStdString(message),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent_);
  box.setDefaultButton(QMessageBox::Save);
  // Escape and closing the box count as Cancel, so dismissing the question never discards work.
  box.setEscapeButton(QMessageBox::Cancel);
  switch (box.exec()) {
    case QMessageBox::Save:
      return SaveChoice::Save;
    case QMessageBox::Discard:
      return SaveChoice::Discard;
    default:
      return SaveChoice::Cancel;
  }
}

// Takes the answer by value so that its bytes can be moved out. A reply carries either bytes with
// a null value, or a value.
files::HostReply TableHostCommands::toReply(host::Answer answer) {
  files::HostReply reply;
  if (!answer.ok()) return files::HostReply::failure(answer.error());
  if (answer.isBytes()) {
    reply.bytes = answer.takeData();
    reply.value = nullptr;
  } else {
    reply.value = answer.value();
  }
  return reply;
}

// A background command calls done later from the event loop; other commands, and names the table
// does not find, call it before this returns. Callers must cope with both orders.
void TableHostCommands::call(std::string_view name, const nlohmann::ordered_json& args, Done done) {
  const host::Command* command = table_.find(name);
  if (command && command->runsOn == host::RunsOn::Background) {
    QPointer<QObject> receiver(&receiver_);
    table_.invoke(name, args, [receiver, done = std::move(done)](host::Answer answer) mutable {
      // Shared, so that the queued lambda can move the reply out instead of copying what may be a
      // large file.
      auto reply = std::make_shared<files::HostReply>(toReply(std::move(answer)));
      // Once receiver_ is gone the reply is dropped and done is not called.
      if (!receiver) return;
      QMetaObject::invokeMethod(
          receiver.data(), [done, reply] { done(std::move(*reply)); }, Qt::QueuedConnection);
    });
    return;
  }
  done(toReply(table_.call(name, args)));
}

void TableFileWriter::writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Command arguments are JSON, which cannot hold raw bytes, so they travel as Base64 at about
  // four characters for three bytes: 300 bytes become 400 characters.
  const std::string b64 = files::base64Encode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const host::Answer answer =
      table_.call("write_file_bytes", host::Json{{"path", path}, {"contentsB64", b64}});
  if (!answer.ok()) throw std::runtime_error(answer.error());
}

}  // namespace tf::ui
