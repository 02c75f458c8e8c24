// Saving never loses work: a writer killed at any moment, a disk that fills
// up and a folder that turns read-only all leave whole project files behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../files/controller_rig.h"
#include "../host/host_test_util.h"
#include "document/project_file.h"
#include "host/command_table.h"
#include "host/file_services.h"
#include "reel_cue.h"

namespace tf::host {
namespace {

using test::listDir;
using test::readText;
using test::TempDir;
using test::writeText;

// A large project of several long cues; `tag` makes each version's text differ.
std::string projectText(int cues, const std::string& tag) {
  std::vector<Cue> list;
  for (int i = 0; i < cues; ++i) {
    Cue c = bench::reelCue();
    c.name = tag + " cue " + std::to_string(i + 1);
    list.push_back(std::move(c));
  }
  return serializeProjectFile(list, 0, ProjectMeta{tag, "composer"});
}

Json saveArgs(const std::string& path, const std::string& text, bool rotate) {
  return {{"path", path},
          {"contentsB64", base64Encode(Bytes(text.begin(), text.end()))},
          {"rotateBak", rotate}};
}

struct Saver {
  CommandTable table{1};
  explicit Saver(std::int64_t seconds = 1700000000) {
    HostConfig cfg;
    cfg.nowSeconds = [seconds] { return seconds; };
    registerFileCommands(table, cfg);
  }
  Answer save(const Json& args) { return table.call("write_project_file", args); }
};

bool isTemporary(const std::string& name) { return name.find(".tmp-") != std::string::npos; }

std::size_t temporaries(const std::string& dir) {
  std::size_t n = 0;
  for (const std::string& name : listDir(dir)) n += isTemporary(name);
  return n;
}

// Each round: a child saves versions A and B in turn without end and is
// killed at a random moment. The project, its copy and its snapshots must
// each hold one whole version, and at most the file the child was writing
// may be left over as a temporary.
void killWritersRepeatedly(bool rotate, int rounds) {
  TempDir dir;
  const std::string target = dir / "Reel 1.tallyframe";
  const std::string a = projectText(3, "A"), b = projectText(3, "B");
  const Json saveA = saveArgs(target, a, rotate), saveB = saveArgs(target, b, rotate);
  Saver saver;
  ASSERT_TRUE(saver.save(saveA).ok());
  // One save's time here sets the range of the kill moments (sanitized builds are slower).
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(saver.save(saveB).ok());
  const auto saveMicros = std::max<long long>(
      100,
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count());

  ASSERT_TRUE(tryDeserializeProjectFile(a).ok() && tryDeserializeProjectFile(b).ok());
  const auto wholeVersion = [&](const std::string& path) {
    const std::string text = readText(path);
    return text == a || text == b;
  };
  std::mt19937 rng(rotate ? 7 : 11);
  int killedMidWrite = 0;
  for (int round = 0; round < rounds; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
      Saver own;
      char go = 1;
      if (::write(ready[1], &go, 1) != 1) ::_exit(4);
      for (int i = 0;; ++i) {
        if (!own.save(i % 2 ? saveA : saveB).ok()) ::_exit(3);
      }
    }
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (2 * saveMicros)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own, round " << round;

    ASSERT_TRUE(wholeVersion(target)) << "round " << round;
    if (rotate) {
      ASSERT_TRUE(wholeVersion(target + ".bak")) << "round " << round;
      const std::string history = snapshotFolderPath(target);
      for (const std::string& name : listDir(history)) {
        if (isTemporary(name)) continue;
        ASSERT_TRUE(wholeVersion(history + "/" + name)) << name << ", round " << round;
      }
      ASSERT_LE(temporaries(history), 1u) << "round " << round;
    }
    const std::size_t left = temporaries(dir.path());
    ASSERT_LE(left, 1u) << "temporary files pile up, round " << round;
    killedMidWrite += left == 1;
  }
  // The killed writers did get caught mid-write, and the next save clears what they left.
  EXPECT_GT(killedMidWrite, 0);
  ASSERT_TRUE(saver.save(saveA).ok());
  EXPECT_EQ(temporaries(dir.path()), 0u);
  if (rotate) {
    EXPECT_EQ(temporaries(snapshotFolderPath(target)), 0u);
  }
  EXPECT_EQ(readText(target), a);
}

// Forking a sanitized process is slow: the sanitized run kills fewer writers.
#ifdef __SANITIZE_ADDRESS__
constexpr int KILL_ROUNDS = 40;
#else
constexpr int KILL_ROUNDS = 125;
#endif

TEST(KilledSave, ProjectAlwaysReadsAsAWholeVersion) { killWritersRepeatedly(false, KILL_ROUNDS); }

TEST(KilledSave, ProjectCopyAndSnapshotsAlwaysRead) { killWritersRepeatedly(true, KILL_ROUNDS); }

// A small tmpfs mounted over a scratch folder, unmounted at the end.
class SmallMount : public ::testing::Test {
 protected:
  TempDir dir;
  std::string mnt;
  bool mounted = false;

  void mountTmpfs(const char* size) {
    mnt = dir / "mnt";
    std::filesystem::create_directory(mnt);
    const std::string opts = std::string("size=") + size + ",mode=0755";
    if (::mount("tf-save-test", mnt.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                   << "): needs root with the right to mount";
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(mnt.c_str(), MNT_DETACH);
  }
};

TEST_F(SmallMount, FullDiskFailsWithTheSystemTextAndKeepsThePreviousSave) {
  mountTmpfs("128k");
  const std::string target = mnt + "/Reel 1.tallyframe";
  const std::string v1 = projectText(1, "v1").substr(0, 20000);  // any bytes will do
  const std::string v2 = v1 + "+";
  Saver saver;
  ASSERT_TRUE(saver.save(saveArgs(target, v1, true)).ok());
  ASSERT_TRUE(saver.save(saveArgs(target, v2, true)).ok());

  const std::string big = projectText(3, "big");  // more than the disk holds
  ASSERT_GT(big.size(), 128u * 1024);
  for (bool rotate : {true, false}) {
    const Answer a = saver.save(saveArgs(target, big, rotate));
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), std::strerror(ENOSPC));
    EXPECT_EQ(readText(target), v2);
    const std::string copy = readText(target + ".bak");
    EXPECT_TRUE(copy == v1 || copy == v2) << copy.size();
    EXPECT_EQ(temporaries(mnt), 0u);
  }
  // Once there is room again the save goes through.
  ASSERT_TRUE(saver.save(saveArgs(target, v1, false)).ok());
  EXPECT_EQ(readText(target), v1);
}

// Fills the mount until only `room` bytes are left.
void fillUntil(const std::string& mnt, std::size_t room) {
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(mnt.c_str(), &vfs), 0);
  const std::size_t free = vfs.f_bavail * vfs.f_frsize;
  ASSERT_GT(free, room);
  writeText(mnt + "/filler", std::string(free - room, 'f'));
}

// On a nearly full disk the new save goes first: keeping copies of the old
// one must not take the room the save needs.
TEST_F(SmallMount, TheNewSaveIsWrittenBeforeTheCopiesOfTheOldOne) {
  mountTmpfs("512k");
  const std::string target = mnt + "/Reel 1.tallyframe";
  const std::string v1 = std::string(100 * 1024, '1'), v2 = std::string(100 * 1024, '2');
  Saver saver;
  ASSERT_TRUE(saver.save(saveArgs(target, v1, false)).ok());
  fillUntil(mnt, 150 * 1024);  // room for the new file, not for it and a copy
  const Answer a = saver.save(saveArgs(target, v2, true));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(readText(target), v2);
  EXPECT_EQ(temporaries(mnt), 0u);
  // The copy that did not fit is whole or absent, never a part.
  if (std::filesystem::exists(target + ".bak")) {
    EXPECT_EQ(readText(target + ".bak"), v1);
  }
}

// The application on a full disk: the autosave failure is shown once and
// logged, Save asks where in the project's folder, the file keeps its last
// save, and once there is room again the work goes through with its copy.
TEST_F(SmallMount, AFullDiskIsReportedAndTheProjectKeepsItsLastSave) {
  mountTmpfs("512k");
  files::testing::ControllerRig rig;
  const std::string target = mnt + "/Reel 1.tallyframe";
  Cue cue = defaultCue();
  cue.notes = std::string(100 * 1024, 'n');
  const std::string original = serializeProjectFile({cue}, 0);
  writeText(target, original);
  rig.files->openProjectPath(target);
  ASSERT_EQ(rig.files->projectPath(), target);
  fillUntil(mnt, 50 * 1024);

  const std::string full =
      std::string("Couldn't save: ") + std::strerror(ENOSPC) + " \u00b7 Save As keeps your changes";
  for (const char* name : {"one", "two"}) {
    rig.store->setName(name);
    rig.clock.advance(files::AUTOSAVE_DELAY);
  }
  EXPECT_EQ(std::count(rig.notices.begin(), rig.notices.end(), full), 1);
  EXPECT_TRUE(rig.store->dirty());
  EXPECT_EQ(readText(target), original);
  EXPECT_NE(readText(rig.dir / "data/errors.log").find(std::strerror(ENOSPC)), std::string::npos);
  EXPECT_EQ(temporaries(mnt), 0u);

  rig.clock.advance(10'000);  // the notice has gone; the autosave retried without a word
  EXPECT_EQ(std::count(rig.notices.begin(), rig.notices.end(), full), 1);
  rig.files->saveProject();  // says it again, then asks where (cancelled here)
  EXPECT_EQ(std::count(rig.notices.begin(), rig.notices.end(), full), 2);
  ASSERT_EQ(rig.dialogs.filters.size(), 1u);
  EXPECT_EQ(rig.dialogs.filters.back().startFolder, mnt);
  EXPECT_EQ(readText(target), original);

  std::filesystem::remove(mnt + "/filler");
  rig.store->setName("room again");
  rig.clock.advance(files::AUTOSAVE_DELAY);
  EXPECT_FALSE(rig.store->dirty());
  EXPECT_EQ(deserializeProjectFile(readText(target)).cues[0].name, "room again");
  EXPECT_EQ(readText(target + ".bak"), original);
}

TEST_F(SmallMount, ReadOnlyFolderFailsWithTheSystemTextAndLosesNothing) {
  mountTmpfs("1m");
  const std::string target = mnt + "/Reel 1.tallyframe";
  const std::string v1 = projectText(1, "v1"), v2 = projectText(1, "v2");
  Saver saver;
  ASSERT_TRUE(saver.save(saveArgs(target, v1, true)).ok());
  ASSERT_TRUE(saver.save(saveArgs(target, v2, true)).ok());
  const auto before = listDir(mnt);
  ASSERT_EQ(::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);

  for (bool rotate : {true, false}) {
    const Answer a = saver.save(saveArgs(target, projectText(1, "v3"), rotate));
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), std::strerror(EROFS));
    EXPECT_EQ(readText(target), v2);
    EXPECT_EQ(readText(target + ".bak"), v1);
    EXPECT_EQ(listDir(mnt), before);
  }
}

}  // namespace
}  // namespace tf::host
