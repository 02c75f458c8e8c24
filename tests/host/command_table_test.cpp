/*
 * Drives a command table from registration to answer, checking how arguments are verified, which
 * thread a body runs on and how failures become text. Most tests share a fixture with four small
 * commands, covering a JSON answer, a bytes answer and a throw on either kind of thread. The last
 * two tests build their own tables and hold a background body in a loop on an atomic flag, so that
 * they decide when it finishes. There the order matters: the flag must be set before the slow
 * future is read, or the test would hang.
 */
#include "host/command_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tf::host {
namespace {

using namespace std::chrono_literals;

struct TableFixture : ::testing::Test {
  CommandTable table{2};
  // Counts runs of the echo body, so a test can prove that refused arguments never got that far.
  std::atomic<int> ran{0};
  void SetUp() override {
    table.add({"echo",
               {{"path", ArgType::Text},
                {"rotateBak", ArgType::Boolean},
                {"buckets", ArgType::Unsigned},
                {"port", ArgType::Port}},
               RunsOn::CommandThread,
               [this](const Args& a) {
                 ++ran;
                 return Answer::json({{"path", a.text("path")},
                                      {"rotateBak", a.boolean("rotateBak")},
                                      {"buckets", a.unsignedInt("buckets")},
                                      {"port", a.port("port")}});
               }});
    table.add({"blob", {}, RunsOn::Background, [](const Args&) {
                 return Answer::bytes({'T', 'F', 'P', 'C'});
               }});
    // The lambda needs its written return type: a body that only throws would otherwise be deduced
    // as void and not fit a function that returns an Answer.
    table.add({"boom", {}, RunsOn::Background, [](const Args&) -> Answer {
                 throw std::runtime_error("disk on fire");
               }});
    table.add({"boom_here", {}, RunsOn::CommandThread, [](const Args&) -> Answer {
                 throw std::runtime_error("disk on fire");
               }});
  }
};

TEST_F(TableFixture, TypedArgumentsReachTheBody) {
  Answer a = table.call("echo", {{"path", "/x"},
                                 {"rotateBak", true},
                                 {"buckets", 2000},
                                 {"port", 7391},
                                 {"extra", "ignored"}});
  ASSERT_TRUE(a.ok()) << a.error();
  // Comparing the dumped text also pins the key order. It is the order in which the body lists the
  // keys, not the alphabetical one, so Json has to keep insertion order.
  EXPECT_EQ(a.value().dump(), R"({"path":"/x","rotateBak":true,"buckets":2000,"port":7391})");
}

TEST_F(TableFixture, BadArgumentsFailBeforeTheBodyRuns) {
  // Valid for all four arguments. Each case below spoils or removes one key, so the message can
  // come from that key alone.
  const Json good = {{"path", "/x"}, {"rotateBak", false}, {"buckets", 0}, {"port", 1}};
  struct Case {
    const char* key;
    Json value;  // null: the key is removed
    const char* expected;
  };
  // The wrong values sit close to right ones: "true" is text rather than a boolean, and 65536 is
  // one above the largest 16-bit number, 65535.
  const Case cases[] = {
      {"path", nullptr, "invalid args `path` for command `echo`: missing required key path"},
      {"path", 5, "invalid args `path` for command `echo`: expected text, found an integer"},
      {"rotateBak", "true", "invalid args `rotateBak` for command `echo`: expected a boolean"},
      {"buckets", -1, "invalid args `buckets` for command `echo`: expected an unsigned integer"},
      {"buckets", 2.5, "invalid args `buckets` for command `echo`: expected an unsigned integer"},
      {"port", 65536, "invalid args `port` for command `echo`: expected an unsigned 16-bit"},
  };
  for (const auto& c : cases) {
    Json args = good;
    if (c.value.is_null())
      args.erase(c.key);
    else
      args[c.key] = c.value;
    Answer a = table.call("echo", args);
    ASSERT_FALSE(a.ok()) << c.key;
    // rfind with start position 0 matches at the very beginning or not at all, so this is a prefix
    // test; the rest of the message is left open.
    EXPECT_EQ(a.error().rfind(c.expected, 0), 0u) << a.error();
  }
  Answer notObject = table.call("echo", Json::array());
  ASSERT_FALSE(notObject.ok());
  EXPECT_NE(notObject.error().find("expected an object"), std::string::npos);
  // Six bad cases and the array make seven refused calls, and none of them reached the body.
  EXPECT_EQ(ran, 0);
}

TEST_F(TableFixture, UnknownNameAnswersUnknownCommand) {
  Answer a = table.call("format_disk", Json::object());
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "command format_disk not found");
}

TEST_F(TableFixture, BackgroundAnswersBytesThroughFutureAndCallback) {
  std::future<Answer> f = table.invoke("blob", Json::object());
  Answer a = f.get();
  ASSERT_TRUE(a.isBytes());
  EXPECT_EQ(std::string(a.data().begin(), a.data().end()), "TFPC");

  std::promise<std::thread::id> where;
  // A command without arguments takes null as well as an empty object.
  table.invoke("blob", nullptr, [&](Answer b) {
    EXPECT_TRUE(b.isBytes());
    where.set_value(std::this_thread::get_id());
  });
  // The get blocks until the callback has stored its thread id, which must differ from the id of
  // the thread that made the call.
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
}

TEST_F(TableFixture, ThrowingBodyAnswersItsDescription) {
  // One name runs in the background and the other on the calling thread; call gives back the
  // exception's text in both cases.
  for (const char* name : {"boom", "boom_here"}) {
    Answer a = table.call(name);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), "disk on fire");
  }
}

TEST_F(TableFixture, RegistrationRefusesDuplicatesAndListsInOrder) {
  EXPECT_THROW(table.add({"echo", {}, RunsOn::CommandThread, [](const Args&) { return Answer(); }}),
               std::logic_error);
  // The refused second echo left no trace, and the names come in the order of registration, not
  // sorted.
  EXPECT_EQ(table.names(), (std::vector<std::string>{"echo", "blob", "boom", "boom_here"}));
  EXPECT_TRUE(table.has("blob"));
  EXPECT_FALSE(table.has("follow_poll"));
}

TEST(CommandTable, CommandThreadAnswersWhileBackgroundRuns) {
  CommandTable table(2);
  std::atomic<bool> release{false};
  table.add({"slow", {}, RunsOn::Background, [&](const Args&) {
               while (!release) std::this_thread::sleep_for(1ms);
               return Answer::json("done");
             }});
  table.add({"quick", {}, RunsOn::CommandThread, [](const Args&) { return Answer::json(1); }});
  auto slow = table.invoke("slow", Json::object());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(table.call("quick").value(), 1);
  // This cannot race: release is still false, so the slow body is still in its loop or has not
  // begun, and the five quick answers did not wait for it.
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);
  release = true;
  EXPECT_EQ(slow.get().value(), "done");
}

TEST(CommandTable, QueuedWorkIsCancelledWhenTheTableCloses) {
  std::future<Answer> queued;
  // Declared outside the inner block because the running body reads them while the table is being
  // destroyed at the closing brace.
  std::atomic<bool> started{false}, release{false};
  std::thread releaser;
  {
    // With a single worker, a second background call has to wait in the queue.
    CommandTable table(1);
    table.add({"slow", {}, RunsOn::Background, [&](const Args&) {
                 started = true;
                 while (!release) std::this_thread::sleep_for(1ms);
                 return Answer();
               }});
    // Waiting for started makes sure the worker is busy inside the first call before the second is
    // queued.
    auto first = table.invoke("slow", Json::object());
    while (!started) std::this_thread::sleep_for(1ms);
    queued = table.invoke("slow", Json::object());
    // Sets the flag 20 ms later from another thread, because this one is about to enter the
    // table's destructor while the first body still loops.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      release = true;
    });
  }
  releaser.join();
  // The future outlives the table and still gets an ordinary failed Answer, not a broken promise
  // exception.
  Answer a = queued.get();
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "task cancelled");
}

}  // namespace
}  // namespace tf::host
