/*
 * Checks the audio side of the host (PCM blocks, peak strips, in-memory decoding, resampling and
 * the media commands) against short sounds with known properties that ffmpeg synthesises on
 * demand. A test asks the fixture for a file by name; the fixture looks up its recipe, runs it
 * once and keeps the result in a folder shared by the whole suite. Decoded blocks then go through
 * one parser, so tests compare rates, channels and samples rather than raw bytes. A recipe may
 * itself ask for another file, so inputs come into being before the files derived from them. Tests
 * built on the fixture skip when ffmpeg is absent, while the pure arithmetic tests run regardless.
 */
#include "host/media.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "host/file_services.h"
#include "host_test_util.h"

namespace tf::host {
namespace {

using test::TempDir;

// A transfer block taken apart. The samples are interleaved: channel c of frame i is at samples[i
// * channels + c], so the vector holds frames * channels values.
struct Pcm {
  std::uint32_t rate = 0, channels = 0, frames = 0;
  std::vector<std::int16_t> samples;
};

// Reads four bytes with the lowest first: 80 BB 00 00 gives 0x80 + 0xBB00 = 48000. The caller must
// make sure that at + 3 is inside the block.
std::uint32_t u32At(const Bytes& b, std::size_t at) {
  // The top byte is widened to unsigned before its shift, because a value of 128 or more shifted
  // by 24 would not fit a signed int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// Reads a PCM transfer block, checking the magic and that the size matches the header.
Pcm parse(const Bytes& b) {
  Pcm p;
  EXPECT_GE(b.size(), PCM_HEADER_BYTES);
  // EXPECT_GE records the failure but does not stop the function, so this return is what prevents
  // the header reads below from running past a short block.
  if (b.size() < PCM_HEADER_BYTES) return p;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "TFPC");
  p.rate = u32At(b, 4);
  p.channels = u32At(b, 8);
  p.frames = u32At(b, 12);
  // Two bytes a sample: 48000 mono frames must leave exactly 96000 bytes after the header. The
  // cast makes the product size_t wide where 32 bits could wrap.
  EXPECT_EQ(b.size(), PCM_HEADER_BYTES + std::size_t(p.frames) * p.channels * 2);
  // Sized from the bytes actually present, not from the header's counts, so the copy stays in
  // bounds even when the check above has failed.
  p.samples.resize((b.size() - PCM_HEADER_BYTES) / 2);
  std::memcpy(p.samples.data(), b.data() + PCM_HEADER_BYTES, p.samples.size() * 2);
  return p;
}

// The first frame whose first channel passes |0.05| full scale.
std::size_t onset(const Pcm& p) {
  // Steps by whole frames, so a sound on another channel goes unnoticed. The threshold is 0.05 *
  // 32767 = 1638.35, cut to 1638.
  for (std::size_t i = 0; i < p.frames; ++i)
    if (std::abs(p.samples[i * p.channels]) > 1638) return i;
  // One past the last frame means nothing was loud enough, so a silent block lands far from the
  // onset a test expects.
  return p.frames;
}

// Media files made by the ffmpeg program when a test first asks for them.
class Media : public ::testing::Test {
 protected:
  static inline std::unique_ptr<TempDir> dir;
  // Names already asked for, whether or not a file resulted. It must be emptied together with the
  // folder, or path() would hand out names of deleted files.
  static inline std::set<std::string> made;

  static std::string tone(double seconds, int rate = 44100, int channels = 2) {
    return "-f lavfi -i sine=f=440:r=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
           " -ac " + std::to_string(channels);
  }

  // The ffmpeg arguments (before the output) that make a file, or a whole shell line after "|".
  static std::string recipe(const std::string& name) {
    // Captured by value in the recipes: the static map outlives this call, so a reference to t
    // would dangle on the next one.
    const std::string t = tone(1);
    // The values are functions, not ready strings, because some of them call path(), which runs
    // ffmpeg and comes back into recipe(). Doing that while this static map is still being
    // initialised would re-enter its initialisation, which is undefined.
    static const std::map<std::string, std::function<std::string()>> recipes = {
        {"tone.wav", [t] { return t; }},
        {"float.wav", [t] { return t + " -c:a pcm_f32le"; }},
        {"adpcm.wav", [t] { return t + " -c:a adpcm_ima_wav"; }},
        {"tone.aiff", [t] { return t; }},
        {"tone.caf", [t] { return t; }},
        {"tone.flac", [t] { return t; }},
        {"tone.mp3", [t] { return t; }},
        {"tone.mp2", [t] { return t + " -c:a mp2"; }},
        {"tone.aac", [t] { return t + " -c:a aac"; }},
        {"tone.m4a", [t] { return t + " -c:a aac"; }},
        {"alac.m4a", [t] { return t + " -c:a alac"; }},
        {"tone.ogg", [t] { return t + " -c:a libvorbis"; }},
        {"tone.mka", [t] { return t + " -c:a flac"; }},
        {"tone.webm", [t] { return t + " -c:a libvorbis"; }},
        {"mono.wav", [] { return tone(1, 48000, 1); }},
        {"silent.wav", [] { return std::string("-f lavfi -i anullsrc=r=48000:cl=stereo -t 1"); }},
        {"f10.wav", [] { return tone(1, 48000, 2) + " -af atrim=end_sample=10"; }},
        {"f500.wav", [] { return tone(1, 48000, 2) + " -af atrim=end_sample=500"; }},
        // Only the sixth channel sounds.
        {"surround.wav",
         [] {
           // The single quotes matter: without them the shell would take each | between the
           // channel expressions for a pipe.
           return std::string(
               "-f lavfi -i 'aevalsrc=0|0|0|0|0|0.5*sin(2*PI*440*t):c=5.1:s=48000:d=1'");
         }},
        {"video_first.mov",
         [] {
           // The picture is mapped first, so the sound is the second stream and a decoder that
           // just took stream 0 would fail on this file.
           return "-f lavfi -i testsrc=size=64x48:rate=10:d=1 " + tone(1, 48000, 2) +
                  " -map 0:v -map 1:a -c:v libx264 -c:a aac";
         }},
        {"ac3.mov", [] { return tone(1, 48000, 2) + " -c:a ac3"; }},
        // A tone that begins a quarter second in, through encoders that add priming.
        {"gap.wav",
         [] {
           // The escaped commas reach ffmpeg as \, and so stay inside if() and gte() instead of
           // separating filters.
           return std::string(
               "-f lavfi -i 'aevalsrc=if(gte(t\\,0.25)\\,0.8*sin(2*PI*440*t)\\,0):s=44100:d=1'");
         }},
        {"gap.mp3", [] { return "-i " + path("gap.wav"); }},
        {"gap.m4a", [] { return "-i " + path("gap.wav"); }},
        {"gap.ogg", [] { return "-i " + path("gap.wav"); }},
        {"late.mov", [] { return "-itsoffset 0.5 -i " + path("tone.wav") + " -c:a pcm_s16le"; }},
        {"mono.aac", [] { return tone(1, 44100, 1) + " -c:a aac"; }},
        {"stereo.aac", [] { return tone(1, 44100, 2) + " -c:a aac"; }},
        {"mono_then_stereo.aac",
         [] { return "|cat '" + path("mono.aac") + "' '" + path("stereo.aac") + "' >"; }},
        {"stereo_then_mono.aac",
         [] { return "|cat '" + path("stereo.aac") + "' '" + path("mono.aac") + "' >"; }},
        {"notes.wav",
         [] { return std::string("|echo 'These are liner notes, not a sound file.' >"); }},
        // Long files at low rates stay small.
        {"sixty.wav", [] { return tone(60, 8000, 1); }},
        {"long.wav", [] { return tone(200, 8000, 1); }},
        {"half.wav", [] { return tone(0.5, 8000, 1); }},
        {"limit.wav", [] { return tone(1500, 1000, 1); }},
        {"over.wav", [] { return tone(1500.5, 1000, 1); }},
    };
    auto it = recipes.find(name);
    // An unknown name gives an empty recipe, which path() treats as "make nothing"; missing.wav
    // and pipe.wav depend on this.
    return it == recipes.end() ? std::string() : it->second();
  }

  // Returns where the named file lives, making it on the first request. The name is recorded
  // before the command runs, so a recipe that fails is reported once and not tried again.
  static std::string path(const std::string& name) {
    const std::string p = *dir / name;
    if (made.insert(name).second) {
      // Making the line for gap.mp3 calls path("gap.wav") here, so the input is written before the
      // command that reads it starts.
      const std::string r = recipe(name);
      if (r.empty()) return p;
      // After "|" the recipe is used as it stands and ends in ">", so the quoted output path
      // completes the redirection. Other recipes become arguments of an ffmpeg command.
      const std::string line = r[0] == '|' ? r.substr(1) + " '" + p + "'"
                                           : "ffmpeg -v error -nostdin -y " + r + " '" + p + "'";
      EXPECT_TRUE(test::sh(line)) << line;
    }
    return p;
  }

  static void SetUpTestSuite() { dir = std::make_unique<TempDir>(); }
  static void TearDownTestSuite() {
    dir.reset();
    // The statics survive a repeated run in the same process; clearing the names makes the next
    // run create its files again in its new folder.
    made.clear();
  }
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test needs its own check.
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg program is not installed";
  }
};

TEST_F(Media, EveryListedContainerAndCodecDecodes) {
  for (const char* name : {"tone.wav", "float.wav", "adpcm.wav", "tone.aiff", "tone.caf",
                           "tone.flac", "tone.mp3", "tone.mp2", "tone.aac", "tone.m4a", "alac.m4a",
                           "tone.ogg", "tone.mka", "tone.webm", "video_first.mov"}) {
    SCOPED_TRACE(name);
    const Pcm p = parse(mediaPcm(path(name)));
    EXPECT_EQ(p.channels, 2u);
    // The sound lasts one second, so the frame count should equal the rate.
    EXPECT_NEAR(p.frames, p.rate, 2048);  // lossy codecs keep their padding
    const auto top = *std::max_element(p.samples.begin(), p.samples.end());
    EXPECT_TRUE(top > 2500 && top < 4500) << top;  // a sine at about 1/8 of full scale
    const PeakStrip s = mediaPeaks(path(name), 2000);
    EXPECT_NEAR(s.duration, 1.0, 0.05);
    // 2000 buckets are asked for, but a strip has at most 20 a second, hence about 20 here;
    // padding can shift that by one.
    EXPECT_NEAR(s.peaks.size(), 20, 1);
    EXPECT_FLOAT_EQ(*std::max_element(s.peaks.begin(), s.peaks.end()), 1.0f);
  }
}

TEST_F(Media, ChannelsOfTheBlock) {
  const Pcm mono = parse(mediaPcm(path("mono.wav")));
  EXPECT_EQ(mono.channels, 1u);
  EXPECT_EQ(mono.rate, 48000u);
  EXPECT_EQ(mono.frames, 48000u);

  // 5.1: the first two channels (silent here); the peaks see the sixth.
  const Pcm six = parse(mediaPcm(path("surround.wav")));
  EXPECT_EQ(six.channels, 2u);
  EXPECT_EQ(six.frames, 48000u);
  EXPECT_TRUE(std::all_of(six.samples.begin(), six.samples.end(), [](auto v) { return v == 0; }));
  const PeakStrip s = mediaPeaks(path("surround.wav"), 2000);
  // Peaks are scaled to the loudest one, so a 1 here proves that the sixth channel was read: a
  // strip of the first two would be all zeros.
  EXPECT_FLOAT_EQ(*std::max_element(s.peaks.begin(), s.peaks.end()), 1.0f);
}

TEST_F(Media, ChannelCountIsFixedByTheFirstBuffer) {
  const Pcm ms = parse(mediaPcm(path("mono_then_stereo.aac")));
  EXPECT_EQ(ms.channels, 1u);
  // Two halves of one second at 44100 Hz, with room for the padding of both AAC streams.
  EXPECT_NEAR(ms.frames, 88200, 4096);

  const Pcm sm = parse(mediaPcm(path("stereo_then_mono.aac")));
  ASSERT_EQ(sm.channels, 2u);
  EXPECT_NEAR(sm.frames, 88200, 4096);
  // The mono half is carried on both channels.
  std::size_t loud = 0;
  // With about 88200 frames this covers roughly 58200 to 86200: well past the join near 44100 and
  // short of the padding at the end.
  for (std::size_t i = sm.frames - 30000; i < sm.frames - 2000; ++i) {
    EXPECT_EQ(sm.samples[2 * i], sm.samples[2 * i + 1]) << i;
    // Counts loud samples, because two silent channels would also be equal and the comparison
    // above would then prove nothing.
    loud += std::abs(sm.samples[2 * i]) > 1000;
  }
  EXPECT_GT(loud, 1000u);
}

TEST_F(Media, SampleZeroIsTimeZero) {
  // 0.25 * 44100 = 11025, the frame where the tone begins in the files made from gap.wav.
  const std::size_t at = std::size_t(0.25 * 44100);
  EXPECT_NEAR(onset(parse(mediaPcm(path("gap.wav")))), at, 4);
  for (const char* name : {"gap.mp3", "gap.m4a", "gap.ogg"}) {
    SCOPED_TRACE(name);
    const Pcm p = parse(mediaPcm(path(name)));
    EXPECT_NEAR(double(onset(p)), double(at), 64.0);  // priming is 1024 frames or more
    // The AAC tail padding is kept (as the decoding library gives it); the start is exact.
    EXPECT_TRUE(p.frames + 256 >= 44100 && p.frames <= 44100 + 1024) << p.frames;
  }
  // Audio that starts half a second into the movie is padded with silence.
  const Pcm late = parse(mediaPcm(path("late.mov")));
  EXPECT_NEAR(double(onset(late)), 0.5 * 44100, 16.0);
  EXPECT_NEAR(late.frames, 1.5 * 44100, 2);
  const PeakStrip s = mediaPeaks(path("late.mov"), 2000);
  EXPECT_NEAR(s.duration, 1.5, 0.001);
  ASSERT_EQ(s.peaks.size(), 30u);
  EXPECT_EQ(s.peaks[0], 0.0f);
  // Thirty buckets over 1.5 s are 50 ms each: bucket 8 ends at 0.45 s, still in the silence, and
  // bucket 20 starts at 1.0 s, inside the tone.
  EXPECT_EQ(s.peaks[8], 0.0f);
  EXPECT_FLOAT_EQ(s.peaks[20], 1.0f);
}

TEST_F(Media, ShortSilentAndBrokenFiles) {
  const Pcm f500 = parse(mediaPcm(path("f500.wav")));
  EXPECT_EQ(f500.frames, 500u);
  // The two outputs have different minimum lengths: 500 frames still make a block but no strip,
  // and ten frames make neither.
  EXPECT_EQ(test::failureOf([&] { mediaPeaks(path("f500.wav"), 2000); }), "no decodable audio");
  EXPECT_EQ(test::failureOf([&] { mediaPcm(path("f10.wav")); }), "no decodable audio");
  EXPECT_EQ(test::failureOf([&] { mediaPeaks(path("f10.wav"), 2000); }), "no decodable audio");

  const PeakStrip silent = mediaPeaks(path("silent.wav"), 2000);
  // With a maximum of zero there is nothing to scale by; the strip has to stay at zero rather than
  // turn into NaN.
  EXPECT_EQ(silent.peaks, std::vector<float>(20, 0.0f));

  const std::string notes = test::failureOf([&] { mediaPcm(path("notes.wav")); });
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
  // detail after it free.
  EXPECT_EQ(notes.rfind("unrecognized container: ", 0), 0u) << notes;
  const std::string ac3 = test::failureOf([&] { mediaPeaks(path("ac3.mov"), 2000); });
  EXPECT_EQ(ac3.rfind("unsupported audio codec: ", 0), 0u) << ac3;
  EXPECT_EQ(test::failureOf([&] { mediaPcm(path("missing.wav")); }), "No such file or directory");
  const std::string folder = test::failureOf([&] { mediaPcm(dir->path()); });
  EXPECT_EQ(folder.rfind("unrecognized container: ", 0), 0u) << folder;
}

TEST_F(Media, BucketCounts) {
  // The rule is 20 buckets a second, capped by the request, but never under 16. So 60 s gives
  // 1200, 200 s would give 4000 and is capped at 2000, and half a second would give 10 and is
  // raised to 16.
  struct Case {
    const char* file;
    std::uint64_t buckets;
    std::size_t expected;
  } cases[] = {
      {"sixty.wav", 2000, 1200}, {"long.wav", 2000, 2000}, {"half.wav", 2000, 16},
      {"sixty.wav", 0, 16},      {"sixty.wav", 17, 17},    {"sixty.wav", 16, 16},
  };
  for (const auto& c : cases) {
    const PeakStrip s = mediaPeaks(path(c.file), c.buckets);
    EXPECT_EQ(s.peaks.size(), c.expected) << c.file << " " << c.buckets;
  }
  EXPECT_DOUBLE_EQ(mediaPeaks(path("sixty.wav"), 2000).duration, 60.0);
}

TEST(PeakFolding, BucketRulesAndNormalisation) {
  EXPECT_EQ(peakBucketCount(std::nan(""), 2000), 16u);
  EXPECT_EQ(peakBucketCount(-3, 2000), 16u);
  // A duration this large does not fit an integer, so the cap has to apply before any conversion.
  EXPECT_EQ(peakBucketCount(1e300, 5000), 5000u);
  EXPECT_EQ(peakBucketCount(1e300, 3), 16u);
  // Ten blocks into four buckets: floor(k·4/10).
  const std::vector<float> blocks = {0.1f, 0.2f, 0.3f, 0.1f, 0.5f, 0.2f, 0.1f, 0.1f, 0.4f, 0.2f};
  // Blocks 0 to 2 fall into bucket 0, 3 and 4 into 1, 5 to 7 into 2, and 8 and 9 into 3. Their
  // maxima 0.3, 0.5, 0.2 and 0.4 are then divided by the largest, 0.5.
  EXPECT_EQ(foldPeaks(blocks, 4),
            (std::vector<float>{0.3f / 0.5f, 1.0f, 0.2f / 0.5f, 0.4f / 0.5f}));
  // More buckets than blocks leaves gaps at zero.
  EXPECT_EQ(foldPeaks({0.5f, 0.25f}, 4), (std::vector<float>{1.0f, 0, 0.5f, 0}));
}

TEST(PcmSample, ConversionRule) {
  EXPECT_EQ(pcmSample(1.0f), 32767);
  EXPECT_EQ(pcmSample(-1.0f), -32767);
  EXPECT_EQ(pcmSample(3.0f), 32767);
  EXPECT_EQ(pcmSample(-7.0f), -32767);
  // 0.5 * 32767 = 16383.5 is cut toward zero, and the negative side mirrors it; rounding down
  // would give -16384 there.
  EXPECT_EQ(pcmSample(0.5f), 16383);
  EXPECT_EQ(pcmSample(-0.5f), -16383);
  EXPECT_EQ(pcmSample(std::nanf("")), 0);
}

TEST_F(Media, LengthLimitOfTheBlock) {
  const Pcm p = parse(mediaPcm(path("limit.wav")));
  // Exactly 1500 s is still accepted. At 1000 Hz that is 1,500,000 frames, about 3 MB, which keeps
  // the boundary cheap to test.
  EXPECT_EQ(p.frames, 1500000u);
  EXPECT_EQ(test::failureOf([&] { mediaPcm(path("over.wav")); }),
            "too long for the audio engine: 1501 s, the limit is 1500 s");
  // The limit belongs to the PCM block alone; a peak strip of the same file works.
  EXPECT_NEAR(mediaPeaks(path("over.wav"), 2000).duration, 1500.5, 1e-9);
}

TEST_F(Media, CommandsAnswerThroughTheTable) {
  CommandTable table(2);
  registerMediaCommands(table);
  table.add({"ping", {}, RunsOn::CommandThread, [](const Args&) { return Answer::json("pong"); }});

  Answer noBuckets = table.call("media_peaks", {{"path", path("tone.wav")}});
  ASSERT_FALSE(noBuckets.ok());
  EXPECT_EQ(noBuckets.error(),
            "invalid args `buckets` for command `media_peaks`: missing required key buckets");
  Answer peaks = table.call("media_peaks", {{"path", path("mono.wav")}, {"buckets", 2000}});
  ASSERT_TRUE(peaks.ok()) << peaks.error();
  EXPECT_EQ(peaks.value()["peaks"].size(), 20u);
  EXPECT_DOUBLE_EQ(peaks.value()["duration"].get<double>(), 1.0);

  // While a decode waits for its data (a pipe nobody writes yet), the command thread answers.
  const std::string fifo = path("pipe.wav");
  // path() has no recipe for this name, so nothing exists there yet and mkfifo can create the
  // pipe.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pending = table.invoke("media_pcm", {{"path", fifo}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(table.call("ping").value(), "pong");
  // Shows that the decode was still blocked while the pings were answered; had it already ended,
  // they would prove nothing.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // When cat closes the pipe the decode sees the end of its data, which lets get() below return.
  ASSERT_TRUE(test::sh("cat '" + path("mono.wav") + "' > '" + fifo + "'"));
  Answer pcm = pending.get();
  ASSERT_TRUE(pcm.isBytes()) << (pcm.ok() ? "json" : pcm.error());
  EXPECT_EQ(parse(pcm.data()).frames, 48000u);
}

}  // namespace
}  // namespace tf::host

namespace tf::host {
namespace {

// Gives an empty vector when the file cannot be opened, so a wrong path shows up as a decoding
// failure.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Media, SoundFromMemoryIsTheSoundOfTheFile) {
  for (const char* name :
       {"tone.wav", "tone.m4a", "tone.ogg", "tone.mp3", "surround.wav", "mono.wav"}) {
    const std::string p = path(name);
    const DecodedSound s = decodeSoundBytes(fileBytes(p));
    const Pcm block = parse(mediaPcm(p));
    EXPECT_EQ(s.sampleRate, static_cast<int>(block.rate)) << name;
    // Decoding from memory keeps all six surround channels, whereas the transfer block carries
    // only the first two.
    ASSERT_EQ(s.channels.size(), std::string(name) == "surround.wav" ? 6u
                                 : std::string(name) == "mono.wav"   ? 1u
                                                                     : 2u)
        << name;
    ASSERT_EQ(s.channels[0].size(), block.frames) << name;
    for (std::size_t i = 0; i < block.frames; ++i) {
      // Floats per channel on one side, interleaved 16-bit samples on the other: they must agree
      // exactly once pcmSample is applied. Only the first channel is compared, and in the surround
      // file that one is silent, hence the separate check after the loop.
      ASSERT_EQ(pcmSample(s.channels[0][i]), block.samples[i * block.channels]) << name << " " << i;
    }
  }
  // Every channel is kept: the surround file sounds only on its sixth.
  const DecodedSound surround = decodeSoundBytes(fileBytes(path("surround.wav")));
  EXPECT_GT(*std::max_element(surround.channels[5].begin(), surround.channels[5].end()), 0.49f);
  EXPECT_EQ(*std::max_element(surround.channels[0].begin(), surround.channels[0].end()), 0.0f);
}

TEST_F(Media, SoundFromMemoryFailsWithTheFileTexts) {
  // Turns the outcome into text, with "decoded" for success. Only runtime_error is caught; any
  // other exception type escapes and fails the test.
  auto failure = [](const std::vector<std::uint8_t>& bytes) {
    try {
      decodeSoundBytes(bytes);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("decoded");
  };
  EXPECT_EQ(failure(fileBytes(path("notes.wav"))).rfind("unrecognized container: ", 0), 0u);
  EXPECT_EQ(failure({}).rfind("unrecognized container: ", 0), 0u);
  EXPECT_EQ(failure(fileBytes(path("f10.wav"))), "no decodable audio");
  EXPECT_EQ(failure(fileBytes(path("ac3.mov"))).rfind("unsupported audio codec: ", 0), 0u);
  auto cut = fileBytes(path("tone.flac"));
  cut.resize(cut.size() / 2);  // a file cut short decodes what is there
  EXPECT_EQ(failure(cut), "decoded");
}

TEST(Resample, EveryFrameComesOutAtTheNewRate) {
  struct Case {
    int from, to;
  };
  for (Case c : {Case{44100, 48000}, Case{48000, 44100}, Case{22050, 48000}, Case{96000, 48000}}) {
    // One second of each signal, so the output length must equal the new rate. The constant
    // channel exposes gain errors and ripple that a sine would hide.
    std::vector<float> sine(static_cast<std::size_t>(c.from)), dc(sine.size(), 0.5f);
    for (std::size_t i = 0; i < sine.size(); ++i) {
      sine[i] = static_cast<float>(0.8 * std::sin(2 * M_PI * 440 * double(i) / c.from));
    }
    const auto out = resampleChannels({&sine, &dc}, c.from, c.to);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), static_cast<std::size_t>(c.to)) << c.from << "→" << c.to;
    ASSERT_EQ(out[1].size(), out[0].size());
    // Still 440 Hz at the same level: 880 sign changes a second, peak 0.8.
    int crossings = 0;
    float peak = 0;
    // Leaves out 1000 frames at each end, where the resampler has signal on one side only and the
    // level may differ.
    for (std::size_t i = 1000; i < out[0].size() - 1000; ++i) {
      if ((out[0][i - 1] < 0) != (out[0][i] < 0)) ++crossings;
      peak = std::max(peak, std::abs(out[0][i]));
      ASSERT_NEAR(out[1][i], 0.5f, 1e-3) << i;
    }
    // Seconds actually examined: at 48000 Hz, 46000 / 48000 = 0.958, so about 843 sign changes are
    // expected.
    const double kept = double(out[0].size() - 2000) / c.to;
    EXPECT_NEAR(crossings, 880 * kept, 3) << c.from << "→" << c.to;
    EXPECT_NEAR(peak, 0.8, 0.01);
  }
  EXPECT_THROW(resampleChannels({}, 44100, 48000), std::runtime_error);
}

}  // namespace
}  // namespace tf::host
