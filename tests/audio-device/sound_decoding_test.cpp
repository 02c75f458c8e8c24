/*
 * Checks that a compressed media file held in memory decodes to loudness peaks, and that a track
 * plays a 44.1 kHz sound at the right speed on a 48 kHz device. The first test has ffmpeg write
 * its input; the second computes a sine and inspects the pulled output samples. The shared fixture
 * skips both when ffmpeg is missing.
 */
#include "audio_device/sound_decoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "sound_server.h"

namespace tf::audio_device {
namespace {

// A media file made by the ffmpeg program, read into memory.
std::vector<uint8_t> made(const std::string& args, const std::string& name) {
  char dir[] = "/tmp/tf-decode-XXXXXX";
  if (!::mkdtemp(dir)) return {};
  const std::string path = std::string(dir) + "/" + name;
  // The shell parses args as it stands, so callers must quote any filter expression themselves.
  const std::string line = "ffmpeg -v error -nostdin -y " + args + " '" + path + "'";
  EXPECT_EQ(std::system(line.c_str()), 0) << line;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove_all(dir);
  return bytes;
}

class SoundDecoding : public ::testing::Test {
  void SetUp() override {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg program is not installed";
  }
};

TEST_F(SoundDecoding, PeaksOfAFileInMemory) {
  // 30 s of silence with a loud second from 10 s and a quiet one from 20 s, in AAC.
  const auto bytes = made(
      "-f lavfi -i "
      "'aevalsrc=if(between(t\\,10\\,11)\\,0.8\\,if(between(t\\,20\\,21)\\,0.2\\,0))*sin(2*PI*440*"
      "t):"
      "s=44100:d=30' -c:a aac",
      "peaks.m4a");
  const auto w = decodePeaks(bytes);
  ASSERT_TRUE(w);
  EXPECT_NEAR(w->duration, 30, 0.05);
  ASSERT_EQ(w->peaks.size(), 600u);
  // Peaks are relative to the loudest, so the 0.8 second reads 1 and the 0.2 second reads 0.2 /
  // 0.8 = 0.25. At 20 peaks a second, 10.5 s is index 210.
  EXPECT_EQ(*std::max_element(w->peaks.begin(), w->peaks.end()), 1.0f);
  EXPECT_NEAR(w->peaks[210], 1.0, 0.05);   // 10.5 s
  EXPECT_NEAR(w->peaks[410], 0.25, 0.05);  // 20.5 s: a quarter of the loudest
  EXPECT_LT(w->peaks[100], 0.01);          // 5 s: silence
  EXPECT_EQ(decodePeaks(bytes, 100)->peaks.size(), 100u);

  const std::string text = "These are liner notes, not a sound file.";
  EXPECT_FALSE(decodePeaks(std::vector<uint8_t>(text.begin(), text.end())));
  EXPECT_FALSE(decodePeaks({}));
}

TEST_F(SoundDecoding, ATrackPlaysASoundOfAnotherRateWholeAtTheOutputRate) {
  audio::FakeOutputDevice device;  // 48 kHz
  audio::AudioOutput output(device);
  output.setResampler(swrResampler());
  audio::AudioTrack track(output, audio::Bus::Music);
  auto sound = std::make_shared<audio::DecodedAudio>();
  sound->sampleRate = 44100;
  for (int i = 0; i < 44100; ++i) {
    sound->left.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * i / 44100.0)));
  }
  sound->right = sound->left;
  ASSERT_TRUE(track.setBuffer(sound));
  EXPECT_DOUBLE_EQ(track.duration(), 1.0);
  track.playAt(0);
  const auto heard = device.pullLeft(960 + 48000 + 960);
  // One second at 48 kHz, still 1 kHz: 2000 sign changes, then silence.
  int crossings = 0;
  // The sound is expected from frame 960, 20 ms in. A sine changes sign twice a period, so 1000
  // periods give about 2000 changes.
  for (size_t i = 960 + 1; i < 960 + 48000; ++i) crossings += (heard[i - 1] < 0) != (heard[i] < 0);
  EXPECT_NEAR(crossings, 2000, 3);
  // Zeros of a 1 kHz tone lie 24 frames apart at 48 kHz, so two samples 5 frames apart cannot both
  // fall on one.
  EXPECT_GT(std::abs(heard[960 + 47990]) + std::abs(heard[960 + 47995]), 0.0f)
      << "the end is played";
  EXPECT_EQ(heard[960 + 48000 + 10], 0.0f);
  EXPECT_EQ(track.peaks()->peaks.size(), 20u);
}

}  // namespace
}  // namespace tf::audio_device
