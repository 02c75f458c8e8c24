/*
 * Checks the file side of the host: Base64, snapshot names, project saves with their copies,
 * atomic writes, reads, UTF-8 handling and the error log. Saves, reads and log calls mostly go
 * through a command table, whose configuration supplies a settable clock and a scratch data
 * folder, while path, encoding and atomic write helpers are called directly. A save that rotates
 * first copies the existing project to a .bak file and to a history folder named by the clock's
 * seconds, then replaces the project. Many tests list the whole folder afterwards, so a leftover
 * temporary file would fail them too.
 */
#include "host/file_services.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "host_test_util.h"

namespace tf::host {
namespace {

using test::exists;
using test::failureOf;
using test::listDir;
using test::readText;
using test::TempDir;
using test::writeText;

std::string b64(const std::string& s) { return base64Encode(Bytes(s.begin(), s.end())); }

// Keeps the permission and special bits and drops the file type. It follows symbolic links, and a
// file that cannot be examined gives 0.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  // Lengths 0 to 6 cover each remainder of a division by three, and so text with no padding, with
  // two signs and with one.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x80"}) {
    Bytes raw(s.begin(), s.end());
    EXPECT_EQ(base64Decode(base64Encode(raw)), raw);
  }
  // The first three bytes become Zm9v; the single b left over becomes Yg and two padding signs.
  EXPECT_EQ(base64Encode(Bytes{'f', 'o', 'o', 'b'}), "Zm9vYg==");
  // Trailing bits: Y and g carry 12 bits for one byte, so the last four must be zero. g is 32, or
  // 100000, and passes; h is 33, or 100001, and would decode to the same byte, so accepting it
  // would give one byte two spellings.
  const char* bad[] = {
      "Zm9vYg",    // padding missing
      "Zm9vYh==",  // trailing bits not zero
      "Zm9vYmE=Zm9v", "Zm=v", "Zg=", "====", "Zm9v YmFy", "Zm9v\nYmFy", "Zm9-",
      "Zm9vYmF=",  // trailing bits not zero
  };
  for (const char* s : bad) EXPECT_THROW(base64Decode(s), std::runtime_error) << s;
}

TEST(SnapshotPaths, ExtensionRuleOfTheFinalComponent) {
  // Only the last extension of the final component is replaced. A leading dot does not start an
  // extension, and a dot in a folder's name does not count.
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/cues/Reel 1.tallyframe", "/cues/Reel 1.history"},
      {"/cues/Reel1", "/cues/Reel1.history"},
      {"/cues/.tallyframe", "/cues/.tallyframe.history"},
      {"/cues.d/Reel1", "/cues.d/Reel1.history"},
      {"/cues/a.b.c", "/cues/a.b.history"},
      {"Reel.json", "Reel.history"},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshotFolderPath(c.path), c.folder) << c.path;
  // The copy's suffix is added to the whole name and replaces nothing: the save tests find Reel
  // 1.tallyframe.bak beside Reel 1.tallyframe.
  EXPECT_EQ(previousSaveCopyPath("/cues/Reel1"), "/cues/Reel1.bak");
}

struct ProjectSave : ::testing::Test {
  TempDir dir;
  std::int64_t now = 1700000000;
  CommandTable table{1};
  std::string target;
  void SetUp() override {
    target = dir / "Reel 1.tallyframe";
    HostConfig cfg;
    // Reads the member at each call, so a test moves the clock by changing now between saves.
    cfg.nowSeconds = [this] { return now; };
    cfg.dataDir = dir / "data";
    registerFileCommands(table, cfg);
  }
  Answer save(const std::string& text, bool rotate) {
    return table.call("write_project_file",
                      {{"path", target}, {"contentsB64", b64(text)}, {"rotateBak", rotate}});
  }
  std::string history() const { return dir / "Reel 1.history"; }
};

TEST_F(ProjectSave, FirstSaveMakesNoCopies) {
  ASSERT_TRUE(save("v1", true).ok());
  EXPECT_EQ(readText(target), "v1");
  // Rotation was asked for, but there was no earlier file to copy, so neither a .bak file nor a
  // history folder appears.
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"Reel 1.tallyframe"}));
}

TEST_F(ProjectSave, CopiesHoldThePreviousSaveAndOneSnapshotPerSecond) {
  ASSERT_TRUE(save("v1", true).ok());
  ASSERT_TRUE(save("v2", true).ok());
  // The second save copied v1 to both places. This one copies v2 over both, because the unchanged
  // clock gives the same snapshot name.
  ASSERT_TRUE(save("v3", true).ok());  // same second: replaces the snapshot
  EXPECT_EQ(readText(target), "v3");
  EXPECT_EQ(readText(target + ".bak"), "v2");
  EXPECT_EQ(listDir(history()), (std::vector<std::string>{"1700000000.tallyframe"}));
  EXPECT_EQ(readText(history() + "/1700000000.tallyframe"), "v2");

  // Without rotation the copies stay exactly as they were.
  now += 5;
  // Had this save rotated, the .bak file would hold v3 and a second snapshot, 1700000005, would be
  // listed.
  ASSERT_TRUE(save("v4", false).ok());
  EXPECT_EQ(readText(target + ".bak"), "v2");
  EXPECT_EQ(listDir(history()), (std::vector<std::string>{"1700000000.tallyframe"}));
  EXPECT_EQ(readText(target), "v4");
}

TEST_F(ProjectSave, SnapshotFolderIsPrunedToTwelveOldestFirst) {
  ASSERT_TRUE(std::filesystem::create_directory(history()));
  for (int i = 0; i < 11; ++i)
    writeText(history() + "/" + std::to_string(1600000000 + i) + ".tallyframe", "old");
  writeText(history() + "/0-notes.txt", "foreign");  // counts, and sorts first
  // Gives the first save something to copy; without an existing project there would be no snapshot
  // and no pruning.
  writeText(target, "v0");
  // Eleven old snapshots and the note make 12, and the new one makes 13. The note goes because 0
  // sorts before 1, which leaves 1600000000 in front.
  ASSERT_TRUE(save("v1", true).ok());
  auto names = listDir(history());
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "1600000000.tallyframe");
  EXPECT_EQ(names.back(), "1700000000.tallyframe");

  now += 1;
  // A new second adds 1700000001, so the folder reaches 13 again and this time the oldest real
  // snapshot, 1600000000, is dropped.
  ASSERT_TRUE(save("v2", true).ok());
  names = listDir(history());
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "1600000001.tallyframe");
  EXPECT_EQ(readText(history() + "/1700000001.tallyframe"), "v1");
}

TEST_F(ProjectSave, InvalidBase64ChangesNothing) {
  ASSERT_TRUE(save("v1", true).ok());
  ASSERT_TRUE(save("v2", true).ok());
  Answer a = table.call("write_project_file",
                        {{"path", target}, {"contentsB64", "Zm9vYh=="}, {"rotateBak", true}});
  ASSERT_FALSE(a.ok());
  EXPECT_NE(a.error().find("Base64"), std::string::npos);
  EXPECT_EQ(readText(target), "v2");
  // Still v1: the text is decoded before any copy is rotated. Otherwise the .bak file would now
  // hold v2, and the previous save would be lost to a failed one.
  EXPECT_EQ(readText(target + ".bak"), "v1");
}

TEST_F(ProjectSave, BackupFailureIsSilentAndTheSaveProceeds) {
  writeText(target, "v0");
  // A plain file under the folder's name keeps the history folder from being made. The .bak copy
  // does not depend on it and is still written.
  writeText(history(), "a file where the folder should be");
  ASSERT_TRUE(save("v1", true).ok());
  EXPECT_EQ(readText(target), "v1");
  EXPECT_EQ(readText(target + ".bak"), "v0");
}

TEST_F(ProjectSave, ReadOnlyProjectIsRefusedAndKeepsItsBytesAndMode) {
  writeText(target, "v0");
  // Replacing a file by rename needs write permission on the folder, not on the file, so this mode
  // would not stop the save by itself; the refusal has to come from a check.
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  for (bool rotate : {true, false}) {
    const Answer a = save("v1", rotate);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), "Reel 1.tallyframe is read-only");
    EXPECT_EQ(readText(target), "v0");
    EXPECT_EQ(modeOf(target), 0444u);
    // The refusal comes before rotation: no .bak file, history folder or temporary file was made.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"Reel 1.tallyframe"}));
  }
  // A deliverable chosen over a read-only file is refused alike.
  EXPECT_EQ(failureOf([&] { writeAtomic(target, Bytes{1}); }), "Reel 1.tallyframe is read-only");
}

TEST_F(ProjectSave, PermissionsOfTheProjectAndItsCopiesAreKept) {
  writeText(target, "v0");
  // A mode tighter than the usual default, so a replacement or copy created with default
  // permissions would be noticed.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(save("v1", true).ok());
  ASSERT_TRUE(save("v2", true).ok());
  EXPECT_EQ(readText(target), "v2");
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(modeOf(target + ".bak"), 0600u);
  EXPECT_EQ(modeOf(history() + "/1700000000.tallyframe"), 0600u);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  now += 1;
  ASSERT_TRUE(save("v3", true).ok());
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_EQ(modeOf(target + ".bak"), 0640u) << "an older copy takes its original's mode";
  // A new file takes the process's defaults.
  const mode_t mask = ::umask(022);
  writeAtomic(dir / "new.csv", Bytes{1});
  ::umask(mask);
  EXPECT_EQ(modeOf(dir / "new.csv"), 0644u);
}

TEST_F(ProjectSave, ASymlinkedProjectIsWrittenThroughToItsTarget) {
  std::filesystem::create_directory(dir / "store");
  const std::string real = dir / "store/real.tallyframe";
  writeText(real, "v0");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  // A relative link is resolved from the folder that holds it, not from the current folder.
  std::filesystem::create_symlink("store/real.tallyframe", target);  // relative link
  ASSERT_TRUE(save("v1", true).ok());
  ASSERT_TRUE(save("v2", true).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(target));
  EXPECT_EQ(readText(real), "v2");
  EXPECT_EQ(modeOf(real), 0600u);
  // The copies belong to the path the user saved to: they lie beside the link, and the store
  // folder below holds nothing but the real file.
  EXPECT_EQ(readText(target + ".bak"), "v1");
  EXPECT_EQ(listDir(dir / "store"), (std::vector<std::string>{"real.tallyframe"}));
  // A link to a link, and one to a file that does not exist yet.
  std::filesystem::create_symlink(target, dir / "again.tallyframe");
  // Passes through two links to the real file; replacing either link by a plain file would leave
  // v2 in the store.
  writeAtomic(dir / "again.tallyframe", Bytes{'v', '3'});
  EXPECT_EQ(readText(real), "v3");
  // The link's target does not exist yet, so the write has to create it there and leave the link
  // in place.
  std::filesystem::create_symlink(dir / "store/later.csv", dir / "later.csv");
  writeAtomic(dir / "later.csv", Bytes{'x'});
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "later.csv"));
  EXPECT_EQ(readText(dir / "store/later.csv"), "x");
}

TEST(WriteAtomic, FailedWriteLeavesTargetAndNoTemporaryFile) {
  TempDir dir;
  // The rename cannot replace a non-empty folder: the write fails after the temporary file exists.
  const std::string target = dir / "deliverable";
  std::filesystem::create_directory(target);
  writeText(target + "/inside", "x");
  EXPECT_THROW(writeAtomic(target, Bytes{1, 2, 3}), std::runtime_error);
  // The temporary file lies beside its target, so this listing would show it if the failed rename
  // had left it behind.
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"deliverable"}));
  // A missing folder fails before anything is created.
  EXPECT_THROW(writeAtomic(dir / "no/such/file", Bytes{1}), std::runtime_error);
}

TEST(WriteAtomic, TemporaryNamesCountUpPerProcess) {
  const std::string prefix = "/x/t.tmp-" + std::to_string(::getpid()) + "-";
  std::string a = nextTemporaryPath("/x/t");
  std::string b = nextTemporaryPath("/x/t");
  ASSERT_EQ(a.rfind(prefix, 0), 0u);
  // Compares the difference and not fixed numbers, because earlier writes in the same process have
  // already moved the counter.
  EXPECT_EQ(std::stoull(b.substr(prefix.size())), std::stoull(a.substr(prefix.size())) + 1);
}

// A child process rewrites the file over and over and is killed at a random
// moment; the target must always be one whole version.
TEST(WriteAtomic, KilledWriterLeavesAWholeOldOrNewFile) {
  TempDir dir;
  const std::string target = dir / "project.tallyframe";
  // The two versions differ in length and content, so a cut-off or mixed file equals neither.
  const Bytes oldData(300 * 1024, 'o');
  Bytes newData(500 * 1024);
  // A period of 251 does not divide evenly into blocks whose size is a power of two, so a block
  // repeated or put in the wrong place changes the bytes.
  for (std::size_t i = 0; i < newData.size(); ++i) newData[i] = static_cast<std::uint8_t>(i % 251);
  std::mt19937 rng(12345);
  int sawOld = 0, sawNew = 0;
  for (int round = 0; round < 25; ++round) {
    // Puts a known whole file in place, so even a child killed before its first write leaves
    // something valid to read.
    writeAtomic(target, oldData);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never returns to the test framework: it writes until it is killed, or ends with
    // _exit, which skips the exit handlers it inherited from the parent.
    if (child == 0) {
      for (int i = 0;; ++i) {
        try {
          // Starts with newData, so the first completed write already changes what the parent put
          // there.
          writeAtomic(target, i % 2 ? oldData : newData);
        } catch (...) {
          ::_exit(3);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ended through _exit(3) was not signalled, so a failing write is reported here
    // and not mistaken for a kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
    Bytes now = readWholeFile(target);
    ASSERT_TRUE(now == oldData || now == newData) << "round " << round << ": " << now.size();
    (now == oldData ? sawOld : sawNew)++;
  }
  EXPECT_GT(sawOld + sawNew, 0);
}

TEST(ReadFiles, TextBytesAndMtime) {
  TempDir dir;
  CommandTable table(1);
  registerFileCommands(table, {});
  const std::string good = dir / "score.musicxml", bad = dir / "latin1.txt";
  writeText(good, "Tempo \xE2\x99\xA9 = 96");
  writeText(bad, "caf\xE9");

  EXPECT_EQ(table.call("read_file_text", {{"path", good}}).value(), "Tempo \xE2\x99\xA9 = 96");
  Answer a = table.call("read_file_text", {{"path", bad}});
  ASSERT_FALSE(a.ok());
  // In UTF-8 the byte E9 opens a three-byte sequence, and here the text ends right after it.
  EXPECT_EQ(a.error(), "stream did not contain valid UTF-8");
  Answer missing = table.call("read_file_text", {{"path", dir / "gone"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");

  Answer arr = table.call("read_file_bytes", {{"path", bad}});
  // This command answers a JSON array of numbers, with E9 as 233; read_media_bytes below answers
  // the same content as raw bytes.
  EXPECT_EQ(arr.value().dump(), "[99,97,102,233]");
  Answer raw = table.call("read_media_bytes", {{"path", bad}});
  ASSERT_TRUE(raw.isBytes());
  EXPECT_EQ(raw.data(), (Bytes{'c', 'a', 'f', 0xE9}));

  Answer m1 = table.call("file_mtime", {{"path", good}});
  ASSERT_TRUE(m1.value().is_number_unsigned());
  // Waits 15 ms but asks for a difference of just 10, because file timestamps can advance in
  // coarse steps.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  ASSERT_TRUE(table.call("write_file_bytes", {{"path", good}, {"contentsB64", b64("x")}}).ok());
  Answer m2 = table.call("file_mtime", {{"path", good}});
  EXPECT_GE(m2.value().get<std::uint64_t>(), m1.value().get<std::uint64_t>() + 10);
  struct stat st {};
  ::stat(good.c_str(), &st);
  // Milliseconds since the epoch, with the remainder cut off: 3 s and 7,900,000 ns would give
  // 3007.
  EXPECT_EQ(m2.value().get<std::uint64_t>(),
            std::uint64_t(st.st_mtim.tv_sec) * 1000 + std::uint64_t(st.st_mtim.tv_nsec) / 1000000);
}

TEST(Utf8, ValidationAndLossyDecoding) {
  // One character each of one, two, three and four bytes.
  EXPECT_TRUE(isValidUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"));
  // In order: a slash spelled in two bytes, a surrogate half, a code point above U+10FFFF, a
  // sequence cut short, and a continuation byte with nothing before it.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
    EXPECT_FALSE(isValidUtf8(bad)) << bad;
  // The lone E9 gives one replacement character and the exclamation mark after it survives. The
  // two bytes of the cut-off sequence at the end give one together, not two.
  EXPECT_EQ(decodeUtf8Lossy("ok\xE9!\xE2\x82"), "ok\xEF\xBF\xBD!\xEF\xBF\xBD");
}

TEST(ErrorLog, AppendsEntriesInTheDataFolder) {
  TempDir dir;
  CommandTable table(1);
  HostConfig cfg;
  // Neither level of this folder exists yet, so the first log entry has to create both.
  cfg.dataDir = dir / "share/com.quillhaven.tallyframe";
  cfg.nowSeconds = [] { return std::int64_t{1700000123}; };
  registerFileCommands(table, cfg);

  Answer empty = table.call("read_error_log");
  ASSERT_TRUE(empty.ok()) << empty.error();
  // A log that was never written reads as empty text, not as a failure.
  EXPECT_EQ(empty.value(), "");
  // An entry may span several lines; it gets one time stamp at its start, and its inner line break
  // is kept.
  ASSERT_TRUE(table.call("log_error", {{"line", "TypeError: x\n    at y"}}).ok());
  ASSERT_TRUE(table.call("log_error", {{"line", "second"}}).ok());
  EXPECT_EQ(table.call("read_error_log").value(),
            "[1700000123] TypeError: x\n    at y\n[1700000123] second\n");

  // Bytes that are not UTF-8 are shown, not hidden.
  std::ofstream(cfg.dataDir + "/errors.log", std::ios::app) << "bad \xFF byte\n";
  EXPECT_NE(table.call("read_error_log").value().get<std::string>().find("bad \xEF\xBF\xBD byte"),
            std::string::npos);

  // A log that exists but cannot be read is a failure, not an empty log.
  std::filesystem::remove(cfg.dataDir + "/errors.log");
  // A folder in the log's place exists but cannot be read as a file, whatever the user's
  // permissions are.
  std::filesystem::create_directory(cfg.dataDir + "/errors.log");
  Answer unreadable = table.call("read_error_log");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "Is a directory");
}

TEST(ErrorLog, DataFolderFollowsTheXdgDataHome) {
  // The null pointer is kept apart from an empty value, so that a variable that was not set is
  // removed again at the end.
  const char* oldXdg = std::getenv("XDG_DATA_HOME");
  const std::string saved = oldXdg ? oldXdg : "";
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(resolveDataDir(""), "/srv/data/com.quillhaven.tallyframe");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  // A relative value is ignored and the folder under HOME is used; otherwise the log's place would
  // depend on the current folder.
  EXPECT_EQ(resolveDataDir(""),
            std::string(std::getenv("HOME")) + "/.local/share/com.quillhaven.tallyframe");
  // A folder given explicitly is returned as it stands, with no application name added.
  EXPECT_EQ(resolveDataDir("/given"), "/given");
  if (oldXdg)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tf::host
