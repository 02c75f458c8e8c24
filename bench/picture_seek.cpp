// Frame-exact random seeks of the picture player against the ffmpeg
// program's accurate seek (`ffmpeg -ss T -i FILE -frames:v 1 -f null -`, its
// own start-up, measured as `-ss 0`, subtracted), on 1080p media made here
// with the ffmpeg program: intra-frame ProRes and DNxHD, and H.264 with a
// 250-frame GOP.
//
//   build/bench/bench_picture_seek [--benchmark_filter=H264]
//   TF_BENCH_FFMPEG_SEEKS=N   how many of the 50 targets ffmpeg seeks too (default 50)

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/picture_player.h"

namespace {

constexpr int kTargets = 50;

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Media {
  std::string dir;
  std::map<std::string, std::string> files;
  Media() {
    dir = (std::filesystem::temp_directory_path() / "tf-bench-seek-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    const std::string src = "-f lavfi -i testsrc2=size=1920x1080:rate=24000/1001 ";
    auto make = [&](const std::string& name, const std::string& args) {
      const std::string path = dir + "/" + name;
      const std::string cmd = "ffmpeg -nostdin -v error -y " + src + args + " '" + path + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
      files[name] = path;
    };
    make("prores.mov", "-t 10 -c:v prores_ks -profile:v 2");
    make("dnxhd.mov", "-t 10 -c:v dnxhd -b:v 115M -pix_fmt yuv422p");
    make("h264.mp4",
         "-t 40 -c:v libx264 -preset veryfast -g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt "
         "yuv420p");
  }
  ~Media() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Media& media() {
  static Media m;
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ffmpegSeconds(const std::string& path, double t) {
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -v error -ss %.6f -i '%s' -frames:v 1 -f null - >/dev/null 2>&1",
                t, path.c_str());
  const double t0 = now();
  if (std::system(cmd) != 0) return -1;
  return now() - t0;
}

void seekBench(benchmark::State& state, const std::string& name) {
  const std::string path = media().files.at(name);
  tf::media::PicturePlayer player;
  if (!player.load(path) || !player.waitIdle(60) || !player.info()) {
    state.SkipWithError("cannot load the media");
    return;
  }
  const double duration = player.info()->duration;
  const double fps = player.info()->frameRate();
  std::mt19937 rng(7);
  std::vector<double> targets;
  for (int i = 0; i < kTargets; ++i) {
    const int frames = int(duration * fps);
    targets.push_back((int(rng() % unsigned(frames - 1)) + 0.5) / fps);
  }
  const char* env = std::getenv("TF_BENCH_FFMPEG_SEEKS");
  const int ffmpegSeeks = std::clamp(env ? std::atoi(env) : kTargets, 0, kTargets);

  std::vector<double> ours, theirs, preview;
  for (auto _ : state) {
    ours.clear();
    preview.clear();
    theirs.clear();
    for (double t : targets) {
      const double t0 = now();
      player.setCurrentTime(t);
      // A nearby held frame stands in at once; then the first picture
      // from the target's own stretch of the file: the key frame the
      // decoder starts from, or the exact frame.
      const auto standIn = player.frame();
      double shownAt = -1;
      while (player.seeking()) {
        if (shownAt < 0 && player.frame() != standIn) shownAt = now() - t0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      player.waitIdle(60);
      ours.push_back(now() - t0);
      preview.push_back(shownAt < 0 ? ours.back() : shownAt);
      if (!player.frame() || !player.frame()->exact) state.SkipWithError("no exact frame");
    }
    // ffmpeg's own start-up, the least of three, taken off each of its seeks.
    double startup = 1e9;
    for (int i = 0; i < 3; ++i) startup = std::min(startup, ffmpegSeconds(path, 0));
    for (int i = 0; i < ffmpegSeeks; ++i)
      theirs.push_back(std::max(0.0, ffmpegSeconds(path, targets[i]) - startup));
    state.counters["ffmpeg_startup_ms"] = startup * 1000;
  }
  state.counters["median_ms"] = median(ours) * 1000;
  state.counters["worst_ms"] = *std::max_element(ours.begin(), ours.end()) * 1000;
  state.counters["new_picture_median_ms"] = median(preview) * 1000;
  state.counters["new_picture_worst_ms"] = *std::max_element(preview.begin(), preview.end()) * 1000;
  if (!theirs.empty()) {
    state.counters["ffmpeg_median_ms"] = median(theirs) * 1000;
    state.counters["ffmpeg_worst_ms"] = *std::max_element(theirs.begin(), theirs.end()) * 1000;
  }
}

BENCHMARK_CAPTURE(seekBench, ProRes1080, std::string("prores.mov"))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(seekBench, DNxHD1080, std::string("dnxhd.mov"))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(seekBench, H264Gop250, std::string("h264.mp4"))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
