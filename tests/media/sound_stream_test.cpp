// The streamed sound against ffmpeg's own decode of the same file (made at
// test time), from the start and after seeks while playing.

#include "media/sound_stream.h"
#include "run_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tf::media {
namespace {

constexpr double RATE = 48000;

class SoundStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir =
        std::filesystem::temp_directory_path() / ("tf-sound-stream-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A 44.1 kHz stereo sine under a small picture: the stream converts it to 48 kHz.
    // (QuickTime keeps sample-exact sound timestamps; Matroska rounds them to the millisecond.)
    file = (dir / "sine.mov").string();
    run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=24:duration=4 -f lavfi "
        "-i 'sine=frequency=440:sample_rate=44100:duration=4' -ac 2 -c:v mpeg4 -c:a pcm_s16le '" +
        file + "'");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }

  // ffmpeg's decode from `seconds` on, as 48 kHz stereo floats (left channel).
  static std::vector<float> reference(double seconds, int frames) {
    char ss[32];
    std::snprintf(ss, sizeof ss, "%.6f", seconds);
    const std::string raw = run("ffmpeg -nostdin -v error -ss " + std::string(ss) + " -i '" + file +
                                "' -vn -ar 48000 -ac 2 -f f32le -");
    std::vector<float> left;
    for (std::size_t i = 0; i + 8 <= raw.size() && left.size() < std::size_t(frames); i += 8) {
      float l;
      std::memcpy(&l, raw.data() + i, 4);
      left.push_back(l);
    }
    return left;
  }

  // Pulls like the device does, in periods, keeping only the frames that
  // were decoded in time (a starved period is silent past its last frame).
  static std::vector<float> pullFrames(SoundStream& s, int frames) {
    std::vector<float> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (int(got.size()) < frames && std::chrono::steady_clock::now() < deadline) {
      float l[256] = {}, r[256] = {};
      const auto before = s.starvedFrames();
      s.pull(l, r, 256);
      const auto valid = 256 - int(s.starvedFrames() - before);
      got.insert(got.end(), l, l + valid);
      if (valid < 256) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    got.resize(std::min<std::size_t>(got.size(), std::size_t(frames)));
    return got;
  }

  static float maxDiff(const std::vector<float>& a, const std::vector<float>& b) {
    float worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
  }

  static inline std::filesystem::path dir;
  static inline std::string file;
};

TEST_F(SoundStreamTest, SamplesMatchFfmpegFromStartAndAfterSeeks) {
  ASSERT_TRUE(std::filesystem::exists(file));
  SoundStream s(RATE);
  ASSERT_TRUE(s.open(file));
  s.setPlaying(true);
  constexpr int N = 12000;
  const auto first = pullFrames(s, N);
  const auto ref0 = reference(0, N);
  ASSERT_EQ(first.size(), std::size_t(N));
  ASSERT_EQ(ref0.size(), std::size_t(N));
  EXPECT_LT(maxDiff(first, ref0), 1e-4f);

  // Seeks while playing: what was decoded ahead is dropped and the sound
  // continues exactly at the new offset, forward and back.
  for (double at : {2.345, 0.5, 3.1}) {
    s.seek(at);
    const auto got = pullFrames(s, N);
    const auto ref = reference(at, N);
    ASSERT_EQ(got.size(), std::size_t(N)) << at;
    ASSERT_EQ(ref.size(), std::size_t(N)) << at;
    EXPECT_LT(maxDiff(got, ref), 1e-4f) << "after a seek to " << at;
    EXPECT_NEAR(s.position(), at + N / RATE, 256 / RATE) << at;
  }
  EXPECT_FALSE(s.failed());
}

TEST_F(SoundStreamTest, PausedMutedAndVolume) {
  SoundStream s(RATE);
  ASSERT_TRUE(s.open(file));
  s.seek(1.0);
  // Paused: nothing is handed out or consumed, however long the device pulls.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 50; ++i) {
    float l[256] = {}, r[256] = {};
    s.pull(l, r, 256);
    for (float x : l) ASSERT_EQ(x, 0.0f);
  }
  EXPECT_NEAR(s.position(), 1.0, 1e-9);
  s.setVolume(0.5);
  s.setPlaying(true);
  const auto half = pullFrames(s, 4800);
  auto ref = reference(1.0, 4800);
  ASSERT_EQ(half.size(), ref.size());
  for (auto& x : ref) x *= 0.5f;
  EXPECT_LT(maxDiff(half, ref), 1e-4f);
  s.setMuted(true);
  const auto muted = pullFrames(s, 4800);
  for (float x : muted) ASSERT_EQ(x, 0.0f);
}

TEST_F(SoundStreamTest, MissingFileAndFileWithoutSound) {
  SoundStream s(RATE);
  EXPECT_FALSE(s.open((dir / "none.mkv").string()));
  const std::string silent = (dir / "silent.mkv").string();
  run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=24:duration=1 -c:v mpeg4 '" +
      silent + "'");
  ASSERT_TRUE(s.open(silent));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!s.failed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(s.failed());
  s.setPlaying(true);
  float l[256] = {}, r[256] = {};
  s.pull(l, r, 256);
  EXPECT_EQ(l[0], 0.0f);
}

}  // namespace
}  // namespace tf::media
