#pragma once
// How the file controllers reach the world outside the store: the platform's
// native dialogs and the host command table. The application binds both to
// its toolkit and the real table; tests bind scripted dialogs and the real
// table on temporary files.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tf::files {

// One named extension filter of a file dialog ("Tallyframe": tallyframe, json).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
  // The folder the dialog starts in; empty: the folder this kind of dialog
  // last used.
  std::string startFolder = {};
  bool operator==(const FileFilter&) const = default;
};

// Native file dialogs and message boxes. A cancelled dialog answers none.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // One existing file (no folders, no multiple selection).
  virtual std::optional<std::string> openFile(const FileFilter& filter) = 0;
  virtual std::optional<std::string> saveFile(const std::string& defaultPath,
                                              const FileFilter& filter) = 0;
  virtual std::optional<std::string> pickFolder() = 0;
  virtual bool confirm(const std::string& message) = 0;
  // The question before unsaved changes are lost: save them, drop them, or
  // stay. Where only yes/no questions exist, yes drops them.
  enum class SaveChoice { Save, Discard, Cancel };
  virtual SaveChoice askToSave(const std::string& message) {
    return confirm(message) ? SaveChoice::Discard : SaveChoice::Cancel;
  }
};

// A host command's answer: a JSON value, raw bytes, or one failure text.
struct HostReply {
  std::optional<std::string> error;
  nlohmann::ordered_json value;
  std::vector<std::uint8_t> bytes;
  bool ok() const { return !error.has_value(); }
  static HostReply failure(std::string text) { return {std::move(text), nullptr, {}}; }
};

// The host command table as the controllers see it. `done` runs on the
// interface thread, possibly later than call() returns.
class HostCommands {
 public:
  using Done = std::function<void(HostReply)>;
  virtual ~HostCommands() = default;
  virtual void call(std::string_view name, const nlohmann::ordered_json& args, Done done) = 0;
};

// Standard Base64 with padding (RFC 4648), for contentsB64 arguments.
std::string base64Encode(std::string_view bytes);

}  // namespace tf::files
