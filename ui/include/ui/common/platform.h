#pragma once
// The toolkit behind the store's and the file controllers' small interfaces:
// QTimer for the scheduler, QSettings for the persisted interface settings,
// QUuid for identifiers, Qt's native file dialogs and message boxes, and the
// host command table with its answers delivered on the interface thread.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QWidget>
#include <map>
#include <memory>

#include "document/store_services.h"
#include "files/delivery_package.h"
#include "files/host_port.h"
#include "host/command_table.h"

class QTimer;

namespace tf::ui {

class QtScheduler : public Scheduler {
 public:
  QtScheduler();
  ~QtScheduler() override;
  TimerId after(int ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  QObject owner_;
  TimerId next_ = 1;
  std::map<TimerId, QTimer*> timers_;
};

// "tf:" keys in the application's QSettings file.
class QtSettingsStore : public SettingsStore {
 public:
  QtSettingsStore();
  std::optional<std::string> get(const std::string& key) override;
  void set(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

 private:
  QSettings settings_;
};

class QtIdSource : public IdSource {
 public:
  std::string newId() override;
};

// Native dialogs parented to the main window once it exists.
class QtDialogs : public files::Dialogs {
 public:
  void setParent(QWidget* parent) { parent_ = parent; }
  std::optional<std::string> openFile(const files::FileFilter& filter) override;
  std::optional<std::string> saveFile(const std::string& defaultPath,
                                      const files::FileFilter& filter) override;
  std::optional<std::string> pickFolder() override;
  bool confirm(const std::string& message) override;
  SaveChoice askToSave(const std::string& message) override;

 private:
  // The folder a dialog of this kind (its filter's name) last used; a kind
  // never used starts where the last dialog of any kind was.
  QString startFolder(const files::FileFilter& filter) const;
  void remember(const files::FileFilter& filter, const QString& folder);
  QPointer<QWidget> parent_;
  QString lastFolder_;
  QHash<QString, QString> folders_;
};

// The command table as the controllers call it. Command-thread commands
// answer before call() returns; background answers are posted back to the
// interface thread (and dropped when this adapter is gone).
class TableHostCommands : public files::HostCommands {
 public:
  explicit TableHostCommands(host::CommandTable& table) : table_(table) {}
  void call(std::string_view name, const nlohmann::ordered_json& args, Done done) override;
  static files::HostReply toReply(host::Answer answer);

 private:
  host::CommandTable& table_;
  QObject receiver_;
};

// Deliverable writes of the delivery package: write_file_bytes, throwing the
// host's failure text.
class TableFileWriter : public files::FileWriter {
 public:
  explicit TableFileWriter(host::CommandTable& table) : table_(table) {}
  void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) override;

 private:
  host::CommandTable& table_;
};

}  // namespace tf::ui
