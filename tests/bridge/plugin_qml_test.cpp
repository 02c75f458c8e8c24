// The companion plugin running in Qt's QML runtime (offscreen) against a stand-in
// of MuseScore's plugin API (tests/bridge/qml), reporting to a real follow server
// on a loopback port.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/follow_server.h"

// Runs the plugin in a child process and checks it from two sides: the log lines the child prints
// and the reports that reach a follow server in this process. The fixture starts the server first,
// hands its port to the harness, and waits until the plugin says it is ready. Tests then queue
// commands on the server and wait for the matching log lines or reports. Waits consume the log
// through one forward-moving cursor, so they must be written in the order the lines appear. A
// separate test runs qmllint on the plugin and looks up each finding in the plugin's source.
extern char** environ;

namespace tf::bridge {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kQmlTool = "/usr/lib/qt6/bin/qml";
const fs::path kQmlLint = "/usr/lib/qt6/bin/qmllint";
const fs::path kStandIn = fs::path(TF_SOURCE_DIR) / "tests" / "bridge" / "qml";
const fs::path kPlugin = fs::path(TF_SOURCE_DIR) / "musescore-plugin" / "Tallyframe Follow.qml";

// The qml tool as a child process; its log lines ("EVENT …") are collected as they come.
class QmlRun {
 public:
  bool start(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> envText{"QT_QPA_PLATFORM=offscreen"};
    // An inherited QT_QPA_PLATFORM is left out, since with two entries the child might pick the
    // inherited one over offscreen.
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) envText.emplace_back(*e);
    }
    // These arrays only borrow pointers into args and envText. Both must stay unchanged until
    // posix_spawn returns, which is why envText is filled before any pointer into it is taken.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns its error code directly. The parent's write end is already closed here;
    // if it stayed open, the reader would never see end of file.
    if (rc != 0) {
      ::close(fds[0]);
      return false;
    }
    // From here the thread owns the read end and closes it. The descriptor is captured by value
    // because fds is gone once start returns.
    reader_ = std::thread([this, fd = fds[0]] { readLines(fd); });
    return true;
  }

  // The child must end before the join: the reader leaves its loop only when the pipe's last write
  // end closes. The pid check matters too, as kill with -1 would signal every process this user
  // may signal.
  ~QmlRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  // Waits for the next line (after the last match) that contains needle.
  bool waitFor(std::string_view needle, std::chrono::milliseconds timeout = 8000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      // The predicate also runs before the first sleep, so lines that have already arrived count.
      // A match at index 7 sets the cursor to 8, and unmatched lines before it are passed over for
      // later waits. On a timeout the cursor stays put.
      for (std::size_t i = cursor_; i < lines_.size(); ++i) {
        if (lines_[i].find(needle) != std::string::npos) {
          cursor_ = i + 1;
          return true;
        }
      }
      return false;
    });
  }
  std::size_t cursor() {
    std::lock_guard lock(mutex_);
    return cursor_;
  }
  // Half-open range, not checked. Two cursor values taken in order are valid bounds, because lines
  // are only appended and the cursor only moves forward.
  std::vector<std::string> slice(std::size_t from, std::size_t to) {
    std::lock_guard lock(mutex_);
    return {lines_.begin() + static_cast<std::ptrdiff_t>(from),
            lines_.begin() + static_cast<std::ptrdiff_t>(to)};
  }

  // Lines after the last match, for checks of what did not happen.
  std::vector<std::string> pending() {
    // The cursor does not move, so a later waitFor can still match these lines.
    std::lock_guard lock(mutex_);
    return {lines_.begin() + static_cast<std::ptrdiff_t>(cursor_), lines_.end()};
  }
  void skipAll() {
    std::lock_guard lock(mutex_);
    cursor_ = lines_.size();
  }
  std::string transcript() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
  void readLines(int fd) {
    std::string partial;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      // A read can end in the middle of a line, so the tail waits in partial: "EVENT st" followed
      // by "atus\n" becomes one entry. Text without a final newline is dropped at end of file.
      partial.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = partial.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
        changed_.notify_all();
      }
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  // Index of the first line not yet consumed; guarded by mutex_, like lines_.
  std::size_t cursor_ = 0;
};

// Waits until the server holds a report satisfying pred.
template <class Pred>
std::optional<FollowReport> waitReport(const FollowServer& server, Pred pred,
                                       std::chrono::milliseconds timeout = 8000ms) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    // Nothing checks that the report arrived after the call. A test that needs newer ones compares
    // seq itself.
    auto r = server.poll();
    if (r && pred(*r)) return r;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

std::uint64_t seqNow(const FollowServer& server) {
  auto r = server.poll();
  return r ? r->seq : 0;
}

int countLines(const std::vector<std::string>& lines, std::string_view needle) {
  int n = 0;
  // Counts matching lines, not occurrences: a line holding needle twice adds one.
  for (const auto& l : lines) n += l.find(needle) != std::string::npos;
  return n;
}

class PluginQmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kQmlTool))
      GTEST_SKIP() << "Qt's qml runtime is not installed (" << kQmlTool << ")";
    // Port 0 lets the system pick a free port, so the server has to be running before its port can
    // go into the child's arguments.
    ASSERT_FALSE(server.start(0)) << "follow server did not start";
    ASSERT_TRUE(qml.start({kQmlTool.string(), "-I", kStandIn.string(),
                           (kStandIn / "follow_harness.qml").string(), "--",
                           std::to_string(server.port()), kPlugin.string(), "12345"}));
    ASSERT_TRUE(qml.waitFor("EVENT ready Tallyframe Follow | watching MuseScore playback…"))
        << qml.transcript();
  }

  // Queues an edit, waits for the plugin's final edit status line and answers the
  // lines logged while the edit ran.
  std::vector<std::string> apply(const std::string& cmd, std::string_view expectedStatus) {
    // Skipping older lines keeps an earlier edit's status from satisfying the waits below. The
    // slice starts after the "got" line and ends with the final status line; whatever is logged
    // later stays pending for the caller.
    qml.skipAll();
    EXPECT_FALSE(server.command(cmd)) << cmd;
    EXPECT_TRUE(qml.waitFor("EVENT applyStatus apply: got ")) << qml.transcript();
    const std::size_t from = qml.cursor();
    EXPECT_TRUE(qml.waitFor("EVENT applyStatus " + std::string(expectedStatus)))
        << qml.transcript();
    return qml.slice(from, qml.cursor());
  }

  // Declared before qml, so it is destroyed after it: the child is stopped while the server object
  // still exists.
  FollowServer server;
  QmlRun qml;
};

TEST_F(PluginQmlTest, ReportsTransportAndCarriesOutCommands) {
  // Parked: seconds with three decimals, protocol version 3.
  auto first = waitReport(server, [](const FollowReport&) { return true; });
  ASSERT_TRUE(first) << qml.transcript();
  EXPECT_FALSE(first->playing);
  EXPECT_EQ(first->seconds, 12.345);
  EXPECT_EQ(first->plugin_v, 3u);
  ASSERT_TRUE(qml.waitFor("EVENT status ⏸ parked at 12.35 s")) << qml.transcript();

  // A parked plugin reports every third tick, no more.
  std::uint64_t s0 = seqNow(server);
  std::this_thread::sleep_for(1500ms);
  std::uint64_t parked = seqNow(server) - s0;
  EXPECT_GE(parked, 1u);
  EXPECT_LE(parked, 6u);

  // play: the toolbar button is pressed and the plugin reports every tick.
  ASSERT_FALSE(server.command(R"({"command":"play"})"));
  ASSERT_TRUE(qml.waitFor("EVENT handleMenuItem play")) << qml.transcript();
  ASSERT_TRUE(qml.waitFor("EVENT status ⇆ toggled playback (toolbar)"));
  ASSERT_TRUE(waitReport(server, [](const FollowReport& r) { return r.playing; }));
  ASSERT_TRUE(qml.waitFor("EVENT status ▶ following at "));
  s0 = seqNow(server);
  double p0 = server.poll()->seconds;
  std::this_thread::sleep_for(1500ms);
  // At least 9 reports in the same 1500 ms that allowed at most 6 when parked, so the two rates
  // cannot be confused.
  EXPECT_GE(seqNow(server) - s0, 9u);
  EXPECT_GT(server.poll()->seconds, p0);

  // play while playing changes nothing.
  qml.skipAll();
  ASSERT_FALSE(server.command(R"({"command":"play"})"));
  std::uint64_t s1 = seqNow(server);
  // Four further reports give the plugin time to fetch the command, and the empty queue shows that
  // it did. Without that, the missing button press would prove nothing.
  ASSERT_TRUE(waitReport(server, [s1](const FollowReport& r) { return r.seq >= s1 + 4; }));
  EXPECT_EQ(server.queued(), 0u);
  EXPECT_EQ(countLines(qml.pending(), "handleMenuItem"), 0) << qml.transcript();

  ASSERT_FALSE(server.command(R"({"command":"stop"})"));
  // Stop goes through the same toolbar button as play, because that button toggles.
  ASSERT_TRUE(qml.waitFor("EVENT handleMenuItem play"));
  ASSERT_TRUE(waitReport(server, [](const FollowReport& r) { return !r.playing; }));

  // Host gone: the plugin says so and keeps trying.
  server.stop();
  ASSERT_TRUE(
      qml.waitFor("EVENT status Tallyframe not reachable. Is “⇅ follow” switched on there?"));
}

TEST_F(PluginQmlTest, AppliesScoreEditsAsOneUndoStepAndSaves) {
  // 96 eighths a minute are 48 quarters a minute, the number shown in the mark. The tempo value is
  // in quarters per second: 48 / 60 = 0.8.
  auto ran = apply(R"({"command":"apply","kind":"tempo","bar":5,"bpm":96,"beatUnit":8})",
                   "✓ applied tempo 48 at bar 5");
  EXPECT_EQ(countLines(ran, "EVENT startCmd"), 1);
  EXPECT_EQ(
      countLines(
          ran,
          R"(EVENT add bar 5 {"type":"TEMPO_TEXT","tempo":0.8,"tempoFollowText":true,"text":"<sym>metNoteQuarterUp</sym> = 48"})"),
      1)
      << qml.transcript();
  // The undo step closes, then the score is saved.
  EXPECT_TRUE(qml.waitFor("EVENT endCmd"));
  EXPECT_TRUE(qml.waitFor("EVENT cmd file-save"));

  apply(R"({"command":"apply","kind":"meter","bar":2,"numerator":3,"denominator":4})",
        "✓ applied 3/4 at bar 2");
  ASSERT_TRUE(qml.waitFor("EVENT cmd file-save"));
  EXPECT_NE(qml.transcript().find(
                R"(EVENT add bar 2 {"type":"TIMESIG","timesig":{"numerator":3,"denominator":4}})"),
            std::string::npos);

  apply(
      R"({"command":"apply","kind":"ramp","bar":3,"endBar":7,"bpm":100,"endBpm":80,"beatUnit":4})",
      "✓ applied rit. bars 3–7 (line)");
  ASSERT_TRUE(qml.waitFor("EVENT cmd file-save"));
  const std::string t = qml.transcript();
  // Both ticks are bar starts at 1920 ticks a bar: bar 3 at 2 × 1920 = 3840 and bar 7 at 6 × 1920
  // = 11520.
  EXPECT_NE(t.find("EVENT selectRange 3840 11520 0 1"), std::string::npos) << t;
  EXPECT_NE(
      t.find(
          R"(EVENT add bar 3 {"type":"GRADUAL_TEMPO_CHANGE","tempoChangeType":1,"beginText":"rit."})"),
      std::string::npos)
      << t;
  // The arrival tempo gets its own mark on the end bar: 80 / 60 = 1.333… quarters per second.
  // Falling from 100 to 80 makes the word "rit."; the rising ramp below gives "accel."
  EXPECT_NE(
      t.find(
          R"(EVENT add bar 7 {"type":"TEMPO_TEXT","tempo":1.3333333333333333,"tempoFollowText":true,"text":"<sym>metNoteQuarterUp</sym> = 80"})"),
      std::string::npos)
      << t;

  // An end bar past the score: the word instead of the line, no target mark.
  apply(R"({"command":"apply","kind":"ramp","bar":148,"endBar":160,"bpm":90,"endBpm":120})",
        "✓ applied accel. bars 148–160 (word)");
  // This wait also protects the checks below: a late save from this edit would be counted against
  // the first refused one.
  ASSERT_TRUE(qml.waitFor("EVENT cmd file-save"));
  EXPECT_NE(qml.transcript().find(R"(EVENT add bar 148 {"type":"STAFF_TEXT","text":"accel."})"),
            std::string::npos);

  // Refused edits roll their undo step back and save nothing.
  struct Refused {
    const char* cmd;
    const char* status;
  };
  const Refused refused[] = {
      {R"({"command":"apply","kind":"tempo","bar":200,"bpm":120,"beatUnit":4})",
       "apply: bar 200 is past the score end"},
      {R"({"command":"apply","kind":"tempo","bar":9,"beat":3,"bpm":120,"beatUnit":4})",
       "apply: tempo on beat 3 must be written by hand"},
      {R"({"command":"apply","kind":"swing","bar":4})", "apply: unknown kind swing"},
  };
  for (const auto& r : refused) {
    // The lines end at the refusal status, so the rollback counted below must be logged before the
    // plugin reports the refusal.
    auto during = apply(r.cmd, r.status);
    std::this_thread::sleep_for(400ms);  // time for a save to show, were there one
    auto after = qml.pending();
    EXPECT_EQ(countLines(during, "EVENT startCmd"), 1) << r.cmd;
    EXPECT_EQ(countLines(during, "EVENT endCmd rollback"), 1) << r.cmd;
    EXPECT_EQ(countLines(during, "EVENT add") + countLines(after, "EVENT add"), 0) << r.cmd;
    EXPECT_EQ(countLines(after, "file-save"), 0) << r.cmd;
  }
}

// qmllint finds nothing in the plugin beyond its known false alarm on XMLHttpRequest.
TEST(PluginQmlLint, OnlyTheXmlHttpRequestFalseAlarm) {
  if (!fs::exists(kQmlLint)) GTEST_SKIP() << "qmllint is not installed (" << kQmlLint << ")";
  // The paths are quoted because the plugin's file name contains a space. Standard error is merged
  // in, as popen captures only standard output.
  const std::string command =
      kQmlLint.string() + " -I '" + kStandIn.string() + "' '" + kPlugin.string() + "' 2>&1";
  std::FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);

  std::vector<std::string> source;
  {
    std::ifstream in(kPlugin);
    for (std::string l; std::getline(in, l);) source.push_back(l);
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Only lines that open with a severity are findings. With none, the loop checks nothing and
    // the test passes.
    if (line.rfind("Warning:", 0) != 0 && line.rfind("Error:", 0) != 0 &&
        line.rfind("Info:", 0) != 0)
      continue;
    // "Warning: <file>:<line>:<column>: <message>"
    const std::size_t msg = line.rfind(": ");
    // Splitting from the right keeps colons in the path harmless. "Warning: /a/b.qml:12:7:
    // Unqualified access" gives row 12 and column 7.
    const std::string where = line.substr(0, msg);
    const std::size_t c2 = where.rfind(':');
    const std::size_t c1 = where.rfind(':', c2 - 1);
    ASSERT_NE(c1, std::string::npos) << line;
    const int row = std::stoi(where.substr(c1 + 1, c2 - c1 - 1));
    const int col = std::stoi(where.substr(c2 + 1));
    // Rows count from 1; a row of 0 would wrap to a huge index in the lookup below.
    ASSERT_GE(row, 1) << line;
    ASSERT_LE(static_cast<std::size_t>(row), source.size()) << line;
    EXPECT_EQ(line.substr(msg + 2), "Unqualified access") << out;
    // The text at the reported position must be the name itself, 14 characters long, so an
    // unqualified access to anything else fails the test.
    EXPECT_EQ(
        source[static_cast<std::size_t>(row - 1)].substr(static_cast<std::size_t>(col - 1), 14),
        "XMLHttpRequest")
        << out;
  }
}

}  // namespace
}  // namespace tf::bridge
