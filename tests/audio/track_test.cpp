#include "audio/track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tf::audio {
namespace {

constexpr double SR = 48000;

// A sound whose sample k is k / 2^20 on the left and its negative on the right,
// so any played sample says where in the sound it came from.
std::shared_ptr<DecodedAudio> ramp(double seconds, double rate = SR) {
  auto a = std::make_shared<DecodedAudio>();
  a->sampleRate = rate;
  const auto n = static_cast<int64_t>(seconds * rate);
  for (int64_t i = 0; i < n; ++i) {
    a->left.push_back(static_cast<float>(i) / 1048576.0f);
    a->right.push_back(-static_cast<float>(i) / 1048576.0f);
  }
  return a;
}

int64_t sampleIndex(float v) { return std::llround(double(v) * 1048576.0); }

// A start waits LiveEngine::START_MARGIN for the device to take it.
constexpr int MARGIN = 960;

struct TrackFixture : ::testing::Test {
  FakeOutputDevice device;
  AudioOutput output{device};
  AudioTrack track{output, Bus::Picture};
  // Renders whole periods until the engine clock reaches t.
  void runUntil(double t) {
    while (output.engine()->now() < t - 1e-9) device.pull(480);
  }
};

TEST_F(TrackFixture, PlayAtStartsTheSampleAtTheOffsetOnTheNextFrame) {
  ASSERT_TRUE(track.setBuffer(ramp(3)));
  device.pull(1000);
  track.playAt(1.5);
  EXPECT_TRUE(track.playing());
  EXPECT_EQ(device.pull(MARGIN)[2 * MARGIN - 2], 0.0f);
  const auto out = device.pull(256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(sampleIndex(out[2 * i]), 72000 + i);
  EXPECT_NEAR(track.position(), 1.5 + 256 / SR, 1e-12);
  track.stop();
  EXPECT_FALSE(track.playing());
  EXPECT_EQ(track.position(), -1);
  EXPECT_EQ(device.pull(16)[0], 0.0f);
}

TEST_F(TrackFixture, PositionWaitsAtTheOffsetUntilTheFirstSampleIsHeard) {
  device.latencyFrames = 3840;  // 80 ms
  ASSERT_TRUE(track.setBuffer(ramp(3)));
  device.pull(48000);
  track.playAt(1.0);
  EXPECT_DOUBLE_EQ(track.position(), 1.0);
  device.pull(1920);  // 40 ms rendered, nothing heard yet
  EXPECT_DOUBLE_EQ(track.position(), 1.0);
  device.pull(3840);  // heard from the anchor (the margin after play) on
  EXPECT_NEAR(track.position(), 1.02, 1e-12);
}

TEST_F(TrackFixture, PlayingPastTheEndIsSilentAndAnEarlierSyncStartsIt) {
  ASSERT_TRUE(track.setBuffer(ramp(1)));
  track.playAt(1.0);
  EXPECT_FALSE(track.playing());
  track.playAt(5.0);
  EXPECT_FALSE(track.playing());
  track.sync(0.25);
  EXPECT_TRUE(track.playing());
  device.pull(MARGIN);
  EXPECT_EQ(sampleIndex(device.pull(1)[0]), 12000);
}

TEST_F(TrackFixture, SyncLeadInAndTolerance) {
  ASSERT_TRUE(track.setBuffer(ramp(3)));
  track.sync(-0.01);  // just before the track's start: plays from 0
  EXPECT_TRUE(track.playing());
  device.pull(MARGIN);
  EXPECT_EQ(sampleIndex(device.pull(1)[0]), 0);
  track.sync(-0.03);  // the start lies ahead: stops
  EXPECT_FALSE(track.playing());

  track.playAt(1.0);
  device.pull(MARGIN + 4800);  // position 1.1
  track.sync(1.1 + 0.05);
  EXPECT_EQ(sampleIndex(device.pull(1)[0]), 52800) << "0.05 s off: left alone";
  track.sync(track.position() + 0.07);
  // The old source plays on until the new one takes over, on the same frame.
  const auto handOver = device.pull(MARGIN + 1);
  EXPECT_EQ(sampleIndex(handOver[2 * (MARGIN - 1)]), 52801 + MARGIN - 1);
  EXPECT_EQ(sampleIndex(handOver[2 * MARGIN]), 52801 + 3360) << "0.07 s off: restarted there";
}

TEST_F(TrackFixture, AnEndNoticeClearsOnlyItsOwnSource) {
  ASSERT_TRUE(track.setBuffer(ramp(0.1)));
  track.playAt(0);
  device.pull(MARGIN + 4800 + 256);
  EXPECT_FALSE(track.playing()) << "the sound ran out by itself";
  // A source replaced before its end notice is collected: the late notice
  // must not stop the new one.
  track.playAt(0.09);
  device.pull(MARGIN + 480);  // the first source ends, its notice is queued
  track.playAt(0);
  device.pull(16);
  EXPECT_TRUE(track.playing());
}

TEST_F(TrackFixture, BlipIsShortSilentOutsideTheSoundAndWhileMuted) {
  ASSERT_TRUE(track.setBuffer(ramp(2)));
  track.blip(1.0, 10);  // 480 frames
  device.pull(MARGIN);
  auto out = device.pull(1000);
  EXPECT_EQ(sampleIndex(out[0]), 48000);
  EXPECT_EQ(sampleIndex(out[2 * 479]), 48479);
  EXPECT_EQ(out[2 * 480], 0.0f);
  EXPECT_FALSE(track.playing()) << "a blip leaves the main source alone";

  for (double offset : {-0.001, -5.0, 2.0, 3.0}) {
    track.blip(offset);
    const auto quiet = device.pull(MARGIN + 64);
    EXPECT_EQ(*std::max_element(quiet.begin(), quiet.end()), 0.0f) << offset;
    EXPECT_EQ(*std::min_element(quiet.begin(), quiet.end()), 0.0f) << offset;
  }
  track.blip(0.5, 100);
  device.pull(MARGIN + 10);
  track.setMuted(true);
  track.blip(1.5, 100);  // muted: no new blip, the running one is untouched
  track.setMuted(false);
  out = device.pull(10);
  EXPECT_EQ(sampleIndex(out[0]), 24010);
}

TEST_F(TrackFixture, MutingNeverRestartsTheSource) {
  ASSERT_TRUE(track.setBuffer(ramp(2)));
  track.playAt(0);
  device.pull(MARGIN + 100);
  track.setMuted(true);
  EXPECT_EQ(device.pull(100)[0], 0.0f);
  track.setMuted(false);
  EXPECT_EQ(sampleIndex(device.pull(1)[0]), 200);
  EXPECT_TRUE(track.muted() == false && track.playing());
}

TEST_F(TrackFixture, ASoundThatCannotPlayWholeIsRefused) {
  // Another rate and no converter: refused rather than played at the wrong speed.
  EXPECT_FALSE(track.setBuffer(ramp(0.5, 44100)));
  EXPECT_FALSE(track.hasBuffer());
  // A converter that loses the end: refused rather than cut short.
  output.setResampler([](const DecodedAudio& a, double rate) {
    auto out = std::make_shared<DecodedAudio>();
    out->sampleRate = rate;
    const auto n = static_cast<size_t>(a.duration() * rate * 0.9);
    out->left.assign(n, 0.0f);
    out->right.assign(n, 0.0f);
    return out;
  });
  EXPECT_FALSE(track.setBuffer(ramp(0.5, 44100)));
  output.setResampler([](const DecodedAudio& a, double rate) {
    auto out = std::make_shared<DecodedAudio>();
    out->sampleRate = rate;
    const auto n = static_cast<size_t>(std::ceil(a.duration() * rate));
    out->left.assign(n, 0.25f);
    out->right.assign(n, 0.25f);
    return out;
  });
  EXPECT_TRUE(track.setBuffer(ramp(0.5, 44100)));
  EXPECT_DOUBLE_EQ(track.duration(), 0.5);
  // Longer than the engine takes: refused whole.
  auto tooLong = std::make_shared<DecodedAudio>();
  tooLong->sampleRate = 8000;
  tooLong->left.assign(8000 * 1501, 0.0f);
  tooLong->right = tooLong->left;
  EXPECT_FALSE(track.setBuffer(tooLong));
  EXPECT_FALSE(track.hasBuffer());
  // No output at all.
  FakeOutputDevice dead;
  dead.refuse = true;
  AudioOutput none(dead);
  AudioTrack silent(none, Bus::Music);
  EXPECT_FALSE(silent.setBuffer(ramp(0.5)));
  silent.playAt(0);
  EXPECT_FALSE(silent.playing());
}

std::vector<uint8_t> block(uint32_t rate, uint32_t channels, uint32_t frames,
                           const std::vector<int16_t>& samples) {
  std::vector<uint8_t> b = {'T', 'F', 'P', 'C'};
  for (uint32_t v : {rate, channels, frames}) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
  }
  for (int16_t s : samples) {
    b.push_back(static_cast<uint8_t>(s & 0xff));
    b.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xff));
  }
  return b;
}

TEST(ParsePcm, MonoIsCopiedToBothEarsAtFullScale) {
  const auto a = parsePcm(block(48000, 1, 3, {1, -32768, 16384}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->sampleRate, 48000);
  for (const auto* ch : {&a->left, &a->right}) {
    ASSERT_EQ(ch->size(), 3u);
    EXPECT_EQ((*ch)[0], 0.000030517578125f);
    EXPECT_EQ((*ch)[1], -1.0f);
    EXPECT_EQ((*ch)[2], 0.5f);
  }
  const auto st = parsePcm(block(44100, 2, 2, {100, -100, 200, -200}));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->left, (std::vector<float>{100 / 32768.0f, 200 / 32768.0f}));
  EXPECT_EQ(st->right, (std::vector<float>{-100 / 32768.0f, -200 / 32768.0f}));
  const auto empty = parsePcm(block(48000, 2, 0, {}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->left, std::vector<float>{0.0f});
  EXPECT_EQ(empty->frames(), 1);
}

TEST(ParsePcm, BadBlocksGiveNone) {
  auto good = block(48000, 2, 2, {1, 2, 3, 4});
  auto shortBlock = good;
  shortBlock.resize(shortBlock.size() - 1);
  auto badMagic = good;
  badMagic[0] = 'X';
  const std::vector<std::vector<uint8_t>> bad = {
      std::vector<uint8_t>(good.begin(), good.begin() + 15),
      block(7999, 1, 1, {0}),
      block(384001, 1, 1, {0}),
      block(48000, 3, 1, {0, 0, 0}),
      block(48000, 0, 0, {}),
      shortBlock,
      badMagic,
      block(48000, 2, 0xffffffff, {1, 2}),
  };
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(parsePcm(bad[i])) << i;
  EXPECT_TRUE(parsePcm(good));
  EXPECT_TRUE(parsePcm(block(8000, 1, 1, {0})));
  EXPECT_TRUE(parsePcm(block(384000, 1, 1, {0})));
}

TEST(Peaks, BucketCountsFollowTheLength) {
  struct Case {
    double seconds;
    int buckets, want;
  };
  for (Case c : {Case{0.5, 2000, 16}, Case{30, 2000, 600}, Case{600, 2000, 2000},
                 Case{60, 100, 100}, Case{60, 0, 16}}) {
    EXPECT_EQ(peakBucketCount(c.seconds, c.buckets), c.want) << c.seconds;
  }
  // Folding a real 30 s sound: 600 buckets, the loudest 1.
  std::vector<float> left(30 * 8000, 0.0f), right(30 * 8000, 0.0f);
  left[4000] = 0.25f;   // bucket 10 (400 samples per bucket)
  right[8000] = -0.5f;  // bucket 20, on the right: channels are combined
  left[8001] = 0.9f;    // not a fourth sample: never read
  const WaveData w = foldPeaks({&left, &right}, 8000);
  ASSERT_EQ(w.peaks.size(), 600u);
  EXPECT_DOUBLE_EQ(w.duration, 30);
  EXPECT_EQ(w.peaks[10], 0.5f);
  EXPECT_EQ(w.peaks[20], 1.0f);
  EXPECT_EQ(std::count(w.peaks.begin(), w.peaks.end(), 0.0f), 598);
  const std::vector<float> silence(8000, 0.0f);
  const WaveData s = foldPeaks({&silence}, 16000);
  EXPECT_EQ(s.peaks, std::vector<float>(16, 0.0f));
}

TEST_F(TrackFixture, PeaksOfTheTracksSound) {
  EXPECT_FALSE(track.peaks());
  ASSERT_TRUE(track.setBuffer(ramp(0.5)));
  const auto w = track.peaks();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->peaks.size(), 16u);
  EXPECT_EQ(w->peaks.back(), 1.0f);
  EXPECT_LT(w->peaks.front(), w->peaks.back());
}

TEST(MediaEngine, ShorthandsDriveThePictureTrackAndUnderrunsAreToldOncePerRun) {
  FakeOutputDevice device;
  MediaEngine engine(device);
  EXPECT_FALSE(engine.engineNow()) << "nothing open yet";
  std::vector<uint8_t> block = {'T', 'F', 'P', 'C', 0x80, 0xbb, 0, 0, 1, 0, 0, 0, 0xe0, 0x2e, 0, 0};
  block.resize(16 + 12000 * 2, 0x10);  // 12000 frames of mono at 48 kHz
  const auto pcm = engine.parsePcm(block);
  ASSERT_TRUE(pcm);
  EXPECT_TRUE(engine.engineNow()) << "reading a block opens the output";
  ASSERT_TRUE(engine.engineSetBuffer(std::make_shared<DecodedAudio>(*pcm)));
  engine.engineSync(0.1);
  EXPECT_TRUE(engine.videoTrack.playing());
  EXPECT_FALSE(engine.musicTrack.playing());
  device.underrun();
  device.underrun();
  const auto notice = engine.underrunNotice();
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("2 dropouts"), std::string::npos) << *notice;
  device.underrun();
  EXPECT_FALSE(engine.underrunNotice()) << "once per playback run";
  engine.engineStop();
  engine.engineSync(0.2);  // a new run
  EXPECT_FALSE(engine.underrunNotice()) << "nothing lost in this run yet";
  device.underrun();
  EXPECT_TRUE(engine.underrunNotice());
  engine.engineSetMuted(true);
  device.pull(MARGIN);
  EXPECT_EQ(device.pull(1)[0], 0.0f);
}

}  // namespace
}  // namespace tf::audio
