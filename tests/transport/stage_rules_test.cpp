// The stage's rules without a toolkit: when a finished proxy may replace the
// open picture, the frame-rate warning and where the scrub blip sounds.

#include "transport/stage_rules.h"

#include <gtest/gtest.h>

namespace tf::transport {
namespace {

TEST(ProxyRule, AppliesOnlyToTheCueAndPictureItWasMadeFor) {
  const ProxyRequest started{.openCueRevision = 7, .cueIndex = 0, .pendingPath = "/reels/r1.mov"};
  struct Case {
    const char* what;
    unsigned long long revision;
    int index;
    std::optional<std::string> videoPath;
    ProxyOutcome want;
  };
  const Case cases[] = {
      {"same cue, same picture", 7, 0, "/reels/r1.mov", ProxyOutcome::Apply},
      {"switched to cue 2", 8, 1, "/reels/r2.mov", ProxyOutcome::NoticeOnly},
      {"cue 2 shows the same reel", 8, 1, "/reels/r1.mov", ProxyOutcome::NoticeOnly},
      {"switched away and back", 9, 0, "/reels/r1.mov", ProxyOutcome::NoticeOnly},
      {"another picture chosen", 7, 0, "/reels/other.mov", ProxyOutcome::NoticeOnly},
      {"picture removed", 7, 0, std::nullopt, ProxyOutcome::NoticeOnly},
  };
  for (const Case& c : cases)
    EXPECT_EQ(proxyOutcome(started, c.revision, c.index, c.videoPath), c.want) << c.what;
  EXPECT_EQ(proxyReadyNotice("/reels/r1.proxy.mp4"), "Proxy ready: r1.proxy.mp4");
  EXPECT_EQ(proxyReadyNotice("C:\\reels\\r1.proxy.mp4"), "Proxy ready: r1.proxy.mp4");
}

TEST(RateWarning, NamesBothRatesAndTheDrift) {
  const double ntsc = 24000.0 / 1001.0;
  auto w = rateMismatchWarning(RateKey::Fps24, ntsc);
  ASSERT_TRUE(w);
  EXPECT_NE(w->find("runs at 23.976 fps"), std::string::npos) << *w;
  EXPECT_NE(w->find("set to 24 fps"), std::string::npos) << *w;
  EXPECT_NE(w->find("1 frame every 41.7 s (1.4 frames a minute)"), std::string::npos) << *w;

  w = rateMismatchWarning(RateKey::Fps30, 30000.0 / 1001.0);
  ASSERT_TRUE(w);
  EXPECT_NE(w->find("29.97 fps but this cue is set to 30 fps"), std::string::npos) << *w;
  EXPECT_NE(w->find("1 frame every 33.4 s"), std::string::npos) << *w;

  w = rateMismatchWarning(RateKey::Fps24, 25);
  ASSERT_TRUE(w);
  EXPECT_NE(w->find("1 frame every 1.0 s (60.0 frames a minute)"), std::string::npos) << *w;

  EXPECT_FALSE(rateMismatchWarning(RateKey::Fps23976, ntsc));
  EXPECT_FALSE(rateMismatchWarning(RateKey::Fps2997df, 30000.0 / 1001.0));
  EXPECT_FALSE(rateMismatchWarning(RateKey::Fps25, 25));
  EXPECT_FALSE(rateMismatchWarning(RateKey::Fps24, 0));  // the file does not say
}

TEST(ScrubBlip, MusicOffsetIsNotClampedBeforeTheMusicStarts) {
  BlipInputs in{.playhead = 2.0,
                .pictureLoaded = true,
                .musicLoaded = true,
                .engineOwns = true,
                .videoMuted = false,
                .musicStartSec = 8.0,
                .videoStartPlayhead = 0.5};
  // Two bars before the music: the track is asked for -6 s and stays silent,
  // rather than playing its first 140 ms at every step.
  EXPECT_EQ(blipPlan(in), (BlipPlan{.music = -6.0, .pictureTrack = 1.5, .picture = {}}));

  in.videoMuted = true;
  EXPECT_EQ(blipPlan(in), (BlipPlan{.music = -6.0, .pictureTrack = {}, .picture = {}}));

  in.engineOwns = false;
  in.musicLoaded = false;
  in.playhead = 0.2;  // before the picture's first frame: the picture tastes frame 0
  EXPECT_EQ(blipPlan(in), (BlipPlan{.music = {}, .pictureTrack = {}, .picture = 0.0}));

  in.pictureLoaded = false;
  in.musicLoaded = true;
  EXPECT_EQ(blipPlan(in), BlipPlan{});
}

}  // namespace
}  // namespace tf::transport

namespace tf::transport {
namespace {

TEST(PictureFit, KeepsTheAspectAndCropsNothing) {
  struct Case {
    int pw, ph, bw, bh;
    FitRect want;
  };
  const Case cases[] = {
      {1920, 1080, 960, 540, {0, 0, 960, 540}},      // exact
      {1920, 1080, 1000, 800, {0, 118, 1000, 563}},  // letterboxed
      {1920, 1080, 400, 100, {111, 0, 178, 100}},    // pillarboxed
      {720, 576, 1024, 576, {152, 0, 720, 576}},     // 5:4 into 16:9
      {1920, 1080, 1, 1, {0, 0, 1, 1}},              // never below a pixel
      {0, 0, 960, 540, {}},                          // no picture yet
      {1920, 1080, 0, 540, {}},                      // no room
  };
  for (const Case& c : cases)
    EXPECT_EQ(fitPicture(c.pw, c.ph, c.bw, c.bh), c.want)
        << c.pw << "x" << c.ph << " in " << c.bw << "x" << c.bh;
}

}  // namespace
}  // namespace tf::transport
