// The background media work on 1080p 23.976 H.264 with a 250-frame GOP, made
// here with the ffmpeg program: building the scrub copy of 60 s, random
// frame-exact seeks on that copy against seeks on the original (50 targets,
// the picture player drawing at 960 x 540), and the filmstrip of 10 minutes
// of picture from the original and from its scrub copy.
//
//   build/bench/bench_media_copies [--benchmark_filter=Seek]
//   TF_BENCH_FILMSTRIP_MINUTES=N   the filmstrip source's length (default 10)

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/encoder.h"
#include "host/media_copies.h"
#include "media/filmstrip.h"
#include "media/picture_player.h"

namespace {

constexpr int kTargets = 50;

// Seconds on a clock that never steps back; only the difference between two calls has a meaning.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle
// pair: 4, 1, 3, 2 gives 2.5. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Owns the temporary directory and the two reels in it: the constructor encodes them and the
// destructor deletes everything.
struct Media {
  std::string dir;
  std::string reel;  // 60 s
  std::string longReel;
  Media() {
    dir = (std::filesystem::temp_directory_path() / "tf-bench-copies-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside dir itself, so dir holds the real name afterwards.
    if (!::mkdtemp(dir.data())) std::abort();
    const char* env = std::getenv("TF_BENCH_FILMSTRIP_MINUTES");
    // Unset means 10 minutes. Text that isn't a number reads as 0 and is raised to 1, as are
    // negative values.
    const int minutes = std::max(1, env ? std::atoi(env) : 10);
    reel = make("reel.mp4", 60, "veryfast");
    longReel = make("long.mp4", minutes * 60, "ultrafast");
  }
  std::string make(const std::string& name, int seconds, const std::string& preset) {
    const std::string path = dir + "/" + name;
    // The three GOP options pin the key frames 250 frames apart, about 10.4 s at this rate, so a
    // seek in the original may have to decode up to 249 frames before its target.
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=24000/1001 -t " +
        std::to_string(seconds) + " -c:v libx264 -preset " + preset +
        " -g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p '" + path + "'";
    // A failure is only printed and the path is returned all the same, so it surfaces when a
    // benchmark tries to use the file.
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    return path;
  }
  ~Media() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The first call encodes both reels, even if the chosen benchmark needs just one. Callers make it
// before their timed loop.
Media& media() {
  static Media m;
  return m;
}

// Makes the scrub copy of `source` (again, when one is there) and answers
// its path and the seconds it took.
std::pair<std::string, double> makeScrubCopy(const std::string& source) {
  std::error_code ec;
  // Done before the clock starts. A copy that isn't there is no error, and ec keeps other failures
  // from throwing.
  std::filesystem::remove(tf::host::scrubCopyPathFor(source), ec);
  const double t0 = now();
  auto job = tf::host::startScrubCopy(source, tf::host::defaultFfmpegCandidates());
  job->wait();
  const double took = now() - t0;
  // An empty path tells the caller that the job ended in some other state than Done.
  if (job->state() != tf::host::EncodeState::Done) return {"", took};
  return {job->outcome()->path, took};
}

void scrubCopyBuild(benchmark::State& state) {
  const std::string source = media().reel;
  double took = 0;
  for (auto _ : state) {
    const auto [copy, seconds] = makeScrubCopy(source);
    if (copy.empty()) state.SkipWithError("the scrub copy failed");
    took = seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["seconds_for_60s"] = took;
  // Seconds of picture per second of work: a build of 12 s gives 5. The lower bound avoids a
  // division by zero.
  state.counters["realtime_factor"] = 60 / std::max(1e-9, took);
}

void seekBench(benchmark::State& state, bool onCopy) {
  std::string path = media().reel;
  if (onCopy) {
    // Uses a current copy if there is one, such as that left by scrubCopyBuild, and otherwise
    // builds it here, outside the timing.
    path = tf::host::currentScrubCopy(path).value_or("");
    if (path.empty()) path = makeScrubCopy(media().reel).first;
  }
  tf::media::PicturePlayer player;
  player.setOutputSize(960, 540);
  // The checks run in this order because info() is read below only once loading has settled.
  if (path.empty() || !player.load(path) || !player.waitIdle(60) || !player.info()) {
    state.SkipWithError("cannot load the media");
    return;
  }
  const double fps = player.info()->frameRate();
  const int frames = int(player.info()->duration * fps);
  // The fixed seed repeats the same random sequence in every run, which keeps copy and original
  // comparable.
  std::mt19937 rng(7);
  std::vector<double> targets;
  // Each target is the middle of a frame, so rounding can't tip it into a neighbour: frame 100
  // spans about 4.171 to 4.213 s and is sought at 4.192 s. The last frame is never picked.
  for (int i = 0; i < kTargets; ++i)
    targets.push_back((int(rng() % unsigned(frames - 1)) + 0.5) / fps);
  std::vector<double> took;
  for (auto _ : state) {
    took.clear();
    for (double t : targets) {
      const double t0 = now();
      player.setCurrentTime(t);
      player.waitIdle(60);
      // The time runs from the request until the player is idle, and is taken before the check for
      // an exact frame.
      took.push_back(now() - t0);
      if (!player.frame() || !player.frame()->exact) state.SkipWithError("no exact frame");
    }
  }
  state.counters["median_ms"] = median(took) * 1000;
  state.counters["worst_ms"] = *std::max_element(took.begin(), took.end()) * 1000;
}

void filmstripBench(benchmark::State& state, bool fromCopy) {
  std::string path = media().longReel;
  if (fromCopy) {
    path = tf::host::currentScrubCopy(path).value_or("");
    if (path.empty()) path = makeScrubCopy(media().longReel).first;
  }
  tf::media::Filmstrip strip;
  for (auto _ : state) {
    strip = tf::media::buildFilmstrip(path);
    if (!strip.ok) state.SkipWithError(strip.error.c_str());
  }
  std::size_t bytes = 0;
  for (const auto& t : strip.tiles) bytes += t.jpeg.size();
  state.counters["tiles"] = double(strip.tiles.size());
  // The average is 0 when there are no tiles, which avoids dividing by zero.
  state.counters["jpeg_bytes_per_tile"] =
      strip.tiles.empty() ? 0 : double(bytes) / strip.tiles.size();
}

// Registered first, so in a full run its copy already exists when the ScrubCopy seeks begin.
BENCHMARK(scrubCopyBuild)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(seekBench, ScrubCopy, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(seekBench, Original, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filmstripBench, Original, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filmstripBench, ScrubCopy, true)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
