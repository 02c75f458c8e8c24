// What the strip draws: waves, filmstrip tiles, score notes, markings.

#include "timeline/scene.h"

#include <gtest/gtest.h>

#include "timeline_fixture.h"

namespace tf::timeline::test {
namespace {

using SceneTest = TimelineFixture;

TEST_F(SceneTest, ThePicturesSoundIsMirroredAroundTheStaffAndStopsAtTheCuesEnd) {
  session.setWave(WaveData{{0.2f, 1.0f, 0.01f, 0.5f}, 8});
  const Scene s = scene();
  ASSERT_EQ(s.pictureWave.size(), 8u);
  EXPECT_NEAR(s.pictureWave[0].x, view.x(1), 1e-9);
  EXPECT_NEAR(s.pictureWave[0].y, STAFF_Y - 3, 1e-6);
  EXPECT_NEAR(s.pictureWave[1].y, STAFF_Y - 15, 1e-6);  // inside the barlines' ±16
  EXPECT_NEAR(s.pictureWave[2].y, STAFF_Y - 0.5, 1e-6);
  EXPECT_NEAR(s.pictureWave[7].y, STAFF_Y + 3, 1e-6);  // back along the lower edge
  // Past the cue's extent (14.96 s) nothing is drawn; one point is no band.
  session.setWave(WaveData{{0.2f, 1.0f}, 60});
  EXPECT_TRUE(scene().pictureWave.empty());
  session.setShowWave(false);
  session.setWave(WaveData{{0.2f, 1.0f, 0.01f, 0.5f}, 8});
  EXPECT_TRUE(scene().pictureWave.empty());
}

TEST_F(SceneTest, ALongWaveIsFoldedToTwoPointsPerUnitAndCulledToTheView) {
  WaveData wave;
  wave.duration = 7200;
  wave.peaks.assign(720000, 0.3f);
  wave.peaks[360000] = 1.0f;
  session.setMusicWave(wave);
  const Scene s = scene();
  const LaneBand* music = s.lanes.find(Lane::Music);
  ASSERT_TRUE(music);
  EXPECT_LE(s.musicWave.size(), 2 * (view.width() + 100));
  EXPECT_NEAR(s.musicWave.front().y, musicCentreY(*music) - 0.3 * musicAmplitude(*music), 1e-5);
  // Panned onto the loud bucket an hour in, its column shows it.
  view.zoomAt(64, 22);
  view.panBy(3600 / view.viewSpan() * view.innerWidth() - 400);
  const Scene later = scene();
  double top = 1e9;
  for (const auto& p : later.musicWave) top = std::min(top, p.y);
  EXPECT_NEAR(top, musicCentreY(*music) - musicAmplitude(*music), 1e-5);
}

TEST_F(SceneTest, FilmstripTilesMeetHalfwayBetweenTheirFrames) {
  session.setShowFilm(true);
  session.setFilmstrip(std::vector<FilmTile>{{0, "a"}, {2, "b"}, {4, "c"}});
  const Scene s = scene();
  ASSERT_EQ(s.filmTiles.size(), 3u);
  EXPECT_NEAR(s.filmTiles[0].x0, view.x(0), 1e-9);
  EXPECT_NEAR(s.filmTiles[0].x1, view.x(1), 1e-9);
  EXPECT_NEAR(s.filmTiles[1].x0, view.x(1), 1e-9);
  EXPECT_NEAR(s.filmTiles[1].x1, view.x(3), 1e-9);
  EXPECT_NEAR(s.filmTiles[2].x1, view.x(5), 1e-9);
  EXPECT_EQ(s.lanes.height, LANES_TOP + 52 + 8);
}

TEST_F(SceneTest, PictureStartShadesOnlyAPickup) {
  SceneInputs in;
  updateExtent(view, session);
  EXPECT_FALSE(buildScene(session, view, in).pictureStartX);
  in.videoStartSec = 4;
  EXPECT_NEAR(*buildScene(session, view, in).pictureStartX, view.x(4), 1e-9);
}

TEST_F(SceneTest, ScoreNotesSitOnTheirBeatsWithATwentySemitoneRangeAtLeast) {
  std::vector<ScoreNote> notes(2);
  notes[0] = {2, 0, 1, 60, 0, std::string("Flute"), {}, {}, {}, false};
  notes[1] = {2, 2, 0.01, 64, 1, std::string("Horn"), {}, {}, {}, false};
  store.setScoreNotes(notes);
  const Scene s = scene();
  const LaneBand* score = s.lanes.find(Lane::Score);
  ASSERT_TRUE(score);
  ASSERT_EQ(s.notes.size(), 2u);
  EXPECT_NEAR(s.notes[0].rect.x, view.x(2.0), 1e-9);
  EXPECT_NEAR(s.notes[0].rect.w, view.x(2.5) - view.x(2.0) - 0.6, 1e-9);
  EXPECT_EQ(s.notes[1].rect.w, 1.5);  // a very short note stays visible
  EXPECT_TRUE(s.notes[1].oddStaff);
  EXPECT_LT(s.notes[1].rect.y, s.notes[0].rect.y);                 // higher pitch higher up
  EXPECT_NEAR(s.notes[0].rect.h, (88 - 10) / 20.0 * 0.85, 1e-12);  // 3.3, inside 2 … 5
  EXPECT_EQ(s.scoreTitle, "\u266a SCORE \u00b7 Flute / Horn");
}

TEST_F(SceneTest, MarkingsCarryTheirTexts) {
  store.setTempoRamp(1, 90, 5, 131.64);
  store.addHold(3, 2, 2.5);
  store.setMeterAtBar(6, 3, 4);
  const Scene s = scene();
  ASSERT_GE(s.tempoMarks.size(), 2u);
  EXPECT_EQ(s.tempoMarks[0].text, "\u2669=90");
  EXPECT_EQ(s.tempoMarks[0].rampWord, "accel.");
  EXPECT_EQ(s.tempoMarks[1].text, "\u2669=131.6");
  ASSERT_EQ(s.fermatas.size(), 1u);
  EXPECT_EQ(s.fermatas[0].seconds, "2.5s");
  ASSERT_EQ(s.meters.size(), 2u);
  EXPECT_EQ(s.meters[0].x, MARGIN + 9);  // bar 1's kept right of the margin
  EXPECT_EQ(s.meters[1].numerator, 3);
  EXPECT_EQ(s.playheadLabel, "1:1");
  EXPECT_TRUE(s.showHint);
}

// A 20-minute cue at zoom 1 has about a unit and a half per bar: its beats
// would be a grey smear and its numbers a blur. Every bar keeps its targets.
TEST_F(SceneTest, CrowdedTicksBarlinesNumbersAndCurvePointsAreLeftOut) {
  session.setTempoLane(true);
  store.setTempoRamp(100, 90, 400, 160);
  hitAt(1200);
  const Scene wide = scene();
  ASSERT_GT(wide.bars.size(), 500u);
  EXPECT_TRUE(wide.beatTicks.empty());
  EXPECT_TRUE(wide.bars.front().lineShown && wide.bars.front().numberShown);
  double line = -1e9;
  double number = -1e9;
  std::size_t lines = 0;
  for (const auto& b : wide.bars) {
    if (b.lineShown) {
      EXPECT_GE(b.x - line, MIN_BARLINE_GAP) << b.bar;
      line = b.x;
      ++lines;
    }
    if (b.numberShown) {
      EXPECT_GE(b.numberX - number, MIN_NUMBER_GAP) << b.bar;
      number = b.numberX;
    }
  }
  EXPECT_GT(lines, wide.bars.size() / 3);  // thinned, not emptied
  const auto& curve = wide.tempoLane->curve;
  ASSERT_GT(curve.size(), 100u);
  EXPECT_LE(curve.size(), static_cast<std::size_t>(view.width()) + 100);
  EXPECT_NEAR(curve.back().y, wide.tempoLane->scale.y(160), 1e-6);  // reaches the end
  // The bar under the pointer is still a target where its line is left out.
  for (const auto& b : wide.bars) {
    if (b.bar > 1 && !b.lineShown) {
      EXPECT_EQ(hitTest(wide, b.x, STAFF_Y).bar, b.bar);
      break;
    }
  }
  // Zoomed in, every beat and bar is drawn again.
  view.zoomAt(64, view.x(600));
  const Scene close = scene();
  EXPECT_FALSE(close.beatTicks.empty());
  for (const auto& b : close.bars) EXPECT_TRUE(b.lineShown && b.numberShown) << b.bar;
}

TEST(CropToFill, ACentredSliceOfTheLongerSide) {
  struct Case {
    double iw, ih, bw, bh;
    Rect want;
  } cases[] = {
      {160, 90, 40, 44, {(160 - 90 * 40.0 / 44) / 2, 0, 90 * 40.0 / 44, 90}},  // narrow box
      {160, 90, 320, 45, {0, 33.75, 160, 22.5}},                               // wide box
      {160, 90, 80, 45, {0, 0, 160, 90}},                                      // same shape
      {0, 90, 80, 45, {}},
      {160, 90, 0, 45, {}},
  };
  for (const auto& c : cases) {
    const Rect r = cropToFill(c.iw, c.ih, c.bw, c.bh);
    EXPECT_NEAR(r.x, c.want.x, 1e-9);
    EXPECT_NEAR(r.y, c.want.y, 1e-9);
    EXPECT_NEAR(r.w, c.want.w, 1e-9);
    EXPECT_NEAR(r.h, c.want.h, 1e-9);
  }
}

}  // namespace
}  // namespace tf::timeline::test
