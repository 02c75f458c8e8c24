#pragma once
// The host command table: every service that needs the operating system is a
// named command taking a JSON object of arguments and answering either a
// success value (JSON, or raw bytes) or exactly one failure text.
//
//   tf::host::CommandTable table;
//   tf::host::registerHostCommands(table, {});
//   table.add({"follow_poll", {}, tf::host::RunsOn::CommandThread,
//              [](const tf::host::Args&) { return tf::host::Answer::json(nullptr); }});
//   tf::host::Answer a = table.call("read_file_text", {{"path", "/tmp/x.txt"}});
//   if (!a.ok()) show(a.error());
//
// Arguments are declared per command (exact key and type) and checked before
// the body runs; the body then reads them through Args without further checks.
// Command-thread commands run synchronously on the caller's thread, one at a
// time; background commands run on the table's worker pool and answer through
// a callback (called on the worker thread) or a std::future. A body that throws
// answers the exception's description as its failure text.

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace tf::host {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// One command's answer: a JSON value (null for "none"), raw bytes, or a failure text.
class Answer {
 public:
  Answer() : v_(Json(nullptr)) {}
  static Answer none() { return Answer(); }
  static Answer json(Json value) { return Answer(std::move(value)); }
  static Answer bytes(Bytes data) { return Answer(std::move(data)); }
  static Answer failure(std::string text) { return Answer(Failure{std::move(text)}); }

  bool ok() const { return !std::holds_alternative<Failure>(v_); }
  bool isBytes() const { return std::holds_alternative<Bytes>(v_); }
  bool isJson() const { return std::holds_alternative<Json>(v_); }

  // Preconditions: isJson() / isBytes() / !ok() respectively (else std::bad_variant_access).
  const Json& value() const { return std::get<Json>(v_); }
  const Bytes& data() const { return std::get<Bytes>(v_); }
  Bytes takeData() { return std::move(std::get<Bytes>(v_)); }
  const std::string& error() const { return std::get<Failure>(v_).text; }

 private:
  struct Failure {
    std::string text;
  };
  explicit Answer(Json v) : v_(std::move(v)) {}
  explicit Answer(Bytes b) : v_(std::move(b)) {}
  explicit Answer(Failure f) : v_(std::move(f)) {}
  std::variant<Json, Bytes, Failure> v_;
};

// Argument types a command can declare.
enum class ArgType {
  Text,      // JSON string
  Boolean,   // JSON true/false
  Unsigned,  // JSON non-negative integer (64-bit)
  Port,      // JSON integer 0..65535
};

struct ArgSpec {
  std::string key;
  ArgType type;
};

// The checked arguments of one invocation. Accessors assume the key was declared
// with the matching type (the table checked it before the body runs).
class Args {
 public:
  explicit Args(const Json& object) : obj_(object) {}
  const std::string& text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint64_t unsignedInt(std::string_view key) const;
  std::uint16_t port(std::string_view key) const;
  const Json& raw() const { return obj_; }

 private:
  const Json& obj_;
};

enum class RunsOn { CommandThread, Background };

using CommandBody = std::function<Answer(const Args&)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  RunsOn runsOn = RunsOn::CommandThread;
  CommandBody body;
};

using AnswerCallback = std::function<void(Answer)>;

class CommandTable {
 public:
  // workers: size of the background pool (0 picks a small default).
  explicit CommandTable(std::size_t workers = 0);
  // Waits for running background commands; queued ones answer "task cancelled".
  ~CommandTable();
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // Registers a command. Throws std::logic_error when the name is taken or the body is empty.
  void add(Command command);
  bool has(std::string_view name) const;
  std::vector<std::string> names() const;  // in registration order
  // The declaration of a command, or nullptr.
  const Command* find(std::string_view name) const;

  // Dispatches one invocation. An unknown name or bad arguments answer at once
  // (on the caller's thread); command-thread commands run here and answer before
  // invoke returns; background commands answer later on a worker thread.
  void invoke(std::string_view name, const Json& args, AnswerCallback done);
  std::future<Answer> invoke(std::string_view name, const Json& args);
  // Invokes and waits for the answer, whatever thread the command runs on.
  Answer call(std::string_view name, const Json& args = Json::object());

  // Checks args against the command's declaration; empty when they fit,
  // otherwise the failure text naming the argument and the command.
  static std::string checkArgs(const Command& command, const Json& args);
  static std::string unknownCommandText(std::string_view name);

 private:
  void post(std::function<void()> job, AnswerCallback done);
  void workerLoop();

  std::vector<Command> commands_;
  std::map<std::string, std::size_t, std::less<>> index_;
  std::mutex commandThreadMutex_;  // command-thread commands run one at a time

  std::mutex poolMutex_;
  std::condition_variable poolWake_;
  struct Job {
    std::function<void()> run;
    AnswerCallback done;
  };
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Settings of the host services. Defaults are the production values; tests
// point the data folder, candidates and clock elsewhere.
struct HostConfig {
  // Per-user data folder (error log). Empty: resolved from the environment
  // (XDG data home, else ~/.local/share) joined with APP_IDENTIFIER.
  std::string dataDir;
  // Encoder candidates in search order; empty: the standard list.
  std::vector<std::string> ffmpegCandidates;
  // Whole seconds since the Unix epoch, for snapshot names and log entries; empty: the system
  // clock.
  std::function<std::int64_t()> nowSeconds;
};

// Registers every file, media and encoder command of the host into table.
void registerHostCommands(CommandTable& table, HostConfig config = {});

}  // namespace tf::host
