// The follow server on a real loopback socket, through its host commands.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/follow_server.h"
#include "host/command_table.h"
#include "loopback_probe.h"

namespace tf::bridge {
namespace {

using host::Json;
using test::Exchange;
using test::pluginRequest;
using test::roundTrip;

class FollowServerTest : public ::testing::Test {
 protected:
  FollowServerTest()
      : server(FollowClock{[this] { return wall.load(); }, [this] { return steady.load(); }}) {
    registerFollowCommands(table, server);
  }

  // Starts on a free port chosen by the system and answers it.
  std::uint16_t startOnFreePort() {
    host::Answer a = table.call("follow_start", {{"port", 0}});
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error());
    return server.port();
  }
  std::string report(std::string_view query) {
    return roundTrip(port, pluginRequest(port, query)).body();
  }
  Json poll() { return table.call("follow_poll").value(); }
  host::Answer queue(std::string cmd) { return table.call("follow_command", {{"cmd", cmd}}); }

  std::atomic<std::uint64_t> wall{1700000000000ull};
  std::atomic<std::uint64_t> steady{5000};
  FollowServer server;
  host::CommandTable table{1};
  std::uint16_t port = 0;
  std::string error_;
};

TEST_F(FollowServerTest, StoresReportsAndCountsSeq) {
  port = startOnFreePort();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(poll().is_null());

  EXPECT_EQ(report("playing=true&seconds=3.5"), "{}");
  EXPECT_EQ(poll().dump(),
            R"({"playing":true,"seconds":3.5,"seq":1,"received_ms":1700000000000,"plugin_v":0})");
  // Polling does not consume the report.
  EXPECT_EQ(poll()["seq"], 1);

  wall = 1700000000100ull;
  report("playing=0&seconds=4.25&v=3");
  EXPECT_EQ(poll().dump(),
            R"({"playing":false,"seconds":4.25,"seq":2,"received_ms":1700000000100,"plugin_v":3})");

  // Unusable seconds and unmarked requests store nothing but are still answered.
  for (const char* q : {"seconds=-0.1", "seconds=inf", "seconds=nan", "seconds=abc"}) {
    Exchange ex = roundTrip(port, pluginRequest(port, q));
    EXPECT_EQ(ex.answer, followAnswer("{}")) << q;
  }
  EXPECT_EQ(poll()["seq"], 2);
}

TEST_F(FollowServerTest, StopThenStartRestartsSeqAndKeepsQueue) {
  port = startOnFreePort();
  report("seconds=1");
  report("seconds=2");
  EXPECT_EQ(poll()["seq"], 2);
  ASSERT_TRUE(
      queue(R"({"command":"apply","kind":"meter","bar":3,"numerator":3,"denominator":4})").ok());

  EXPECT_TRUE(table.call("follow_stop").ok());
  EXPECT_TRUE(poll().is_null());
  EXPECT_FALSE(server.running());
  // The old listener may still hold the port for a moment; the retry covers it.
  host::Answer again = table.call("follow_start", {{"port", port}});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(report("seconds=9"),
            R"({"command":"apply","kind":"meter","bar":3,"numerator":3,"denominator":4})");
  EXPECT_EQ(poll()["seq"], 1);
  EXPECT_EQ(poll()["seconds"], 9.0);
}

TEST_F(FollowServerTest, SecondStartKeepsTheFirstListener) {
  port = startOnFreePort();
  std::string error;
  net::Socket other = net::listenLoopback(0, error);
  ASSERT_TRUE(other.valid()) << error;
  const std::uint16_t otherPort = net::localPort(other);
  other.close();

  EXPECT_TRUE(table.call("follow_start", {{"port", otherPort}}).ok());
  EXPECT_EQ(server.port(), port);
  EXPECT_FALSE(roundTrip(otherPort, pluginRequest(otherPort, "seconds=1")).connected);
  EXPECT_EQ(report("seconds=1"), "{}");
  EXPECT_EQ(poll()["seq"], 1);
}

TEST_F(FollowServerTest, PortInUseFailsAfterTheRetry) {
  std::string error;
  net::Socket squatter = net::listenLoopback(0, error);
  ASSERT_TRUE(squatter.valid()) << error;
  const std::uint16_t taken = net::localPort(squatter);

  host::Answer a = table.call("follow_start", {{"port", taken}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(),
            "couldn't listen on 127.0.0.1:" + std::to_string(taken) + ": Address already in use");
  EXPECT_FALSE(server.running());
  EXPECT_TRUE(poll().is_null());

  // Once the other program lets go, a later start works.
  squatter.close();
  EXPECT_TRUE(table.call("follow_start", {{"port", taken}}).ok());
  EXPECT_TRUE(server.running());
}

TEST_F(FollowServerTest, CommandsGoOutOnePerMarkedReportOldestFirst) {
  port = startOnFreePort();
  const std::string cmds[] = {
      R"({"command":"play"})",
      R"({"command":"apply","kind":"tempo","bar":5,"bpm":96,"beatUnit":8})",
      R"({"command":"stop"})",
  };
  for (const auto& c : cmds) ASSERT_TRUE(queue(c).ok());

  // Requests that are not the plugin's take nothing from the queue.
  const std::string notPlugin[] = {
      "GET /transport?seconds=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET /transport?seconds=1 HTTP/1.1\r\nHost: rebound.example:7391\r\nX-Tallyframe: 1\r\n\r\n",
      "POST /transport?seconds=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nX-Tallyframe: 1\r\n",
  };
  for (const auto& r : notPlugin) EXPECT_EQ(roundTrip(port, r).body(), "{}");
  EXPECT_TRUE(poll().is_null());
  EXPECT_EQ(server.queued(), 3u);

  EXPECT_EQ(report("seconds=1"), cmds[0]);
  // A marked request gets the next command whatever its path.
  EXPECT_EQ(roundTrip(port, "GET /elsewhere HTTP/1.1\r\nHost: localhost\r\nX-Tallyframe: 1\r\n\r\n")
                .body(),
            cmds[1]);
  EXPECT_EQ(report("seconds=3"), cmds[2]);
  EXPECT_EQ(report("seconds=4"), "{}");
  Exchange last = roundTrip(port, pluginRequest(port, "seconds=5"));
  EXPECT_EQ(last.answer, followAnswer("{}"));
}

TEST_F(FollowServerTest, QueueHoldsSixtyFiveAndRefusesBadCommands) {
  for (int i = 0; i < 65; ++i) {
    std::string c = R"({"command":"apply","kind":"meter","bar":)" + std::to_string(i + 1) + "}";
    ASSERT_TRUE(queue(c).ok()) << i;
  }
  host::Answer full = queue(R"({"command":"play"})");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "command queue full");

  for (const char* unknown : {R"({"command":"rewind"})", R"({"kind":"meter"})", R"({"command":1})",
                              R"(["play"])", R"("play")", "null"}) {
    host::Answer a = queue(unknown);
    ASSERT_FALSE(a.ok()) << unknown;
    EXPECT_EQ(a.error(), "unknown command") << unknown;
  }
  for (const char* broken : {"play", R"({"command":"play")", ""}) {
    host::Answer a = queue(broken);
    ASSERT_FALSE(a.ok()) << broken;
    EXPECT_EQ(a.error().rfind("bad command json: ", 0), 0u) << a.error();
    EXPECT_EQ(a.error().find("[json.exception"), std::string::npos) << a.error();
  }
  EXPECT_EQ(server.queued(), 65u);
  EXPECT_EQ(table.call("follow_command", Json::object()).ok(), false);
}

TEST_F(FollowServerTest, StaleTransportCommandsAreDroppedEditsWait) {
  port = startOnFreePort();
  const std::string edit =
      R"({"command":"apply","kind":"meter","bar":2,"numerator":6,"denominator":8})";
  ASSERT_TRUE(queue(R"({"command":"play"})").ok());
  ASSERT_TRUE(queue(edit).ok());
  steady += 1500;
  ASSERT_TRUE(queue(R"({"command":"stop"})").ok());

  steady += 501;  // play is now 2001 ms old, stop 501 ms
  EXPECT_EQ(report("seconds=1"), edit);
  EXPECT_EQ(report("seconds=1"), R"({"command":"stop"})");

  ASSERT_TRUE(queue(R"({"command":"play"})").ok());
  steady += 2000;  // exactly 2 s still goes out
  EXPECT_EQ(report("seconds=1"), R"({"command":"play"})");

  // Dead transport commands do not hold places in the queue.
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(queue(R"({"command":"stop"})").ok());
  steady += 2001;
  EXPECT_TRUE(queue(edit).ok());
  EXPECT_EQ(server.queued(), 1u);
}

TEST_F(FollowServerTest, ArgumentsAreChecked) {
  EXPECT_FALSE(table.call("follow_start", Json::object()).ok());
  EXPECT_FALSE(table.call("follow_start", {{"port", 70000}}).ok());
  EXPECT_FALSE(server.running());
}

// Ten thousand marked reports in a row, each on a fresh connection, with the queue
// kept full: every answer carries the next command in order.
TEST_F(FollowServerTest, TenThousandReportsKeepQueueOrder) {
  port = startOnFreePort();
  constexpr int kRequests = 10000;
  auto cmd = [](int i) {
    return R"({"command":"apply","kind":"meter","bar":)" + std::to_string(i) + "}";
  };
  int queuedUpTo = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) {
    while (server.queued() < FOLLOW_QUEUE_CAPACITY && queuedUpTo < kRequests) {
      ASSERT_TRUE(queue(cmd(queuedUpTo++)).ok());
    }
    Exchange ex =
        roundTrip(port, pluginRequest(port, "playing=1&seconds=" + std::to_string(i) + ".000&v=3"));
    ASSERT_EQ(ex.body(), cmd(i)) << "request " << i;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Json last = poll();
  EXPECT_EQ(last["seq"], kRequests);
  EXPECT_EQ(last["seconds"], kRequests - 1.0);
  EXPECT_EQ(server.queued(), 0u);
  std::cout << "[ rate     ] " << static_cast<long>(kRequests / secs) << " requests per second\n";
  RecordProperty("requests_per_second", static_cast<int>(kRequests / secs));
}

TEST_F(FollowServerTest, SlowClientIsDroppedWhileOthersAreServed) {
  port = startOnFreePort();
  std::string error;
  net::Socket slow = net::connectLoopback(port, error);
  ASSERT_TRUE(slow.valid()) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the listener take it first

  Exchange fast = roundTrip(port, pluginRequest(port, "seconds=2"));
  EXPECT_EQ(fast.body(), "{}");
  EXPECT_EQ(poll()["seconds"], 2.0);
  // The slow client, which sent nothing, got the empty answer and was closed.
  EXPECT_EQ(test::readToEnd(slow), followAnswer("{}"));
}

TEST_F(FollowServerTest, IdleConnectionsDoNotDelayAMarkedReport) {
  // Twenty clients connect and say nothing. Served one at a time, each would
  // hold the listener for its whole read timeout before the report's turn.
  port = startOnFreePort();
  ASSERT_TRUE(queue(R"({"command":"play"})").ok());
  std::vector<net::Socket> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(net::connectLoopback(port, error_));
    ASSERT_TRUE(idle.back().valid()) << error_;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const Exchange marked = roundTrip(port, pluginRequest(port, "playing=1&seconds=9.5&v=3"));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_EQ(marked.body(), R"({"command":"play"})");
  EXPECT_EQ(poll()["seconds"], 9.5);
  // The report was answered while the idle clients were still waiting: at
  // most a few of them (on a stalled machine) had had their empty answer.
  int answered = 0;
  for (const net::Socket& s : idle) {
    pollfd p{static_cast<int>(s.get()), POLLIN, 0};
    answered += ::poll(&p, 1, 0) > 0 ? 1 : 0;
  }
  EXPECT_LT(answered, 20);
  RecordProperty("marked_report_ms_beside_20_idle", static_cast<int>(ms));
  // Each idle client still gets the empty answer and is closed.
  for (const net::Socket& s : idle) EXPECT_EQ(test::readToEnd(s), followAnswer("{}"));
  EXPECT_EQ(server.queued(), 0u);
}

TEST_F(FollowServerTest, ARequestSplitAcrossSegmentsIsServed) {
  port = startOnFreePort();
  ASSERT_TRUE(queue(R"({"command":"stop"})").ok());
  const std::string request = pluginRequest(port, "playing=1&seconds=7.25&v=3");
  // Split inside the header, before the marker, as a client writing its
  // request line and its headers separately does.
  for (const std::size_t cut : {request.find("X-Tallyframe") + 3, std::size_t{10}}) {
    net::Socket s = net::connectLoopback(port, error_);
    ASSERT_TRUE(s.valid()) << error_;
    int one = 1;
    ::setsockopt(static_cast<int>(s.get()), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ASSERT_TRUE(net::writeAll(s, std::string_view(request).substr(0, cut)));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // two segments, not one
    ASSERT_TRUE(net::writeAll(s, std::string_view(request).substr(cut)));
    const std::string answer = test::readToEnd(s);
    EXPECT_EQ(answer, followAnswer(cut == 10 ? "{}" : R"({"command":"stop"})")) << cut;
  }
  EXPECT_EQ(poll()["seconds"], 7.25);
  EXPECT_EQ(poll()["seq"], 2);
  EXPECT_EQ(poll()["plugin_v"], 3);
}

TEST_F(FollowServerTest, BadRequestsNeverStopTheListener) {
  port = startOnFreePort();
  ASSERT_TRUE(queue(R"({"command":"play"})").ok());

  // Oversized: the first 2048 bytes are the request; the rest may reset the connection.
  std::string big = pluginRequest(port, "seconds=1");
  big.insert(big.find("\r\n") + 2, "X-Pad: " + std::string(6000, 'a') + "\r\n");
  roundTrip(port, big);

  std::mt19937 rng(7);
  std::string binary(1500, '\0');
  for (auto& b : binary) b = static_cast<char>(rng());
  EXPECT_EQ(roundTrip(port, binary).body(), "{}");

  // Empty: the client closes its sending side at once.
  {
    net::Socket s = net::connectLoopback(port, error_);
    ASSERT_TRUE(s.valid());
    ::shutdown(static_cast<int>(s.get()), SHUT_WR);
    EXPECT_EQ(test::readToEnd(s), followAnswer("{}"));
  }
  // Half-written and then silent: answered "{}" when its time is up.
  {
    net::Socket s = net::connectLoopback(port, error_);
    ASSERT_TRUE(s.valid());
    net::writeAll(
        s, "GET /transport?playing=1&seconds=4.5&v=3 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tallyf");
    EXPECT_EQ(test::readToEnd(s), followAnswer("{}"));
  }
  // Invalid UTF-8 inside a real report changes nothing about its fields.
  EXPECT_EQ(roundTrip(port,
                      "GET /transport?seconds=6&x=\xff\xfe HTTP/1.1\r\nHost: "
                      "localhost\r\nX-Tallyframe: \xc3\r\n\r\n")
                .body(),
            R"({"command":"play"})");
  EXPECT_EQ(poll()["seconds"], 6.0);
  EXPECT_TRUE(server.running());
}

}  // namespace
}  // namespace tf::bridge
