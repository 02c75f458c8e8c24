// The timeline painter's kept layers against a fresh painter, and the
// filmstrip's pictures in the picture lane.

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <functional>

#include "hit_list_env.h"
#include "timeline/scene.h"
#include "timing/report.h"
#include "ui/common/theme.h"
#include "ui/timeline/timeline_painter.h"

namespace tf::uitest {
namespace {

using namespace tf::timeline;

std::string jpeg(QColor colour) {
  QImage img(160, 90, QImage::Format_RGB32);
  img.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "JPG", 55);
  return bytes.toStdString();
}

bool near(QColor a, QColor b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

struct TimelinePaintTest : ::testing::Test, PanelEnv {
  ViewWindow view;
  ui::TimelinePainter kept;
  SceneInputs inputs;
  double scale = 1.25;  // the interface scale: layers are drawn at device resolution

  Scene scene() {
    updateExtent(view, session);
    return buildScene(session, view, inputs);
  }
  ui::TimelinePaintState state() const {
    ui::TimelinePaintState st;
    st.glyph = noteGlyph(store.cue().beatUnit);
    if (const auto& film = session.view().filmstrip) st.filmstrip = &*film;
    return st;
  }
  QImage paint(ui::TimelinePainter& painter, const Scene& s) const {
    QImage img(static_cast<int>(std::ceil(s.width * scale)),
               static_cast<int>(std::ceil(s.lanes.height * scale)),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    p.scale(scale, scale);
    painter.paint(p, s, state());
    return img;
  }
  Timecode tcAt(double t) const {
    const Cue& c = store.cue();
    return framesToTC(static_cast<double>(cueStartFrames(c)) + secondsToFrames(t, c.rate), c.rate);
  }
  std::string hitAt(double t, const std::string& label) { return store.addHit(tcAt(t), label); }
};

// A kept layer that missed a change would show the old picture: after each
// change the kept painter must match a painter that starts with nothing. A
// sync point's move redraws its card and nothing of the staff or the lanes.
TEST_F(TimelinePaintTest, KeptLayersMatchAFreshPaintAfterEveryChange) {
  view.setWidth(960);
  const std::string a = hitAt(3, "door slam");
  const std::string b = hitAt(7.5, "kiss");
  session.setTempoLane(true);
  WaveData music;
  music.duration = 20;
  for (int i = 0; i < 200; ++i) music.peaks.push_back(static_cast<float>((i * 37) % 100) / 100);
  session.setMusicWave(music);

  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"first frame", [] {}},
      {"same again", [] {}},
      {"hit moved a frame", [&] { store.setHitTC(a, tcAt(3.2)); }},
      {"hit selected", [&] { store.selectHit(a); }},
      {"tempo changed", [&] { store.setTempoEventAtBar(3, 96, false); }},
      {"zoomed and panned",
       [&] {
         view.zoomAt(3, 300);
         view.panBy(40);
       }},
      {"bar edited and hovered",
       [&] {
         inputs.editingBar = 3;
         inputs.hoveredBarline = 4;
       }},
      {"loop set",
       [&] {
         session.setLoopRegion(LoopRegion{2, 6});
       }},
      {"playhead moved", [&] { session.seek(5); }},
      {"filmstrip shown",
       [&] {
         session.setShowFilm(true);
         session.setFilmstrip(std::vector<FilmTile>{{1, jpeg(Qt::red)}, {3, jpeg(Qt::blue)}});
       }},
      {"filmstrip replaced",
       [&] {
         session.setFilmstrip(std::vector<FilmTile>{{1, jpeg(Qt::green)}, {3, jpeg(Qt::blue)}});
       }},
      {"tempo lane off", [&] { session.setTempoLane(false); }},
  };
  for (const auto& step : steps) {
    step.change();
    const Scene s = scene();
    ui::TimelinePainter fresh;
    EXPECT_EQ(paint(kept, s), paint(fresh, s)) << step.what;
  }

  // A frame-by-frame slide of a sync point: its card is drawn again, the
  // lanes, the staff and the curve are kept.
  session.setTempoLane(true);
  paint(kept, scene());
  const auto before = kept.counts();
  for (int f = 6; f < 12; ++f) {
    store.setHitTC(b, tcAt(7.5 + f / 24.0));
    paint(kept, scene());
  }
  EXPECT_EQ(kept.counts().back, before.back);
  EXPECT_EQ(kept.counts().staff, before.staff);
  EXPECT_EQ(kept.counts().curve, before.curve);
  EXPECT_EQ(kept.counts().cards, before.cards + 6);
}

// Tiles of the session's filmstrip show their pictures, cropped to fill their
// stretch of the lane; a tile that cannot be read keeps the placeholder, and
// an unchanged strip is decoded once.
TEST_F(TimelinePaintTest, FilmstripTilesShowTheirPictures) {
  scale = 1;
  view.setWidth(960);
  session.setShowFilm(true);
  const std::string red = jpeg(QColor(220, 40, 40));
  const std::string blue = jpeg(QColor(40, 60, 220));
  const QByteArray url = "data:image/jpeg;base64," + QByteArray::fromStdString(red).toBase64();
  session.setFilmstrip(
      std::vector<FilmTile>{{2, red}, {6, blue}, {10, url.toStdString()}, {14, "not a picture"}});
  const Scene s = scene();
  ASSERT_EQ(s.filmTiles.size(), 4u);
  const QImage img = paint(kept, s);
  const double y = s.lanes.find(Lane::Film)->bandTop + 2 + (52 - 8) / 2.0;
  auto colourAt = [&](const FilmTileSpan& t) {
    return img.pixelColor(static_cast<int>((t.x0 + t.x1) / 2), static_cast<int>(y));
  };
  EXPECT_TRUE(near(colourAt(s.filmTiles[0]), QColor(220, 40, 40)));
  EXPECT_TRUE(near(colourAt(s.filmTiles[1]), QColor(40, 60, 220)));
  EXPECT_TRUE(near(colourAt(s.filmTiles[2]), QColor(220, 40, 40)));  // the data URL
  EXPECT_EQ(colourAt(s.filmTiles[3]), ui::theme::RAISED);            // tile 3: placeholder
  EXPECT_EQ(kept.counts().filmDecodes, 4);
  session.seek(3);
  paint(kept, scene());
  EXPECT_EQ(kept.counts().filmDecodes, 4);
}

TEST(DecodeFilmTile, BytesDataUrlsAndPaths) {
  const std::string bytes = jpeg(QColor(0, 200, 0));
  QTemporaryDir dir;
  const QString path = dir.filePath("tile.jpg");
  QImage(8, 4, QImage::Format_RGB32).save(path);
  EXPECT_EQ(ui::decodeFilmTile(bytes).size(), QSize(160, 90));
  EXPECT_EQ(ui::decodeFilmTile("data:image/jpeg;base64," +
                               QByteArray::fromStdString(bytes).toBase64().toStdString())
                .size(),
            QSize(160, 90));
  EXPECT_EQ(ui::decodeFilmTile(path.toStdString()).size(), QSize(8, 4));
  for (const std::string& bad : {std::string(), std::string("data:image/jpeg;base64"),
                                 std::string("\xff\xd8\xff truncated"), std::string("/no/such")})
    EXPECT_TRUE(ui::decodeFilmTile(bad).isNull()) << bad;
}

// The playhead's label shares a row with the meters' numerals: on bar 1 it
// moves past the time signature instead of covering it.
TEST_F(TimelinePaintTest, ThePlayheadLabelLeavesTheTimeSignatureUncovered) {
  view.setWidth(960);
  scale = 1;
  const Scene s = scene();
  ASSERT_FALSE(s.meters.empty());
  ASSERT_LT(std::abs(s.meters.front().x - s.playheadX), 12);  // the numerals by the playhead
  const QImage img = paint(kept, s);
  // The label box is amber; the meter's column through the label's row shows none.
  const int x0 = static_cast<int>(s.meters.front().x - 2);
  int amber = 0;
  int labelRight = 0;
  for (int y = static_cast<int>(STAFF_Y + 33); y < static_cast<int>(STAFF_Y + 45); ++y) {
    for (int x = 0; x < 200; ++x) {
      if (!near(img.pixelColor(x, y), ui::theme::AMBER, 30)) continue;
      labelRight = std::max(labelRight, x);
      if (x >= x0 && x < x0 + 10) ++amber;
    }
  }
  EXPECT_EQ(amber, 0);
  EXPECT_GT(labelRight, x0 + 10);  // the label is drawn, right of the numerals
}

}  // namespace
}  // namespace tf::uitest
