#pragma once
// The picture: the player's latest frame drawn 1:1. The player converts and
// scales each frame to the size this widget asks for (the picture fitted into
// the widget, aspect kept, nothing cropped) on its own thread, so painting is
// one blit. The widget watches the player only while it can bring a new
// frame (playing, seeking, loading); once the frame on screen is the one the
// player holds and nothing is pending, the watch stops.

#include <QWidget>
#include <cstdint>
#include <memory>

class QTimer;

namespace tf::media {
class PicturePlayer;
struct PictureFrame;
}  // namespace tf::media

namespace tf::ui {

class PictureView : public QWidget {
  Q_OBJECT
 public:
  explicit PictureView(media::PicturePlayer& player, QWidget* parent = nullptr);
  ~PictureView() override;

  // Something may bring a new frame (a load, a seek, play): watch the player.
  void watch();
  bool watching() const;
  // Looks for a new frame now; true when one was taken (a repaint follows).
  bool poll();
  // The frame on screen, null before any.
  std::shared_ptr<const media::PictureFrame> shown() const { return m_shown; }
  // How many distinct frames were put on screen.
  std::uint64_t framesShown() const { return m_framesShown; }
  // Where the frame is drawn, in widget pixels.
  QRect pictureRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void askOutputSize();

  media::PicturePlayer& m_player;
  QTimer* m_timer = nullptr;
  std::shared_ptr<const media::PictureFrame> m_shown;
  std::uint64_t m_framesShown = 0;
  QSize m_asked;
};

}  // namespace tf::ui
