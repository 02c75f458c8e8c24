// How the follow server reads one request: marking, the Host check, the query rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bridge/follow_server.h"

namespace tf::bridge {
namespace {

// The default headers are the pair a request needs to count as the plugin's. Replacement headers
// must end with their own line break, because only the closing blank line is added here.
std::string req(std::string target,
                std::string headers = "Host: 127.0.0.1:7391\r\nX-Tallyframe: 1\r\n") {
  return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

// When stored is false the loop stops before the later fields, so their values in such rows mean
// nothing.
struct QueryCase {
  const char* target;
  bool stored;
  bool playing;
  double seconds;
  std::uint32_t v;
};

// The last of a repeated name wins even when it is unusable: "seconds=1&seconds=abc" stores
// nothing, and "v=3&v=x" gives version 0. A bad v falls back to 0 and keeps the report, while bad
// seconds discard it. The version must fit 32 bits, so 4294967295 is kept and 4294967296 becomes
// 0. For playing, "true" and "1" count as true, and "yes" does not.
TEST(FollowRequest, QueryRules) {
  const QueryCase cases[] = {
      {"/transport?playing=true&seconds=3.5", true, true, 3.5, 0},
      {"/transport?playing=1&seconds=12.500&v=3", true, true, 12.5, 3},
      {"/transport?playing=yes&seconds=1", true, false, 1, 0},
      {"/transport?seconds=1&playing=0", true, false, 1, 0},
      {"/transport?seconds=2&v=3&v=x", true, false, 2, 0},
      {"/transport?seconds=2&v=+7", true, false, 2, 7},
      {"/transport?seconds=2&v=4294967295", true, false, 2, 4294967295u},
      {"/transport?seconds=2&v=4294967296", true, false, 2, 0},
      {"/transport?seconds=2&v=", true, false, 2, 0},
      {"/transport?seconds=2&v=-1", true, false, 2, 0},
      {"/transport?seconds=-0.1", false, false, 0, 0},
      {"/transport?seconds=inf", false, false, 0, 0},
      {"/transport?seconds=nan", false, false, 0, 0},
      {"/transport?seconds=abc", false, false, 0, 0},
      {"/transport?seconds=1e999", false, false, 0, 0},
      {"/transport?seconds=0x10", false, false, 0, 0},
      {"/transport?seconds=", false, false, 0, 0},
      {"/transport?seconds=-0", true, false, 0, 0},
      {"/transport?seconds=+2.5e1", true, false, 25, 0},
      {"/transport?seconds=.5", true, false, 0.5, 0},
      {"/transport?seconds=5.", true, false, 5, 0},
      {"/transport?seconds=1%2E5", false, false, 0, 0},  // no percent-decoding
      {"/transport?seconds=1&seconds=abc", false, false, 0, 0},
      {"/transport?seconds=abc&seconds=4", true, false, 4, 0},
      {"/transport?seconds&playing=1&seconds=6", true, true, 6, 0},
      {"/transport?Seconds=6", false, false, 0, 0},
      {"/plugin/transport?seconds=7&playing=true", true, true, 7, 0},
      {"http://127.0.0.1:7391/transport?seconds=8", true, false, 8, 0},
      {"/transport", false, false, 0, 0},
      {"/status?seconds=1", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    FollowRequest r = parseFollowRequest(req(c.target));
    // Checked for rows without a report too: the origin is judged from the headers, apart from the
    // path and query.
    EXPECT_TRUE(r.fromPlugin());
    // This must be an ASSERT, since the lines below dereference the report.
    ASSERT_EQ(r.report.has_value(), c.stored);
    if (!c.stored) continue;
    EXPECT_EQ(r.report->playing, c.playing);
    EXPECT_DOUBLE_EQ(r.report->seconds, c.seconds);
    // Negative zero compares equal to zero, so the check above would let "-0" through. The sign
    // bit shows that it was turned into plain 0.
    EXPECT_FALSE(std::signbit(r.report->seconds));
    EXPECT_EQ(r.report->pluginV, c.v);
  }
}

// The raw text is an owned string because most rows are joined from temporaries, which a plain
// pointer would outlive.
struct MarkCase {
  const char* name;
  std::string raw;
  bool fromPlugin;
};

TEST(FollowRequest, OnlyMarkedLocalRequestsComeFromThePlugin) {
  const std::string get = "GET /transport?seconds=1 HTTP/1.1\r\n";
  const MarkCase cases[] = {
      {"plugin", get + "Host: 127.0.0.1:7391\r\nX-Tallyframe: 1\r\n\r\n", true},
      {"any case, any value, bare LF", "GET /transport?seconds=1\nhOsT:LOCALHOST\nx-TALLYFRAME:\n",
       true},
      {"localhost without port", get + "Host: localhost\r\nX-Tallyframe: yes\r\n\r\n", true},
      {"127.0.0.1 without port", get + "X-Tallyframe: 1\r\nHost:  127.0.0.1 \r\n\r\n", true},
      {"no mark", get + "Host: 127.0.0.1:7391\r\n\r\n", false},
      {"mark with a space before the colon", get + "Host: localhost\r\nX-Tallyframe : 1\r\n\r\n",
       false},
      {"mark only in the body",
       "POST /transport?seconds=1 HTTP/1.1\r\nHost: 127.0.0.1:7391\r\nContent-Type: "
       "text/plain\r\n\r\n"
       "X-Tallyframe: 1\r\n",
       false},
      {"rebound page host", get + "Host: evil.example:7391\r\nX-Tallyframe: 1\r\n\r\n", false},
      {"look-alike host", get + "Host: localhost.evil.example\r\nX-Tallyframe: 1\r\n\r\n", false},
      {"host with junk port", get + "Host: 127.0.0.1:7391x\r\nX-Tallyframe: 1\r\n\r\n", false},
      {"no host", get + "X-Tallyframe: 1\r\n\r\n", false},
      {"two hosts", get + "Host: 127.0.0.1\r\nHost: evil.example\r\nX-Tallyframe: 1\r\n\r\n",
       false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FollowRequest r = parseFollowRequest(c.raw);
    EXPECT_EQ(r.fromPlugin(), c.fromPlugin);
  }
}

// The headers are still read when the request line is cut short, so such a request counts as the
// plugin's and merely has no report to store.
TEST(FollowRequest, RequestLineWithoutTargetCarriesNoReport) {
  FollowRequest r = parseFollowRequest("GET\r\nHost: localhost\r\nX-Tallyframe: 1\r\n\r\n");
  EXPECT_TRUE(r.fromPlugin());
  EXPECT_FALSE(r.report);
}

// In the second case the note sign takes 3 bytes in UTF-8 and the other eight characters one each,
// so the length is 11, where counting characters would give 9.
TEST(FollowRequest, AnswerBytesAreFixed) {
  EXPECT_EQ(followAnswer("{}"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\n{}");
  // The length counts bytes, not characters.
  EXPECT_NE(followAnswer("{\"t\":\"♩\"}").find("Content-Length: 11\r\n"), std::string::npos);
}

// The initialiser is positional: playing, seconds, seq, receive time, plugin version. Comparing
// the dumped text checks the key order and that the millisecond time stays a whole integer.
TEST(FollowRequest, ReportJsonKeepsFieldOrder) {
  FollowReport r{true, 12.5, 3, 1700000000123ull, 3};
  EXPECT_EQ(followReportJson(r).dump(),
            R"({"playing":true,"seconds":12.5,"seq":3,"received_ms":1700000000123,"plugin_v":3})");
}

}  // namespace
}  // namespace tf::bridge
