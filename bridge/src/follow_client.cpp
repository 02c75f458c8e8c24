/*
 * Drives score following through host commands. Once follow_start succeeds, a repeating timer
 * polls the listener and usable reports go into the session; edits and transport commands travel
 * the other way, as JSON text inside follow_command. The run_ counter ties a start or poll answer
 * to the run that asked for it, so late answers are dropped.
 */
#include "bridge/follow_client.h"

namespace tf::bridge {

namespace {
constexpr const char* kFollowing =
    "Following MuseScore: open the “Tallyframe Follow” plugin there and press play.";
constexpr const char* kStopped = "Stopped following MuseScore";
constexpr const char* kOldPlugin =
    "MuseScore is running an OLD copy of the plugin. Restart MuseScore to load the updated one "
    "(Tallyframe already refreshed the file).";
constexpr int kOldPluginNoticeMs = 10000;
}  // namespace

FollowClient::FollowClient(Session& session, Scheduler& scheduler, host::CommandTable& host,
                           std::uint16_t port)
    : session_(session), store_(session.store()), scheduler_(scheduler), host_(host), port_(port) {}

// The pending tick captures this, so it must not outlive the client.
FollowClient::~FollowClient() {
  if (timer_) scheduler_.cancel(*timer_);
}

void FollowClient::startFollow() {
  // A later start or stop changes run_, so the answer to this call is then ignored and cannot
  // switch following back on.
  const std::uint64_t run = ++run_;
  host_.invoke("follow_start", {{"port", port_}}, [this, run](host::Answer a) {
    if (run != run_) return;
    if (!a.ok()) {
      store_.flash(a.error());
      return;
    }
    session_.setFollowing(true);
    store_.flash(kFollowing);
    schedulePoll();
  });
}

void FollowClient::stopFollow() {
  ++run_;
  if (timer_) scheduler_.cancel(*timer_);
  timer_.reset();
  session_.setFollowing(false);
  // The server numbers its reports from 1 again after a stop.
  session_.resetFollowSeq();
  host_.invoke("follow_stop", host::Json::object(), [](host::Answer) {});
  store_.flash(kStopped);
}

void FollowClient::schedulePoll() {
  timer_ = scheduler_.after(FOLLOW_POLL_MS, [this] { poll(); });
}

void FollowClient::poll() {
  // The next tick is set first: a slow answer does not delay it.
  schedulePoll();
  const std::uint64_t run = run_;
  host_.invoke("follow_poll", host::Json::object(), [this, run](host::Answer a) {
    // Before the first report the answer is JSON null, which is_object() filters out.
    if (run != run_ || !a.ok() || !a.isJson() || !a.value().is_object()) return;
    takeReport(a.value());
  });
}

void FollowClient::takeReport(const host::Json& r) {
  auto number = [&r](const char* key) -> const host::Json* {
    auto it = r.find(key);
    return it != r.end() && it->is_number() ? &*it : nullptr;
  };
  const host::Json* seconds = number("seconds");
  const host::Json* seq = number("seq");
  if (!seconds || !seq) return;
  const host::Json* received = number("received_ms");
  const host::Json* pluginV = number("plugin_v");
  auto playing = r.find("playing");
  session_.setFollowReport(playing != r.end() && playing->is_boolean() && playing->get<bool>(),
                           seconds->get<double>(), seq->get<std::int64_t>(),
                           received ? received->get<std::int64_t>() : 0);
  // A report without plugin_v counts as version 0.
  const std::uint64_t v = pluginV ? pluginV->get<std::uint64_t>() : 0;
  // staleWarned_ is not cleared by a stop, so the notice shows once per client.
  if (v < PLUGIN_V && !staleWarned_) {
    staleWarned_ = true;
    store_.flash(kOldPlugin, kOldPluginNoticeMs);
  }
}

void FollowClient::commandMuseScore(std::string_view command) {
  host::Json cmd = host::Json::object();
  cmd["command"] = command;
  host_.invoke("follow_command", {{"cmd", cmd.dump()}}, [](host::Answer) {});
}

bool FollowClient::applyToMuseScore(const host::Json& edit) {
  if (!edit.is_object()) return false;
  host::Json cmd = host::Json::object();
  cmd["command"] = "apply";
  for (auto it = edit.begin(); it != edit.end(); ++it) {
    // The edit's own "command" key is skipped so that it cannot replace "apply".
    if (it.key() != "command") cmd[it.key()] = it.value();
  }
  // Success means that the command was queued, not that MuseScore has applied it.
  return host_.call("follow_command", {{"cmd", cmd.dump()}}).ok();
}

}  // namespace tf::bridge
