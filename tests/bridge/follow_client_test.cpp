// The view's follow client: start, poll into the session, old-plugin warning, commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/follow_client.h"
#include "bridge/follow_server.h"
#include "document/cue_store.h"
#include "document/store_services.h"
#include "loopback_probe.h"
#include "session/session.h"

namespace tf::bridge {
namespace {

using host::Answer;
using host::Json;

// The tests compare notices with whole-string equality, so this must match the client's text
// exactly, curly quotes included.
const std::string kFollowing =
    "Following MuseScore: open the “Tallyframe Follow” plugin there and press play.";
const std::string kOldPlugin =
    "MuseScore is running an OLD copy of the plugin. Restart MuseScore to load the updated one "
    "(Tallyframe "
    "already refreshed the file).";

// follow_* commands answering what the test sets, recording what they were asked.
struct ScriptedHost {
  // The handlers capture this, so a copied or moved ScriptedHost would leave its table calling
  // into the old object. Tests change the fields between scheduler steps, and the next command
  // answers from the new values.
  ScriptedHost() {
    table.add({"follow_start",
               {{"port", host::ArgType::Port}},
               host::RunsOn::CommandThread,
               [this](const host::Args& a) {
                 calls.push_back("follow_start " + std::to_string(a.port("port")));
                 return startFailure ? Answer::failure(*startFailure) : Answer::none();
               }});
    table.add({"follow_stop", {}, host::RunsOn::CommandThread, [this](const host::Args&) {
                 calls.push_back("follow_stop");
                 return Answer::none();
               }});
    table.add({"follow_poll", {}, host::RunsOn::CommandThread, [this](const host::Args&) {
                 // Counted before the failure check, so a failed poll still shows that the client
                 // asked. A test can then tell failing polls from polling that has stopped.
                 ++polls;
                 return pollFails ? Answer::failure("glitch") : Answer::json(report);
               }});
    table.add({"follow_command",
               {{"cmd", host::ArgType::Text}},
               host::RunsOn::CommandThread,
               [this](const host::Args& a) {
                 // A refused command is not recorded, so cmds holds just what the queue accepted.
                 if (queueFull) return Answer::failure("command queue full");
                 cmds.push_back(a.text("cmd"));
                 return Answer::none();
               }});
  }
  host::CommandTable table{1};
  std::optional<std::string> startFailure;
  // Null is the answer while no report has arrived, which the client must not take for a report.
  Json report = nullptr;
  bool pollFails = false;
  bool queueFull = false;
  int polls = 0;
  std::vector<std::string> calls;
  std::vector<std::string> cmds;
};

// The receive time is derived from seq, so seq 1 gives 1700000000001 and a test can check that it
// passes through whole. Versions below the default 3, namely 2 and a missing one, are what the
// old-plugin test expects a warning for.
Json reportJson(std::int64_t seq, double seconds, std::uint32_t v = 3, bool playing = true) {
  return followReportJson(
      FollowReport{playing, seconds, static_cast<std::uint64_t>(seq), 1700000000000ull + seq, v});
}

class FollowClientTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse. Each takes references to earlier
  // ones, and client comes last so that it goes away before the session, scheduler and table it
  // uses.
  ManualScheduler scheduler;
  MemorySettingsStore settings;
  RandomIdSource ids;
  CueStore store{scheduler, ids};
  Session session{store, settings};
  ScriptedHost host;
  FollowClient client{session, scheduler, host.table};
};

TEST_F(FollowClientTest, PollsEveryHundredMillisecondsIntoTheStore) {
  client.startFollow();
  // No port was given to the client, so 7391 is its default. Comparing the whole list also shows
  // that one start sends one command.
  EXPECT_EQ(host.calls, std::vector<std::string>{"follow_start 7391"});
  EXPECT_TRUE(session.transport().following);
  EXPECT_EQ(store.notice(), kFollowing);

  // MuseScore not running yet: polls answer null.
  scheduler.advance(300);
  // The first poll comes one interval after the start, not at once: 300 ms gives polls at 100, 200
  // and 300.
  EXPECT_EQ(host.polls, 3);
  EXPECT_FALSE(session.transport().followTarget);

  host.report = reportJson(1, 12.5);
  scheduler.advance(100);
  ASSERT_TRUE(session.transport().followTarget);
  EXPECT_EQ(session.transport().followTarget->seq, 1);
  EXPECT_EQ(session.transport().followTarget->seconds, 12.5);
  EXPECT_EQ(session.transport().followTarget->epochMs, 1700000000001);
  EXPECT_TRUE(session.transport().followTarget->playing);

  // The same report again changes nothing.
  int changes = 0;
  auto sub = session.subscribe([&changes] { ++changes; });
  // Three more polls bring the count from 4 to 7, but the report still has seq 1, so subscribers
  // are not notified.
  scheduler.advance(300);
  EXPECT_EQ(host.polls, 7);
  EXPECT_EQ(changes, 0);

  // Transient failures are silent and polling goes on.
  host.pollFails = true;
  scheduler.advance(200);
  EXPECT_EQ(host.polls, 9);
  EXPECT_TRUE(session.transport().following);
  host.pollFails = false;

  client.stopFollow();
  EXPECT_EQ(host.calls.back(), "follow_stop");
  EXPECT_FALSE(session.transport().following);
  EXPECT_FALSE(session.transport().followTarget);
  EXPECT_EQ(store.notice(), "Stopped following MuseScore");
  // Had the timer survived the stop, these 1000 ms would have added ten polls to the 9.
  scheduler.advance(1000);
  EXPECT_EQ(host.polls, 9);

  // After a restart the host counts from 1 again, and that report is taken.
  client.startFollow();
  // Seq 1 was also the last number seen before the stop. If the client still remembered it, this
  // report would pass for a repeat and followTarget would stay empty.
  host.report = reportJson(1, 3.0);
  scheduler.advance(100);
  ASSERT_TRUE(session.transport().followTarget);
  EXPECT_EQ(session.transport().followTarget->seconds, 3.0);
}

TEST_F(FollowClientTest, FailedStartFlashesTheHostTextAndStaysOff) {
  host.startFailure = "couldn't listen on 127.0.0.1:7391: Address already in use";
  client.startFollow();
  // The host's error text reaches the user unchanged, with no prefix from the client.
  EXPECT_EQ(store.notice(), *host.startFailure);
  EXPECT_FALSE(session.transport().following);
  EXPECT_FALSE(client.polling());
  // Long enough for five polls, had a failed start left the timer running.
  scheduler.advance(500);
  EXPECT_EQ(host.polls, 0);
}

// A run here means the life of one FollowClient, not one start and stop: the same client stays
// quiet after a restart, while a new client warns again.
TEST_F(FollowClientTest, OldPluginWarnsOncePerRun) {
  client.startFollow();
  host.report = reportJson(1, 1.0, 2);
  scheduler.advance(100);
  EXPECT_EQ(store.notice(), kOldPlugin);
  ASSERT_TRUE(session.transport().followTarget);  // the report is still used
  // The warning was posted at 100 ms. At 9900 ms it still shows, and at 10100 ms, 10000 ms after
  // posting, it is gone. The polls in between return the same old-version report and must not
  // renew it.
  scheduler.advance(9800);
  EXPECT_EQ(store.notice(), kOldPlugin);
  scheduler.advance(200);
  EXPECT_FALSE(store.notice());

  client.stopFollow();
  client.startFollow();
  host.report = reportJson(1, 2.0, 2);
  scheduler.advance(100);
  EXPECT_EQ(session.transport().followTarget->seconds, 2.0);
  // The start notice is still in place after the version 2 report, which shows that no second
  // warning replaced it.
  EXPECT_EQ(store.notice(), kFollowing);

  // A report without plugin_v counts as version 0.
  FollowClient other{session, scheduler, host.table};
  // The fixture's client is still polling the same host, but it has already given its warning, so
  // the one expected below comes from this new client.
  other.startFollow();
  host.report = reportJson(2, 2.5);
  host.report.erase("plugin_v");
  scheduler.advance(100);
  EXPECT_EQ(store.notice(), kOldPlugin);
  other.stopFollow();
}

TEST_F(FollowClientTest, CommandsAndEditsGoToTheQueue) {
  // Following was not started, yet commands go through: queueing does not depend on polling.
  client.commandMuseScore("play");
  EXPECT_TRUE(client.applyToMuseScore(
      Json::parse(R"({"kind":"tempo","bar":5,"beat":2,"bpm":96,"beatUnit":8})")));
  EXPECT_TRUE(client.applyToMuseScore(
      Json::parse(R"({"kind":"ramp","bar":3,"endBar":7,"bpm":100,"endBpm":80,"beatUnit":4})")));
  // The comparison is on text, so key order counts: "command" comes first, then the edit's fields
  // in the order they were given.
  EXPECT_EQ(
      host.cmds,
      (std::vector<std::string>{
          R"({"command":"play"})",
          R"({"command":"apply","kind":"tempo","bar":5,"beat":2,"bpm":96,"beatUnit":8})",
          R"({"command":"apply","kind":"ramp","bar":3,"endBar":7,"bpm":100,"endBpm":80,"beatUnit":4})",
      }));
  // A full queue makes applyToMuseScore answer false, so its caller can tell that the edit was not
  // taken.
  host.queueFull = true;
  client.commandMuseScore("stop");
  EXPECT_FALSE(client.applyToMuseScore(
      Json::parse(R"({"kind":"meter","bar":2,"numerator":3,"denominator":4})")));
  EXPECT_EQ(host.cmds.size(), 3u);
}

// With the real server: an edit queued while stopped reaches the plugin after the next start.
TEST(FollowClientWithServer, EditWaitsForTheNextStart) {
  ManualScheduler scheduler;
  MemorySettingsStore settings;
  RandomIdSource ids;
  CueStore store{scheduler, ids};
  Session session{store, settings};
  FollowServer server;
  host::CommandTable table{1};
  registerFollowCommands(table, server);
  // A false result means the start succeeded. Port 0 lets the system pick a free port, which is
  // read while the server runs and then given to the client, so the test needs no fixed port.
  ASSERT_FALSE(server.start(0));
  const std::uint16_t port = server.port();
  server.stop();

  FollowClient client{session, scheduler, table, port};
  const std::string edit =
      R"({"command":"apply","kind":"meter","bar":2,"numerator":3,"denominator":4})";
  // True here means queued, not delivered: the listener is stopped at this point.
  EXPECT_TRUE(client.applyToMuseScore(
      Json::parse(R"({"kind":"meter","bar":2,"numerator":3,"denominator":4})")));

  client.startFollow();
  ASSERT_TRUE(session.transport().following) << store.notice().value_or("");
  // One exchange goes both ways: the request stores the report and its answer carries the waiting
  // edit. It is finished before the scheduler moves, so the single poll at 100 ms is sure to find
  // the report.
  EXPECT_EQ(test::roundTrip(port, test::pluginRequest(port, "playing=0&seconds=4.500&v=3")).body(),
            edit);
  scheduler.advance(100);
  ASSERT_TRUE(session.transport().followTarget);
  EXPECT_EQ(session.transport().followTarget->seconds, 4.5);
  EXPECT_EQ(session.transport().followTarget->seq, 1);
  client.stopFollow();
  EXPECT_FALSE(server.running());
}

}  // namespace
}  // namespace tf::bridge
