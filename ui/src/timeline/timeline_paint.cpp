// Painting the timeline's scene, back to front, from kept layers.

#include <QByteArray>
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRawFont>
#include <QStaticText>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "ui/common/theme.h"
#include "ui/timeline/timeline_painter.h"

namespace tf::ui {

namespace {

using namespace timeline;

// The staff layer's band: tempo markings (and their ramp words) down to the
// meters' denominators; the tempo-curve layer's band: the lane with its nodes.
constexpr double STAFF_BAND_TOP = 92;
// The staff layer's image covers just this band, so anything drawStaff paints above 92 or below
// 228 is cut off.
constexpr double STAFF_BAND_BOTTOM = 228;
constexpr double CURVE_BAND_TOP = 8;
constexpr double CURVE_BAND_BOTTOM = 124;
// The ring has radius 9.5 and a pen of 1.5, so it reaches 9.5 + 0.75 = 10.25, inside 11.
constexpr double DOT_HALF = 11;  // the selection ring's outer edge, with room
constexpr double CULL_STEM = 2;

// QColor takes an alpha from 0 to 1 only, so values outside are clamped first.
QColor alpha(QColor c, double a) {
  c.setAlphaF(static_cast<float>(std::clamp(a, 0.0, 1.0)));
  return c;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

QFont font(double px, bool bold = false, bool italic = false) {
  QFont f;
  f.setPixelSize(static_cast<int>(px));
  f.setBold(bold);
  f.setItalic(italic);
  return f;
}

// Members are initialised in declaration order, so name and label have to stand before the ascents
// measured from them. The numbers array is indexed by two bits: 1 for a pickup (italic) and 2 for
// a bar being edited (bold), so index 3 is bold italic.
struct Fonts {
  QFont title = font(9, true);
  QFont small = font(9);
  QFont label = font(10);
  QFont labelBold = font(10, true);
  QFont labelItalic = font(10, false, true);
  QFont mark = font(11, true);
  QFont name = font(11, true);
  QFont meter = font(13, true);
  QFont fermata = font(16);
  std::array<QFont, 4> numbers{font(10), font(10, false, true), font(10, true),
                               font(10, true, true)};
  double nameAscent = QFontMetricsF(name).ascent();
  double labelAscent = QFontMetricsF(label).ascent();
};

// Built at the first call, not at program start, since font metrics need the application object to
// exist.
const Fonts& fonts() {
  static const Fonts f;
  return f;
}

// A polyline without the points that lie on the straight line between their
// neighbours (a steady tempo's run of beats is one segment), drawn the same.
QPolygonF straightened(const std::vector<Point>& pts) {
  QPolygonF poly;
  poly.reserve(static_cast<int>(pts.size()));
  for (std::size_t i = 0; i < pts.size(); ++i) {
    // Here a is the last point kept, not merely the previous one, and the first and last points
    // are kept without a test. With a = (0, 50) and c = (20, 50), b = (10, 50) gives a cross
    // product of 0 and is dropped; b = (10, 51) gives -20 against a limit of 0.02 and stays.
    if (poly.size() >= 1 && i + 1 < pts.size()) {
      const QPointF& a = poly.back();
      const Point& b = pts[i];
      const Point& c = pts[i + 1];
      // b's distance from the line a–c (a thousandth of a unit at most),
      // times |c − a|.
      const double cross = (b.x - a.x()) * (c.y - a.y()) - (b.y - a.y()) * (c.x - a.x());
      const double len = std::hypot(c.x - a.x(), c.y - a.y());
      // The x test keeps a point where the line doubles back: it can lie on the line through a and
      // c and yet outside the piece between them.
      if (std::abs(cross) <= 1e-3 * len && b.x >= a.x() && b.x <= c.x) continue;
    }
    poly << QPointF(pts[i].x, pts[i].y);
  }
  return poly;
}

QColor status(bool good) { return good ? theme::GOOD : theme::WARN; }

// A fingerprint of the values a layer draws.
struct Fingerprint {
  std::uint64_t h = 0x84222325cbf29ce4ULL;
  // Mixes the value into the running state, so the key depends on the order of the values as well
  // as on the values themselves.
  void add(std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
  }
  // Hashes the bit pattern, so even the smallest change in a coordinate counts as a change.
  void add(double v) { add(std::bit_cast<std::uint64_t>(v)); }
  void add(int v) { add(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
  // True and false go in as 1 and 2, so neither is the same as adding a zero.
  void add(bool v) { add(static_cast<std::uint64_t>(v ? 1 : 2)); }
  // The length goes in first, so "ab" then "c" differs from "a" then "bc". Whole 8-byte words
  // follow, then the remaining 0 to 7 bytes padded with zeros: 11 bytes make one word and a 3-byte
  // tail.
  void add(const std::string& s) {
    add(static_cast<std::uint64_t>(s.size()));
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      // memcpy reads the word whatever the alignment of the string's data.
      std::memcpy(&w, s.data() + i, 8);
      add(w);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    add(tail);
  }
  // The flag goes in first, so an absent span differs from one that runs from 0 to 0.
  void add(const std::optional<Span>& s) {
    add(s.has_value());
    if (s) {
      add(s->x0);
      add(s->x1);
    }
  }
  void add(const std::vector<Point>& pts) {
    // With the count in front, a point that moves from the end of one list to the start of the
    // next still changes the key.
    add(static_cast<std::uint64_t>(pts.size()));
    for (const auto& p : pts) {
      add(p.x);
      add(p.y);
    }
  }
  void add(const std::vector<double>& xs) {
    add(static_cast<std::uint64_t>(xs.size()));
    for (const double x : xs) add(x);
  }
  void add(const Rect& r) {
    add(r.x);
    add(r.y);
    add(r.w);
    add(r.h);
  }
};

// Device-pixel geometry: drawing units times (sx, sy), less the layer's top.
struct Device {
  double sx = 1;
  double sy = 1;
  int top = 0;
  // A vertical line at x from y0 to y1, `width` units wide, on whole pixels.
  QRect vline(double x, double y0, double y1, double width) const {
    // A line gets at least one pixel. At sx = 2, x = 10 and width 1 give w = 2 and left = 19, so
    // pixels 19 and 20 lie on either side of the position.
    const int w = std::max(1, static_cast<int>(std::lround(width * sx)));
    const int left = static_cast<int>(std::lround(x * sx - w / 2.0));
    // Both ends are rounded before the layer's top is taken off, so the same y lands on the same
    // screen row whether it is drawn into a layer or straight to the screen.
    const int t = static_cast<int>(std::lround(y0 * sy)) - top;
    const int b = static_cast<int>(std::lround(y1 * sy)) - top;
    return {left, t, w, std::max(1, b - t)};
  }
};

// A waveform's outline (upper edge left to right, lower edge back) as one
// device rectangle per column: a fill per column instead of an antialiased
// polygon of thousands of edges.
QVector<QRect> waveColumns(const std::vector<Point>& pts, double sx, double sy, int top) {
  QVector<QRect> out;
  // Point i of the upper edge pairs with point size - 1 - i: six points give the columns 0/5, 1/4
  // and 2/3. Fewer than two points give no column.
  const std::size_t n = pts.size() / 2;
  out.reserve(static_cast<int>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const Point& up = pts[i];
    const Point& down = pts[pts.size() - 1 - i];
    const int x0 = static_cast<int>(std::lround(up.x * sx));
    // Each column ends at the rounded start of the next, so neighbours meet without a gap. The
    // last one has no neighbour and is taken as one unit wide.
    const int x1 = i + 1 < n ? static_cast<int>(std::lround(pts[i + 1].x * sx))
                             : static_cast<int>(std::lround((up.x + 1) * sx));
    const int y0 = static_cast<int>(std::lround(up.y * sy)) - top;
    const int y1 = static_cast<int>(std::lround(down.y * sy)) - top;
    // At least one pixel each way, so a column whose two edges coincide still shows as a thin
    // line.
    out.append(QRect(x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)));
  }
  return out;
}

// Fills device rectangles without antialiasing. Qt's raster engine hands a
// translucent fill of more than about a hundred rows to its thread pool, a
// wake-up that costs far more than a thin line: tall rectangles go in pieces.
void fillDevice(QPainter& p, double dpr, const QVector<QRect>& rects, const QColor& c) {
  if (rects.isEmpty()) return;
  constexpr int ROWS = 64;
  QVector<QRect> pieces;
  const QVector<QRect>* fill = &rects;
  // Opaque colours are filled as they are. For a translucent one, the first rectangle that is both
  // taller than 64 rows and at most 8 wide causes the whole list to be rebuilt in pieces; short
  // rectangles pass through as a single piece.
  if (c.alpha() < 255) {
    for (const QRect& r : rects) {
      if (r.height() <= ROWS || r.width() > 8) continue;
      pieces.reserve(rects.size() * 2);
      for (const QRect& q : rects) {
        // QRect::bottom() is the last row inside, hence the + 1 below. The pieces do not overlap,
        // which would show as darker rows in a translucent colour: 150 rows become 64, 64 and 22.
        for (int y = q.top(); y <= q.bottom(); y += ROWS)
          pieces.append(QRect(q.left(), y, q.width(), std::min(ROWS, q.bottom() + 1 - y)));
      }
      fill = &pieces;
      break;
    }
  }
  p.save();
  // Replaces the caller's transform, offset included, so that one unit is one device pixel: Qt
  // multiplies by the device pixel ratio itself, and 1 / dpr cancels that. For the layers, which
  // are plain images, callers pass 1.
  p.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRects(*fill);
  p.restore();
}

void grip(QPainter& p, const LaneBand& band, double w) {
  p.setPen(QPen(alpha(theme::MUTED, 0.5), 1));
  const double y = band.bottom() - 4;
  p.drawLine(QPointF(w / 2 - 14, y), QPointF(w / 2 + 14, y));
  p.drawLine(QPointF(w / 2 - 9, y + 2), QPointF(w / 2 + 9, y + 2));
}

void laneBand(QPainter& p, const LaneBand& band, double w, const QColor& fill) {
  p.fillRect(QRectF(0, band.bandTop, w, band.height), fill);
  p.setPen(QPen(theme::BORDER, 1));
  // The half unit puts the pen on the middle of a row, so at scale 1 the line fills that row
  // instead of blurring over two.
  p.drawLine(QPointF(0, band.bandTop + 0.5), QPointF(w, band.bandTop + 0.5));
}

void title(QPainter& p, const QString& text, double y) {
  p.setFont(fonts().title);
  p.setPen(alpha(theme::MUTED, 0.9));
  p.drawText(QPointF(MARGIN + 4, y + 10), text);
}

// A kept picture of part of the scene, good for the key it was drawn with. ensure decides whether
// it can be used again; a null image means it has yet to be drawn.
struct Layer {
  QImage image;
  std::uint64_t key = 0;
  int top = 0;  // device row of the image's first row
};

// The frame is the number of the last paint that used the card, by which paint later drops cards.
struct CardImage {
  QImage image;
  std::uint64_t frame = 0;
};

// The source is the reference the image was decoded from; updateFilm compares it to find out
// whether the tile has changed.
struct FilmImage {
  std::string source;
  QImage image;
};

}  // namespace

// Takes three forms: a data: URL, the raw bytes of a JPEG or PNG file, or else a file path. An
// empty reference or a picture that cannot be decoded gives a null image, for which drawBack
// paints a plain box.
QImage decodeFilmTile(const std::string& ref) {
  if (ref.empty()) return {};
  QImage img;
  // Unsigned, because a plain char may be signed and could then not equal 0xff.
  const auto* bytes = reinterpret_cast<const uchar*>(ref.data());
  // rfind from position 0 tests just the start of the string, without searching the rest.
  if (ref.rfind("data:", 0) == 0) {
    const auto comma = ref.find(',');
    if (comma == std::string::npos) return {};
    // The comma is left out of both parts: "data:image/png;base64,AAAA" gives
    // "data:image/png;base64" and the payload "AAAA". Without the base64 ending the payload is
    // read as percent-encoded.
    const QByteArray meta(ref.data(), static_cast<qsizetype>(comma));
    const QByteArray payload(ref.data() + comma + 1,
                             static_cast<qsizetype>(ref.size() - comma - 1));
    const QByteArray data = meta.endsWith(";base64") ? QByteArray::fromBase64(payload)
                                                     : QByteArray::fromPercentEncoding(payload);
    img.loadFromData(data);
  } else if ((ref.size() > 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) ||
             (ref.size() > 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0)) {
    img.loadFromData(bytes, static_cast<int>(ref.size()));
  } else {
    img.load(QString::fromStdString(ref));
  }
  if (img.isNull()) return {};
  // A format without alpha, so there is nothing to blend when drawBack scales the picture into its
  // box.
  return img.convertToFormat(QImage::Format_RGB32);
}

// What is kept between paints. Layers, sprites, cards and laid-out texts are made for one scale,
// sx by sy device pixels per drawing unit, so a new scale calls for reset. The layers are checked
// by key in ensure; the smaller pictures are made on first use and looked up afterwards.
struct TimelinePainter::Impl {
  double sx = 0;
  double sy = 0;
  Layer back;
  Layer staff;
  Layer curve;
  std::unordered_map<std::uint64_t, CardImage> cards;
  std::array<QImage, 4> cardFrames;
  QRawFont nameFont;  // taken from the fonts at the first card
  QRawFont labelFont;
  std::unordered_map<std::string, QString> landings;
  std::unordered_map<std::int64_t, QStaticText> numbers;
  std::unordered_map<std::string, QStaticText> texts;
  std::array<QImage, 2> nodeSprites;
  int nodeHalf = 0;
  std::array<QImage, 8> dots;
  int dotHalf = 0;
  std::vector<FilmImage> film;
  // Counts changes to the decoded pictures; backKey takes this number in place of the pictures
  // themselves.
  std::uint64_t filmGeneration = 0;
  std::uint64_t frame = 0;
  Counts counts;

  // Drops layers, sprites, cards, texts and film pictures. The raw fonts, the frame number and the
  // counts stay. filmGeneration goes up instead of back to 0, so one generation does not stand for
  // two sets of pictures.
  void reset() {
    back = {};
    staff = {};
    curve = {};
    cards.clear();
    cardFrames = {};
    landings.clear();
    numbers.clear();
    texts.clear();
    nodeSprites = {};
    dots = {};
    film.clear();
    ++filmGeneration;
  }

  // At least 1 by 1, because an image of zero size is null and cannot be painted on.
  QImage newLayer(int w, int h) const {
    QImage img(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
  }

  // ---- the filmstrip's pictures ----
  void updateFilm(const Scene& s, const TimelinePaintState& st) {
    // Has to run before backKey, since a decode raises filmGeneration and with it changes the back
    // layer's key. Tiles the scene does not list are left undecoded until it does.
    if (!st.filmstrip) return;
    const auto& tiles = *st.filmstrip;
    if (film.size() != tiles.size()) film.resize(tiles.size());
    for (const auto& t : s.filmTiles) {
      if (t.index >= tiles.size()) continue;
      FilmImage& f = film[t.index];
      if (f.source == tiles[t.index].image) continue;
      // Stored whether or not the decode succeeds, so a picture that fails is not tried again on
      // each paint.
      f.source = tiles[t.index].image;
      f.image = decodeFilmTile(f.source);
      ++filmGeneration;
      ++counts.filmDecodes;
    }
  }

  // ---- the back layer ----
  std::uint64_t backKey(const Scene& s, const TimelinePaintState& st) const {
    // Whatever drawBack uses has to be added here: a value left out could change without the layer
    // being redrawn.
    Fingerprint f;
    f.add(s.width);
    f.add(s.lanes.height);
    for (const auto& b : s.lanes.bands) {
      f.add(static_cast<int>(b.lane));
      f.add(b.bandTop);
      f.add(b.height);
    }
    f.add(s.selectedStretch);
    // -1e300 marks an absent start, so a start that appears or goes away changes the key.
    f.add(s.pictureStartX.value_or(-1e300));
    f.add(s.pictureWave);
    f.add(s.previewBarlines);
    // A lane that is not shown leaves its data out of the key, so changes to that data do not
    // redraw the layer.
    if (s.lanes.find(Lane::Film)) {
      f.add(st.filmstrip != nullptr);
      f.add(filmGeneration);
      for (const auto& t : s.filmTiles) {
        f.add(static_cast<std::uint64_t>(t.index));
        f.add(t.x0);
        f.add(t.x1);
      }
    }
    if (s.lanes.find(Lane::Music)) {
      f.add(s.musicWave);
      f.add(s.musicStartX.value_or(-1e300));
      f.add(s.musicBadge);
      f.add(s.musicBadgeText);
      f.add(s.musicLocked);
      for (const auto& b : s.bars) {
        // A hidden barline is not drawn, so its position must not count either.
        if (!b.lineShown) continue;
        f.add(b.x);
      }
      f.add(s.beatTicks);
    }
    if (s.lanes.find(Lane::Score)) {
      f.add(s.scoreTitle);
      f.add(static_cast<std::uint64_t>(s.notes.size()));
      for (const auto& n : s.notes) {
        f.add(n.rect);
        f.add(n.oddStaff);
      }
    }
    return f.h;
  }

  // Later steps paint over earlier ones. Waveforms, barlines and ticks go through dev, which
  // rounds them to whole pixels of the layer; the rest is drawn in drawing units under p's scale.
  void drawBack(QPainter& p, const Scene& s, const Device& dev) {
    const double w = s.width;
    // The layer starts filled with the ground colour.
    // 1. The selected stretch.
    if (s.selectedStretch) {
      const double x0 = s.selectedStretch->x0;
      const double x1 = s.selectedStretch->x1;
      p.fillRect(QRectF(x0, 16, x1 - x0, 218), alpha(theme::AMBER, 0.07));
      p.setPen(QPen(alpha(theme::STEEL, 0.7), 1));
      p.drawLine(QPointF(x0, 16), QPointF(x1, 16));
      p.setPen(QPen(alpha(theme::STEEL, 0.4), 1));
      p.drawLine(QPointF(x0, 16), QPointF(x0, STAFF_Y + 46));
      p.drawLine(QPointF(x1, 16), QPointF(x1, STAFF_Y + 46));
    }
    // 2. The pickup before the picture.
    if (s.pictureStartX) {
      const double x = *s.pictureStartX;
      p.fillRect(QRectF(MARGIN, 16, x - MARGIN, 218), theme::SHADE);
      p.setPen(QPen(theme::STEEL, 1, Qt::DashLine));
      p.drawLine(QPointF(x, 16), QPointF(x, 234));
      p.setFont(fonts().label);
      p.drawText(QPointF(x + 4, 26), QStringLiteral("\u25b6 picture"));
    }
    // 3. The picture's sound around the staff.
    fillDevice(p, 1, waveColumns(s.pictureWave, dev.sx, dev.sy, dev.top),
               alpha(theme::AMBER, 0.16));
    // 4–6. Lanes.
    for (const auto& band : s.lanes.bands) {
      if (band.lane == Lane::Film) {
        laneBand(p, band, w, theme::FILM);
        p.save();
        // Starts one unit down, so the pictures cannot cover the border line laneBand has just
        // drawn.
        p.setClipRect(QRectF(0, band.bandTop + 1, w, band.height - 1));
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        for (const auto& t : s.filmTiles) {
          // One unit short on the right, which leaves a gap when the next tile starts at this
          // one's x1.
          const QRectF box(t.x0, band.bandTop + 2, t.x1 - t.x0 - 1, band.height - 8);
          // The film list may be shorter than the index, or the picture may be null. Either way a
          // plain box is drawn, shaded by odd or even index.
          const QImage* img = t.index < film.size() ? &film[t.index].image : nullptr;
          if (img && !img->isNull()) {
            const Rect c = cropToFill(img->width(), img->height(), box.width(), box.height());
            p.drawImage(box, *img, QRectF(c.x, c.y, c.w, c.h));
          } else {
            p.setPen(Qt::NoPen);
            p.setBrush(t.index % 2 ? theme::RAISED : theme::PANEL);
            p.drawRect(box);
          }
        }
        // Ends the clip and the smooth scaling before the title and the grip are drawn.
        p.restore();
        title(p, QStringLiteral("\u25a3 PICTURE"), band.bandTop + 2);
      } else if (band.lane == Lane::Music) {
        laneBand(p, band, w, alpha(theme::PANEL, 0.8));
        const double cy = musicCentreY(band);
        p.setPen(QPen(alpha(theme::MUTED, 0.35), 1));
        p.drawLine(QPointF(MARGIN, cy), QPointF(w - MARGIN, cy));
        QVector<QRect> lines;
        lines.reserve(static_cast<int>(s.bars.size() + s.beatTicks.size()));
        for (const auto& b : s.bars) {
          if (b.lineShown) lines.append(dev.vline(b.x, band.top, band.bottom() - 4, 1));
        }
        for (const double x : s.beatTicks) lines.append(dev.vline(x, cy - 4, cy + 4, 1));
        // Barlines and beat ticks share a colour and go out in one fill, before the waveform that
        // lies over them.
        fillDevice(p, 1, lines, alpha(theme::MUTED, 0.3));
        fillDevice(p, 1, waveColumns(s.musicWave, dev.sx, dev.sy, dev.top),
                   alpha(theme::STEEL, 0.5));
        if (s.musicStartX) {
          p.setPen(QPen(theme::STEEL, 1.5));
          p.drawLine(QPointF(*s.musicStartX, band.top), QPointF(*s.musicStartX, band.bottom() - 4));
        }
        title(p, QStringLiteral("\u266b MUSIC"), band.bandTop + 2);
        p.setFont(fonts().label);
        p.setPen(s.musicLocked ? theme::STEEL : theme::AMBER);
        p.drawText(QRectF(s.musicBadge.x, s.musicBadge.y - 6, s.musicBadge.w, s.musicBadge.h),
                   Qt::AlignRight | Qt::AlignVCenter, qs(s.musicBadgeText));
      } else {
        // Any lane other than film and music ends up here and is drawn as the score.
        laneBand(p, band, w, alpha(theme::PANEL, 0.8));
        p.setPen(Qt::NoPen);
        for (const auto& n : s.notes) {
          // Notes marked oddStaff are fainter, which tells them from the others where staves lie
          // close together.
          p.setBrush(alpha(theme::STEEL, n.oddStaff ? 0.45 : 0.8));
          p.drawRoundedRect(QRectF(n.rect.x, n.rect.y, n.rect.w, n.rect.h), 1, 1);
        }
        title(p, qs(s.scoreTitle), band.bandTop + 2);
      }
      grip(p, band, w);
    }
    // 7. Preview barlines.
    if (!s.previewBarlines.empty()) {
      p.setPen(QPen(alpha(theme::AMBER, 0.45), 1.5, Qt::DashLine));
      for (const double x : s.previewBarlines)
        p.drawLine(QPointF(x, STAFF_Y - 16), QPointF(x, STAFF_Y + 16));
      p.setFont(fonts().labelBold);
      p.setPen(theme::AMBER);
      p.drawText(QRectF(w - MARGIN - 120, 0, 120, 14), Qt::AlignRight, QStringLiteral("preview"));
    }
  }

  // ---- the staff layer ----
  std::uint64_t staffKey(const Scene& s) const {
    Fingerprint f;
    f.add(s.width);
    for (const auto& m : s.tempoMarks) {
      f.add(m.x);
      f.add(m.text);
      f.add(m.rampToX.value_or(-1e300));
      f.add(m.rampWord);
    }
    f.add(static_cast<std::uint64_t>(s.bars.size()));
    // A bar's hovered flag is not part of the key: paint draws the hovered barline over the
    // finished layer, so moving the mouse does not redraw it.
    for (const auto& b : s.bars) {
      f.add(b.bar);
      f.add(b.displayBar);
      f.add(b.x);
      f.add(b.numberX);
      f.add(b.pickup);
      f.add(b.editing);
      f.add(b.lineShown);
      f.add(b.numberShown);
    }
    f.add(static_cast<std::uint64_t>(s.freeSpans.size()));
    for (const auto& sp : s.freeSpans) {
      f.add(sp.x0);
      f.add(sp.x1);
    }
    f.add(s.loop);
    f.add(s.beatTicks);
    for (const auto& m : s.fermatas) {
      f.add(m.x);
      f.add(m.glyph);
      f.add(m.seconds);
    }
    for (const auto& m : s.meters) {
      f.add(m.x);
      f.add(m.numerator);
      f.add(m.denominator);
    }
    return f.h;
  }

  // A text's glyphs laid out once per font (told apart by `kind`).
  const QStaticText& text(const std::string& t, const QFont& f, char kind) {
    // The kind comes first in the key, so one word set in two fonts gets two entries. The returned
    // reference stays good while the map grows, since unordered_map does not move its elements.
    std::string key;
    key.reserve(t.size() + 1);
    key += kind;
    key += t;
    auto [it, fresh] = texts.try_emplace(std::move(key));
    if (fresh) {
      it->second.setText(qs(t));
      it->second.setTextFormat(Qt::PlainText);
      it->second.setPerformanceHint(QStaticText::AggressiveCaching);
      // Prepared with the scale the layers are painted at, so that drawing need not lay the text
      // out again.
      it->second.prepare(QTransform::fromScale(sx, sy), f);
    }
    return it->second;
  }

  // A number's glyphs laid out once per font: 0–3 the bar numbers' fonts
  // (plain, pickup, editing, both), 4 the meters'.
  const QStaticText& number(int n, int font) {
    // The font takes the low three bits, enough for 0 to 4: the number 12 in font 2 has the key 12
    // * 8 + 2 = 98.
    auto [it, fresh] = numbers.try_emplace((static_cast<std::int64_t>(n) << 3) | font);
    if (fresh) {
      it->second.setText(QString::number(n));
      it->second.setTextFormat(Qt::PlainText);
      it->second.setPerformanceHint(QStaticText::AggressiveCaching);
      it->second.prepare(
          QTransform::fromScale(sx, sy),
          font < 4 ? fonts().numbers[static_cast<std::size_t>(font)] : fonts().meter);
    }
    return it->second;
  }

  // Later steps cover earlier ones: the ticks lie over the staff line and the barlines over the
  // ticks. Hover and playback glow are not drawn here but by paint, on top of the finished layer.
  void drawStaff(QPainter& p, const Scene& s, const Device& dev) {
    const double w = s.width;
    const Fonts& ft = fonts();
    // 9. Tempo markings.
    // Texts are laid out once (static text sits by its top, not its baseline).
    const double markAscent = QFontMetricsF(ft.mark).ascent();
    const double wordAscent = QFontMetricsF(ft.labelItalic).ascent();
    for (const auto& m : s.tempoMarks) {
      p.setFont(ft.mark);
      p.setPen(theme::AMBER);
      // Taking off the ascent turns the baseline TEMPO_MARK_Y into the top edge that static text
      // is placed by.
      p.drawStaticText(QPointF(m.x, TEMPO_MARK_Y - markAscent), text(m.text, ft.mark, 'm'));
      if (m.rampToX) {
        p.setPen(QPen(alpha(theme::AMBER, 0.7), 1, Qt::DashLine));
        p.drawLine(QPointF(m.x + 42, 114), QPointF(*m.rampToX, 114));
        p.setFont(ft.labelItalic);
        p.drawStaticText(QPointF(m.x + 46, 110 - wordAscent),
                         text(m.rampWord, ft.labelItalic, 'w'));
      }
    }
    // 10. Bar numbers (crowded ones are left out by the scene).
    for (const auto& b : s.bars) {
      // The 40 units of slack keep a number whose centre is just out of view while its digits
      // still reach in.
      if (!b.numberShown || b.numberX < -40 || b.numberX > w + 40) continue;
      // This has to be the font that number() prepares with below, under the same index; static
      // text drawn in another font is laid out again. A pickup bar being edited has index 3.
      p.setFont(ft.numbers[(b.editing ? 2 : 0) + (b.pickup ? 1 : 0)]);
      if (b.editing) {
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(theme::AMBER, 0.25));
        p.drawRoundedRect(QRectF(b.numberX - 13, BAR_NUMBER_Y - 12, 26, 16), 3, 3);
      }
      p.setPen(b.pickup ? theme::STEEL : (b.editing ? theme::AMBER_BRIGHT : theme::MUTED));
      const QStaticText& t = number(b.displayBar, (b.editing ? 2 : 0) + (b.pickup ? 1 : 0));
      // The size centres the number in the 16-unit-high box that also holds the editing highlight:
      // a text 12 high starts 2 below the top of the box.
      const QSizeF size = t.size();
      p.drawStaticText(
          QPointF(b.numberX - size.width() / 2, BAR_NUMBER_Y - 12 + (16 - size.height()) / 2), t);
    }
    // 11. Free passages.
    for (const auto& f : s.freeSpans) {
      p.setPen(QPen(alpha(theme::MUTED, 0.7), 1, Qt::DashLine));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(f.x0, STAFF_Y - 14, f.x1 - f.x0, 28), 6, 6);
      p.setFont(ft.small);
      p.drawText(QPointF(f.x0 + 4, STAFF_Y - 17), QStringLiteral("free"));
    }
    // 12. The A/B loop.
    if (s.loop) {
      const double y = STAFF_Y - 26;
      p.fillRect(QRectF(s.loop->x0, y - 5, s.loop->x1 - s.loop->x0, 10), alpha(theme::AMBER, 0.35));
      p.setPen(QPen(theme::AMBER, 2));
      p.drawLine(QPointF(s.loop->x0, y - 7), QPointF(s.loop->x0, y + 7));
      p.drawLine(QPointF(s.loop->x1, y - 7), QPointF(s.loop->x1, y + 7));
      p.setFont(font(9, true));
      p.drawText(QPointF(s.loop->x0 + 4, y - 8), QStringLiteral("loop"));
    }
    // 13. The staff line.
    p.setPen(QPen(alpha(theme::MUTED, 0.8), 1));
    p.drawLine(QPointF(MARGIN, STAFF_Y), QPointF(w - MARGIN, STAFF_Y));
    // 14. Beat ticks.
    QVector<QRect> ticks;
    ticks.reserve(static_cast<int>(s.beatTicks.size()));
    for (const double x : s.beatTicks) ticks.append(dev.vline(x, STAFF_Y - 5, STAFF_Y + 5, 1));
    fillDevice(p, 1, ticks, alpha(theme::MUTED, 0.6));
    // 15. Barlines (bar 1 heavier).
    QVector<QRect> lines;
    lines.reserve(static_cast<int>(s.bars.size()));
    for (const auto& b : s.bars) {
      // Bar 1 stays heavier after rounding: at scale 1 the widths 2.6 and 2 become 3 and 2 pixels,
      // at scale 2 they become 5 and 4.
      if (b.lineShown)
        lines.append(dev.vline(b.x, STAFF_Y - 16, STAFF_Y + 16, b.bar == 1 ? 2.6 : 2));
    }
    fillDevice(p, 1, lines, theme::TEXT);
    // 16. Fermatas.
    for (const auto& f : s.fermatas) {
      p.setPen(theme::TEXT);
      p.setFont(ft.fermata);
      p.drawText(QRectF(f.x - 12, STAFF_Y - 38, 24, 20), Qt::AlignCenter, qs(f.glyph));
      p.setFont(ft.small);
      p.setPen(theme::MUTED);
      p.drawText(QRectF(f.x - 20, STAFF_Y - 50, 40, 12), Qt::AlignCenter, qs(f.seconds));
    }
    // 17. Time signatures.
    p.setFont(ft.meter);
    p.setPen(theme::TEXT);
    for (const auto& m : s.meters) {
      // Index 4 is the meters' font, the one set on the painter above.
      p.drawStaticText(QPointF(m.x - 2, STAFF_Y + 18), number(m.numerator, 4));
      p.drawStaticText(QPointF(m.x - 2, STAFF_Y + 36), number(m.denominator, 4));
    }
  }

  // ---- the tempo-curve layer ----
  std::uint64_t curveKey(const Scene& s) const {
    // Needs s.tempoLane to be set; paint calls this only when it is. A node's tempo value is not
    // in the key, because its label is drawn by paint and not in this layer.
    Fingerprint f;
    f.add(s.width);
    f.add(s.tempoLane->curve);
    for (const auto& n : s.tempoLane->nodes) {
      f.add(n.x);
      f.add(n.y);
      f.add(n.ramp);
    }
    return f.h;
  }

  // The curve is 1.5 device pixels thick, drawn as two one-pixel
  // antialiased lines half a pixel apart: Qt draws a pen of one pixel with
  // its fast line stroker, a wider one by outlining and filling a polygon of
  // every segment (several times slower on a long cue).
  void drawCurve(QPainter& p, const TempoLaneScene& lane) {
    // A single point makes no line; the nodes below are drawn all the same.
    if (lane.curve.size() >= 2) {
      QPen pen(alpha(theme::AMBER, 0.6), 1);
      // A cosmetic pen stays one device pixel wide whatever the painter's scale.
      pen.setCosmetic(true);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      QPolygonF line = straightened(lane.curve);
      // A quarter of a device pixel, in drawing units. At sy = 2 it is 0.125: the first line lies
      // 0.125 above the curve, and moving it down by 0.25 puts the second 0.125 below, half a
      // device pixel from the first.
      const double half = 0.25 / sy;
      line.translate(0, -half);
      p.drawPolyline(line);
      line.translate(0, 2 * half);
      p.drawPolyline(line);
    }
    // Nodes as sprites, one per kind, placed on whole device pixels.
    const QTransform wt = p.worldTransform();
    p.save();
    // Keeps the layer's offset but drops the scale, since the sprites are already in device
    // pixels.
    p.setWorldTransform(QTransform::fromTranslate(wt.dx(), wt.dy()));
    for (const auto& n : lane.nodes) {
      // Has to come before nodeHalf is read: node() sets it when it makes a sprite.
      const QImage& img = node(n.ramp);
      p.drawImage(QPoint(static_cast<int>(std::lround(n.x * sx)) - nodeHalf,
                         static_cast<int>(std::lround(n.y * sy)) - nodeHalf),
                  img);
    }
    p.restore();
  }

  // A layer of the band [top, bottom] in drawing units, redrawn when its key
  // moved. The layer's painter works in drawing units.
  // The layer starts as `ground` (the back layer's is opaque).
  template <typename Draw>
  bool ensure(Layer& layer, std::uint64_t key, double width, double top, double bottom, Draw&& draw,
              const QColor& ground = Qt::transparent) {
    // Rounded outward so that the band keeps its edge rows: 92 to 228 at sy = 1.1 is 101.2 to
    // 250.8, which gives t = 101, b = 251 and a height of 150.
    const int t = static_cast<int>(std::floor(top * sy));
    const int b = static_cast<int>(std::ceil(bottom * sy));
    const int w = static_cast<int>(std::ceil(width * sx));
    const QSize size(std::max(1, w), std::max(1, b - t));
    // Key, size and position must all match for the picture to be used again; the null test covers
    // a layer that is new or was reset. Callers count a redraw when the result is true.
    if (!layer.image.isNull() && layer.key == key && layer.image.size() == size && layer.top == t)
      return false;
    if (layer.image.size() != size) layer.image = newLayer(size.width(), size.height());
    layer.image.fill(ground);  // a kept buffer is reused: nothing new to fault in
    layer.key = key;
    layer.top = t;
    QPainter lp(&layer.image);
    lp.setRenderHint(QPainter::Antialiasing, true);
    lp.setRenderHint(QPainter::TextAntialiasing, true);
    // Shifted up by whole device rows, so a shape meets the pixel grid in the layer just as it
    // would on the screen.
    lp.setWorldTransform(QTransform(sx, 0, 0, sy, 0, -t));
    draw(lp, Device{sx, sy, t});
    return true;
  }

  // ---- cards ----
  static std::uint64_t cardKey(const HitMarker& h) {
    // What the card's picture shows goes in, but not its position, so a card that moves keeps its
    // picture.
    Fingerprint f;
    f.add(h.name);
    f.add(h.timecode);
    f.add(h.landing);
    f.add(h.withinTolerance);
    f.add(h.selected);
    return f.h;
  }

  // Card text as a glyph run from the font's own glyphs and advances: no
  // shaping pass per card (the cards' texts are short runs of one script).
  // A text with a character the font lacks goes through drawText, which
  // finds a fallback font.
  static void glyphs(QPainter& p, const QRawFont& raw, const QFont& font, QPointF baseline,
                     const QString& text) {
    if (text.isEmpty()) return;
    QList<quint32> ids = raw.isValid() ? raw.glyphIndexesForString(text) : QList<quint32>{};
    // Glyph 0 stands for a character the font does not have; one of them sends the whole text to
    // drawText.
    if (ids.isEmpty() || std::find(ids.begin(), ids.end(), 0u) != ids.end()) {
      p.setFont(font);
      p.drawText(baseline, text);
      return;
    }
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(ids, QRawFont::KernedAdvances);
    QList<QPointF> positions;
    positions.reserve(ids.size());
    QPointF at(0, 0);
    // Each glyph starts where the ones before it end: advances of 6, 5 and 7 give the positions 0,
    // 6 and 11.
    for (const QPointF& a : advances) {
      positions.append(at);
      at += a;
    }
    QGlyphRun run;
    run.setRawFont(raw);
    run.setGlyphIndexes(ids);
    run.setPositions(positions);
    p.drawGlyphRun(baseline, run);
  }

  // A card's ground, outline and status bar, by status and selection: copied
  // under each new card's text instead of stroked again.
  const QImage& cardFrame(bool good, bool selected) {
    // Two bits pick one of four frames: 1 for within tolerance, 2 for selected.
    QImage& img = cardFrames[(good ? 1 : 0) | (selected ? 2 : 0)];
    if (!img.isNull()) return img;
    img = newLayer(static_cast<int>(std::ceil((CARD_WIDTH + 2) * sx)),
                   static_cast<int>(std::ceil((CARD_HEIGHT + 2) * sy)));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The offset of one unit, with the two units added to the size, leaves a margin for the
    // outline on every side. card() and paint() place their drawing by the same margin.
    p.setWorldTransform(QTransform(sx, 0, 0, sy, sx, sy));
    p.setPen(QPen(selected ? alpha(theme::TEXT, 0.6) : theme::BORDER, 1));
    p.setBrush(theme::RAISED);
    p.drawRoundedRect(QRectF(0, 0, CARD_WIDTH, CARD_HEIGHT), 4, 4);
    p.fillRect(QRectF(0, 1, 3, CARD_HEIGHT - 2), status(good));
    return img;
  }

  // The landing line cut to the card's width, once per distinct text (many
  // cards share one).
  const QString& elidedLanding(const std::string& text) {
    auto [it, fresh] = landings.try_emplace(text);
    if (fresh) {
      static const QFontMetricsF fm(fonts().label);
      // The text starts 8 units in, so a width 12 less than the card's leaves 4 free on the right.
      it->second = fm.elidedText(qs(text), Qt::ElideRight, CARD_WIDTH - 12);
    }
    return it->second;
  }

  const QImage& card(const HitMarker& h) {
    auto [it, fresh] = cards.try_emplace(cardKey(h));
    // Stamped on reuse as well, so that paint can tell cards in use from those it may drop.
    it->second.frame = frame;
    if (!fresh) return it->second.image;
    ++counts.cards;
    // The card with a unit of room round it for its outline. Text is drawn
    // at its baseline: no line layout, only the glyphs.
    QImage img = cardFrame(h.withinTolerance, h.selected).copy();
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setWorldTransform(QTransform(sx, 0, 0, sy, sx, sy));
    const Fonts& ft = fonts();
    if (!nameFont.isValid()) {
      nameFont = QRawFont::fromFont(ft.name);
      labelFont = QRawFont::fromFont(ft.label);
    }
    p.setPen(theme::TEXT);
    glyphs(p, nameFont, ft.name, QPointF(8, 3 + ft.nameAscent), qs(h.name));
    p.setPen(theme::STEEL);
    glyphs(p, labelFont, ft.label, QPointF(8, 18 + ft.labelAscent), qs(h.timecode));
    p.setPen(status(h.withinTolerance));
    glyphs(p, labelFont, ft.label, QPointF(8, 32 + ft.labelAscent), elidedLanding(h.landing));
    // The painter has to let go of the image before it is moved into the cache.
    p.end();
    it->second.image = std::move(img);
    return it->second.image;
  }

  // The part of card i that later cards of its row leave uncovered, as a
  // span of its x (empty when covered whole). Cards overlap where sync
  // points crowd; a covered card costs nothing.
  // With the cards in x order the search stops at the first card past this
  // one's right edge.
  static std::pair<double, double> uncovered(const std::vector<HitMarker>& hits, std::size_t i,
                                             bool inOrder) {
    // Were CARD_WIDTH 100, a card at 0 under a later one at 60 would have the cover 64 to 156 and
    // return {0, 64}. Later cards at -10 and 10 would cover -6 to 86 and 14 to 106 and leave
    // nothing, so {0, 0} comes back.
    const double left = hits[i].card.x;
    const double right = left + CARD_WIDTH;
    std::vector<std::pair<double, double>> cover;
    // Later cards are painted over earlier ones, so only those after i can hide it.
    for (std::size_t j = i + 1; j < hits.size(); ++j) {
      const HitMarker& o = hits[j];
      // Holds only for cards sorted by x: the ones that follow start at least as far right.
      if (inOrder && o.card.x + 4 >= right) break;
      if (!o.cardShown || o.row != hits[i].row) continue;
      // Rounded corners leave a little of what lies under them showing.
      const double a = o.card.x + 4;
      const double b = o.card.x + CARD_WIDTH - 4;
      if (b <= left || a >= right) continue;
      cover.emplace_back(a, b);
    }
    if (cover.empty()) return {left, right};
    // Sorted by left edge, so that a single pass can follow how far the cover reaches.
    std::sort(cover.begin(), cover.end());
    double firstFree = left;
    bool freeFound = false;
    double lastFree = left;
    double reach = left;
    // reach is the end of the cover so far, and a piece that starts beyond it leaves a gap. Just
    // the start of the first gap and the end of the last are kept, so a covered stretch between
    // two gaps counts as part of the span.
    for (const auto& [a, b] : cover) {
      if (a > reach) {
        if (!freeFound) firstFree = reach;
        freeFound = true;
        lastFree = a;
      }
      reach = std::max(reach, b);
    }
    // Whatever lies right of the last piece of cover is a gap too, and ends the span at the card's
    // edge.
    if (reach < right) {
      if (!freeFound) firstFree = reach;
      freeFound = true;
      lastFree = right;
    }
    if (!freeFound) return {0, 0};
    return {firstFree, lastFree};
  }

  // A tempo node: filled where a ramp starts.
  const QImage& node(bool ramp) {
    QImage& img = nodeSprites[ramp ? 1 : 0];
    if (!img.isNull()) return img;
    // The circle reaches 5.5 + 0.75 = 6.25 units, inside the 7 allowed here. At scale 2 the half
    // size is 14 + 1 = 15, which makes a sprite of 30 by 30 pixels.
    nodeHalf = static_cast<int>(std::ceil(7 * std::max(sx, sy))) + 1;
    img = newLayer(2 * nodeHalf, 2 * nodeHalf);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setWorldTransform(QTransform(sx, 0, 0, sy, nodeHalf, nodeHalf));
    p.setPen(QPen(theme::AMBER, 1.5));
    p.setBrush(ramp ? QBrush(theme::AMBER) : QBrush(theme::BACKGROUND));
    p.drawEllipse(QPointF(0, 0), 5.5, 5.5);
    return img;
  }

  // ---- dots ----
  const QImage& dot(bool good, bool selected, bool inSelection) {
    // Three bits pick one of eight sprites. They are all the same size, ring or not, so one
    // dotHalf places them all.
    QImage& img = dots[(good ? 1 : 0) | (selected ? 2 : 0) | (inSelection ? 4 : 0)];
    if (!img.isNull()) return img;
    dotHalf = static_cast<int>(std::ceil(DOT_HALF * std::max(sx, sy))) + 1;
    img = newLayer(2 * dotHalf, 2 * dotHalf);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setWorldTransform(QTransform(sx, 0, 0, sy, dotHalf, dotHalf));
    const QColor c = status(good);
    const double r = selected ? 6.5 : 5.5;
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(c, 0.25));
    // The halo reaches 3 units past the dot: radius 8.5, or 9.5 when selected, which is also the
    // radius of the ring.
    p.drawEllipse(QPointF(0, 0), r + 3, r + 3);
    p.setBrush(c);
    p.setPen(selected ? QPen(theme::TEXT, 1) : Qt::NoPen);
    p.drawEllipse(QPointF(0, 0), r, r);
    if (inSelection) {
      p.setPen(QPen(theme::AMBER, 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(0, 0), 9.5, 9.5);
    }
    return img;
  }
};

TimelinePainter::TimelinePainter() : d_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
TimelinePainter::~TimelinePainter() = default;

const TimelinePainter::Counts& TimelinePainter::counts() const { return d_->counts; }

// Forgets the kept pictures, so the next paint builds them afresh; the counts run on.
void TimelinePainter::clear() { d_->reset(); }

// Draws one frame, back to front. The three layers are redrawn only when their keys, size or
// position change, and cards and dots are copied from kept pictures; hover, playback glow, the
// tempo label and the playhead are drawn anew each time. Layers are placed without the caller's
// offset, so p has to come with a plain scale for them to line up with the parts drawn directly.
void TimelinePainter::paint(QPainter& p, const Scene& s, const TimelinePaintState& st) {
  Impl& d = *d_;
  ++d.frame;
  const double dpr = p.device() ? p.device()->devicePixelRatio() : 1.0;
  const QTransform wt = p.worldTransform();
  // Device pixels per drawing unit: a painter scaled by 1.5 on a screen with a pixel ratio of 2
  // gives 3.
  const double sx = wt.m11() * dpr;
  const double sy = wt.m22() * dpr;
  // Kept pictures are sized in device pixels and would be wrong at another scale. The first paint
  // comes through here too, as the kept scale starts at 0.
  if (sx != d.sx || sy != d.sy) {
    d.reset();
    d.sx = sx;
    d.sy = sy;
  }
  const double w = s.width;
  const Device dev{sx, sy, 0};
  const QTransform toDevice = QTransform::fromScale(1 / dpr, 1 / dpr);
  p.setRenderHint(QPainter::Antialiasing, true);

  // The back layer is opaque: copied, not blended.
  d.updateFilm(s, st);
  if (d.ensure(
          d.back, d.backKey(s, st), w, 0, s.lanes.height,
          [&](QPainter& lp, const Device& ld) { d.drawBack(lp, s, ld); }, theme::BACKGROUND))
    ++d.counts.back;
  p.save();
  p.setWorldTransform(toDevice);
  // Source mode replaces the pixels underneath without blending; restore brings back the usual
  // mode for the parts that follow.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(QPoint(0, 0), d.back.image);
  p.restore();

  // 8. Sync-point cards: stems under every card, then the cards.
  {
    // Stems are gathered by colour, so that each colour needs a single fill.
    QVector<QRect> good;
    QVector<QRect> warn;
    for (const auto& h : s.hits) {
      if (!h.cardShown || h.x < -CULL_STEM || h.x > w + CULL_STEM) continue;
      (h.withinTolerance ? good : warn).append(dev.vline(h.x, h.card.y + h.card.h, STAFF_Y - 7, 1));
    }
    fillDevice(p, dpr, good, alpha(theme::GOOD, 0.4));
    fillDevice(p, dpr, warn, alpha(theme::WARN, 0.4));
    p.save();
    p.setWorldTransform(toDevice);
    // Checked once per paint; when it holds, uncovered can stop its search early.
    const bool inOrder =
        std::is_sorted(s.hits.begin(), s.hits.end(),
                       [](const HitMarker& a, const HitMarker& b) { return a.card.x < b.card.x; });
    for (std::size_t i = 0; i < s.hits.size(); ++i) {
      const HitMarker& h = s.hits[i];
      if (!h.cardShown || h.card.x > w || h.card.x + CARD_WIDTH < 0) continue;
      const auto [from, to] = Impl::uncovered(s.hits, i, inOrder);
      if (!(to > from)) continue;
      const QImage& img = d.card(h);
      // The picture starts one unit left of the card and one above it, because of the margin
      // cardFrame leaves.
      const int x0 = static_cast<int>(std::lround((h.card.x - 1) * sx));
      const int y0 = static_cast<int>(std::lround((h.card.y - 1) * sy));
      // These are columns of the picture, which begins one unit before the card. At scale 1 a card
      // at 0 with the span 0 to 64 gives a = 0 and b = 66, so one unit is kept on either side of
      // the span.
      const int a = static_cast<int>(std::floor((from - h.card.x) * sx));
      const int b = std::min(img.width(), static_cast<int>(std::ceil((to - h.card.x + 2) * sx)));
      p.drawImage(QPoint(x0 + a, y0), img, QRect(a, 0, b - a, img.height()));
    }
    p.restore();
  }

  // 9–17. The staff layer.
  if (d.ensure(d.staff, d.staffKey(s), w, STAFF_BAND_TOP, STAFF_BAND_BOTTOM,
               [&](QPainter& lp, const Device& ld) { d.drawStaff(lp, s, ld); }))
    ++d.counts.staff;
  p.save();
  p.setWorldTransform(toDevice);
  // The image holds just the staff's band, so it goes at the device row where that band begins.
  p.drawImage(QPoint(0, d.staff.top), d.staff.image);
  p.restore();

  // The hovered barline and, while playing, the ticks and barlines the
  // playhead just passed, over their resting look.
  {
    QVector<QRect> hovered;
    for (const auto& b : s.bars) {
      if (b.hovered) hovered.append(dev.vline(b.x, STAFF_Y - 16, STAFF_Y + 16, 3));
    }
    fillDevice(p, dpr, hovered, theme::AMBER_BRIGHT);
    if (st.playing) {
      for (const double x : s.beatTicks) {
        const double dist = s.playheadX - x;
        // The glow fades over the 90 units behind the playhead: at 45 the alpha is 0.5 * 0.7 =
        // 0.35. A tick still ahead has a negative distance and is passed over.
        if (dist < 0 || dist >= 90) continue;
        fillDevice(p, dpr, {dev.vline(x, STAFF_Y - 5, STAFF_Y + 5, 1)},
                   alpha(theme::AMBER, (1 - dist / 90) * 0.7));
      }
      for (const auto& b : s.bars) {
        const double dist = s.playheadX - b.x;
        if (dist < 0 || dist >= 150) continue;
        const double heat = 1 - dist / 150;
        // A wide faint bar goes under a narrow bright one. At 75 units behind the playhead heat is
        // 0.5, and the two alphas are 0.11 and 0.475.
        fillDevice(p, dpr, {dev.vline(b.x, STAFF_Y - 16, STAFF_Y + 16, 6)},
                   alpha(theme::AMBER, heat * 0.22));
        fillDevice(p, dpr, {dev.vline(b.x, STAFF_Y - 16, STAFF_Y + 16, 2.2)},
                   alpha(theme::AMBER, heat * 0.95));
      }
    }
  }

  // 18. Sync-point dots.
  {
    p.save();
    p.setWorldTransform(toDevice);
    // Rounded once for all dots, so they sit on the same row.
    const int cy = static_cast<int>(std::lround(STAFF_Y * sy));
    for (const auto& h : s.hits) {
      if (h.x < -DOT_HALF || h.x > w + DOT_HALF) continue;
      // Fetched before dotHalf is used, since dot() sets it when it makes a sprite.
      const QImage& img = d.dot(h.withinTolerance, h.selected, h.inSelection);
      p.drawImage(QPoint(static_cast<int>(std::lround(h.x * sx)) - d.dotHalf, cy - d.dotHalf), img);
    }
    p.restore();
  }

  // 19. The tempo lane over everything else.
  if (s.tempoLane) {
    if (d.ensure(d.curve, d.curveKey(s), w, CURVE_BAND_TOP, CURVE_BAND_BOTTOM,
                 [&](QPainter& lp, const Device&) { d.drawCurve(lp, *s.tempoLane); }))
      ++d.counts.curve;
    p.save();
    p.setWorldTransform(toDevice);
    p.drawImage(QPoint(0, d.curve.top), d.curve.image);
    p.restore();
    // The value label is drawn here and not in the layer, so choosing another bar does not redraw
    // the curve.
    for (const auto& n : s.tempoLane->nodes) {
      if (st.valueBar != n.bar) continue;
      p.setFont(fonts().mark);
      p.setPen(theme::AMBER_BRIGHT);
      p.drawText(QPointF(n.x + 9, n.y - 7), qs(st.glyph) + "=" + QString::number(n.tempo, 'f', 1));
    }
  }

  // 20. The playhead.
  {
    const double x = s.playheadX;
    if (st.playing) {
      QLinearGradient glow(x - 110, 0, x, 0);
      glow.setColorAt(0, alpha(theme::AMBER, 0));
      glow.setColorAt(1, alpha(theme::AMBER, 0.18));
      // The glow ends at 14 + STAFF_Y + 32 = STAFF_Y + 46, level with the foot of the playhead's
      // line.
      p.fillRect(QRectF(x - 110, 14, 110, STAFF_Y + 32), glow);
    }
    QLinearGradient fade(0, 14, 0, STAFF_Y + 46);
    fade.setColorAt(0, theme::AMBER);
    fade.setColorAt(1, alpha(theme::AMBER, 0.12));
    p.setPen(QPen(QBrush(fade), 2));
    p.drawLine(QPointF(x, 14), QPointF(x, STAFF_Y + 46));
    p.setPen(Qt::NoPen);
    p.setBrush(theme::AMBER);
    // The triangle's tip is at 14, where the line begins.
    p.drawPolygon(QPolygonF({QPointF(x - 6, 6), QPointF(x + 6, 6), QPointF(x, 14)}));
    p.setFont(fonts().labelBold);
    const QString label = qs(s.playheadLabel);
    const double lw = p.fontMetrics().horizontalAdvance(label) + 8;
    // Right of the playhead, past any time signature it would cover (the
    // label's row crosses the meters' numerals).
    double bx = x + 8;
    // Measured once and kept, since the meters' font is the same for the whole run.
    static const QFontMetricsF meterMetrics(fonts().meter);
    // Relies on the meters being in x order: the first one that starts past the label's right edge
    // ends the search.
    for (const auto& m : s.meters) {
      const double left = m.x - 2;
      if (left >= bx + lw) break;
      const double digits =
          meterMetrics.horizontalAdvance(QString::number(std::max(m.numerator, m.denominator)));
      // With the playhead at 100, bx is 108. A meter at 120 has left = 118, and with digits 8 wide
      // 118 + 8 + 2 = 128 lies past 108, so the label moves to 130. The next meter is then tested
      // against the moved label.
      if (left + digits + 2 > bx) bx = left + digits + 4;
    }
    // Near the right end the label is pulled back so that it stops at w.
    const QRectF box(std::clamp(bx, 0.0, w - lw), STAFF_Y + 32, lw, 14);
    p.setBrush(alpha(theme::AMBER, 0.9));
    p.drawRoundedRect(box, 3, 3);
    p.setPen(theme::BACKGROUND);
    p.drawText(box, Qt::AlignCenter, label);
  }
  if (s.showHint) {
    p.setFont(fonts().label);
    p.setPen(theme::MUTED);
    p.drawText(QPointF(MARGIN, s.lanes.height - 8),
               QStringLiteral(
                   "\u270e click a bar number to shape it: tempo, meter, accel. / rit., fermata"));
  }

  // Cards not shown for a while are let go.
  if (d.cards.size() > 512) {
    // Up to 512 cards are kept even when out of view, so scrolling back finds them ready. Beyond
    // that, just those stamped in this paint stay.
    std::erase_if(d.cards, [&](const auto& kv) { return kv.second.frame != d.frame; });
  }
}

}  // namespace tf::ui
