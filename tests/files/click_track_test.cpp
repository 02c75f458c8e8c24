/*
 * Checks the click track export down to single bytes and samples. Small readers pick little-endian
 * numbers, chunk tags and 16-bit samples out of the encoded WAV, and the tests compare them with
 * headers, click times and levels worked out by hand. Audio starts at byte 44 in a plain file and
 * at byte 654 in one with a time reference, because the bext chunk adds 610 bytes in front of the
 * format chunk. The last test hands finished files to ffprobe and sox.
 */
#include "files/click_track.h"

#include <gtest/gtest.h>

#include <cstring>

#include "audio/click_events.h"
#include "export_fixtures.h"

namespace tf::files {
namespace {

using namespace test;
using audio::ClickEvent;
using audio::ClickKind;

// The bytes are joined by hand, so the result does not depend on the host's byte order. The top
// byte is widened to unsigned first, since as an int it could be shifted into the sign bit.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
std::string tag(const std::vector<uint8_t>& b, size_t at) {
  return std::string(b.begin() + at, b.begin() + at + 4);
}
// The header argument is the byte offset of the first sample, and each sample takes two bytes. The
// cast restores the sign: 0x8000 reads as -32768.
int16_t sample(const std::vector<uint8_t>& wav, size_t header, size_t i) {
  return static_cast<int16_t>(le16(wav, header + 2 * i));
}

TEST(ClickTrack, WavHeadersWithAndWithoutTimeReference) {
  const std::vector<float> samples{0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -3.0f, 0.99999f};
  const auto plain = encodeWav16(samples, 48000, std::nullopt);
  ASSERT_EQ(plain.size(), 44u + 16);
  EXPECT_EQ(tag(plain, 0), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 60 - 8 = 52, which is 36 + 16.
  EXPECT_EQ(le32(plain, 4), 36u + 16);
  EXPECT_EQ(tag(plain, 8), "WAVE");
  EXPECT_EQ(tag(plain, 12), "fmt ");
  EXPECT_EQ(le32(plain, 16), 16u);
  EXPECT_EQ(le16(plain, 20), 1);
  EXPECT_EQ(le16(plain, 22), 1);
  EXPECT_EQ(le32(plain, 24), 48000u);
  EXPECT_EQ(le32(plain, 28), 96000u);
  EXPECT_EQ(le16(plain, 32), 2);
  EXPECT_EQ(le16(plain, 34), 16);
  EXPECT_EQ(tag(plain, 36), "data");
  EXPECT_EQ(le32(plain, 40), 16u);
  // Positive values scale by 32767 and negative ones by 32768, cut towards zero: 0.5 gives 16383.5
  // and so 16383, while -0.5 gives -16384. Values beyond full scale are clipped, so 2.0 becomes
  // 32767 and -3.0 becomes -32768.
  const int16_t expected[] = {0, 32767, -32768, 16383, -16384, 32767, -32768, 32766};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(sample(plain, 44, i), expected[i]) << i;

  // The reference is larger than 32 bits, so both halves of the field are tested: 172608000 in the
  // low word and 5 in the high one.
  const uint64_t ref = (uint64_t{5} << 32) + 172608000;
  const auto bwf = encodeWav16(samples, 44100, ref);
  ASSERT_EQ(bwf.size(), 654u + 16);
  EXPECT_EQ(le32(bwf, 4), 36u + 610 + 16);
  EXPECT_EQ(tag(bwf, 12), "bext");
  // The payload is 602 bytes; with the 8-byte chunk header that makes the 610 by which later
  // offsets move, so the format chunk goes from 12 to 622.
  EXPECT_EQ(le32(bwf, 16), 602u);
  EXPECT_EQ(std::memcmp(bwf.data() + 20, "Tallyframe click", 16), 0);
  for (size_t i = 20 + 16; i < 20 + 338; ++i) ASSERT_EQ(bwf[i], 0) << i;
  EXPECT_EQ(le32(bwf, 20 + 338), 172608000u);
  EXPECT_EQ(le32(bwf, 20 + 342), 5u);
  for (size_t i = 20 + 346; i < 20 + 602; ++i) ASSERT_EQ(bwf[i], 0) << i;  // version 0, rest zero
  EXPECT_EQ(tag(bwf, 622), "fmt ");
  EXPECT_EQ(le32(bwf, 622 + 12), 44100u);
  EXPECT_EQ(le32(bwf, 622 + 16), 88200u);
  EXPECT_EQ(tag(bwf, 646), "data");
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(sample(bwf, 654, i), expected[i]);
}

TEST(ClickTrack, NothingToPlayIsOneSecondOfSilence) {
  const auto wav = renderClickWav({}, 1.0, {});
  // One second is 48000 samples of two bytes each, after the 44-byte header.
  ASSERT_EQ(wav.size(), 44u + 96000);
  for (size_t i = 0; i < 48000; ++i) ASSERT_EQ(sample(wav, 44, i), 0);
  // Events before bar 1 are dropped when there is no count-off.
  EXPECT_EQ(renderClickWav({{-0.5, ClickKind::Down}}, 1.0, {}), wav);
}

TEST(ClickTrack, FourFourAt120WithCountOffAndTimeReference) {
  const Cue cue = defaultCue();  // 01:00:00:00 at 24 fps
  const CueReport report = reportCue(cue);
  const auto wav = cueClickTrack(cue, report, 48000, 1);
  EXPECT_EQ(le32(wav, 20 + 338), 172608000u);  // (3600 − 4) × 48000
  EXPECT_EQ(le32(wav, 20 + 342), 0u);
  // Four seconds of count-off, the grid to its last downbeat, a second of tail.
  const size_t n = le32(wav, 650) / 2;
  // Two bars of four beats at 120 BPM last 8 × 0.5 = 4 seconds. The size read at byte 650 counts
  // bytes, so it was halved to get samples.
  EXPECT_EQ(n, static_cast<size_t>((4.0 + report.grid.downbeatTimes.back() + 1.0) * 48000));
  // Each click begins on its frame: silence before, sound within its 2 ms attack.
  for (double t : {0.5, 2.0, 3.5, 4.0, 4.5, 6.0}) {
    const auto f = static_cast<size_t>(t * 48000);
    // Frame f itself is still zero because the click's waveform starts from zero; sound is
    // expected from the next frame on. The 96 frames searched after it are 2 ms at 48 kHz.
    for (size_t i = f - 50; i <= f; ++i) ASSERT_EQ(sample(wav, 654, i), 0) << t << " " << i;
    bool sounds = false;
    for (size_t i = f + 1; i <= f + 96; ++i) sounds = sounds || sample(wav, 654, i) != 0;
    EXPECT_TRUE(sounds) << t;
  }
  // Before quantising, the count-off's first click and bar 1's start exactly
  // on frames 0 and 4.0 × rate (the triangle rises from zero).
  ClickWavOpts opts;
  opts.countOff = audio::countOffEvents(cue, report);
  const auto raw = renderClicks(audio::buildClickEvents(cue, report, true), 1.0, opts).samples;
  EXPECT_EQ(raw[0], 0.0f);
  EXPECT_GT(raw[1], 0.0f);
  EXPECT_EQ(raw[191999], 0.0f);
  EXPECT_EQ(raw[192000], 0.0f);
  EXPECT_GT(raw[192001], 0.0f);
  // Through the 0.9 master: a downbeat peaks near 0.45, a beat near 0.288.
  auto peak = [&](double t) {
    int m = 0;
    // The window is 70 ms, far shorter than the 0.5 s between beats, so it holds one click only.
    for (auto i = static_cast<size_t>(t * 48000); i < static_cast<size_t>((t + 0.07) * 48000);
         ++i) {
      m = std::max<int>(m, std::abs(sample(wav, 654, i)));
    }
    return m / 32767.0;
  };
  // Before the 0.9 master these levels are 0.5 for a downbeat and 0.32 for a beat.
  EXPECT_NEAR(peak(4.0), 0.45, 0.02);
  EXPECT_NEAR(peak(4.5), 0.288, 0.02);
  EXPECT_NEAR(peak(0.0), 0.45, 0.02);  // the count-off's first bar is accented
  EXPECT_NEAR(peak(2.0), 0.45, 0.02);  // and its second
}

TEST(ClickTrack, TimeReferenceWrapsWithinTheDay) {
  EXPECT_EQ(bwfTimeReference(3600, 4, 48000), 172608000u);
  // A cue at midnight with four seconds of count-off would start at -4 s, which wraps to 86400 - 4
  // = 86396 s.
  EXPECT_EQ(bwfTimeReference(0, 4, 48000), uint64_t{86396} * 48000);
  EXPECT_EQ(bwfTimeReference(86399, 0, 44100), uint64_t{86399} * 44100);
  // A start past 24 hours wraps the other way: 86402 s becomes 2 s, or 96000 samples.
  EXPECT_EQ(bwfTimeReference(86400 + 2, 0, 48000), 96000u);
  Cue midnight = defaultCue();
  midnight.startTC = {0, 0, 0, 0};
  const auto wav = cueClickTrack(midnight, reportCue(midnight), 48000, 1);
  const uint64_t ref = le32(wav, 20 + 338) + (uint64_t{le32(wav, 20 + 342)} << 32);
  EXPECT_EQ(ref, uint64_t{86396} * 48000);  // 23:59:56:00, four seconds before the cue
}

TEST(ClickTrack, RateSettingMessagesAndName) {
  EXPECT_EQ(clickSampleRateFromSetting(std::nullopt), 48000);
  EXPECT_EQ(clickSampleRateFromSetting("44100"), 44100);
  EXPECT_EQ(clickSampleRateFromSetting("48000"), 48000);
  // A rate that is not offered falls back to 48000, like a missing setting.
  EXPECT_EQ(clickSampleRateFromSetting("22050"), 48000);
  EXPECT_EQ(clickExportMessage(44100),
            "Exported click track: 44.1 kHz, 2-bar count-off, timestamped to the cue (spot to TC "
            "in your DAW)");
  EXPECT_EQ(clickExportMessage(48000).substr(0, 29), "Exported click track: 48 kHz,");
  Cue cue = defaultCue();
  cue.cueNumber = "1m01";
  cue.name = "Door slam";
  EXPECT_EQ(clickTrackFileName(cue), "1m01_Door_slam-click.wav");
}

TEST(ClickTrack, APunchSoundsWhereNoClickIs) {
  Cue cue = defaultCue();
  cue.clickSwitches = std::vector<ClickSwitch>{{1, false}};  // a free cue
  cue.hits = {hitAtFrames(cue, 36)};                         // 1.5 s
  const auto events = audio::buildClickEvents(cue, reportCue(cue), true);
  ASSERT_EQ(events.size(), 1u);
  ClickWavOpts opts;
  opts.noiseSeed = 9;
  const auto r = renderClicks(events, 1.0, opts);
  // The hit at 1.5 s plus one second of tail makes 2.5 s.
  ASSERT_EQ(r.samples.size(), static_cast<size_t>(2.5 * 48000));
  float before = 0, during = 0;
  // Frame 72000 is 1.5 s at 48 kHz. Everything before it must be silent, and the burst is looked
  // for in the next 3360 frames, or 70 ms.
  for (size_t i = 0; i < 72000; ++i) before = std::max(before, std::abs(r.samples[i]));
  for (size_t i = 72000; i < 72000 + 3360; ++i) during = std::max(during, std::abs(r.samples[i]));
  EXPECT_EQ(before, 0);
  EXPECT_GT(during, 0.05);
  EXPECT_EQ(renderClicks(events, 1.0, opts).samples, r.samples);  // the seeded burst repeats
}

// Independent readers of the file: ffprobe and sox.
TEST(ClickTrack, ReadBackByFfprobeAndSox) {
  const bool ffprobe = haveProgram("ffprobe"), sox = haveProgram("sox");
  if (!ffprobe && !sox) GTEST_SKIP() << "neither ffprobe (ffmpeg) nor sox is installed";
  Cue cue = defaultCue();
  cue.hits = {hitAtFrames(cue, 100, "Door")};
  for (int rate : {48000, 44100}) {
    const auto wav = cueClickTrack(cue, reportCue(cue), rate, 2);
    const auto path = writeTemp("click-" + std::to_string(rate) + ".wav", wav);
    const uint64_t samples = le32(wav, 650) / 2;
    if (ffprobe) {
      const auto r = run(
          "ffprobe -v error -show_entries stream=sample_rate,channels,bits_per_sample,duration_ts:"
          "format_tags=time_reference -of default=nw=1 " +
          path.string());
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("sample_rate=" + std::to_string(rate)), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("channels=1"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("bits_per_sample=16"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("duration_ts=" + std::to_string(samples)), std::string::npos) << r.out;
      // The cue starts at 3600 s and the count-off takes 4 s, so the file begins at 3596 s,
      // counted in samples at the file's own rate.
      EXPECT_NE(r.out.find("time_reference=" + std::to_string(uint64_t{3596} * rate)),
                std::string::npos)
          << r.out;
    }
    if (sox) {
      // The two sox calls print the sample rate and then the number of samples, one per line.
      const auto r = run("sox --i -r " + path.string() + " && sox --i -s " + path.string());
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, std::to_string(rate) + "\n" + std::to_string(samples) + "\n");
    }
  }
  // One tool is enough to run the checks above. Skipping only now reports which reader was absent
  // after the other has done its work.
  if (!ffprobe) GTEST_SKIP() << "ffprobe (ffmpeg) is not installed; sox checked";
  if (!sox) GTEST_SKIP() << "sox is not installed; ffprobe checked";
}

}  // namespace
}  // namespace tf::files
