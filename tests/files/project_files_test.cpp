// Opening, saving, autosaving and restoring projects against real files, with
// a hand-driven clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "controller_rig.h"
#include "document/json_text.h"
#include "document/project_file.h"

namespace tf::files {
namespace {

using testing::ControllerRig;
using testing::readText;
using testing::writeText;

// A project file on disk with `hits` sync points in its one cue (or `cues` cues).
std::string writeProject(const std::string& path, int hits, int cues = 1) {
  std::vector<Cue> list(static_cast<std::size_t>(cues), defaultCue());
  for (int i = 0; i < hits; ++i)
    list[0].hits.push_back(
        makeHit("h" + std::to_string(i), Timecode{1, 0, 2 + i, 0}, "hit " + std::to_string(i)));
  const std::string text = serializeProjectFile(list, 0);
  writeText(path, text);
  return text;
}

constexpr std::int64_t MINUTE = 60'000;

TEST(ProjectFiles, BackupRotationIsManualOrTenMinutesApartPerProject) {
  ControllerRig rig;
  const std::string a = rig.dir / "a.tallyframe";
  writeProject(a, 1);
  rig.files->openProjectPath(a);
  ASSERT_EQ(rig.files->projectPath(), a);

  // The first autosave of the project keeps a backup; one 3 minutes later does not.
  rig.store->setName("one");
  rig.clock.advance(2000);
  EXPECT_EQ(rig.host.writes(true), 1);
  EXPECT_TRUE(std::filesystem::exists(a + ".bak"));
  EXPECT_FALSE(rig.store->dirty());
  rig.clock.advance(3 * MINUTE);
  rig.store->setName("two");
  rig.clock.advance(2000);
  EXPECT_EQ(rig.host.writes(true), 1);
  EXPECT_EQ(rig.host.writes(false), 1);

  // Manual saves always rotate, even a minute apart.
  rig.files->saveProject();
  rig.clock.advance(MINUTE);
  rig.files->saveProject();
  EXPECT_EQ(rig.host.writes(true), 3);
  EXPECT_EQ(rig.lastNotice(), "Saved a.tallyframe");

  // An autosave 5 minutes after the last rotation does not; one 11 minutes after does.
  rig.clock.advance(5 * MINUTE - 2000);
  rig.store->setName("three");
  rig.clock.advance(2000);
  EXPECT_EQ(rig.host.writes(true), 3);
  rig.clock.advance(6 * MINUTE);
  rig.store->setName("four");
  rig.clock.advance(2000);
  EXPECT_EQ(rig.host.writes(true), 4);

  // A project opened a minute later keeps a backup at its first autosave.
  const std::string b = rig.dir / "b.tallyframe";
  writeProject(b, 2);
  rig.clock.advance(MINUTE);
  rig.files->openProjectPath(b);
  rig.store->setName("b one");
  rig.clock.advance(2000);
  EXPECT_EQ(rig.host.writes(true), 5);
  EXPECT_EQ(rig.host.calls.back().second["path"], b);
  EXPECT_TRUE(std::filesystem::exists(b + ".bak"));
  EXPECT_EQ(readText(b), rig.store->serialize());
}

TEST(ProjectFiles, AutosaveSkipsCleanProjectsAndRearmsAfterAnEditDuringTheWrite) {
  ControllerRig rig;
  const std::string a = rig.dir / "a.tallyframe";
  writeProject(a, 1);
  rig.files->openProjectPath(a);
  rig.clock.advance(5000);
  EXPECT_EQ(rig.host.writes(true) + rig.host.writes(false), 0) << "clean project written";

  // Burst of edits: one write 2 s after the last.
  rig.host.latencyMs = 300;
  rig.store->setName("x");
  rig.clock.advance(1000);
  rig.store->setName("xy");
  rig.clock.advance(1999);
  EXPECT_EQ(rig.host.writes(true) + rig.host.writes(false), 0);
  rig.clock.advance(1);
  ASSERT_EQ(rig.host.writes(true) + rig.host.writes(false), 1);
  // Typing while the write is in flight: the project stays dirty, and another write follows.
  rig.store->setName("xyz");
  rig.clock.advance(300);
  EXPECT_TRUE(rig.store->dirty());
  rig.clock.advance(2300);
  EXPECT_EQ(rig.host.writes(true) + rig.host.writes(false), 2);
  EXPECT_FALSE(rig.store->dirty());
  EXPECT_EQ(rig.store->fileName(), "a.tallyframe");
  EXPECT_EQ(readText(a), rig.store->serialize());
  EXPECT_EQ(deserializeProjectFile(readText(a)).cues[0].name, "xyz");

  // A manual save makes the pending autosave find nothing to do.
  rig.host.latencyMs = 0;
  rig.store->setName("saved by hand");
  rig.files->saveProject();
  const int before = rig.host.writes(true) + rig.host.writes(false);
  rig.clock.advance(5000);
  EXPECT_EQ(rig.host.writes(true) + rig.host.writes(false), before);
}

// A composer marking a sync point every 1.5 s never pauses for the 2 s the
// autosave waits; the process is then killed. What the next launch finds must
// miss at most the last 10 s of work.
TEST(ProjectFiles, SteadyWorkIsOnDiskWithinTenSecondsWhenTheAppIsKilled) {
  ControllerRig rig;
  const std::string a = rig.dir / "a.tallyframe";
  writeProject(a, 0);
  rig.files->openProjectPath(a);
  int marked = 0;
  for (std::int64_t t = 0; t < 63'000; t += 1500) {
    rig.store->addHit(Timecode{1, 0, 10 + marked / 24, marked % 24}, "m" + std::to_string(marked));
    ++marked;
    rig.clock.advance(1500);
  }
  const int writes = rig.host.writes(true) + rig.host.writes(false);
  EXPECT_GE(writes, 6) << "autosave starved";
  EXPECT_LE(writes, 8) << "autosave no longer coalesces a burst";
  // kill -9: nothing more runs; a new run opens what is on disk.
  rig.start();
  rig.files->restoreLastProject();
  const auto onDisk = static_cast<int>(rig.store->cue().hits.size());
  EXPECT_GE(onDisk, marked - AUTOSAVE_MAX_WAIT / 1500) << onDisk << " of " << marked;
  EXPECT_TRUE(rig.store->cue().hits.back().label == "m" + std::to_string(onDisk - 1));
}

TEST(ProjectFiles, SnapshotOfAnUnsavedProjectComesBackAtTheNextLaunch) {
  ControllerRig rig;
  rig.clock.advance(5000);
  EXPECT_FALSE(rig.settings.get("tf:projectSnapshot")) << "untouched project kept";

  rig.store->addHit(Timecode{1, 0, 3, 0}, "door");
  rig.clock.advance(399);
  EXPECT_FALSE(rig.settings.get("tf:projectSnapshot"));
  rig.clock.advance(1);
  ASSERT_TRUE(rig.settings.get("tf:projectSnapshot"));
  const std::string edited = rig.store->serialize();

  rig.start();
  rig.files->restoreLastProject();
  EXPECT_EQ(rig.lastNotice(), "Picked up where you left off: unsaved cue \u00b7 1 sync point");
  EXPECT_EQ(rig.store->serialize(), edited);
  EXPECT_TRUE(rig.store->dirty());
  EXPECT_FALSE(rig.files->hasProjectPath());
  rig.clock.advance(5000);
  EXPECT_TRUE(rig.host.calls.empty()) << "a restored snapshot is not autosaved";

  // Malformed snapshots are ignored silently.
  for (const char* bad : {"{", "[]", "{\"json\":3}", "{\"json\":\"not a project\"}"}) {
    rig.settings.values["tf:projectSnapshot"] = bad;
    rig.start();
    rig.files->restoreLastProject();
    EXPECT_EQ(rig.lastNotice(), "Picked up where you left off: unsaved cue \u00b7 1 sync point")
        << bad;
    EXPECT_TRUE(rig.store->cue().hits.empty()) << bad;
  }
}

TEST(ProjectFiles, RecentListHoldsSixWithoutDuplicatesAndDropsMissingFiles) {
  ControllerRig rig;
  std::vector<std::string> paths;
  for (int i = 1; i <= 7; ++i) {
    paths.push_back(rig.dir / ("p" + std::to_string(i) + ".tallyframe"));
    writeProject(paths.back(), i);
    rig.dialogs.answers.push_back(paths.back());
    rig.files->openProject();
    EXPECT_EQ(rig.lastNotice(), "Opened p" + std::to_string(i) + ".tallyframe \u00b7 " +
                                    std::to_string(i) + (i == 1 ? " sync point" : " sync points"));
  }
  EXPECT_EQ(rig.dialogs.filters.back(),
            (FileFilter{"Tallyframe",
                        {"tallyframe", "json"},
                        std::filesystem::path(paths[5]).parent_path().string()}));
  auto names = [&] {
    std::string out;
    for (const auto& r : rig.files->getRecentProjects()) out += r.name.substr(0, 2) + " ";
    return out;
  };
  EXPECT_EQ(names(), "p7 p6 p5 p4 p3 p2 ");
  rig.files->openProjectPath(paths[3]);
  EXPECT_EQ(names(), "p4 p7 p6 p5 p3 p2 ");
  EXPECT_EQ(*rig.settings.get("tf:lastProjectPath"), paths[3]);

  std::filesystem::remove(paths[4]);
  rig.files->openProjectPath(paths[4]);
  EXPECT_EQ(rig.lastNotice(), "Couldn't find p5.tallyframe. Removed from recent projects");
  EXPECT_EQ(names(), "p4 p7 p6 p3 p2 ");
  EXPECT_EQ(rig.files->projectPath(), paths[3]);

  // A file that exists but is no project keeps its entry.
  writeText(paths[5], "plain words");
  rig.files->openProjectPath(paths[5]);
  EXPECT_EQ(rig.lastNotice(), "Couldn't open: File is not valid JSON");
  EXPECT_EQ(names(), "p4 p7 p6 p3 p2 ");

  // Stored lists that are not lists of {path, name} read as far as they go.
  rig.settings.values["tf:recentProjects"] =
      R"([{"path":"/x/a.tallyframe","name":"a.tallyframe"},{"path":3,"name":"b"},"c"])";
  EXPECT_EQ(names(), "a. ");
  rig.settings.values["tf:recentProjects"] = "{not json";
  EXPECT_EQ(names(), "");
}

// The open dialog starts beside the open project, else beside the latest
// recent one; with neither it is left to the dialog.
TEST(ProjectFiles, OpenStartsInTheProjectsFolder) {
  ControllerRig rig;
  rig.files->openProject();
  EXPECT_EQ(rig.dialogs.filters.back().startFolder, "");
  const std::string folder = rig.dir / "reel1";
  std::filesystem::create_directories(folder);
  const std::string a = folder + "/a.tallyframe";
  writeProject(a, 1);
  rig.files->openProjectPath(a);
  rig.files->openProject();
  EXPECT_EQ(rig.dialogs.filters.back().startFolder, folder);
  rig.files->forgetLastProject();
  rig.store->newProject();
  rig.files->openProject();
  EXPECT_EQ(rig.dialogs.filters.back().startFolder, folder);
}

TEST(ProjectFiles, AFileThatIsNoProjectLeavesTheCurrentPathAlone) {
  ControllerRig rig;
  const std::string a = rig.dir / "a.tallyframe";
  writeProject(a, 2);
  rig.files->openProjectPath(a);
  const std::string notes = rig.dir / "notes.json";
  writeText(notes, R"({"hello": 1})");
  rig.dialogs.answers.push_back(notes);
  rig.files->openProject();
  EXPECT_TRUE(rig.lastNotice().starts_with("Couldn't open: ")) << rig.lastNotice();
  EXPECT_EQ(rig.files->projectPath(), a);
  EXPECT_EQ(rig.store->cue().hits.size(), 2u);

  // Bytes that are no UTF-8 text are no project either: the reader's own text, no glitch.
  const std::string binary = rig.dir / "mockup.mid";
  writeText(binary, std::string("MThd\0\0\0\x06\0\x01\xff\xfe", 12));
  rig.dialogs.answers.push_back(binary);
  rig.files->openProject();
  EXPECT_EQ(rig.lastNotice(), "Couldn't open: File is not valid JSON");
  EXPECT_TRUE(rig.glitches.empty());
  EXPECT_EQ(rig.files->projectPath(), a);
  // A file that is not there at all is still a failure of the read.
  rig.dialogs.answers.push_back(rig.dir / "gone.tallyframe");
  rig.files->openProject();
  EXPECT_EQ(rig.glitches.size(), 1u);

  rig.store->setName("still a");
  rig.files->saveProject();
  EXPECT_EQ(deserializeProjectFile(readText(a)).cues[0].name, "still a");
  EXPECT_EQ(readText(notes), R"({"hello": 1})");

  // A .json file that is a project becomes the target.
  const std::string asJson = rig.dir / "b.json";
  writeProject(asJson, 0, 3);
  rig.dialogs.answers.push_back(asJson);
  rig.files->openProject();
  EXPECT_EQ(rig.lastNotice(), "Opened b.json \u00b7 3 cues");
  rig.store->setName("into json");
  rig.files->saveProject();
  EXPECT_EQ(deserializeProjectFile(readText(asJson)).cues[0].name, "into json");
}

TEST(ProjectFiles, LoadWarningsFollowTheOpenedMessage) {
  ControllerRig rig;
  const std::string path = rig.dir / "w.tallyframe";
  writeProject(path, 3);
  Json doc = Json::parse(readText(path));
  Json& hits = doc["project"]["cues"][0]["hits"];
  hits[0]["tc"] = "soon";
  writeText(path, dumpJson(doc));
  ASSERT_TRUE(rig.files->loadText(readText(path), "w.tallyframe"));
  EXPECT_TRUE(
      rig.lastNotice().starts_with("Opened w.tallyframe \u00b7 2 sync points \u00b7 \u26a0 "
                                   "dropped sync point"))
      << rig.lastNotice();
  hits[1]["tc"] = "later";
  writeText(path, dumpJson(doc));
  rig.files->openProjectPath(path);
  EXPECT_EQ(rig.lastNotice(),
            "Opened w.tallyframe \u00b7 1 sync point \u00b7 \u26a0 2 items dropped "
            "(unreadable), check your sync points");
}

TEST(ProjectFiles, SaveAsMarksSavedOnlyWhatWasWritten) {
  ControllerRig rig;
  rig.store->setName("Caf\u00e9 / Scene 1");
  const std::string chosen = rig.dir / "scene.tallyframe";
  rig.dialogs.answers.push_back(chosen);
  rig.files->saveProject();  // no path yet: asks where
  EXPECT_EQ(rig.dialogs.defaultPaths.back(), "Caf_Scene_1.tallyframe");
  EXPECT_EQ(rig.lastNotice(), "Saved scene.tallyframe");
  EXPECT_FALSE(rig.store->dirty());
  EXPECT_EQ(rig.store->fileName(), "scene.tallyframe");
  EXPECT_EQ(readText(chosen), rig.store->serialize());
  EXPECT_EQ(rig.files->getRecentProjects().front().path, chosen);

  // An import landing while the dialog is open is not marked saved: autosave writes it.
  const std::string other = rig.dir / "other.tallyframe";
  rig.dialogs.answers.push_back(other);
  rig.dialogs.whileOpen = [&] { rig.store->setTempoEventAtBar(5, 100, false); };
  rig.files->saveProjectAs();
  EXPECT_TRUE(rig.store->dirty());
  EXPECT_EQ(rig.files->projectPath(), other);
  EXPECT_NE(readText(other), rig.store->serialize());
  rig.clock.advance(2000);
  EXPECT_FALSE(rig.store->dirty());
  EXPECT_EQ(rig.store->fileName(), "other.tallyframe");
  EXPECT_EQ(readText(other), rig.store->serialize());

  // Cancelling says nothing; an empty name suggests cue.tallyframe.
  rig.store->setName("");
  const auto shown = rig.notices.size();
  rig.files->saveProjectAs();
  EXPECT_EQ(rig.dialogs.defaultPaths.back(), "cue.tallyframe");
  EXPECT_EQ(rig.notices.size(), shown);
}

TEST(ProjectFiles, SavingIntoAVanishedFolderAsksWhere) {
  ControllerRig rig;
  std::filesystem::create_directory(rig.dir / "gone");
  const std::string a = rig.dir / "gone/a.tallyframe";
  writeProject(a, 1);
  rig.files->openProjectPath(a);

  // The file alone deleted: written again in place.
  std::filesystem::remove(a);
  rig.store->setName("again");
  rig.files->saveProject();
  EXPECT_TRUE(rig.dialogs.defaultPaths.empty());
  EXPECT_EQ(deserializeProjectFile(readText(a)).cues[0].name, "again");

  std::filesystem::remove_all(rig.dir / "gone");
  const std::string b = rig.dir / "b.tallyframe";
  rig.dialogs.answers.push_back(b);
  rig.store->setName("moved");
  rig.files->saveProject();
  ASSERT_EQ(rig.dialogs.defaultPaths.size(), 1u);
  EXPECT_EQ(rig.files->projectPath(), b);
  EXPECT_TRUE(rig.glitches.empty());
  rig.store->setName("autosaved");
  rig.clock.advance(2000);
  EXPECT_EQ(deserializeProjectFile(readText(b)).cues[0].name, "autosaved");
}

// A project the user made read-only is never replaced: autosave says so once
// (and logs it), Save says so and asks where, in the project's own folder.
TEST(ProjectFiles, AReadOnlyProjectIsRefusedOnceAndOffersSaveAs) {
  ControllerRig rig;
  std::filesystem::create_directory(rig.dir / "reels");
  const std::string a = rig.dir / "reels/a.tallyframe";
  const std::string original = writeProject(a, 1);
  ASSERT_EQ(::chmod(a.c_str(), 0444), 0);
  rig.files->openProjectPath(a);
  const std::string refused =
      "Couldn't save: a.tallyframe is read-only \u00b7 Save As keeps your changes";
  for (const char* name : {"one", "two"}) {
    rig.store->setName(name);
    rig.clock.advance(2000);
  }
  EXPECT_EQ(std::count(rig.notices.begin(), rig.notices.end(), refused), 1);
  EXPECT_TRUE(rig.store->dirty());
  EXPECT_EQ(readText(a), original);
  EXPECT_EQ(std::filesystem::status(a).permissions(), std::filesystem::perms(0444));
  const std::string log = readText(rig.dir / "data/errors.log");
  EXPECT_NE(log.find("Couldn't save " + a + ": a.tallyframe is read-only"), std::string::npos)
      << log;

  const std::string copy = rig.dir / "elsewhere.tallyframe";
  rig.dialogs.answers.push_back(copy);
  rig.files->saveProject();
  ASSERT_EQ(rig.dialogs.filters.size(), 1u);
  EXPECT_EQ(rig.dialogs.filters.back().startFolder, rig.dir / "reels");
  EXPECT_EQ(readText(a), original);
  EXPECT_EQ(readText(copy), rig.store->serialize());
  EXPECT_EQ(rig.files->projectPath(), copy);
  EXPECT_TRUE(rig.glitches.empty());
}

TEST(ProjectFiles, LaunchRestoresTheLastProjectOrForgetsIt) {
  ControllerRig rig;
  const std::string a = rig.dir / "a.tallyframe";
  writeProject(a, 3);
  rig.files->openProjectPath(a);
  rig.start();
  rig.files->restoreLastProject();
  EXPECT_EQ(rig.lastNotice(), "Picked up where you left off: a.tallyframe \u00b7 3 sync points");
  EXPECT_EQ(rig.files->projectPath(), a);

  // Not a project: its notice shows and the path and snapshot are forgotten.
  writeText(a, "[1, 2]");
  rig.settings.values["tf:projectSnapshot"] = "{}";
  rig.start();
  rig.files->restoreLastProject();
  EXPECT_TRUE(rig.lastNotice().starts_with("Couldn't open: ")) << rig.lastNotice();
  EXPECT_FALSE(rig.settings.get("tf:lastProjectPath"));
  EXPECT_FALSE(rig.settings.get("tf:projectSnapshot"));

  // Unreadable: forgotten without a word.
  rig.settings.values["tf:lastProjectPath"] = rig.dir / "missing.tallyframe";
  rig.notices.clear();
  rig.start();
  rig.files->restoreLastProject();
  EXPECT_EQ(rig.lastNotice(), "");
  EXPECT_FALSE(rig.settings.get("tf:lastProjectPath"));
  EXPECT_FALSE(rig.files->hasProjectPath());
}

TEST(ProjectFiles, DeliverablesGoWhereTheDialogSays) {
  ControllerRig rig;
  const std::string out = rig.dir / "cue-tempo.mid";
  rig.dialogs.answers.push_back(out);
  const std::string bytes("MThd\0\0\0\x06\xff", 9);
  rig.files->saveOut("cue-tempo.mid", {"MIDI tempo track", {"mid"}}, bytes, "MIDI tempo track");
  EXPECT_EQ(rig.dialogs.defaultPaths.back(), "cue-tempo.mid");
  EXPECT_EQ(rig.dialogs.filters.back(), (FileFilter{"MIDI tempo track", {"mid"}}));
  EXPECT_EQ(readText(out), bytes);
  // The notice says where the file went.
  EXPECT_EQ(rig.lastNotice(), "MIDI tempo track saved to " + out);
  const std::string sheet = rig.dir / "cue-timing.html";
  rig.dialogs.answers.push_back(sheet);
  rig.files->saveOut("cue-timing.html", {"Timing sheet", {"html"}}, "<html>", "Timing sheet",
                     "open it and print to PDF");
  EXPECT_EQ(rig.lastNotice(),
            "Timing sheet saved to " + sheet + " \u00b7 open it and print to PDF");

  // A host failure reaches the report of unexpected errors.
  rig.dialogs.answers.push_back(rig.dir / "no/such/folder/x.csv");
  rig.files->saveOut("x.csv", {"Sync points", {"csv"}}, "a,b\n", "Sync points");
  ASSERT_EQ(rig.glitches.size(), 1u);
  EXPECT_EQ(rig.lastNotice(),
            "Timing sheet saved to " + sheet + " \u00b7 open it and print to PDF");
}

TEST(ProjectFiles, SettingsThatFailAreIgnored) {
  struct Broken : SettingsStore {
    std::optional<std::string> get(const std::string&) override { throw std::runtime_error("x"); }
    void set(const std::string&, const std::string&) override { throw std::runtime_error("x"); }
    void remove(const std::string&) override { throw std::runtime_error("x"); }
  } broken;
  ControllerRig rig;
  ControllerContext ctx{*rig.store,
                        *rig.session,
                        rig.clock,
                        broken,
                        rig.dialogs,
                        rig.host,
                        [] { return std::int64_t{0}; },
                        nullptr};
  ProjectFiles files(ctx, nullptr);
  const std::string a = rig.dir / "a.tallyframe";
  writeProject(a, 1);
  files.openProjectPath(a);
  EXPECT_EQ(files.projectPath(), a);
  EXPECT_TRUE(files.getRecentProjects().empty());
  files.restoreLastProject();
  files.forgetLastProject();
  EXPECT_FALSE(files.hasProjectPath());
}

}  // namespace
}  // namespace tf::files
