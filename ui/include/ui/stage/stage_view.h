#pragma once
// The stage: the picture (or the screen standing in for it: welcome, load,
// reconnect, codec) and the loading of picture and music.
//
// The live path (playback::LivePath: the player, the sound tracks, the
// metronome and the transport) is the window's; the stage paints its
// picture, shows its screens, forwards the keys to it and ticks it from a
// timer at the display rate while the session plays.
//
// Entry points for the transport row and the window's keys are public here;
// they act exactly as the keys do.

#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/notifier.h"
#include "ui/common/ui_context.h"

class QContextMenuEvent;
class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace tf::media {
class PicturePlayer;
}
namespace tf::playback {
class LivePath;
}

namespace tf::ui {

class PictureView;

class StageView : public QWidget {
  Q_OBJECT
 public:
  // What the picture area shows, the first that applies.
  enum class Screen { Codec, Picture, Relink, Welcome, Load };

  // `live` is the window's live path; it outlives the stage.
  StageView(UiContext& ctx, playback::LivePath& live, QWidget* parent = nullptr);
  ~StageView() override;

  // ---- transport (the keys and the transport row) ----
  // Space: play or stop (a running count-in is aborted, an armed one starts).
  void togglePlay();
  void play();
  void stop();
  // Home: back to bar 1's downbeat; playback, if running, goes on.
  void backToStart();
  // ← / →: stop, then one frame, beat or bar by the scrub mode; with
  // `wholeSecond` in frame mode one second.
  void step(int direction, bool wholeSecond = false);
  // A jump the composer made (playhead seconds).
  void seek(double seconds);
  // R: the rehearse loop at the selected sync point.
  void toggleRehearse();
  bool rehearsing() const;
  // The stage's window-level keys; true when the key was handled.
  bool handleKey(QKeyEvent* event);

  // ---- click and count-in ----
  void setClickOn(bool on);
  bool clickOn() const { return m_clickOn; }
  void setClickVolume(double level);
  double clickVolume() const;
  void setCountInArmed(bool on);
  bool countInArmed() const { return m_countInArmed; }
  // The count-in number being shown, 0 when none.
  int countInNumber() const { return m_countInNumber; }
  // Sound dropouts of the playback run (or the last one).
  std::uint64_t dropouts() const;
  // Session mode: the click list carries a punch for each sync point off the beat.
  void setSessionClicks(bool on);

  // ---- picture ----
  Screen screen() const;
  // The open/choose dialog for a picture; a cancelled dialog does nothing.
  void choosePicture();
  // Loads a picture file and stores its path in the cue.
  void loadPicture(const std::string& path);
  bool pictureLoaded() const;
  std::string loadedPicturePath() const { return m_loadedPath; }
  // The engine holds the picture's sound; the player only shows frames.
  bool engineOwns() const { return m_engineOwns; }
  // The engine cannot hold the picture's sound (too long, or it failed to
  // decode for it): the player plays it, streamed from the file.
  bool playsOwnSound() const;
  // The file the picture shows: the original, or its scrub copy once made.
  std::string shownPictureFile() const { return m_shownFile; }
  // The picture's start timecode as the original file carries it.
  std::optional<std::string> pictureStartTimecode() const;
  // The longest picture sound the engine copies whole (the track's limit).
  void setEngineTrackLimit(double seconds) { m_engineTrackLimit = seconds; }
  void setVideoMuted(bool muted);
  bool videoMuted() const { return m_videoMuted; }
  // "Make a playable proxy for me" on the codec screen.
  void makeProxy();
  bool transcoding() const { return m_transcoding; }
  // The playhead second of the picture's first frame (0 without a picture).
  double videoStartPlayhead() const;
  media::PicturePlayer& player();
  PictureView* pictureView() const { return m_picture; }

  // ---- music ----
  void chooseMusic();
  void removeMusic();
  bool musicLoaded() const { return m_musicLoaded; }
  // Seconds of sound the music track holds (0 when empty).
  double musicDuration() const;
  void setMusicMuted(bool muted);
  // The music control's menu: start bar, lock, change file, remove.
  std::vector<MenuItem> musicMenu();

  // Told after every change the transport row shows (play state, count-in,
  // click, rehearse, screens, music).
  std::function<void()> onStateChanged;
  // Carries "play" and "stop" to the score editor while the transport
  // follows it (the shell binds the follow client).
  std::function<void(const std::string& command)> sendToScoreEditor;

  // The display-rate step while playing (the timer calls it; tests may too).
  void tick();

  // ---- layout ----
  // The picture height the grip holds (device pixels), or none for the
  // automatic height; the window's layout reads it.
  void setHeldHeight(std::optional<int> px);
  std::optional<int> heldHeight() const { return m_heldHeight; }
  // The height the screen standing in for the picture needs at `width`, or 0
  // while the picture itself is shown.
  int screenHeight(int width) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct Jobs;
  void sessionChanged();
  void storeChanged();
  void followVideoPath();
  void followMusicPath();
  void openPicture(const std::string& path);
  bool pictureMetadata();
  void loadPictureSound(const std::string& path);
  void loadEngineSound(const std::string& path);
  void startOwnSound(const std::string& path);
  // Off the interface thread: the probe, the scrub copy of a long-GOP
  // picture (its progress line polled) and the filmstrip.
  void probePicture(const std::string& path);
  void startScrubCopy(const std::string& path);
  void buildFilmstrip();
  void pollPictureJobs();
  void showScrubCopy();
  void cancelPictureJobs();
  void clearPictureSound();
  void clearPicture();
  void pictureError();
  void warnRateMismatch();
  void loadMusic(const std::string& path);
  void emptyMusic();
  void cancelCountIn();
  void cancelCountInNumber();
  void showCountIn(int number);
  void refreshScreen();
  void refreshRecent();
  void placeOverlays();
  void changed();
  void logFrame();

  UiContext& m_ctx;
  playback::LivePath& m_live;
  std::unique_ptr<Jobs> m_jobs;
  PictureView* m_picture = nullptr;
  QStackedWidget* m_stack = nullptr;
  QToolButton* m_changeVideo = nullptr;
  QLabel* m_countInOverlay = nullptr;
  QWidget* m_codecPage = nullptr;
  QPushButton* m_proxyButton = nullptr;
  QLabel* m_proxyNote = nullptr;
  QLabel* m_installNote = nullptr;
  QWidget* m_relinkPage = nullptr;
  QPushButton* m_relinkButton = nullptr;
  QLabel* m_relinkText = nullptr;
  QWidget* m_welcomePage = nullptr;
  QWidget* m_recentRow = nullptr;
  QWidget* m_loadPage = nullptr;
  QTimer* m_frameTimer = nullptr;
  Subscription m_storeSub;
  Subscription m_sessionSub;
  bool m_seenPlaying = false;
  std::optional<Screen> m_shownScreen;
  std::optional<int> m_heldHeight;

  bool m_clickOn = false;
  bool m_countInArmed = false;
  bool m_sessionClicks = false;
  int m_countInNumber = 0;
  bool m_videoMuted = false;
  bool m_engineOwns = false;
  double m_engineTrackLimit = 0;  // set from the track at construction
  std::string m_shownFile;
  std::string m_scrubSource;
  std::optional<std::string> m_originalTimecode;
  bool m_fromOriginal = false;
  std::uint64_t m_filmGeneration = 0;
  QLabel* m_scrubProgress = nullptr;
  QTimer* m_jobPoll = nullptr;
  bool m_videoError = false;
  bool m_codecUnsupported = false;
  bool m_transcoding = false;
  bool m_encoderAvailable = false;
  bool m_awaitingMetadata = false;
  bool m_rateWarned = false;
  int m_pictureGeneration = 0;
  std::optional<std::string> m_pendingProxy;
  std::string m_loadedPath;
  bool m_musicLoaded = false;
  std::string m_loadedMusicPath;
  std::FILE* m_playbackLog = nullptr;
};

}  // namespace tf::ui
