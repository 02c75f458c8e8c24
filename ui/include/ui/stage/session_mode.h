#pragma once
// Session mode: the conductor's screen. A frameless full-screen window shows
// the picture scaled to fit without cropping, on black, with the streamer and
// punch overlay over it, all driven by the shared playhead. Leaving full
// screen by any means (Escape, the window manager, closing) ends session mode.

#include <QFont>
#include <QHash>
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "document/notifier.h"
#include "stage/streamer_overlay.h"
#include "ui/common/ui_context.h"

class QKeyEvent;
class QPainter;
class QTimer;

namespace tf::media {
struct PictureFrame;
}

namespace tf::ui {

// The overlay's fonts: the interface font at 15 px semi-bold for labels and
// the monospaced font at 13 px for bar:beat.
// Labels are drawn once per text and colour into small images and blitted
// while the streamer sweeps: outlining glyphs every frame costs more than
// the whole frame may.
struct OverlayFonts {
  QFont label;
  QFont barBeat;
  struct Text {
    QImage image;
    QPoint offset;  // from the baseline's start to the image's top-left
  };
  mutable QHash<QString, Text> texts;
};
OverlayFonts overlayFonts();

// Paints the marks over a picture area of `size` (the marks were laid out for it).
void paintSessionOverlay(QPainter& painter, const std::vector<stage::OverlayMark>& marks,
                         QSizeF size, const OverlayFonts& fonts);

// Where a w × h picture goes in an area: scaled to fit, aspect kept, centred.
QRectF fitPicture(QSizeF picture, QSizeF area);

class SessionModeWindow : public QWidget {
  Q_OBJECT
 public:
  using FrameSource = std::function<std::shared_ptr<const media::PictureFrame>()>;
  // `frames` gives the picture's frame to show now (null: black).
  SessionModeWindow(UiContext& ctx, FrameSource frames, QWidget* parent = nullptr);
  ~SessionModeWindow() override;

  // Goes full screen; a refusal leaves the window as it is.
  void enter();
  // Leaves full screen and hides; tells onLeft once.
  void leave();
  bool active() const { return m_active; }
  // Called once whenever session mode ends, however it ended.
  std::function<void()> onLeft;
  // The window-level keys (Space, arrows, F, …) while the window has focus;
  // true when handled. Escape always leaves.
  std::function<bool(QKeyEvent*)> onKey;

  // The overlay as it would be painted now at this window's size.
  std::vector<stage::OverlayMark> marks() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void refreshEntries();
  void poll();

  UiContext& m_ctx;
  FrameSource m_frames;
  OverlayFonts m_fonts;
  std::vector<stage::OverlayEntry> m_entries;
  std::uint64_t m_seenDocument = ~std::uint64_t{0};
  std::uint64_t m_seenTransport = ~std::uint64_t{0};
  const void* m_seenFrame = nullptr;
  QTimer* m_timer = nullptr;
  bool m_active = false;
  bool m_wasFullScreen = false;
  Subscription m_storeSub;
};

}  // namespace tf::ui
