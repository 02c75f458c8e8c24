#pragma once
// The view's side of following MuseScore: starts and stops the host's follow
// listener, polls its latest report every 100 ms into the session, warns once per run
// about an old plugin, and queues transport commands and score edits for the plugin.
// Everything runs on the interface thread; the poll timer goes through the store's
// scheduler and the host through its command table.

#include <cstdint>
#include <optional>
#include <string_view>

#include "document/cue_store.h"
#include "document/store_services.h"
#include "host/command_table.h"
#include "session/session.h"

namespace tf::bridge {

inline constexpr std::uint16_t FOLLOW_PORT = 7391;
// The plugin protocol version this application ships; lower means an old plugin copy.
inline constexpr std::uint32_t PLUGIN_V = 3;
inline constexpr int FOLLOW_POLL_MS = 100;

class FollowClient {
 public:
  // port: the listener's port (FOLLOW_PORT; tests may pick another).
  FollowClient(Session& session, Scheduler& scheduler, host::CommandTable& host,
               std::uint16_t port = FOLLOW_PORT);
  ~FollowClient();
  FollowClient(const FollowClient&) = delete;
  FollowClient& operator=(const FollowClient&) = delete;

  void startFollow();
  void stopFollow();
  // "play" or "stop"; a refusal is silent.
  void commandMuseScore(std::string_view command);
  // Queues {"command":"apply", …the edit's members in order}; true when the host took it.
  bool applyToMuseScore(const host::Json& edit);

  bool polling() const { return timer_.has_value(); }

 private:
  void schedulePoll();
  void poll();
  void takeReport(const host::Json& report);

  Session& session_;
  CueStore& store_;
  Scheduler& scheduler_;
  host::CommandTable& host_;
  std::uint16_t port_;
  std::optional<Scheduler::TimerId> timer_;
  std::uint64_t run_ = 0;  // bumped by every start and stop; late answers of an old run are dropped
  bool staleWarned_ = false;
};

}  // namespace tf::bridge
