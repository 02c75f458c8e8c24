#pragma once
// The follow server: a minimal HTTP/1.1 responder on 127.0.0.1 that receives the
// companion plugin's transport reports and hands it the commands the view queued.
//
// One request per connection, read until its header ends (at most 2048 bytes, within
// 300 ms of its arrival), one fixed-form answer, then the connection is closed. The
// listener is a thread of its own that serves many connections at once, so idle or
// slow clients never delay the plugin's report; it shares the latest report and the command queue
// (each behind its own mutex) and the running flag and generation (atomics) with the command
// handlers.
//
// A request counts as the plugin's only when its header lines carry X-Tallyframe and
// its Host header names 127.0.0.1 or localhost: a web page can reach a loopback port
// through DNS rebinding and can set custom headers, but its requests then name the
// page's own host. Anything else is answered "{}", stores nothing and takes nothing
// from the queue.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/loopback_socket.h"
#include "host/command_table.h"

namespace tf::bridge {

inline constexpr std::size_t FOLLOW_QUEUE_CAPACITY = 65;
inline constexpr std::size_t FOLLOW_READ_MAX = 2048;
// Connections served at once; more wait in the system's backlog.
inline constexpr std::size_t FOLLOW_CONNECTIONS_MAX = 256;
// A queued play or stop that waited longer than this is dropped when its turn comes.
inline constexpr std::uint64_t TRANSPORT_COMMAND_MAX_AGE_MS = 2000;

struct FollowReport {
  bool playing = false;
  double seconds = 0;
  std::uint64_t seq = 0;
  std::uint64_t received_ms = 0;
  std::uint32_t plugin_v = 0;
  bool operator==(const FollowReport&) const = default;
};

// {"playing":…,"seconds":…,"seq":…,"received_ms":…,"plugin_v":…} in that order.
host::Json followReportJson(const FollowReport& report);

// The transport fields of a request's query, present only when seconds is usable.
struct TransportQuery {
  bool playing = false;
  double seconds = 0;
  std::uint32_t pluginV = 0;
};

// What the server reads from one request's bytes.
struct FollowRequest {
  bool marked = false;     // an X-Tallyframe header line before the first empty line
  bool localHost = false;  // exactly one Host header, naming 127.0.0.1 or localhost
  std::optional<TransportQuery> report;
  bool fromPlugin() const { return marked && localHost; }
};

FollowRequest parseFollowRequest(std::string_view raw);

// Query value rules, exposed for their own tests.
bool parsePlaying(std::string_view value);
std::optional<double> parseSeconds(std::string_view value);  // decimal only; nullopt when unusable
std::uint32_t parsePluginV(std::string_view value);          // 0 when empty, malformed or too big

// The complete answer bytes for a body.
std::string followAnswer(std::string_view body);

// Time sources of the server: wall-clock milliseconds since the Unix epoch (0 before
// it) for received_ms, and a monotonic millisecond count for command ages.
struct FollowClock {
  std::function<std::uint64_t()> wallMs;
  std::function<std::uint64_t()> steadyMs;
};
FollowClock systemFollowClock();

class FollowServer {
 public:
  explicit FollowServer(FollowClock clock = systemFollowClock());
  // Stops the listener and waits for its thread.
  ~FollowServer();
  FollowServer(const FollowServer&) = delete;
  FollowServer& operator=(const FollowServer&) = delete;

  // Failure text, or nullopt on success. A start while listening succeeds at once and
  // keeps the existing port. Port 0 listens on a free port (see port()).
  std::optional<std::string> start(std::uint16_t port);
  void stop();
  std::optional<FollowReport> poll() const;
  // Queues a command text ({"command":"play"|"stop"|"apply",…}) verbatim.
  std::optional<std::string> command(std::string_view cmd);

  // Handles one request's bytes as the listener does and answers the body to send.
  std::string serve(std::string_view raw);

  bool running() const { return running_.load(); }
  // The port the current listener is bound to; 0 while stopped.
  std::uint16_t port() const { return port_.load(); }
  std::size_t queued() const;

 private:
  struct Queued {
    std::string text;
    bool transport;
    std::uint64_t atMs;
  };
  void listen(net::Socket& listener, std::uint64_t generation);
  void dropStaleTransport(std::uint64_t now);  // queue lock held

  FollowClock clock_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint16_t> port_{0};

  mutable std::mutex reportMutex_;
  std::optional<FollowReport> report_;

  mutable std::mutex queueMutex_;
  std::deque<Queued> queue_;

  std::vector<std::thread> threads_;  // started listeners; only start and the destructor touch it
};

// The one server of the process, used by the host commands.
FollowServer& processFollowServer();

// Registers follow_start, follow_stop, follow_poll and follow_command.
void registerFollowCommands(host::CommandTable& table,
                            FollowServer& server = processFollowServer());

}  // namespace tf::bridge
