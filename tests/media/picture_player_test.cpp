// The picture player against frames the ffmpeg program extracts from the same
// files, made at test time.

#include "media/picture_player.h"
#include "run_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tf::media {
namespace {

// Checks that the picture player shows the right frame after seeks, steps, resizing and timed
// playback, with ffmpeg's own decode of the same files as the yardstick. The suite setup makes
// four short movies once, in a temporary directory the tests share. A typical test asks
// reference() for some frame numbers, which runs ffmpeg and converts its raw output through
// toRgb32(), then loads the movie, moves the playhead, calls waitIdle() and hands the player's
// frame to expectFrame() for a PSNR check. Loads and seeks finish in the background, so results
// are read after waitIdle() unless the test is about the state in between.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One generated movie with the facts the tests compute from. The rate is kept as a fraction, so
// 24000/1001 stays exact until fps() divides it. pixFmt has to be the format the file is really
// encoded in, because reference() requests raw frames in it and toRgb32() works out the plane
// layout from it.
struct Movie {
  std::string name;
  std::string path;
  int width, height;
  int rateNum, rateDen;
  int frames;
  std::string pixFmt;
  double fps() const { return double(rateNum) / rateDen; }
};

// The reference conversion: the file's own pixels as ffmpeg decodes them,
// converted to RGB32 at the output size with the area filter and the default
// (BT.601, limited range) matrix these small SD files carry.
std::vector<std::uint32_t> toRgb32(const std::string& raw, std::size_t offset, const Movie& m,
                                   int outW, int outH) {
  const AVPixelFormat fmt = av_get_pix_fmt(m.pixFmt.c_str());
  SwsContext* sws = sws_getContext(m.width, m.height, fmt, outW, outH, AV_PIX_FMT_RGB32, SWS_AREA,
                                   nullptr, nullptr, nullptr);
  EXPECT_NE(sws, nullptr);
  std::uint8_t* src[4];
  int srcStride[4];
  // This only points src at the planes inside raw and copies nothing, so raw has to outlive the
  // sws_scale call. The alignment of 1 matches ffmpeg's rawvideo output, which has no padding
  // between rows.
  av_image_fill_arrays(src, srcStride, reinterpret_cast<const std::uint8_t*>(raw.data() + offset),
                       fmt, m.width, m.height, 1);
  std::vector<std::uint32_t> out(std::size_t(outW) * outH);
  // RGB32 is packed, so a single plane is used and the other pointers stay null. Rows follow each
  // other without gaps at four bytes per pixel, which lets psnr() walk the result as one flat
  // array.
  std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(out.data()), nullptr, nullptr, nullptr};
  int dstStride[4] = {outW * 4, 0, 0, 0};
  sws_scale(sws, src, srcStride, 0, m.height, dst, dstStride);
  sws_freeContext(sws);
  return out;
}

// Peak signal-to-noise ratio over the colour channels, in dB (infinite when equal).
double psnr(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  // A size mismatch or an empty picture scores 0 dB, so a frame of the wrong size fails the
  // threshold in expectFrame() instead of being read out of bounds.
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (int sh : {0, 8, 16}) {
      // The shifts 0, 8 and 16 pick the three colour bytes. The top byte is left out, so a
      // difference in alpha alone does not count.
      const double d = double((a[i] >> sh) & 0xff) - double((b[i] >> sh) & 0xff);
      se += d * d;
    }
  if (se == 0) return INFINITY;
  // The squared error is averaged over three channels per pixel. A mean of 0.65 gives 10 *
  // log10(65025 / 0.65), about 50 dB, which is the limit expectFrame() uses.
  return 10 * std::log10(255.0 * 255.0 / (se / (3.0 * a.size())));
}

// Makes the movies once for the whole suite, since encoding them for each test would be slow. The
// directory and the map are static pointers, created in SetUpTestSuite and deleted in
// TearDownTestSuite, and the tests only read the movies.
class PicturePlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string((std::filesystem::temp_directory_path() / "tf-media-XXXXXX").string());
    // mkdtemp replaces the X characters in place, so from here on dir_ holds the name of the real
    // directory. Everything below builds its paths from it.
    ASSERT_NE(::mkdtemp(dir_->data()), nullptr);
    movies_ = new std::map<std::string, Movie>;
    // The string ends in "rate=" so that make() can append the rate text directly.
    const std::string src = "-f lavfi -i testsrc2=size=320x240:rate=";
    auto make = [&](const std::string& name, const std::string& rate, int num, int den,
                    double seconds, const std::string& args, const std::string& pixFmt) {
      // The -t option stands after args and just before the output name, so it limits the output.
      // That also bounds the sine input that latesound.mov adds through args, which would
      // otherwise run on without end.
      const std::string path = *dir_ + "/" + name;
      const std::string cmd = "ffmpeg -nostdin -v error -y " + src + rate + " " + args + " -t " +
                              std::to_string(seconds) + " '" + path + "' 2>&1";
      const std::string err = run(cmd);
      // This assertion returns from the lambda only. The movie is then absent from the map, and a
      // later movie() call for it throws.
      ASSERT_TRUE(std::filesystem::exists(path)) << cmd << "\n" << err;
      // The count is the duration times the rate, rounded to the nearest whole number. For
      // h264.mp4, 4.0 * 24000 / 1001 is 95.9, giving 96 frames numbered 0 to 95, the last of which
      // starts just before 4 s.
      const int frames = int(std::lround(seconds * num / den));
      (*movies_)[name] = Movie{name, path, 320, 240, num, den, frames, pixFmt};
    };
    // H.264 with B-frames and one key frame in the whole file.
    make("h264.mp4", "24000/1001", 24000, 1001, 4.0, "-c:v libx264 -g 250 -bf 3 -pix_fmt yuv420p",
         "yuv420p");
    // ProRes codes each frame on its own, so this file covers seeking without dependencies between
    // frames, and its 4:2:2 10-bit pixels take another conversion path than the H.264 files.
    make("prores.mov", "25", 25, 1, 3.0, "-c:v prores_ks -profile:v 2", "yuv422p10le");
    // The semicolon in the timecode marks drop-frame counting, and the metadata test expects to
    // get it back unchanged.
    make("df2997.mov", "30000/1001", 30000, 1001, 3.0,
         "-timecode '01:00:00;00' -c:v libx264 -g 30 -pix_fmt yuv420p", "yuv420p");
    // The sound starts a second after the picture.
    make("latesound.mov", "24", 24, 1, 3.0,
         "-itsoffset 1 -f lavfi -i sine=frequency=440:sample_rate=48000 -map 0:v -map 1:a -c:v "
         "libx264 -g 48 "
         "-pix_fmt yuv420p -c:a aac",
         "yuv420p");
  }
  static void TearDownTestSuite() {
    // With an error_code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(*dir_, ec);
    delete dir_;
    delete movies_;
  }

  // at() throws on an unknown name, where operator[] would quietly add an empty movie.
  static const Movie& movie(const std::string& name) { return movies_->at(name); }

  // The frames with the given indices, as `select=eq(n\,N)` extracts them in
  // the file's own pixel format, converted like the player's.
  static std::map<int, std::vector<std::uint32_t>> reference(const Movie& m,
                                                             const std::set<int>& indices, int outW,
                                                             int outH) {
    std::string expr;
    // The tests for single frames are joined with "+", so for {12, 30} the sum is nonzero on
    // exactly those two frames and select lets them through.
    for (int n : indices) expr += (expr.empty() ? "" : "+") + ("eq(n\\," + std::to_string(n) + ")");
    const std::string raw = *dir_ + "/ref.raw";
    // Passthrough keeps ffmpeg from repeating or dropping frames to even out the gaps that select
    // leaves, so the raw file holds one picture per index.
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + m.path + "' -vf \"select='" +
                            expr + "'\" -fps_mode passthrough -f rawvideo -pix_fmt " + m.pixFmt +
                            " '" + raw + "' 2>&1";
    const std::string err = run(cmd);
    const std::string bytes = readAll(raw);
    const AVPixelFormat fmt = av_get_pix_fmt(m.pixFmt.c_str());
    // For 320x240 this is 115200 bytes in yuv420p and 307200 in yuv422p10le. The whole file has to
    // be that size times the number of indices.
    const std::size_t frameBytes = std::size_t(av_image_get_buffer_size(fmt, m.width, m.height, 1));
    EXPECT_EQ(bytes.size(), frameBytes * indices.size()) << cmd << "\n" << err;
    std::map<int, std::vector<std::uint32_t>> out;
    std::size_t k = 0;
    // ffmpeg writes the chosen frames in file order and the set iterates in ascending order, so
    // the k-th block of bytes belongs to the k-th smallest index. An unsorted container would pair
    // pictures with the wrong numbers.
    for (int n : indices) {
      // When ffmpeg wrote too little, the loop stops before reading past the end and the map comes
      // back short.
      if ((k + 1) * frameBytes > bytes.size()) break;
      out[n] = toRgb32(bytes, k++ * frameBytes, m, outW, outH);
    }
    return out;
  }

  static void expectFrame(const std::shared_ptr<const PictureFrame>& f,
                          const std::vector<std::uint32_t>& want, const std::string& what) {
    // A failed ASSERT leaves this helper but not the calling test, so callers that use the frame
    // afterwards check the pointer themselves.
    ASSERT_TRUE(f) << what;
    EXPECT_TRUE(f->exact) << what;
    const double db = psnr(f->pixels, want);
    EXPECT_GT(db, 50.0) << what;
  }

  static std::string* dir_;
  static std::map<std::string, Movie>* movies_;
};

std::string* PicturePlayerTest::dir_ = nullptr;
std::map<std::string, Movie>* PicturePlayerTest::movies_ = nullptr;

TEST_F(PicturePlayerTest, SettingTheTimeShowsTheFrameWhoseIntervalContainsIt) {
  for (const char* name : {"h264.mp4", "prores.mov", "df2997.mov", "latesound.mov"}) {
    SCOPED_TRACE(name);
    const Movie& m = movie(name);
    // The seed is fixed per movie, so a failing order of seeks comes back on the next run.
    std::mt19937 rng(20 + m.frames);
    std::vector<int> order;
    std::set<int> indices;
    while (indices.size() < 20) {
      const int n = int(rng() % unsigned(m.frames));
      // The set rejects repeats while the vector keeps the random order, so seeks jump both
      // forwards and backwards through the file.
      if (indices.insert(n).second) order.push_back(n);
    }
    // The last frame is always tested, as no later packet follows to push it out of a decoder that
    // reorders frames.
    indices.insert(m.frames - 1);
    order.push_back(m.frames - 1);
    const auto ref = reference(m, indices, m.width, m.height);
    // ref.at(n) below would throw on a gap, so a short reference stops the test here.
    ASSERT_EQ(ref.size(), indices.size());

    PicturePlayer player;
    ASSERT_TRUE(player.load(m.path));
    ASSERT_TRUE(player.waitIdle());
    ASSERT_EQ(player.error(), PictureError::None) << player.errorText();
    for (std::size_t i = 0; i < order.size(); ++i) {
      const int n = order[i];
      // Alternately the frame's first instant (a boundary) and a point just before its end.
      const double t = i % 2 ? n / m.fps() : (n + 0.97) / m.fps();
      player.setCurrentTime(t);
      ASSERT_TRUE(player.waitIdle());
      EXPECT_FALSE(player.seeking());
      auto f = player.frame();
      expectFrame(f, ref.at(n), "frame " + std::to_string(n) + " at " + std::to_string(t) + " s");
      if (f) {
        // The frame reports its own start, not the time that was asked for, so both kinds of seek
        // expect n / fps.
        EXPECT_NEAR(f->time, n / m.fps(), 1e-6);
      }
    }
    EXPECT_EQ(player.error(), PictureError::None);
  }
}

TEST_F(PicturePlayerTest, MetadataGivesSizeRateDurationAndStartTimecode) {
  struct Case {
    const char* name;
    int num, den;
    double duration;
    std::optional<std::string> timecode;
    bool sound;
    const char* codec;
  };
  for (const Case& c :
       {Case{"df2997.mov", 30000, 1001, 90 * 1001 / 30000.0, "01:00:00;00", false, "h264"},
        Case{"prores.mov", 25, 1, 3.0, std::nullopt, false, "prores"},
        Case{"latesound.mov", 24, 1, 3.0, std::nullopt, true, "h264"}}) {
    SCOPED_TRACE(c.name);
    PicturePlayer player;
    EXPECT_EQ(player.readiness(), Readiness::Nothing);
    ASSERT_TRUE(player.load(movie(c.name).path));
    ASSERT_TRUE(player.waitIdle());
    auto info = player.info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 320);
    EXPECT_EQ(info->height, 240);
    EXPECT_EQ(info->rateNum, c.num);
    EXPECT_EQ(info->rateDen, c.den);
    EXPECT_NEAR(info->duration, c.duration, 0.002);
    EXPECT_EQ(info->startTimecode, c.timecode);
    EXPECT_EQ(info->hasSound, c.sound);
    EXPECT_EQ(info->codec, c.codec);
    // Loading alone brings up the first frame: the player is paused at 0 and no time has been set.
    EXPECT_GE(player.readiness(), Readiness::CurrentData);
    EXPECT_TRUE(player.paused());
    EXPECT_DOUBLE_EQ(player.currentTime(), 0);
  }
}

TEST_F(PicturePlayerTest, MissingUnreadableAndPictureLessFilesAreErrors) {
  PicturePlayer player;
  // A missing file is refused by load() itself. The files further down exist, so load() accepts
  // them and the error shows up after waitIdle().
  EXPECT_FALSE(player.load(*dir_ + "/nowhere.mov"));
  EXPECT_EQ(player.error(), PictureError::Missing);
  EXPECT_FALSE(player.play());

  const std::string text = *dir_ + "/notes.mov";
  std::ofstream(text) << "not a movie at all\n";
  ASSERT_TRUE(player.load(text));
  ASSERT_TRUE(player.waitIdle());
  EXPECT_EQ(player.error(), PictureError::NotSupported);
  // The number is checked beside the name, so changing the enum's values fails here.
  EXPECT_EQ(int(player.error()), 4);
  EXPECT_FALSE(player.errorText().empty());
  EXPECT_FALSE(player.play());

  // A sound file opens as media but has no picture stream, and that counts as not supported too.
  const std::string wav = *dir_ + "/tone.wav";
  run("ffmpeg -nostdin -v error -y -f lavfi -i sine=duration=0.5 '" + wav + "'");
  ASSERT_TRUE(player.load(wav));
  ASSERT_TRUE(player.waitIdle());
  EXPECT_EQ(player.error(), PictureError::NotSupported);

  // Every frame of the picture is garbage: a decode error.
  std::string bytes = readAll(movie("prores.mov").path);
  const std::size_t moov = bytes.find("moov");
  ASSERT_NE(moov, std::string::npos);
  // The index has to come after the frame data for the overwrite below to work, and the 2000 bytes
  // make sure there is data to spoil.
  ASSERT_GT(moov, 2000u);
  // The first 64 bytes and everything from 64 bytes before the index onwards stay intact. The file
  // therefore still opens and lists its frames, and the failure comes from decoding them.
  for (std::size_t i = 64; i + 64 < moov; ++i) bytes[i] = char(0x5a ^ (i * 131));
  const std::string broken = *dir_ + "/broken.mov";
  std::ofstream(broken, std::ios::binary) << bytes;
  ASSERT_TRUE(player.load(broken));
  ASSERT_TRUE(player.waitIdle());
  EXPECT_EQ(player.error(), PictureError::Decode);
  EXPECT_EQ(int(player.error()), 3);
  EXPECT_FALSE(player.play());

  // A good file after the bad ones clears the error.
  ASSERT_TRUE(player.load(movie("prores.mov").path));
  ASSERT_TRUE(player.waitIdle());
  EXPECT_EQ(player.error(), PictureError::None);
  EXPECT_TRUE(player.frame());
}

TEST_F(PicturePlayerTest, SteppingAroundTheSeekTargetNeedsNoSeek) {
  const Movie& m = movie("h264.mp4");
  const int n = 60;
  const auto ref = reference(m, {n - 3, n - 1, n, n + 1, n + 2}, m.width, m.height);
  PicturePlayer player;
  ASSERT_TRUE(player.load(m.path));
  ASSERT_TRUE(player.waitIdle());
  // Aiming at the middle of frame 60 keeps rounding at a frame boundary out of this test.
  player.setCurrentTime((n + 0.5) / m.fps());
  ASSERT_TRUE(player.waitIdle());
  expectFrame(player.frame(), ref.at(n), "target");

  // The frames before the target were kept on the way, so stepping back is
  // answered at once (no seek starts).
  player.stepFrames(-1);
  EXPECT_FALSE(player.seeking());
  expectFrame(player.frame(), ref.at(n - 1), "one back");
  // The steps add up: one back from 60 is 59, and two more is 57. The playhead lands on that
  // frame's start, 57 * 1001 / 24000 = 2.377375 s.
  player.stepFrames(-2);
  EXPECT_FALSE(player.seeking());
  expectFrame(player.frame(), ref.at(n - 3), "three back");
  EXPECT_NEAR(player.currentTime(), (n - 3) / m.fps(), 1e-9);

  // Forward: the decoder fills ahead of the playhead.
  player.setCurrentTime(n / m.fps());
  ASSERT_TRUE(player.waitIdle());
  for (int k : {1, 2}) {
    // Waits up to a second for decoding to run ahead. Without it the step could come before the
    // next frame is ready and would start a seek.
    for (int i = 0; i < 500 && player.readiness() < Readiness::EnoughData; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    player.stepFrames(1);
    EXPECT_FALSE(player.seeking());
    expectFrame(player.frame(), ref.at(n + k), "forward " + std::to_string(k));
  }
}

TEST_F(PicturePlayerTest, ASeekThatMissesShowsANearbyFrameUntilTheExactOneArrives) {
  const Movie& m = movie("h264.mp4");
  const auto ref = reference(m, {80}, m.width, m.height);
  PicturePlayer player;
  ASSERT_TRUE(player.load(m.path));
  ASSERT_TRUE(player.waitIdle());
  player.setCurrentTime(80.5 / m.fps());
  // These checks come straight after the seek and before waitIdle(), because the state in between
  // is what is being tested. The preview has to exist, so the picture never goes blank, but it
  // must not claim to be exact.
  EXPECT_TRUE(player.seeking());
  auto preview = player.frame();
  ASSERT_TRUE(preview);
  EXPECT_FALSE(preview->exact);
  ASSERT_TRUE(player.waitIdle());
  EXPECT_FALSE(player.seeking());
  expectFrame(player.frame(), ref.at(80), "exact");
}

TEST_F(PicturePlayerTest, OnlyTheLastOfManyQuickSeeksIsShown) {
  const Movie& m = movie("df2997.mov");
  const auto ref = reference(m, {77}, m.width, m.height);
  PicturePlayer player;
  ASSERT_TRUE(player.load(m.path));
  // There is no waitIdle() after load(), so the seeks may arrive while the file is still being
  // opened. The winning frame is neither the highest nor the lowest number, so only its being last
  // can select it.
  for (int n : {10, 85, 3, 50, 31, 66, 12, 89, 40, 77}) player.setCurrentTime((n + 0.5) / m.fps());
  ASSERT_TRUE(player.waitIdle());
  expectFrame(player.frame(), ref.at(77), "last seek");
  // A seek keeps the time it was given, 77.5 frames in, whereas stepFrames() moves to the start of
  // a frame.
  EXPECT_NEAR(player.currentTime(), 77.5 / m.fps(), 1e-9);
}

TEST_F(PicturePlayerTest, FramesAreScaledToTheOutputSize) {
  const Movie& m = movie("prores.mov");
  // The movie is 4:3 and this size is 16:9. The reference stretches the full picture to fit, so
  // the player is expected to do the same and add no bars.
  const auto ref = reference(m, {40}, 160, 90);
  PicturePlayer player;
  player.setOutputSize(160, 90);
  ASSERT_TRUE(player.load(m.path));
  player.setCurrentTime(40 / m.fps());
  ASSERT_TRUE(player.waitIdle());
  auto f = player.frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, 160);
  EXPECT_EQ(f->height, 90);
  expectFrame(f, ref.at(40), "scaled");

  // A new size redraws the frame at the playhead.
  player.setOutputSize(80, 60);
  ASSERT_TRUE(player.waitIdle());
  f = player.frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, 80);
  expectFrame(f, reference(m, {40}, 80, 60).at(40), "rescaled");
}

TEST_F(PicturePlayerTest, PlaysByItsClockPausesAndEnds) {
  const Movie& m = movie("latesound.mov");
  const auto ref = reference(m, {12, 30}, m.width, m.height);
  // The test drives the player's clock by hand, in seconds. It starts at 100 rather than 0 to show
  // that only differences count, and it is atomic so the player may read it from another thread.
  std::atomic<double> now{100.0};
  PicturePlayer player([&] { return now.load(); });
  ASSERT_TRUE(player.load(m.path));
  ASSERT_TRUE(player.waitIdle());
  ASSERT_TRUE(player.play());
  EXPECT_FALSE(player.paused());
  now = 100.5 + 0.01;  // frame 12 at 24 fps
  // Playback does not wait for decoding, so the test gives the frame under the playhead up to
  // about two seconds to arrive.
  for (int i = 0; i < 2000 && player.readiness() < Readiness::CurrentData; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_NEAR(player.currentTime(), 0.51, 1e-9);
  expectFrame(player.frame(), ref.at(12), "playing at 0.51 s");

  player.pause();
  // The clock moves on by more than six seconds while paused, and none of that may reach the
  // playhead.
  now = 107.0;
  EXPECT_TRUE(player.paused());
  EXPECT_NEAR(player.currentTime(), 0.51, 1e-9);

  // 1.25 s at 24 fps is the first instant of frame 30.
  player.setCurrentTime(1.25);
  ASSERT_TRUE(player.waitIdle());
  expectFrame(player.frame(), ref.at(30), "seek while paused");
  ASSERT_TRUE(player.play());
  // The clock advances 13 s from 107, which would put the playhead at 14.25 s. It has to stop at
  // the 3 s duration, and reaching the end also counts as paused.
  now = 120.0;  // long past the 3 s picture
  EXPECT_TRUE(player.ended());
  EXPECT_TRUE(player.paused());
  EXPECT_NEAR(player.currentTime(), 3.0, 1e-6);

  // Play after the end starts from the top; setting a time clears the end.
  ASSERT_TRUE(player.play());
  EXPECT_FALSE(player.ended());
  // The clock still stands at 120, so no time has passed since play() and the position is exactly
  // 0.
  EXPECT_DOUBLE_EQ(player.currentTime(), 0);
  player.pause();
  EXPECT_DOUBLE_EQ(player.currentTime(), 0);
}

TEST(PicturePlayer, MuteAndVolumeAreKept) {
  PicturePlayer player;
  player.setMuted(true);
  // A volume above the range is cut to 1, and muting leaves the stored volume alone. Neither
  // setting needs a loaded file.
  player.setVolume(3);
  EXPECT_TRUE(player.muted());
  EXPECT_DOUBLE_EQ(player.volume(), 1);
  player.setVolume(0.25);
  EXPECT_DOUBLE_EQ(player.volume(), 0.25);
}

}  // namespace
}  // namespace tf::media
