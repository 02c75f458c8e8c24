#pragma once
// The score view aligned to picture: staves in the timeline's own
// time-to-x mapping, every barline under the timeline's, bars tinted by
// their sync points and the playing bar lit. With a MusicXML score read and
// the engraver running, the composer's engraving is drawn bar by bar,
// stretched to the picture (at most 10 % wider than engraved, the staff lines
// continued through sparse bars); otherwise the view draws its own staves.
// Engraving runs off the UI thread; bars are painted as their chunks arrive.
// A click sends the playhead to the time under it without stopping playback.

#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "document/notifier.h"
#include "engraver/engraver.h"
#include "timeline/score_layout.h"
#include "ui/common/ui_context.h"

class QPainter;
class QSvgRenderer;
class QTimer;

namespace tf::ui {

class ScoreView : public QWidget {
  Q_OBJECT

 public:
  // engraver may be null (drawn staves only); it is not owned and must
  // outlive the view.
  ScoreView(UiContext& ctx, engraver::Engraver* engraver, QWidget* parent = nullptr);
  ~ScoreView() override;

  // The layout the last paint used (for tests and the shell).
  const timeline::ScoreLayout& layout() const { return layout_; }
  // True once some engraved bars are drawn.
  bool engraved() const { return !bars_.empty(); }
  // Why the engraving is not shown ("" while it is or none was asked for).
  QString fallbackReason() const { return fallback_; }
  // True while the engraving is being made.
  bool engraving() const { return pending_; }
  // Where the reason for drawing staves goes, once per view. Unset: the
  // application's diagnostic log (the host's "log_error").
  void setLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  QSize sizeHint() const override;
  // The engraving's staff names, top to bottom (a part of several staves
  // names each); empty until the engraver has read the score.
  QStringList staffNames() const { return staffNames_; }
  // Where the staff names are written over the engraving's left edge.
  static constexpr double STAFF_NAME_X = 3;

  // A changed score is engraved again once it has rested this long.
  static constexpr int REENGRAVE_DELAY_MS = 500;

 signals:
  void engravingChanged();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  struct Bar {
    int chunk = 0;
    QString elementId;
    timeline::EngravedBarBox box;
    QRectF drawn;  // the measure's drawing in its chunk's pixels
    // The measure rendered at the size and sub-pixel offset it was last
    // drawn with: while only the playhead moves, painting is a blit.
    QImage cache;
    QRectF cachedFor;
  };
  struct Chunk {
    std::shared_ptr<QSvgRenderer> svg;
    double width = 0, height = 0;
    std::vector<double> staffLines;
    // Chunks lay their staves out a little apart: each staff's band of the
    // drawing (its lines and what lies nearer to it than to its neighbours)
    // moves by dy onto the first chunk's staff. Empty: drawn as it is.
    struct Band {
      double top = 0, bottom = 0, dy = 0;
    };
    std::vector<Band> bands;
  };

  void refresh();
  void maybeEngrave();
  void engraveNow();
  void paintStaves(QPainter& p, const timeline::ScoreLayoutInput& in);
  void paintStaffNames(QPainter& p);
  // Draws a measure from its cached image, rendering the image first when
  // allowed (rendering is the slow part, so a paint renders only so many and
  // asks for another paint for the rest). False when it was left out.
  bool blitMeasure(QPainter& p, QSvgRenderer& svg, Bar& bar, const QRectF& target,
                   const Chunk& chunk, bool mayRender);
  void onChunk(std::uint64_t generation, const engraver::EngravedChunk& chunk);
  // A chunk's drawing, read off the UI thread, comes back here.
  void adoptChunk(std::uint64_t generation, const engraver::EngravedChunk& chunk,
                  std::shared_ptr<QSvgRenderer> svg,
                  const std::vector<std::optional<QRectF>>& drawn);
  void onFailed(std::uint64_t generation, const QString& reason);
  timeline::ScoreLayoutInput input() const;
  double scale() const;
  double engravingHeight() const;

  UiContext& ctx_;
  engraver::Engraver* engraver_;
  Subscription storeSub_;
  Subscription sessionSub_;
  timeline::ScoreLayout layout_;
  std::string engravedXml_;
  std::uint64_t generation_ = 0;
  bool pending_ = false;  // asked for and not finished or failed
  QTimer* debounce_ = nullptr;
  std::function<void(const std::string&)> log_;
  // Where the readers of chunk drawings deliver: cleared (under its lock)
  // when the view goes, so a late reader delivers nowhere.
  struct Mailbox {
    std::mutex lock;
    ScoreView* view = nullptr;
  };
  std::shared_ptr<Mailbox> mailbox_;
  std::vector<Chunk> chunks_;
  std::map<int, Bar> bars_;  // by measure position (1-based)
  QString fallback_;
  bool loggedFallback_ = false;
  QString musicFamily_;
  QStringList staffNames_;
  qint64 lastRenderNs_ = 0;        // how long the last measure took to render
  std::uint64_t renderCount_ = 0;  // measures rendered so far
};

}  // namespace tf::ui
