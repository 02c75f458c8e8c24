// The media probe and the filmstrip on small movies the ffmpeg program makes
// at test time.

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "media/filmstrip.h"
#include "media/media_probe.h"
#include "run_command.h"

namespace tf::media {
namespace {

// Checks what probeMedia() reports about a movie and what buildFilmstrip() and FilmstripBuilder
// make of one. The MediaFiles fixture generates the sample files once with ffmpeg, each shaped for
// one property such as key frame spacing, a timecode or a missing second half. Filmstrip tiles are
// unpacked by decodeJpeg() into an Rgb and compared by psnr() with the frame referenceAt() gets
// from ffmpeg at the same size. The layout test needs no files, and the builder test follows
// requests by their generation number.
struct Rgb {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bytes;
  int lumaDc = 0;  // the luminance table's first quantiser: 14 at quality 55
};

// Unpacks a JPEG held in memory into tightly packed RGB rows, the same layout as ffmpeg's rgb24
// output, so the two can be compared byte by byte. If the header is not accepted the size stays 0
// x 0, which the callers check.
Rgb decodeJpeg(const std::string& jpeg) {
  Rgb out;
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()),
               static_cast<unsigned long>(jpeg.size()));
  if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
    // The quantisation tables belong to cinfo and are gone once it is destroyed, so the value is
    // copied out here, after the header has been read.
    if (cinfo.quant_tbl_ptrs[0]) out.lumaDc = cinfo.quant_tbl_ptrs[0]->quantval[0];
    // Reading the header sets a default output colour space and jpeg_start_decompress acts on it,
    // so the choice of RGB has to fall between the two calls.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The output size is settled by jpeg_start_decompress, so the buffer can be sized only after
    // it.
    out.width = int(cinfo.output_width);
    out.height = int(cinfo.output_height);
    out.bytes.resize(std::size_t(out.width) * out.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
      // jpeg_read_scanlines advances output_scanline, which both moves the row pointer on and ends
      // the loop.
      JSAMPROW row = out.bytes.data() + std::size_t(cinfo.output_scanline) * out.width * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return out;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // An empty reference, as when ffmpeg produced nothing, scores 0 dB and so fails the lower limit
  // in the tile test.
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (std::size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (se == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

// Owns the temporary directory with the sample movies. They are made once per suite, and the tests
// may add small files of their own, because the whole directory is removed at the end.
class MediaFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string((std::filesystem::temp_directory_path() / "tf-probe-XXXXXX").string());
    // mkdtemp fills in the real directory name in place, and make() and path() depend on it, so it
    // has to come first.
    ASSERT_NE(::mkdtemp(dir_->data()), nullptr);
    // The minimum interval and the disabled scene-cut detection keep the encoder from adding key
    // frames of its own. Of the 480 frames only 0 and 250 are key frames, so the probe can be held
    // to exactly 250.
    make("gop.mp4",
         "-f lavfi -i testsrc2=size=320x240:rate=24 -t 20 -c:v libx264 -g 250 -keyint_min 250 "
         "-sc_threshold 0 -pix_fmt yuv420p");
    // ProRes has no frames that depend on others, which gives a key frame interval of 1.
    make("intra.mov", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v prores_ks");
    make("short-gop.mp4",
         "-f lavfi -i testsrc2=size=320x240:rate=24 -t 4 -c:v libx264 -g 12 -keyint_min 12 "
         "-sc_threshold 0 -pix_fmt yuv420p");
    // Both inputs are endless generators, and the one -t limits picture and sound together.
    make("tc.mov",
         "-f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi -i sine=sample_rate=48000 "
         "-t 2 -timecode '01:00:00;00' -c:v libx264 -g 30 -pix_fmt yuv420p -c:a aac");
    // The faststart flag moves the index ahead of the frame data. Without it, cutting off the
    // second half would remove the index and the copy would not open at all.
    make("front.mp4",
         "-f lavfi -i testsrc2=size=320x240:rate=24 -t 20 -c:v libx264 -g 24 -pix_fmt yuv420p "
         "-movflags +faststart");
    // A copy that stopped halfway: the index at the front, half the frames.
    std::filesystem::copy_file(path("front.mp4"), path("cut.mp4"));
    std::filesystem::resize_file(path("cut.mp4"), std::filesystem::file_size(path("cut.mp4")) / 2);
    std::ofstream(path("text.mov")) << "not a movie";
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(*dir_, ec);
    delete dir_;
  }
  static void make(const std::string& name, const std::string& args) {
    const std::string cmd = "ffmpeg -nostdin -v error -y " + args + " '" + path(name) + "' 2>&1";
    const std::string err = run(cmd);
    // The command and ffmpeg's own messages are printed on failure, since a missing encoder is
    // easier to spot there than in the tests that follow.
    ASSERT_TRUE(std::filesystem::exists(path(name))) << cmd << "\n" << err;
  }
  static std::string path(const std::string& name) { return *dir_ + "/" + name; }

  // The frame containing time t, scaled to w x h RGB as ffmpeg does it.
  static std::vector<std::uint8_t> referenceAt(const std::string& file, int frameIndex, int w,
                                               int h) {
    const std::string raw = path("ref.rgb");
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + path(file) +
                            "' -vf \"select='eq(n\\," + std::to_string(frameIndex) +
                            ")',scale=" + std::to_string(w) + ":" + std::to_string(h) +
                            ":flags=area\" -fps_mode passthrough -frames:v 1 -f rawvideo "
                            "-pix_fmt rgb24 '" +
                            raw + "' 2>&1";
    run(cmd);
    std::ifstream in(raw, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    // The characters are converted to unsigned bytes one by one, so a value of 200 comes out as
    // 200 even where char is signed and holds it as -56.
    return {s.begin(), s.end()};
  }

  static std::string* dir_;
};

std::string* MediaFiles::dir_ = nullptr;

TEST_F(MediaFiles, ProbeDescribesThePictureAndItsKeyFrameSpacing) {
  struct Case {
    const char* file;
    int keyFrameInterval;  // at least this (exactly, when exact)
    bool exact;
    bool longGop;
    int rateNum, rateDen;
    bool sound;
  } cases[] = {
      {"gop.mp4", 250, true, true, 24, 1, false},
      {"intra.mov", 1, true, false, 25, 1, false},
      {"short-gop.mp4", 12, true, false, 24, 1, false},
      {"tc.mov", 30, true, true, 30000, 1001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const MediaProbe p = probeMedia(path(c.file));
    EXPECT_TRUE(p.decodable) << p.error;
    EXPECT_EQ(p.errorCode, PictureError::None);
    EXPECT_EQ(p.info.width, 320);
    EXPECT_EQ(p.info.height, 240);
    EXPECT_EQ(p.info.rateNum, c.rateNum);
    EXPECT_EQ(p.info.rateDen, c.rateDen);
    EXPECT_EQ(p.info.hasSound, c.sound);
    if (c.exact)
      EXPECT_EQ(p.keyFrameInterval, c.keyFrameInterval);
    else
      EXPECT_GE(p.keyFrameInterval, c.keyFrameInterval);
    EXPECT_EQ(p.longGop(), c.longGop);
  }
  EXPECT_NEAR(probeMedia(path("gop.mp4")).info.duration, 20, 0.05);
  EXPECT_EQ(probeMedia(path("tc.mov")).info.startTimecode, "01:00:00;00");

  // A missing file and an unreadable one are told apart by their error codes, and neither counts
  // as decodable.
  const MediaProbe missing = probeMedia(path("nowhere.mov"));
  EXPECT_EQ(missing.errorCode, PictureError::Missing);
  EXPECT_FALSE(missing.decodable);
  const MediaProbe text = probeMedia(path("text.mov"));
  EXPECT_EQ(text.errorCode, PictureError::NotSupported);
  EXPECT_FALSE(text.decodable);
  EXPECT_NE(text.error.find("Cannot open this file as a movie"), std::string::npos) << text.error;
}

// A movie cut short with its index at the front still opens and decodes, but
// the probe says where its picture really ends; a whole one says nothing.
TEST_F(MediaFiles, ACutShortMovieSaysWhereItsPictureEnds) {
  const MediaProbe whole = probeMedia(path("front.mp4"));
  // The message after << is evaluated only when the check fails, which is when the optional holds
  // a value, so reading it there is allowed.
  EXPECT_FALSE(whole.pictureEndsAt.has_value()) << *whole.pictureEndsAt;
  EXPECT_EQ(whole.truncationNote(), "");
  // Files with the index at the end, with sound or with a single-frame GOP must not be taken for
  // cut ones.
  for (const char* name : {"gop.mp4", "intra.mov", "tc.mov"})
    EXPECT_FALSE(probeMedia(path(name)).pictureEndsAt.has_value()) << name;

  const MediaProbe cut = probeMedia(path("cut.mp4"));
  EXPECT_TRUE(cut.decodable) << cut.error;
  EXPECT_NEAR(cut.info.duration, 20, 0.05);  // what the header promises
  ASSERT_TRUE(cut.pictureEndsAt.has_value());
  // Half the bytes is not exactly half the time, since frames differ in size. The window from 2 to
  // 18 s only asks for an end well inside the 20 s.
  EXPECT_GT(*cut.pictureEndsAt, 2.0);
  EXPECT_LT(*cut.pictureEndsAt, 18.0);
  // The note gives the real end first and the promised length last, as minutes, seconds and
  // milliseconds. The exact end is left open here.
  EXPECT_TRUE(cut.truncationNote().starts_with("The file is cut short: its picture ends at 0:"))
      << cut.truncationNote();
  EXPECT_TRUE(cut.truncationNote().ends_with(" of 0:20.000")) << cut.truncationNote();
}

TEST_F(MediaFiles, OnlyTheLocalFileItselfIsOpened) {
  // A playlist and a concatenation list naming a good movie are lists, not
  // movies: no demuxer follows them to other files (or to the network).
  std::ofstream(path("list.m3u8")) << "#EXTM3U\n#EXT-X-TARGETDURATION:20\n#EXTINF:20,\n"
                                   << path("gop.mp4") << "\n#EXT-X-ENDLIST\n";
  std::ofstream(path("list.ffconcat"))
      << "ffconcat version 1.0\nfile '" << path("gop.mp4") << "'\n";
  for (const char* name : {"list.m3u8", "list.ffconcat"}) {
    const MediaProbe p = probeMedia(path(name));
    EXPECT_EQ(p.errorCode, PictureError::NotSupported) << name;
    EXPECT_FALSE(p.decodable) << name;
  }
  // A protocol spelled in the name is part of a file name like any other.
  for (const std::string& name : {"concat:" + path("gop.mp4") + "|" + path("gop.mp4"),
                                  std::string("http://127.0.0.1:9/gop.mp4")})
    EXPECT_FALSE(probeMedia(name).decodable) << name;
  // The movie the lists refer to is fine by itself, so the refusals above come from the lists and
  // names.
  EXPECT_TRUE(probeMedia(path("gop.mp4")).decodable);
}

TEST(FilmstripLayout, TileCountSizeAndTimes) {
  struct Case {
    double duration;
    int width, height;
    // The expected counts fit one tile per 1.5 s, rounded and held between 12 and 48: 40 s gives
    // 26.7 and so 27, 10 s is raised to 12, and 7200 s is cut to 48. Heights keep the picture's
    // shape at a width of 160, so 1920x1080 gives 90, but 4000x100 would give 4 and is raised to
    // 24. A zero, negative, infinite or NaN duration gives no tiles yet still a usable tile size.
    int count, tileHeight;
  } cases[] = {
      {10, 1920, 1080, 12, 90},    {30, 1920, 1080, 20, 90},
      {7200, 1920, 1080, 48, 90},  {17.9, 320, 240, 12, 120},
      {40, 4000, 100, 27, 24},     {0, 1920, 1080, 0, 90},
      {-3, 1920, 1080, 0, 90},     {std::numeric_limits<double>::infinity(), 1920, 1080, 0, 90},
      {std::nan(""), 0, 0, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    const FilmstripLayout l = filmstripLayout(c.duration, c.width, c.height);
    EXPECT_EQ(l.count, c.count);
    EXPECT_EQ(l.tileWidth, 160);
    EXPECT_EQ(l.tileHeight, c.tileHeight);
    ASSERT_EQ(int(l.times.size()), c.count);
    // front() and back() may not be called on an empty list, which is what the unusable durations
    // give.
    if (c.count > 0) {
      // Each tile stands for the middle of its share of the movie. With 20 tiles over 30 s the
      // first is at 0.75 s and the last at 29.25 s, so neither falls on the very start or end.
      EXPECT_DOUBLE_EQ(l.times.front(), 0.5 / c.count * c.duration);
      EXPECT_DOUBLE_EQ(l.times.back(), (c.count - 0.5) / c.count * c.duration);
    }
  }
}

TEST_F(MediaFiles, FilmstripTilesAreJpegsOfTheFramesAtTheirTimes) {
  // 20 s at 24 fps: 13 tiles of 160 x 120, tile i at (i + 0.5) / 13 * 20 s.
  const Filmstrip strip = buildFilmstrip(path("gop.mp4"));
  ASSERT_TRUE(strip.ok) << strip.error;
  EXPECT_EQ(strip.tileWidth, 160);
  EXPECT_EQ(strip.tileHeight, 120);
  ASSERT_EQ(strip.tiles.size(), 13u);
  for (std::size_t i = 0; i < strip.tiles.size(); ++i) {
    const FilmstripTile& tile = strip.tiles[i];
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(tile.seconds, (i + 0.5) / 13 * 20);
    const Rgb rgb = decodeJpeg(tile.jpeg);
    // The size is asserted before the pixels are compared, because psnr() would only report 0 for
    // a mismatch.
    ASSERT_EQ(rgb.width, 160);
    ASSERT_EQ(rgb.height, 120);
    EXPECT_EQ(rgb.lumaDc, 14);  // 16 scaled by 200 - 2 x 55 percent
    // The frame whose interval holds the time, against one a second later:
    // the JPEG is close to the first and clearly further from the second.
    const int n = int(std::floor(tile.seconds * 24));
    const double right = psnr(rgb.bytes, referenceAt("gop.mp4", n, 160, 120));
    // The last tile shows frame 461, and 24 further would be 485, past the end; it is held to 479,
    // the last of 480 frames.
    const double later = psnr(rgb.bytes, referenceAt("gop.mp4", std::min(n + 24, 479), 160, 120));
    // The limit is far below the 50 dB of the player test because the tile has been through lossy
    // JPEG. At 20 dB the typical error is about 25 levels out of 255.
    EXPECT_GT(right, 20) << "frame " << n;
    // Six dB more means roughly a quarter of the mean squared error, so a tile from the wrong
    // second cannot pass just by looking similar.
    EXPECT_GT(right, later + 6) << "frame " << n << " later " << later;
  }
}

TEST_F(MediaFiles, FilmstripFailuresSayWhy) {
  const Filmstrip text = buildFilmstrip(path("text.mov"));
  EXPECT_FALSE(text.ok);
  EXPECT_FALSE(text.cancelled);
  EXPECT_TRUE(text.tiles.empty());
  EXPECT_NE(text.error.find("Cannot open this file as a movie"), std::string::npos) << text.error;

  // The flag is set before the build begins, so the outcome does not depend on timing. Cancelling
  // is reported through its own flag and leaves the error text empty.
  std::atomic<bool> cancel{true};
  const Filmstrip cancelled = buildFilmstrip(path("gop.mp4"), &cancel);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_TRUE(cancelled.error.empty());
  EXPECT_TRUE(cancelled.tiles.empty());
}

TEST_F(MediaFiles, BuilderKeepsOnlyTheLatestRequest) {
  // The mutex guards the list against a callback from the builder's thread. Both are declared
  // before the builder, so they are destroyed after it and stay valid for a late callback.
  std::mutex m;
  std::vector<std::pair<std::uint64_t, bool>> finished;  // generation, ok
  FilmstripBuilder builder([&](const Filmstrip& s) {
    std::lock_guard lk(m);
    finished.push_back({s.generation, s.ok});
  });
  const std::uint64_t first = builder.start(path("gop.mp4"));
  // The second request follows at once, so it replaces the first whether that one is still waiting
  // or already running.
  const std::uint64_t second = builder.start(path("intra.mov"));
  EXPECT_GT(second, first);
  ASSERT_TRUE(builder.waitIdle());
  EXPECT_FALSE(builder.building());
  const auto last = builder.take();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->generation, second);
  EXPECT_TRUE(last->ok) << last->error;
  // The 2 s movie would need only one or two tiles at 1.5 s each, so the minimum of 12 applies.
  EXPECT_EQ(last->tiles.size(), 12u);
  EXPECT_FALSE(builder.take());  // taken once
  {
    // The lock is limited to this block. Holding it through the next build would block the
    // callback, which takes the same mutex.
    std::lock_guard lk(m);
    ASSERT_FALSE(finished.empty());
    EXPECT_EQ(finished.back(), std::make_pair(second, true));
    // The first build either never ran or ended cancelled, never as a strip.
    for (const auto& [gen, ok] : finished) {
      if (gen == first) {
        EXPECT_FALSE(ok);
      }
    }
  }

  // Cancelling a build leaves a cancelled strip of its generation.
  const std::uint64_t third = builder.start(path("gop.mp4"));
  builder.cancel();
  ASSERT_TRUE(builder.waitIdle());
  // Finding no strip is accepted here. If there is one, it has to carry the third generation and
  // must not count as finished.
  if (const auto s = builder.take()) {
    EXPECT_EQ(s->generation, third);
    EXPECT_FALSE(s->ok);
  }
}

}  // namespace
}  // namespace tf::media
