#pragma once
// The transport row under the picture: the transport, spotting, listening and
// performing groups, the tempo and meter readout and the picture-alignment
// button, wrapping group by group on a narrow window. Beside it live the
// small tools the row opens: the picture-alignment panel, the follow setup
// dialog, the picture-size grip and the position readout.
//
// The row reads the store and the session and acts through StageControls (the
// stage's commands: play, step, click, count-in, picture and music) and the
// follow client; it holds no project data.

#include <QDialog>
#include <QLabel>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/notifier.h"
#include "document/store_services.h"
#include "stage/tap_tempo.h"
#include "ui/common/ui_context.h"

class QCheckBox;
class QKeyEvent;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;
class QToolButton;

namespace tf::ui {

class SessionModeWindow;
class TimecodeField;

// The stage's commands as the transport row calls them. The stage implements
// them; the row's tests use a fake.
class StageControls {
 public:
  virtual ~StageControls() = default;
  virtual void togglePlay() = 0;
  virtual void backToStart() = 0;
  virtual void step(int direction) = 0;
  virtual void toggleRehearse() = 0;
  virtual bool rehearsing() const = 0;
  virtual bool clickOn() const = 0;
  virtual void setClickOn(bool on) = 0;
  virtual double clickVolume() const = 0;
  virtual void setClickVolume(double level) = 0;
  virtual bool countInArmed() const = 0;
  virtual void setCountInArmed(bool on) = 0;
  virtual int countInNumber() const = 0;  // 0 when none is shown
  // Sound dropouts of the playback run (or the last one): counted, never a stop.
  virtual std::uint64_t dropouts() const = 0;
  virtual bool pictureLoaded() const = 0;
  virtual bool videoMuted() const = 0;
  virtual void setVideoMuted(bool muted) = 0;
  virtual bool musicLoaded() const = 0;
  virtual void chooseMusic() = 0;
  virtual std::vector<MenuItem> musicMenu() = 0;
  virtual double videoStartPlayhead() const = 0;
  // The picture file's own first-frame timecode text, when it carries one.
  virtual std::optional<std::string> pictureStartTimecode() const = 0;
  // Session mode on or off in the metronome: its click list then carries
  // the sync points' punches.
  virtual void setSessionClicks(bool on) = 0;
  // The follow link.
  virtual bool following() const = 0;
  virtual void startFollow() = 0;
  virtual void stopFollow() = 0;
  // Told after any change the row shows that the session does not announce.
  std::function<void()> onStateChanged;
};

// The position readout: the playhead's timecode large, under it the feet and
// frames (when on) and the bar.
class PositionReadoutView : public QWidget {
  Q_OBJECT
 public:
  PositionReadoutView(UiContext& ctx, StageControls& controls, QWidget* parent = nullptr);
  void refresh();
  QString timecodeText() const;
  QString detailText() const;
  // While following: the follow link's age and drift, tinted when stale.
  QLabel* linkLabel() const { return m_link; }
  // The time now in ms since the epoch (tests set it).
  std::function<std::int64_t()> nowMs;

 private:
  void refreshLink();
  UiContext& m_ctx;
  StageControls& m_controls;
  QLabel* m_tc = nullptr;
  QLabel* m_detail = nullptr;
  QLabel* m_link = nullptr;
  QTimer* m_linkTimer = nullptr;
  Subscription m_sub;
  std::uint64_t m_seen[3] = {~0ull, ~0ull, ~0ull};
};

// The picture-alignment panel ("video start").
class AlignmentPanel : public QWidget {
  Q_OBJECT
 public:
  AlignmentPanel(UiContext& ctx, StageControls& controls, QWidget* parent = nullptr);
  void refresh();
  QSpinBox* pickupField() const { return m_pickup; }
  QLabel* pickupNoteLabel() const { return m_pickupNote; }
  QLabel* pictureAtLabel() const { return m_pictureAt; }
  TimecodeField* reelField() const { return m_reel; }
  QLabel* reelNoteLabel() const { return m_reelNote; }
  QPushButton* noneButton() const { return m_none; }
  QPushButton* clearButton() const { return m_clear; }
  // "use 01:00:00:00 from the file": shown when the file carries a start
  // timecode and the cue has none.
  QPushButton* fromFileButton() const { return m_fromFile; }

 private:
  UiContext& m_ctx;
  StageControls& m_controls;
  QSpinBox* m_pickup = nullptr;
  QLabel* m_pickupNote = nullptr;
  QLabel* m_pictureAt = nullptr;
  QPushButton* m_none = nullptr;
  TimecodeField* m_reel = nullptr;
  QLabel* m_reelNote = nullptr;
  QPushButton* m_clear = nullptr;
  QPushButton* m_fromFile = nullptr;
  Subscription m_sub;
};

// The picture-size grip ("•••"): dragging sets the stored picture height to
// the pointer's distance below the picture's top.
class PictureGrip : public QLabel {
  Q_OBJECT
 public:
  // `pictureTop` gives the picture's top edge in global screen pixels.
  PictureGrip(UiContext& ctx, std::function<int()> pictureTop, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void dragTo(int globalY);
  UiContext& m_ctx;
  std::function<int()> m_pictureTop;
  bool m_dragging = false;
};

// The one-time follow setup: install the plugin, enable it, run it, listen.
class FollowSetupDialog : public QDialog {
  Q_OBJECT
 public:
  FollowSetupDialog(UiContext& ctx, StageControls& controls, SettingsStore& settings,
                    QWidget* parent = nullptr);
  QPushButton* installButton() const { return m_install; }
  QLabel* installedLabel() const { return m_installed; }
  QPushButton* startButton() const { return m_start; }
  QPushButton* notNowButton() const { return m_notNow; }
  bool installing() const { return m_installing; }

 protected:
  // A click anywhere outside the dialog closes it, as "Not now" does (and is
  // spent on that).
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void install();
  void startListening();
  UiContext& m_ctx;
  StageControls& m_controls;
  SettingsStore& m_settings;
  QPushButton* m_install = nullptr;
  QLabel* m_installed = nullptr;
  QPushButton* m_start = nullptr;
  QPushButton* m_notNow = nullptr;
  bool m_installing = false;
};

inline constexpr const char* FOLLOW_SEEN_KEY = "tf:followSeen";

class TransportBar : public QWidget {
  Q_OBJECT
 public:
  // `settings` holds tf:followSeen; `sessionWindow` is session mode's screen.
  TransportBar(UiContext& ctx, StageControls& controls, SettingsStore& settings,
               SessionModeWindow& sessionWindow, QWidget* parent = nullptr);
  ~TransportBar() override;

  // Reads the store, the session and the stage again.
  void refresh();

  // ---- commands the keys share ----
  // T tap, F session mode; true when the key was handled. Keys with Ctrl,
  // Alt or Meta held are left to others.
  bool handleKey(QKeyEvent* event);
  void tap();
  void toggleSession();
  void pressFollow();
  bool sessionMode() const { return m_sessionMode; }
  void setSessionMode(bool on);

  stage::TapTempoTool& tapTool() { return m_tap; }
  AlignmentPanel* alignmentPanel() const { return m_alignment; }
  FollowSetupDialog* followDialog() const { return m_followDialog; }
  // A control by its object name ("play", "click", "follow", …).
  QToolButton* button(const QString& name) const;
  QLabel* tempoLabel() const { return m_tempo; }
  QLabel* meterLabel() const { return m_meter; }
  QLabel* tapReadingLabel() const { return m_tapReading; }
  QToolButton* tapSetButton() const { return m_tapSet; }
  QSlider* volumeSlider() const { return m_volume; }
  // The groups in row order ("transport", "spotting", "listening", "performing", "right").
  std::vector<QWidget*> groups() const { return m_groups; }
  // The wall clock for taps while stopped, in seconds (tests set it).
  std::function<double()> wallClock;
  // The time now in ms since the epoch, for the follow link's age (tests set it).
  std::function<std::int64_t()> nowMs;
  // Told when session mode switches on or off (the stage hides its grip).
  std::function<void(bool)> onSessionMode;

 private:
  QToolButton* makeButton(QWidget* group, const QString& name, const QString& text,
                          const QString& tip, bool checkable);
  void build();
  void refreshFollow();

  UiContext& m_ctx;
  StageControls& m_controls;
  SettingsStore& m_settings;
  SessionModeWindow& m_sessionWindow;
  stage::TapTempoTool m_tap;
  bool m_sessionMode = false;
  QWidget* m_row = nullptr;
  QLabel* m_dropouts = nullptr;
  std::vector<QWidget*> m_groups;
  QWidget* m_tapBox = nullptr;
  QLabel* m_tapReading = nullptr;
  QToolButton* m_tapSet = nullptr;
  QSlider* m_volume = nullptr;
  QLabel* m_tempo = nullptr;
  QLabel* m_meter = nullptr;
  AlignmentPanel* m_alignment = nullptr;
  FollowSetupDialog* m_followDialog = nullptr;
  QTimer* m_linkTimer = nullptr;
  Subscription m_storeSub;
  Subscription m_sessionSub;
};

}  // namespace tf::ui
