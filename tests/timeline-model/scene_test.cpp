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

}  // namespace
}  // namespace tf::timeline::test
