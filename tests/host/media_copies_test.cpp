// Encoder jobs (progress, cancel, the temporary output), the proxy and the
// scrub copy, and the media commands, with stand-in encoders and with the
// real ffmpeg program on small media made here.

#include "host/media_copies.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "host/encoder.h"
#include "host_test_util.h"
#include "media/media_probe.h"
#include "media/picture_player.h"

namespace tf::host {
namespace {

using test::exists;
using test::listDir;
using test::readText;
using test::TempDir;
using test::writeText;

// A stand-in encoder: answers -version; otherwise reports progress as ffmpeg
// does (-progress pipe:1) for the given microsecond marks, then behaves as
// MODE says: "ok" writes the output, "hang" writes part of it and waits for a
// minute in a child process, "fail" writes part of it and exits 1.
std::string fakeEncoder(const TempDir& dir, const std::string& name, const std::string& marks,
                        const std::string& mode) {
  const std::string path = dir / name;
  writeText(path,
            "#!/bin/sh\n"
            "[ \"$1\" = -version ] && exit 0\n"
            "for a; do out=\"$a\"; done\n"
            "out=\"${out#file:}\"\n"
            "echo \"$$\" > '" +
                dir / (name + ".pid") +
                "'\n"
                "echo out_time_us=N/A\necho progress=continue\n"
                "for t in " +
                marks +
                "; do echo out_time_us=$t; echo progress=continue; done\n"
                "case " +
                mode +
                " in\n"
                "  ok) echo done > \"$out\"; echo progress=end; exit 0;;\n"
                "  hang) echo part > \"$out\"; sleep 60 & wait; exit 0;;\n"
                "  fail) echo part > \"$out\"; exit 1;;\n"
                "esac\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

struct Recorder {
  std::mutex m;
  std::vector<double> fractions;
  std::vector<EncodeOutcome> outcomes;
  EncodeJob::Progress progress() {
    return [this](double f) {
      std::lock_guard lk(m);
      fractions.push_back(f);
    };
  }
  EncodeJob::Finished finished() {
    return [this](const EncodeOutcome& o) {
      std::lock_guard lk(m);
      outcomes.push_back(o);
    };
  }
};

TEST(ProgressLine, FractionOfTheInputWritten) {
  struct Case {
    const char* line;
    double duration;
    std::optional<double> fraction;
  } cases[] = {
      {"out_time_us=2500000", 10, 0.25},         {"out_time_us=12000000", 10, 1.0},
      {"out_time_us=-40000", 10, 0.0},           {"out_time_us=N/A", 10, std::nullopt},
      {"out_time_ms=2500000", 10, std::nullopt}, {"out_time_us=2500000", 0, std::nullopt},
      {"progress=end", 10, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(progressOfLine(c.line, c.duration), c.fraction) << c.line;
}

TEST(EncodeJob, ReportsProgressAndRenamesTheFinishedOutput) {
  TempDir dir;
  Recorder rec;
  EncodeRequest r;
  r.program = fakeEncoder(dir, "enc", "1000000 2000000 4000000", "ok");
  r.args = {"-i", "in", "{partial}"};
  r.output = dir / "out.mp4";
  r.durationSeconds = 4;
  // The partial output of an app killed mid-encode goes; a running one's and
  // another output's stay.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string deadPid = std::to_string(dead), livePid = std::to_string(::getppid());
  for (const std::string& name :
       {"out.mp4.tmp-" + deadPid + "-3.mp4", "out.mp4.tmp-" + livePid + "-1.mp4",
        "other.mp4.tmp-" + deadPid + "-0.mp4"})
    writeText(dir / name, "part");
  EncodeJob job(r, rec.progress(), rec.finished());
  ASSERT_TRUE(job.wait(30));
  EXPECT_EQ(job.state(), EncodeState::Done);
  EXPECT_EQ(job.progress(), 1.0);
  EXPECT_EQ(readText(dir / "out.mp4"), "done\n");
  EXPECT_EQ(rec.fractions, (std::vector<double>{0.25, 0.5, 1.0}));
  ASSERT_EQ(rec.outcomes.size(), 1u);
  EXPECT_EQ(rec.outcomes[0].path, dir / "out.mp4");
  EXPECT_FALSE(rec.outcomes[0].reused);
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"enc", "enc.pid", "other.mp4.tmp-" + deadPid + "-0.mp4",
                                      "out.mp4", "out.mp4.tmp-" + livePid + "-1.mp4"}));
}

TEST(EncodeJob, FailureAndCancelLeaveNoOutput) {
  TempDir dir;
  {
    EncodeRequest r{
        fakeEncoder(dir, "bad", "", "fail"), {"{partial}"}, dir / "out.mp4", 0, "it broke", {}};
    EncodeJob job(r);
    ASSERT_TRUE(job.wait(30));
    EXPECT_EQ(job.outcome()->state, EncodeState::Failed);
    EXPECT_EQ(job.outcome()->error, "it broke");
  }
  {
    // Cancelled while the encoder (and a child of it) still runs: both end.
    Recorder rec;
    EncodeRequest r{
        fakeEncoder(dir, "hang", "500000", "hang"), {"{partial}"}, dir / "out.mp4", 2, "", {}};
    EncodeJob job(r, rec.progress(), rec.finished());
    for (int i = 0; i < 500 && job.progress() < 0.25; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(job.progress(), 0.25);
    job.cancel();
    ASSERT_TRUE(job.wait(30));
    EXPECT_EQ(job.state(), EncodeState::Cancelled);
    ASSERT_EQ(rec.outcomes.size(), 1u);
    const int pid = std::stoi(readText(dir / "hang.pid"));
    EXPECT_NE(::kill(pid, 0), 0);  // gone
  }
  {
    EncodeRequest r{dir / "no-such-program", {"{partial}"}, dir / "out.mp4", 0, "", {}};
    EncodeJob job(r);
    ASSERT_TRUE(job.wait(30));
    EXPECT_EQ(job.outcome()->error, "ffmpeg failed to start: No such file or directory");
  }
  {
    // A job dropped while running cancels its encoder.
    auto job = std::make_unique<EncodeJob>(EncodeRequest{
        fakeEncoder(dir, "hang2", "", "hang"), {"{partial}"}, dir / "out.mp4", 0, "", {}});
    for (int i = 0; i < 500 && !exists(dir / "hang2.pid"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    job.reset();
  }
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"bad", "bad.pid", "hang", "hang.pid", "hang2", "hang2.pid"}));
}

TEST(EncodeJob, TheOutputIsCreatedUnguessablyAndNoPlantedLinkIsWrittenThrough) {
  TempDir dir;
  writeText(dir / "victim", "precious");
  // Links planted at the names a counter would give next; this process is
  // alive, so the sweep of dead writers' temporaries leaves them be.
  std::vector<std::string> planted;
  for (int n = 0; n < 4; ++n) {
    planted.push_back("out.mp4.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n) +
                      ".mp4");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / planted.back()).c_str()), 0);
  }
  // This encoder notes its arguments, then swaps its output's name for a
  // link to the victim before it writes, as another user sharing the folder
  // could.
  const std::string swapper = dir / "swapper";
  writeText(swapper,
            "#!/bin/sh\n"
            "[ \"$1\" = -version ] && exit 0\n"
            "echo \"$@\" > '" +
                dir / "args" +
                "'\n"
                "for a; do out=\"$a\"; done\n"
                "for f in '" +
                dir.path() +
                "'/out.mp4.tmp-*; do [ -L \"$f\" ] || mine=\"$f\"; done\n"
                "rm \"$mine\" && ln -s '" +
                dir / "victim" +
                "' \"$mine\"\n"
                "echo done > \"${out#file:}\"\n");
  ::chmod(swapper.c_str(), 0755);
  {
    EncodeJob job(EncodeRequest{swapper, {"-i", "in", "{partial}"}, dir / "out.mp4", 0, "", {}});
    ASSERT_TRUE(job.wait(30));
    // The encoder wrote into the file created for it, never into the victim,
    // and the link that took its name is not taken for the output.
    EXPECT_EQ(job.state(), EncodeState::Failed);
    EXPECT_EQ(readText(dir / "args"),
              "-nostdin -progress pipe:1 -nostats -i in -f mp4 file:/dev/fd/3\n");
  }
  EXPECT_EQ(readText(dir / "victim"), "precious");
  EXPECT_FALSE(exists(dir / "out.mp4"));
  {
    EncodeJob job(EncodeRequest{
        fakeEncoder(dir, "enc", "", "ok"), {"{partial}"}, dir / "out.mp4", 0, "", {}});
    ASSERT_TRUE(job.wait(30));
    EXPECT_EQ(job.state(), EncodeState::Done);
  }
  EXPECT_EQ(readText(dir / "out.mp4"), "done\n");
  EXPECT_EQ(readText(dir / "victim"), "precious");
  for (const std::string& name : planted) {
    struct stat st {};
    EXPECT_EQ(::lstat((dir / name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
  }
}

TEST(MediaCopies, MadeOnceAndAgainWhenTheSourceIsNewer) {
  TempDir dir;
  const std::string enc = fakeEncoder(dir, "enc", "", "ok");
  const std::string source = dir / "Reel 1.mov";
  writeText(source, "picture");
  EXPECT_EQ(scrubCopyPathFor(source), dir / "Reel 1 (Tallyframe scrub).mp4");
  EXPECT_EQ(pictureFileFor(source, false), source);

  for (auto start : {&startProxy, &startScrubCopy}) {
    Recorder rec;
    auto first = (*start)(source, {enc}, {}, rec.finished());
    ASSERT_TRUE(first->wait(30));
    ASSERT_EQ(first->state(), EncodeState::Done) << first->outcome()->error;
    const std::string made = first->outcome()->path;
    EXPECT_TRUE(exists(made));
    // Asked again: answered at once from the file, before start returns.
    auto again = (*start)(source, {enc}, {}, rec.finished());
    ASSERT_EQ(rec.outcomes.size(), 2u);
    EXPECT_TRUE(rec.outcomes[1].reused);
    EXPECT_EQ(again->outcome()->path, made);
    EXPECT_EQ(again->progress(), 1.0);
    // A source written after its copy is copied again.
    struct stat st {};
    ::stat(source.c_str(), &st);
    struct timespec older[2] = {{0, UTIME_OMIT}, st.st_mtim};
    older[1].tv_sec -= 5;
    ::utimensat(AT_FDCWD, made.c_str(), older, 0);
    auto remade = (*start)(source, {enc}, {}, {});
    ASSERT_TRUE(remade->wait(30));
    EXPECT_FALSE(remade->outcome()->reused);
    EXPECT_EQ(remade->state(), EncodeState::Done);
  }
  EXPECT_EQ(currentProxy(source), dir / "Reel 1 (Tallyframe proxy).mp4");
  EXPECT_EQ(currentScrubCopy(source), dir / "Reel 1 (Tallyframe scrub).mp4");
  EXPECT_EQ(pictureFileFor(source, false), dir / "Reel 1 (Tallyframe scrub).mp4");
  EXPECT_EQ(pictureFileFor(source, true), source);

  // A current copy needs no encoder; a new one does.
  EXPECT_EQ(startScrubCopy(source, {dir / "nothing"})->state(), EncodeState::Done);
  writeText(dir / "Reel 2.mov", "picture");
  auto none = startScrubCopy(dir / "Reel 2.mov", {dir / "nothing"});
  ASSERT_TRUE(none->wait(30));
  EXPECT_EQ(none->outcome()->error, "ffmpeg not found");
  auto missing = startProxy(dir / "gone.mov", {enc});
  EXPECT_EQ(missing->outcome()->error, "not a file that can be transcoded: " + dir / "gone.mov");
}

// Peak signal-to-noise ratio of the luma (BT.709 weights) of RGB32 pixels, in
// dB. Luma, because the copy's colour is sampled at half its picture's size
// like any 4:2:0 picture, while the original scaled down keeps the colour of
// its larger picture: on the test pattern's saturated edges that alone costs
// some 20 dB in RGB at any encoding quality.
double lumaPsnr(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  const auto luma = [](std::uint32_t p) {
    return 0.2126 * double((p >> 16) & 0xff) + 0.7152 * double((p >> 8) & 0xff) +
           0.0722 * double(p & 0xff);
  };
  double se = 0;
  for (std::size_t i = 0; i < a.size(); ++i) se += std::pow(luma(a[i]) - luma(b[i]), 2);
  if (se == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

std::shared_ptr<const media::PictureFrame> frameAt(media::PicturePlayer& p, double t) {
  p.setCurrentTime(t);
  EXPECT_TRUE(p.waitIdle());
  return p.frame();
}

TEST(MediaCopies, RealScrubCopyShowsTheSameFrames) {
  if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg program is not installed";
  TempDir dir;
  // 720p (untagged, so taken as BT.709) at 23.976 with one key frame per 120
  // frames and B-frames; 5 s with a timecode and sound.
  const std::string source = dir / "cut.mov";
  ASSERT_TRUE(test::sh(
      "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=1280x720:rate=24000/1001 -f lavfi -i "
      "sine=sample_rate=48000 -t 5 -timecode 01:00:00:00 -c:v libx264 -preset veryfast -g 120 "
      "-keyint_min 120 -sc_threshold 0 -bf 3 -pix_fmt yuv420p -c:a aac '" +
      source + "'"));
  ASSERT_TRUE(media::probeMedia(source).longGop());

  Recorder rec;
  auto job = startScrubCopy(source, defaultFfmpegCandidates(), rec.progress(), rec.finished());
  ASSERT_TRUE(job->wait(120));
  ASSERT_EQ(job->state(), EncodeState::Done) << job->outcome()->error;
  {
    std::lock_guard lk(rec.m);
    ASSERT_FALSE(rec.fractions.empty());
    EXPECT_TRUE(std::is_sorted(rec.fractions.begin(), rec.fractions.end()));
    EXPECT_GT(rec.fractions.back(), 0.9);
  }
  const std::string copy = job->outcome()->path;
  const media::MediaProbe cp = media::probeMedia(copy);
  const media::MediaProbe sp = media::probeMedia(source);
  EXPECT_EQ(cp.keyFrameInterval, 1);
  EXPECT_EQ(cp.info.width, 640);
  EXPECT_EQ(cp.info.height, 360);
  EXPECT_EQ(cp.info.hasSound, false);
  EXPECT_EQ(cp.info.rateNum, 24000);
  EXPECT_EQ(cp.info.rateDen, 1001);
  EXPECT_EQ(cp.info.frameCount, sp.info.frameCount);

  // Both at the copy's size: the same frame for each of 20 random frame
  // indices, in random order (a first instant or a point late in the frame).
  media::PicturePlayer original, scrub;
  ASSERT_TRUE(original.load(source));
  ASSERT_TRUE(scrub.load(pictureFileFor(source, false)));
  EXPECT_EQ(scrub.path(), copy);
  original.setOutputSize(640, 360);
  scrub.setOutputSize(640, 360);
  ASSERT_TRUE(original.waitIdle() && scrub.waitIdle());
  std::mt19937 rng(7);
  const int frames = int(sp.info.frameCount);
  for (int i = 0; i < 20; ++i) {
    const int n = int(rng() % unsigned(frames));
    const double t = (n + (i % 2 ? 0.0 : 0.9)) * 1001.0 / 24000.0;
    const auto a = frameAt(original, t);
    const auto b = frameAt(scrub, t);
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(a->time, b->time, 1e-6) << "frame " << n;
    EXPECT_GT(lumaPsnr(a->pixels, b->pixels), 40) << "frame " << n;
  }
  // Its neighbour is clearly different, so the check above tells frames apart.
  EXPECT_LT(lumaPsnr(frameAt(original, 2.0)->pixels, frameAt(scrub, 2.0 + 1001.0 / 24000)->pixels),
            35);
}

TEST(MediaCopies, RealProxyReportsProgressAndCancels) {
  if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg program is not installed";
  TempDir dir;
  const std::string small = dir / "small.mov", large = dir / "large.mov";
  ASSERT_TRUE(
      test::sh("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=320x240:rate=24 -f lavfi "
               "-i sine=sample_rate=48000 -t 6 -c:v mpeg4 -c:a pcm_s16le '" +
               small + "'"));
  ASSERT_TRUE(
      test::sh("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=1280x720:rate=24 -t 60 "
               "-c:v mpeg4 -q:v 5 '" +
               large + "'"));
  Recorder rec;
  auto job = startProxy(small, defaultFfmpegCandidates(), rec.progress(), rec.finished());
  ASSERT_TRUE(job->wait(120));
  ASSERT_EQ(job->state(), EncodeState::Done) << job->outcome()->error;
  {
    std::lock_guard lk(rec.m);
    ASSERT_FALSE(rec.fractions.empty());
    EXPECT_TRUE(std::is_sorted(rec.fractions.begin(), rec.fractions.end()));
    EXPECT_GT(rec.fractions.back(), 0.9);
  }
  EXPECT_EQ(media::probeMedia(job->outcome()->path).info.codec, "h264");
  EXPECT_TRUE(startProxy(small, defaultFfmpegCandidates())->outcome()->reused);

  // Cancelled once it has begun: no proxy, no temporary file.
  auto cancelled = startProxy(large, defaultFfmpegCandidates());
  for (int i = 0;
       i < 6000 && cancelled->progress() == 0 && cancelled->state() == EncodeState::Running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  cancelled->cancel();
  ASSERT_TRUE(cancelled->wait(60));
  EXPECT_EQ(cancelled->state(), EncodeState::Cancelled);
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"large.mov", "small (Tallyframe proxy).mp4", "small.mov"}));
}

TEST(MediaCopies, RealProxyOfABadFileFailsClearly) {
  if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg program is not installed";
  TempDir dir;
  writeText(dir / "broken.mov", "not a movie");
  auto job = startProxy(dir / "broken.mov", defaultFfmpegCandidates());
  ASSERT_TRUE(job->wait(60));
  EXPECT_EQ(job->outcome()->error,
            "transcode failed \xE2\x80\x94 the file may be corrupt or an unknown codec");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"broken.mov"}));
}

TEST(MediaCommands, ProbeAndScrubCopyThroughTheTable) {
  if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg program is not installed";
  TempDir dir;
  const std::string source = dir / "clip.mp4";
  ASSERT_TRUE(
      test::sh("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -timecode "
               "10:00:00:00 -c:v libx264 -g 50 -pix_fmt yuv420p '" +
               source + "'"));
  HostConfig cfg;
  cfg.dataDir = dir / "data";
  CommandTable table(2);
  registerHostCommands(table, cfg);

  const Answer probe = table.call("media_probe", {{"path", source}});
  ASSERT_TRUE(probe.ok()) << probe.error();
  const Json& j = probe.value();
  EXPECT_NEAR(j["duration"].get<double>(), 2.0, 0.05);
  EXPECT_EQ(j["width"], 320);
  EXPECT_EQ(j["height"], 240);
  EXPECT_EQ(j["rateNum"], 25);
  EXPECT_EQ(j["rateDen"], 1);
  EXPECT_EQ(j["startTimecode"], "10:00:00:00");
  EXPECT_EQ(j["hasAudio"], false);
  EXPECT_EQ(j["decodable"], true);
  EXPECT_EQ(j["keyFrameInterval"], 50);
  EXPECT_EQ(j["longGop"], true);
  EXPECT_TRUE(j["pictureEndSec"].is_null());
  EXPECT_TRUE(j["warning"].is_null());

  // A copy that stopped halfway, its index at the front: the answer says where the picture ends.
  const std::string cut = dir / "cut.mp4";
  ASSERT_TRUE(
      test::sh("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=320x240:rate=25 -t 4 "
               "-c:v libx264 -g 25 -pix_fmt yuv420p -movflags +faststart '" +
               cut + "'"));
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  const Answer cutProbe = table.call("media_probe", {{"path", cut}});
  ASSERT_TRUE(cutProbe.ok()) << cutProbe.error();
  EXPECT_LT(cutProbe.value()["pictureEndSec"].get<double>(), 3.5);
  EXPECT_TRUE(cutProbe.value()["warning"].get<std::string>().starts_with(
      "The file is cut short: its picture ends at 0:"));

  writeText(dir / "text.mov", "text");
  const Answer text = table.call("media_probe", {{"path", dir / "text.mov"}});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value()["decodable"], false);
  EXPECT_EQ(text.value()["errorCode"], 4);
  EXPECT_EQ(table.call("media_probe", {{"path", dir / "gone.mov"}}).error(),
            "No file at " + dir / "gone.mov");

  const Answer copy = table.call("make_scrub_copy", {{"path", source}});
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(copy.value(), dir / "clip (Tallyframe scrub).mp4");
  EXPECT_EQ(table.call("media_probe", {{"path", copy.value().get<std::string>()}})
                .value()["keyFrameInterval"],
            1);
}

}  // namespace
}  // namespace tf::host
