/*
 * Checks how an ffmpeg program is found, how a proxy file is named and how a transcode runs, fails
 * or is refused. Most tests use small shell scripts in place of the encoder; each script appends
 * its arguments to a log beside it, and counting the log's lines tells probes from real runs. One
 * test goes through the command table to show that other commands answer while a transcode is
 * pending. The last one needs a real ffmpeg and is skipped without it.
 */
#include "host/encoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "host/file_services.h"
#include "host/media.h"
#include "host_test_util.h"

namespace tf::host {
namespace {

using test::exists;
using test::listDir;
using test::readText;
using test::TempDir;
using test::writeText;

// A stand-in encoder: logs each call's arguments, answers -version with
// success, and otherwise behaves as MODE says (writes the output and succeeds,
// writes half an output and fails, or sleeps first).
std::string fakeEncoder(const TempDir& dir, const std::string& name, const std::string& mode) {
  const std::string path = dir / name;
  // The log line is written before the -version check, so probes are counted too. The for loop
  // leaves the last argument in out, and the next line strips its file: prefix to get a path the
  // shell can write to.
  writeText(path,
            "#!/bin/sh\n"
            "echo \"$*\" >> '" +
                dir / (name + ".log") +
                "'\n"
                "[ \"$1\" = -version ] && exit 0\n"
                "for a; do out=\"$a\"; done\n"
                "out=\"${out#file:}\"\n"
                "case " +
                mode +
                " in\n"
                "  ok) echo proxy > \"$out\"; exit 0;;\n"
                "  partial) echo half > \"$out\"; exit 1;;\n"
                "  slow) sleep 1; echo proxy > \"$out\"; exit 0;;\n"
                "esac\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Logs the call and exits with 1 even for -version, so it exists and runs but does not pass a
// probe.
std::string failing(const TempDir& dir, const std::string& name) {
  const std::string path = dir / name;
  writeText(path, "#!/bin/sh\necho \"$*\" >> '" + dir / (name + ".log") + "'\nexit 1\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Each script call logs one line, so this is the number of calls. A log that was never created
// reads as empty text and gives 0.
int lines(const std::string& path) {
  const std::string t = readText(path);
  return static_cast<int>(std::count(t.begin(), t.end(), '\n'));
}

TEST(FindFfmpeg, FirstWorkingCandidateOnEveryCall) {
  TempDir dir;
  const std::string good = fakeEncoder(dir, "good", "ok");
  const std::vector<std::string> candidates = {
      dir / "missing",
      failing(dir, "broken"),
      dir / "not-executable",
      "C:\\ffmpeg\\bin\\ffmpeg.exe",  // another system's path: never run from the current folder
      failing(dir, "broken2"),
      good};
  // Written without execute permission. Its script would succeed if it were run, so choosing it
  // would show up as a wrong result.
  writeText(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(findFfmpeg(candidates), good);
  EXPECT_EQ(findFfmpeg(candidates), good);
  // Each of the two searches ran the script once with -version.
  EXPECT_EQ(lines(dir / "good.log"), 2);  // probed again, not cached
  EXPECT_EQ(lines(dir / "broken.log"), 2);
  EXPECT_EQ(findFfmpeg({dir / "missing"}), std::nullopt);
}

TEST(FindFfmpeg, BareNameUsesOnlyAbsoluteSearchPathFolders) {
  TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "rel");
  fakeEncoder(dir, "ffmpeg", "ok");  // in the current folder
  std::filesystem::copy(dir / "ffmpeg", dir / "rel/ffmpeg");
  // The search path and the current folder belong to the whole process, so both are saved here and
  // put back at the end for later tests.
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  const auto savedCwd = std::filesystem::current_path();
  // From here the fakes are within reach of careless lookups. The search path set next splits into
  // two empty entries, rel and the absolute bin folder; an empty entry traditionally means the
  // current folder, where one fake lies, and rel holds another.
  std::filesystem::current_path(dir.path());

  ::setenv("PATH", ("::rel:" + dir / "bin").c_str(), 1);
  // The bin folder is still empty, so finding nothing proves that the empty and relative entries
  // were passed over.
  EXPECT_EQ(findFfmpeg({"ffmpeg"}), std::nullopt);
  std::filesystem::copy(dir / "ffmpeg", dir / "bin/ffmpeg");
  EXPECT_EQ(findFfmpeg({"ffmpeg"}), dir / "bin/ffmpeg");

  std::filesystem::current_path(savedCwd);
  ::setenv("PATH", savedPath.c_str(), 1);
}

TEST(ProxyPath, BesideTheSource) {
  // Only the last extension goes, so cut.v2.mxf keeps cut.v2, and a name that merely starts with a
  // dot has no extension to lose. A bare name gets the folder "./", a name that is not valid UTF-8
  // becomes "video", and a file in the root folder does not get a doubled slash.
  struct Case {
    const char* source;
    const char* proxy;
  } cases[] = {
      {"/reels/Reel 3.mov", "/reels/Reel 3 (Tallyframe proxy).mp4"},
      {"/reels/cut.v2.mxf", "/reels/cut.v2 (Tallyframe proxy).mp4"},
      {"/reels/.mov", "/reels/.mov (Tallyframe proxy).mp4"},
      {"/reels/raw", "/reels/raw (Tallyframe proxy).mp4"},
      {"clip.mov", "./clip (Tallyframe proxy).mp4"},
      {"/reels/\xFF\xFE.mov", "/reels/video (Tallyframe proxy).mp4"},
      {"/film.mov", "/film (Tallyframe proxy).mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxyPathFor(c.source), c.proxy) << c.source;
}

TEST(Transcode, RunsTheEncoderOnceWithFixedArguments) {
  TempDir dir;
  const std::string enc = fakeEncoder(dir, "enc", "ok");
  const std::string source = dir / "Reel 3.mov";
  writeText(source, "picture");
  const std::string proxy = dir / "Reel 3 (Tallyframe proxy).mp4";

  EXPECT_EQ(transcodeToProxy(source, {enc}), proxy);
  EXPECT_EQ(readText(proxy), "proxy\n");
  const std::string log = readText(dir / "enc.log");
  // The file: prefix makes ffmpeg take the rest as a plain path, even if the name contains a
  // colon. The fake writes to /dev/fd/3, so that descriptor must stay open in the child process.
  const std::string expectedArgs = "-y -i file:" + source +
                                   " -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p "
                                   "-c:a aac -b:a 192k -movflags +faststart -f mp4 file:/dev/fd/3";
  // The output is written into a file created for it under a temporary name
  // (handed over as a descriptor) and renamed when complete.
  EXPECT_NE(log.find(expectedArgs + "\n"), std::string::npos) << log;

  // Asked again: answered at once, the encoder only probed.
  EXPECT_EQ(transcodeToProxy(source, {enc}), proxy);
  // The first call logs a probe and an encode, the second just a probe: 2 + 1 = 3.
  EXPECT_EQ(lines(dir / "enc.log"), 3);
  // Cutting off the length of the earlier log leaves what the second call added.
  EXPECT_EQ(readText(dir / "enc.log").substr(log.size()), "-version\n");
}

TEST(Transcode, FailuresLeaveNoProxy) {
  TempDir dir;
  const std::string source = dir / "clip.mov";
  writeText(source, "picture");
  // Passes its probe, then writes half an output and exits with 1.
  const std::string partial = fakeEncoder(dir, "partial", "partial");
  EXPECT_EQ(test::failureOf([&] { transcodeToProxy(source, {partial}); }),
            "transcode failed \xE2\x80\x94 the file may be corrupt or an unknown codec");
  // Only the source stays: no proxy that a later call would take for a good one.
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"clip.mov", "partial", "partial.log"}));

  EXPECT_EQ(test::failureOf([&] { transcodeToProxy(source, {dir / "none"}); }), "ffmpeg not found");
}

TEST(Transcode, OnlyExistingRegularFilesReachTheEncoder) {
  TempDir dir;
  const std::string enc = fakeEncoder(dir, "enc", "ok");
  // A missing file, a folder, and two inputs that ffmpeg itself would accept as protocols but that
  // name no file on disk.
  for (std::string source : {dir / "missing.mov", dir.path(), "concat:" + dir / "a.mov",
                             std::string("https://example.com/a.mov")}) {
    EXPECT_EQ(test::failureOf([&] { transcodeToProxy(source, {enc}); }),
              "not a file that can be transcoded: " + source);
  }
  // Four sources with one -version line each: the encoder is looked up first, and the source is
  // refused before an encode starts.
  EXPECT_EQ(lines(dir / "enc.log"), 4);  // probes only
}

TEST(Transcode, CommandThreadAnswersDuringALongTranscode) {
  TempDir dir;
  HostConfig cfg;
  cfg.ffmpegCandidates = {fakeEncoder(dir, "enc", "slow")};
  // Keeps the log_error call below inside the scratch folder.
  cfg.dataDir = dir / "data";
  CommandTable table(2);
  registerHostCommands(table, cfg);
  writeText(dir / "clip.mov", "picture");

  const auto t0 = std::chrono::steady_clock::now();
  auto pending = table.invoke("transcode_to_proxy", {{"path", dir / "clip.mov"}});
  // This probes the same script, which answers -version before it reaches its one-second sleep.
  EXPECT_EQ(table.call("ffmpeg_available").value(), true);
  EXPECT_TRUE(table.call("file_mtime", {{"path", dir / "clip.mov"}}).ok());
  EXPECT_TRUE(table.call("log_error", {{"line", "still here"}}).ok());
  // Still pending after three other commands have answered, so none of them waited for the
  // transcode.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  Answer done = pending.get();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done.value(), dir / "clip (Tallyframe proxy).mp4");
  // The fake sleeps for 1 s; the bound of 900 ms leaves some slack and still shows that the slow
  // branch ran.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
}

TEST(Transcode, RealEncoderMakesAPlayableProxy) {
  if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg program is not installed";
  TempDir dir;
  const std::string source = dir / "Reel 3.mov";
  // Makes one second of test picture with a tone, in codecs other than the proxy's H.264 and AAC,
  // so a real conversion takes place.
  ASSERT_TRUE(
      test::sh("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=96x64:rate=24:d=1 "
               "-f lavfi -i sine=r=48000:d=1 -c:v mpeg4 -c:a pcm_s16le '" +
               source + "'"));
  const std::string proxy = transcodeToProxy(source, defaultFfmpegCandidates());
  EXPECT_EQ(proxy, dir / "Reel 3 (Tallyframe proxy).mp4");
  // Reading sound back from the proxy shows that its audio track can be decoded; the result starts
  // with the four letters TFPC.
  const Bytes pcm = mediaPcm(proxy);
  EXPECT_EQ(std::string(pcm.begin(), pcm.begin() + 4), "TFPC");

  writeText(dir / "broken.mov", "not a movie");
  EXPECT_EQ(
      test::failureOf([&] { transcodeToProxy(dir / "broken.mov", defaultFfmpegCandidates()); }),
      "transcode failed \xE2\x80\x94 the file may be corrupt or an unknown codec");
  // The real encoder's failure must leave nothing under the proxy's name either, since a later
  // call would return it as finished.
  EXPECT_FALSE(exists(dir / "broken (Tallyframe proxy).mp4"));
}

}  // namespace
}  // namespace tf::host
