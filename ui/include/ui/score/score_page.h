#pragma once
// The score engraved as a page, the way it prints: the composer's MusicXML
// when one has been read, else the live timing skeleton (bars, meters, tempo
// texts and sync marks), engraved again 500 ms after it changes. Each measure
// is a clickable box tinted by its sync points, the playing bar lit in amber;
// a click sends the playhead there without stopping playback, and while
// playing the page scrolls to keep the playing bar in view.

#include <QImage>
#include <QRectF>
#include <QScrollArea>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/notifier.h"
#include "engraver/engraver.h"
#include "ui/common/ui_context.h"

class QSvgRenderer;
class QTimer;

namespace tf::ui {

class ScorePage : public QScrollArea {
  Q_OBJECT

 public:
  // engraver may be null (nothing can be engraved); not owned.
  ScorePage(UiContext& ctx, engraver::Engraver* engraver, QWidget* parent = nullptr);
  ~ScorePage() override;

  static constexpr int REENGRAVE_DELAY_MS = 500;

  QSize sizeHint() const override;

  struct Measure {
    int index = 0;  // position from 1, as the grid's downbeats
    QRectF box;     // in the page's logical pixels
  };

  // True while an engraving is being made.
  bool engraving() const { return pending_; }
  // True when the shown engraving is the composer's score (not the skeleton).
  bool composerScore() const { return composer_; }
  int pageCount() const { return static_cast<int>(pages_.size()); }
  const std::vector<Measure>& measures() const { return measures_; }
  // "Couldn't engrave this score: …" after a failure, else "".
  QString errorText() const { return error_; }
  // The measure under a point of the page (logical pixels), or -1.
  int measureAt(QPointF pagePoint) const;
  // Sends the playhead to a measure's downbeat (a click).
  void seekToMeasure(int index);

 signals:
  void stateChanged();

 protected:
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  class Canvas;
  friend class Canvas;
  struct Page {
    std::unique_ptr<QSvgRenderer> svg;
    double width = 0, height = 0, top = 0;
    QImage cache;  // in device pixels
    double cachedScale = 0;
  };

  void refresh();
  void sourceMaybeChanged();
  void engraveNow();
  void onChunk(std::uint64_t generation, const engraver::EngravedChunk& chunk);
  void onFailed(std::uint64_t generation, const QString& reason);
  void followPlayhead();
  double scale() const;
  double pageWidth() const;
  // The grid's index of the downbeat a measure position stands for.
  std::optional<std::size_t> downbeatOf(int index) const;
  int playingMeasure() const;
  void paintCanvas(QPainter& p, const QRect& exposed);

  UiContext& ctx_;
  engraver::Engraver* engraver_;
  Canvas* canvas_ = nullptr;
  QTimer* debounce_ = nullptr;
  Subscription storeSub_;
  Subscription sessionSub_;
  std::optional<std::uint64_t> seenDocument_;
  std::string engraved_;  // the source last asked for
  double engravedWidth_ = 0;
  bool composer_ = false;
  bool pending_ = false;
  std::uint64_t generation_ = 0;
  std::vector<Page> pages_;
  std::vector<Measure> measures_;
  QString error_;
  int hover_ = -1;
  int lastPlaying_ = -1;
};

}  // namespace tf::ui
