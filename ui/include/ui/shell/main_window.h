#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/output_device.h"
#include "document/cue_store.h"
#include "host/command_table.h"
#include "session/session.h"
#include "ui/common/ui_context.h"
#include "ui/shell/update_client.h"

class QAction;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QScrollArea;
class QSplitter;
class QToolButton;
class QVBoxLayout;
class QFrame;

namespace tf::files {
class ProjectFiles;
class ScoreSync;
class Dialogs;
}  // namespace tf::files

namespace tf::ui {

class ContextMenu;
class Splash;
class StageView;
class TimelineView;
class UpdateBanner;

// What the shell is built on. Left empty, the application's own parts are
// used: QSettings, native dialogs, the standard host configuration.
struct ShellOptions {
  SettingsStore* settings = nullptr;
  files::Dialogs* dialogs = nullptr;
  host::HostConfig hostConfig;
  // A fixed interface scale for this run only (not stored).
  std::optional<double> scaleOverride;
  // The update service and key; left empty, the "tf:updateHost" setting and
  // the key this build carries.
  std::optional<UpdateConfig> updates;
  // The sound output (the click, the picture's sound and the music); left
  // empty, the sound card through PortAudio.
  audio::OutputDevice* outputDevice = nullptr;
  // The click's own output when the composer picks one; left empty with an
  // outputDevice given, the click always shares that output.
  audio::OutputDevice* clickDevice = nullptr;
};

// The layers that sit above the workspace, in the order Escape closes them.
enum class Layer { ScoreMenu, ExportMenu, DisplayMenu, ErrorLog, Shortcuts, Recut };

// The application's one window: the rows of the workspace, the toolbar and
// its menus, the coach line, the toast, the keyboard, the interface scale,
// the overlays and the close guard.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int INITIAL_WIDTH = 1320;
  static constexpr int INITIAL_HEIGHT = 860;
  static constexpr int MIN_WIDTH = 640;
  static constexpr int MIN_HEIGHT = 480;
  // Narrower than this (times the interface scale), the toolbar and the
  // work area stack their parts.
  static constexpr int NARROW_WIDTH = 1100;
  // The least height of the stage band (logical pixels); taller content
  // scrolls inside the band.
  static constexpr int STAGE_MIN_HEIGHT = 88;

  explicit MainWindow(QWidget* parent = nullptr);
  explicit MainWindow(ShellOptions options, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The launch steps: the splash (when asked), the project (the given path,
  // else the last one or the local snapshot) and the installed plugin refresh.
  void launch(const std::optional<std::string>& projectPath, bool splash);

  CueStore& store();
  Session& session();
  UiContext& context();
  files::ProjectFiles& projects();
  host::CommandTable& commands();

  double effectiveScale() const { return scale_; }
  void stepScale(int direction);
  void setScaleOverride(std::optional<double> scale);

  bool isLayerOpen(Layer layer) const;
  void openLayer(Layer layer);
  void closeLayer(Layer layer);
  // Closes the topmost open layer; false when none was open.
  bool closeTopLayer();
  bool splashActive() const;
  bool compact() const { return compact_; }
  void setCompact(bool on);

  // "Something glitched: {detail}" for 12000 ms, and the error log.
  void reportUnexpected(const std::string& detail);

  // Opens the shared context menu at a global position.
  void openContextMenu(QPoint globalPos, std::vector<MenuItem> items);
  ContextMenu* contextMenu() const { return contextMenu_; }
  // The scrub timeline in the stage band.
  TimelineView* timeline() const { return timeline_; }
  // The picture, its screens and the transport clock, above the timeline.
  StageView* stage() const { return stage_; }

  // "Check for updates": the check, download and install, then the banner.
  void checkForUpdates();
  UpdateBanner* updateBanner() const { return updateBanner_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Services;
  void buildRows();
  void buildToolbar();
  void buildMenuBar();
  void fillRecentMenu();
  void buildScoreMenu();
  void buildDisplayMenu();
  void buildExportMenu();
  void refresh();
  void refreshCoach();
  void refreshToast();
  void refreshBanner();
  void refreshScoreButton();
  void refreshDisplayMenu();
  void refreshExportMenu();
  void projectChanged();
  void applyScale();
  void attachPanels();
  void placeLayers();
  // A narrow window stacks the toolbar's groups and the work area's panels.
  void fitToWidth();
  // The stage band's share of the height: its content's height (or what the
  // splitter was dragged to), leaving the work area its minimum.
  void fitStageBand();
  // The banner's and the coach line's heights for the window's width.
  void fitWrappedRows();
  // In compact mode, the window's height is the height of what it shows.
  void fitCompactHeight();
  // Moves the rarer toolbar commands into the "⋯" menu while the rows are
  // wider than the window.
  void fitToolbar();
  void publishModal();
  bool confirmDiscard();
  // Save / Don't Save / Cancel; true when the changes are saved or dropped.
  bool settleUnsaved(const std::string& question);
  void newProject();
  void openProject();
  void showErrorLog();
  bool writeBeforeClose();
  QWidget* layerWidget(Layer layer) const;
  QToolButton* layerButton(Layer layer) const;
  void toggleMenu(Layer layer);
  void updateFinished(UpdateClient::Outcome outcome, const QString& version, const QString& detail);
  void restartIntoUpdate();

  std::unique_ptr<Services> services_;
  CueStore::Subscription subscription_;
  Subscription sessionSubscription_;
  struct SessionSeen {
    std::uint64_t view = 0;
    std::uint64_t display = 0;
    bool following = false;
    bool operator==(const SessionSeen&) const = default;
  };
  SessionSeen sessionSeen_;
  double scale_ = 1;
  std::optional<double> scaleOverride_;
  bool compact_ = false;
  std::optional<QSize> fullSize_;   // the window's size before compact mode
  std::optional<int> stageHeight_;  // the band's height the splitter was dragged to

  // rows
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QLabel* mismatchBanner_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QWidget* cueSetupSlot_ = nullptr;
  QSplitter* stageSplit_ = nullptr;
  QScrollArea* stageBand_ = nullptr;
  QWidget* stageSlot_ = nullptr;
  TimelineView* timeline_ = nullptr;
  StageView* stage_ = nullptr;
  QWidget* scorePanel_ = nullptr;  // under the timeline while the score view is on
  QAction* scoreViewAction_ = nullptr;
  QSplitter* workArea_ = nullptr;
  QWidget* hitListSlot_ = nullptr;
  QWidget* toolsSlot_ = nullptr;
  QLabel* coach_ = nullptr;
  QLabel* toast_ = nullptr;

  // toolbar
  QBoxLayout* toolbarRows_ = nullptr;
  QLabel* fileName_ = nullptr;
  QToolButton* undoButton_ = nullptr;
  QToolButton* redoButton_ = nullptr;
  QToolButton* scoreButton_ = nullptr;
  QToolButton* watchedButton_ = nullptr;
  QToolButton* recutButton_ = nullptr;
  QToolButton* displayButton_ = nullptr;
  QToolButton* compactButton_ = nullptr;
  QToolButton* exportButton_ = nullptr;
  QToolButton* moreButton_ = nullptr;
  // The commands that may move into the "⋯" menu, the rarest first.
  std::vector<std::pair<QToolButton*, QAction*>> overflow_;

  // menu bar
  QMenu* recentMenu_ = nullptr;
  QAction* undoAction_ = nullptr;
  QAction* redoAction_ = nullptr;
  QAction* compactAction_ = nullptr;

  // layers
  QFrame* scoreMenu_ = nullptr;
  QFrame* displayMenu_ = nullptr;
  QFrame* exportMenu_ = nullptr;
  QWidget* shortcuts_ = nullptr;
  QWidget* errorLog_ = nullptr;
  QWidget* recut_ = nullptr;
  ContextMenu* contextMenu_ = nullptr;
  Splash* splash_ = nullptr;

  // updates
  std::optional<UpdateConfig> updateConfig_;
  UpdateClient* updater_ = nullptr;
  UpdateBanner* updateBanner_ = nullptr;
  QString relaunchPath_;

  // display menu parts
  QLabel* scaleReadout_ = nullptr;
  QCheckBox* autoFit_ = nullptr;
  QCheckBox* feetFrames_ = nullptr;
  QComboBox* clickOutput_ = nullptr;
  QComboBox* outputLatency_ = nullptr;
  // export menu parts
  QLabel* preflight_ = nullptr;
  QToolButton* clickItem_ = nullptr;
  QToolButton* rateSwitch_ = nullptr;

  QPointer<QWidget> hitList_;
  QPointer<QWidget> tools_;
  QPointer<QWidget> cueSetup_;
};

}  // namespace tf::ui
