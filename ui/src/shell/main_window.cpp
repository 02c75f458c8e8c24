#include "ui/shell/main_window.h"

#include "audio_device/sound_decoding.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "bridge/follow_server.h"
#include "bridge/plugin_install.h"
#include "document/write_in.h"
#include "files/controllers.h"
#include "files/store_logic.h"
#include "host/identity.h"
#include "shell/shell_parts.h"
#include "shell/shell_services.h"
#include "shell/update_banner.h"
#include "stage/stage_readouts.h"
#include "ui/common/context_menu.h"
#include "ui/common/guarded_application.h"
#include "ui/common/platform.h"
#include "ui/common/scale.h"
#include "ui/common/theme.h"
#include "ui/shell/exports.h"
#include "ui/shell/splash.h"

#include "document/write_in.h"
#include "ui/panels/cue_setup_strip.h"
#include "ui/panels/hit_list_panel.h"
#include "ui/panels/tempo_tools_panel.h"
#include "ui/panels/write_in_panel.h"
#include "ui/score/score_panel.h"
#include "ui/stage/stage_row.h"
#include "ui/stage/stage_view.h"
#include "ui/stage/transport_bar.h"
#include "ui/timeline/timeline_view.h"

namespace tf::ui {

namespace {

// The least picture height (logical pixels) before the timeline gives way:
// room for the position readout over it.
constexpr int PICTURE_MIN_HEIGHT = 72;

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

QString qs(const std::string& s) { return QString::fromStdString(s); }

bool isTextEntry(QWidget* w) {
  return w && (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
               qobject_cast<QTextEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
               qobject_cast<QComboBox*>(w));
}

// The workspace's rows. A wrapped row (the banner, the coach line) answers
// a height for each width, and the scroll area would then hold the whole
// workspace at its preferred height and scroll however short the window:
// the rows' minimum decides instead, and fitWrappedRows keeps each wrapped
// row's minimum at the height its text needs.
class RowsLayout : public QVBoxLayout {
 public:
  using QVBoxLayout::QVBoxLayout;
  bool hasHeightForWidth() const override { return false; }
};

std::int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The live path's notices: the notice line and the host's error log.
class LiveNotices : public playback::Notices {
 public:
  LiveNotices(CueStore& store, host::CommandTable& table) : m_store(store), m_table(table) {}
  void flash(const std::string& text, int ms) override { m_store.flash(text, ms); }
  void log(const std::string& line) override {
    // A failing log is ignored: the notice line or the transport row already tells.
    (void)m_table.call("log_error", host::Json{{"line", line}});
  }

 private:
  CueStore& m_store;
  host::CommandTable& m_table;
};

}  // namespace

MainWindow::MainWindow(QWidget* parent) : MainWindow(ShellOptions{}, parent) {}

MainWindow::MainWindow(ShellOptions options, QWidget* parent)
    : QMainWindow(parent), services_(std::make_unique<Services>()) {
  setWindowTitle(QString::fromUtf8(host::PRODUCT_NAME));
  setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
  resize(INITIAL_WIDTH, INITIAL_HEIGHT);
  scaleOverride_ = options.scaleOverride;
  updateConfig_ = options.updates;

  Services& s = *services_;
  s.table = std::make_unique<host::CommandTable>();
  host::registerHostCommands(*s.table, options.hostConfig);
  bridge::registerFollowCommands(*s.table);
  bridge::registerPluginCommands(*s.table);
  if (options.settings) {
    s.settings = options.settings;
  } else {
    s.ownSettings = std::make_unique<QtSettingsStore>();
    s.settings = s.ownSettings.get();
  }
  s.store = std::make_unique<CueStore>(s.scheduler, s.ids, files::spottingParser());
  s.session = std::make_unique<Session>(*s.store, *s.settings);
  audio::OutputDevice* clickDevice = options.clickDevice;
  if (options.outputDevice) {
    s.device = options.outputDevice;
  } else {
    s.ownDevice = std::make_unique<audio_device::PortAudioDevice>();
    s.device = s.ownDevice.get();
    s.ownClickDevice = std::make_unique<audio_device::PortAudioDevice>();
    clickDevice = s.ownClickDevice.get();
  }
  audio::OutputRequest request;
  request.latencySeconds = s.session->settings().outputLatencyMs / 1000.0;
  s.output = std::make_unique<audio::AudioOutput>(*s.device, request);
  // Sound files come at their own rate; the output converts them to its own.
  s.output->setResampler(audio_device::swrResampler());
  if (clickDevice) s.clickOutput = std::make_unique<audio::AudioOutput>(*clickDevice, request);
  s.liveNotices = std::make_unique<LiveNotices>(*s.store, *s.table);
  s.live = std::make_unique<playback::LivePath>(*s.session, *s.output, s.scheduler, *s.liveNotices,
                                                s.clickOutput.get());
  if (const auto& sink = s.session->settings().clickSinkId) s.live->setClickDevice(*sink);
  s.hostCommands = std::make_unique<TableHostCommands>(*s.table);
  s.ownDialogs.setParent(this);
  s.dialogs = options.dialogs ? options.dialogs : &s.ownDialogs;
  files::ControllerContext cc{
      *s.store,    *s.session,
      s.scheduler, *s.settings,
      *s.dialogs,  *s.hostCommands,
      wallMs,      [this](const std::string& detail) { reportUnexpected(detail); }};
  s.scores = std::make_unique<files::ScoreSync>(cc);
  s.projects = std::make_unique<files::ProjectFiles>(cc, s.scores.get());
  s.exports = std::make_unique<Exports>(*s.store, *s.projects, *s.dialogs, *s.table, *s.settings);
  s.ctx = std::make_unique<UiContext>(
      UiContext{.store = *s.store, .session = *s.session, .host = *s.table});
  UiContext& ctx = *s.ctx;
  ctx.openContextMenu = [this](QPoint pos, std::vector<MenuItem> items) {
    openContextMenu(pos, std::move(items));
  };
  ctx.effectiveScale = [this] { return scale_; };
  ctx.dialogs = s.dialogs;
  ctx.hostCommands = s.hostCommands.get();
  ctx.projects = s.projects.get();
  ctx.scores = s.scores.get();
  ctx.confirm = [this](const QString& q) { return services_->dialogs->confirm(q.toStdString()); };
  ctx.reportError = [this](const std::string& detail) { reportUnexpected(detail); };
  ctx.closePanel = [this] { closeLayer(Layer::Recut); };

  buildRows();
  buildToolbar();
  buildMenuBar();
  buildScoreMenu();
  buildDisplayMenu();
  buildExportMenu();
  contextMenu_ = new ContextMenu(centralWidget());
  splash_ = new Splash(centralWidget());
  splash_->onFinished = [this] {
    if (services_ && services_->store)
      session().editView([](ViewState& v) { v.splashActive = false; });
  };
  attachPanels();

  GuardedApplication::setReporter([this](const std::string& d) { reportUnexpected(d); });
  qApp->installEventFilter(this);
  subscription_ = s.store->subscribe([this] { refresh(); });
  // The window shows the display settings, the view flags and whether it
  // follows MuseScore; a playhead move changes none of them.
  sessionSubscription_ = s.session->subscribe([this] {
    const Session& se = session();
    const SessionSeen now{se.revision(SessionChange::View), se.revision(SessionChange::Display),
                          se.transport().following};
    if (now == sessionSeen_) return;
    sessionSeen_ = now;
    refresh();
  });
  applyScale();
  refresh();
}

MainWindow::~MainWindow() {
  qApp->removeEventFilter(this);
  GuardedApplication::setReporter(nullptr);
  subscription_.reset();
  sessionSubscription_.reset();
  // Panels hold store subscriptions and the context: they go before the services.
  delete takeCentralWidget();
}

CueStore& MainWindow::store() { return *services_->store; }
Session& MainWindow::session() { return *services_->session; }
UiContext& MainWindow::context() { return *services_->ctx; }
files::ProjectFiles& MainWindow::projects() { return *services_->projects; }
host::CommandTable& MainWindow::commands() { return *services_->table; }

void MainWindow::launch(const std::optional<std::string>& projectPath, bool splash) {
  if (splash) {
    session().editView([](ViewState& v) { v.splashActive = true; });
    splash_->start();
  }
  if (projectPath)
    projects().openProjectPath(*projectPath);
  else
    projects().restoreLastProject();
  // An installed companion plugin follows this build; any failure is ignored.
  const host::Answer refreshed = commands().call("refresh_musescore_plugin");
  if (refreshed.ok() && refreshed.isJson() && refreshed.value() == true)
    store().flash("MuseScore plugin updated. Restart MuseScore to load it.", 8000);
}

// ---------------------------------------------------------------- rows

void MainWindow::buildRows() {
  auto* root = new QWidget(this);
  root->setObjectName(QStringLiteral("shell"));
  auto* rootLayout = new QVBoxLayout(root);
  rootLayout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(root);
  scroll_->setObjectName(QStringLiteral("workspaceScroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  rootLayout->addWidget(scroll_);
  setCentralWidget(root);

  content_ = new QWidget(scroll_);
  auto* rows = new RowsLayout(content_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  mismatchBanner_ = new QLabel(content_);
  mismatchBanner_->setObjectName(QStringLiteral("banner"));
  mismatchBanner_->setWordWrap(true);
  mismatchBanner_->hide();
  rows->addWidget(mismatchBanner_);

  updateBanner_ = new UpdateBanner(content_);
  updateBanner_->onRestart = [this] { restartIntoUpdate(); };
  rows->addWidget(updateBanner_);

  toolbar_ = new QWidget(content_);
  toolbar_->setObjectName(QStringLiteral("toolbar"));
  toolbar_->setAttribute(Qt::WA_StyledBackground);
  rows->addWidget(toolbar_);

  cueSetupSlot_ = new QWidget(content_);
  cueSetupSlot_->setObjectName(QStringLiteral("cueSetupSlot"));
  new QVBoxLayout(cueSetupSlot_);
  cueSetupSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  rows->addWidget(cueSetupSlot_);

  // The stage band and the work area share the height through a splitter.
  // The band scrolls inside itself when it is taller than its share, so a
  // short window keeps the work area in view without scrolling as a whole.
  stageSplit_ = new QSplitter(Qt::Vertical, content_);
  stageSplit_->setObjectName(QStringLiteral("stageSplit"));
  stageSplit_->setChildrenCollapsible(false);
  stageSplit_->setHandleWidth(3);
  stageBand_ = new QScrollArea(stageSplit_);
  stageBand_->setObjectName(QStringLiteral("stageBand"));
  stageBand_->setWidgetResizable(true);
  stageBand_->setFrameShape(QFrame::NoFrame);
  stageBand_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The stage's place: picture and transport arrive with their own work.
  stageSlot_ = new QWidget(stageBand_);
  stageSlot_->setObjectName(QStringLiteral("stageSlot"));
  new QVBoxLayout(stageSlot_);
  stageSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  stageBand_->setWidget(stageSlot_);
  stageSplit_->addWidget(stageBand_);

  workArea_ = new QSplitter(Qt::Horizontal, stageSplit_);
  workArea_->setObjectName(QStringLiteral("workArea"));
  workArea_->setChildrenCollapsible(false);
  workArea_->setHandleWidth(3);
  hitListSlot_ = new QWidget(workArea_);
  hitListSlot_->setObjectName(QStringLiteral("hitListSlot"));
  new QVBoxLayout(hitListSlot_);
  toolsSlot_ = new QWidget(workArea_);
  toolsSlot_->setObjectName(QStringLiteral("toolsSlot"));
  new QVBoxLayout(toolsSlot_);
  workArea_->addWidget(hitListSlot_);
  workArea_->addWidget(toolsSlot_);
  workArea_->handle(1)->setToolTip(QStringLiteral("Drag to rebalance the panels"));
  connect(workArea_, &QSplitter::splitterMoved, this, [this](int pos, int) {
    if (workArea_->orientation() == Qt::Horizontal && workArea_->width() > 0)
      session().setWorkSplit(static_cast<double>(pos) / workArea_->width());
  });
  stageSplit_->addWidget(workArea_);
  stageSplit_->setStretchFactor(0, 0);
  stageSplit_->setStretchFactor(1, 1);
  stageSplit_->handle(1)->setToolTip(QStringLiteral("Drag to share the height"));
  connect(stageSplit_, &QSplitter::splitterMoved, this, [this](int pos, int) {
    stageHeight_ = pos;
    fitStageBand();
  });
  rows->addWidget(stageSplit_, 1);

  coach_ = new QLabel(content_);
  coach_->setObjectName(QStringLiteral("coach"));
  coach_->setWordWrap(true);
  rows->addWidget(coach_);

  // Takes the spare height only while the work area is hidden (compact mode),
  // so the remaining rows keep their own heights.
  rows->addStretch(0);
  scroll_->setWidget(content_);

  toast_ = new QLabel(root);
  toast_->setObjectName(QStringLiteral("toast"));
  toast_->setWordWrap(true);
  toast_->setAlignment(Qt::AlignCenter);
  toast_->setAttribute(Qt::WA_TransparentForMouseEvents);
  toast_->hide();
}

void MainWindow::attachPanels() {
  UiContext& ctx = context();
  Services& s = *services_;
  cueSetup_ = new CueSetupStrip(ctx, cueSetupSlot_);
  cueSetupSlot_->layout()->addWidget(cueSetup_);
  hitList_ = new HitListPanel(ctx, hitListSlot_);
  hitListSlot_->layout()->addWidget(hitList_);
  auto* tools = new TempoToolsPanel(ctx, toolsSlot_);
  tools_ = tools;
  toolsSlot_->layout()->addWidget(tools_);
  stage_ = new StageView(ctx, *s.live, stageSlot_);
  stageSlot_->layout()->addWidget(stage_);
  timeline_ = new TimelineView(ctx, stageSlot_);
  stageSlot_->layout()->addWidget(timeline_);
  // The score view: under the timeline, in the work area's place while on.
  engraver::EngraverConfig engraving;
  engraving.log = [this](const QString& line) {
    commands().call("log_error", host::Json{{"line", line.toStdString()}});
  };
  s.engraver = std::make_unique<engraver::Engraver>(std::move(engraving));
  scorePanel_ = new ScorePanel(ctx, s.engraver.get(), stageSlot_);
  scorePanel_->hide();
  stageSlot_->layout()->addWidget(scorePanel_);
  s.follow = std::make_unique<bridge::FollowClient>(*s.session, s.scheduler, *s.table);
  // The transport row between the picture and the timeline.
  stage_->sendToScoreEditor = [this](const std::string& command) {
    services_->follow->commandMuseScore(command);
  };
  QWidget* stageRow = makeStageRow(ctx, *stage_, *s.follow, *s.settings, stageSlot_);
  static_cast<QBoxLayout*>(stageSlot_->layout())
      ->insertWidget(stageSlot_->layout()->indexOf(timeline_), stageRow);
  tools->writeInPanel()->setApplySender([this](const WriteInApply& apply) {
    return services_->follow->applyToMuseScore(writeInApplyJson(apply));
  });
}

void MainWindow::fitToWidth() {
  if (!toolbarRows_ || !workArea_) return;
  // Below this width the two toolbar groups and the two panels no longer fit
  // side by side: they stack, and nothing scrolls sideways.
  const bool narrow = width() < static_cast<int>(NARROW_WIDTH * scale_);
  toolbarRows_->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  workArea_->setOrientation(narrow ? Qt::Vertical : Qt::Horizontal);
  fitToolbar();
}

void MainWindow::fitWrappedRows() {
  const int width = scroll_->viewport()->width();
  for (QLabel* wrapped : {mismatchBanner_, coach_}) {
    // A label's height for a width counts its minimum height: measure without it.
    const int before = wrapped->minimumHeight();
    wrapped->setMinimumHeight(0);
    const int h = wrapped->heightForWidth(width);
    wrapped->setMinimumHeight(h > 0 ? h : before);
  }
}

void MainWindow::fitStageBand() {
  if (!stageSplit_ || !stageSplit_->isVisible() || !stage_) return;
  const int handle = stageSplit_->handleWidth();
  const int total = stageSplit_->height() - handle;
  if (total <= 0) return;
  const int stageMin = static_cast<int>(std::lround(STAGE_MIN_HEIGHT * scale_));

  // The transport row and the timeline keep their natural heights; the
  // picture takes what they leave, up to the height it asks for, and gives
  // way first.
  const auto hinted = [](const QWidget* w) {
    return std::clamp(w->sizeHint().height(), w->minimumHeight(), w->maximumHeight());
  };
  const bool scoreOn = scorePanel_ && scorePanel_->isVisible();
  QLayout* slot = stageSlot_->layout();
  const int spacing = slot->spacing();
  // (The transport row wraps group by group: its height depends on the width.)
  const int slotWidth = stageBand_->viewport()->width();
  const int content = slot->hasHeightForWidth() ? slot->totalHeightForWidth(slotWidth)
                                                : stageSlot_->sizeHint().height();
  int fixed = std::max(content, stageSlot_->minimumSizeHint().height()) - hinted(stage_);
  if (scoreOn) fixed -= hinted(scorePanel_) + spacing;
  // The screens standing in for a picture ask only for what they show.
  const int screen = stage_->screenHeight(slotWidth);
  const std::optional<int> held = stage_->heldHeight();
  int want = held.value_or(static_cast<int>(
      std::lround(stage::pictureAreaHeight(std::nullopt, height() / scale_, screen > 0) * scale_)));
  if (screen > 0) want = std::min(want, screen);
  // A picture gives way down to a strip; a screen standing in for it is
  // never cut (its sentences would lose their ends), the window scrolls first.
  const int pictureMin =
      screen > 0 ? want
                 : std::min(want, static_cast<int>(std::lround(PICTURE_MIN_HEIGHT * scale_)));
  const int bandMin = std::max(stageMin, fixed + pictureMin);

  // The work area keeps its 240 logical pixels where the window has them; a
  // shorter window gives both parts a share rather than scrolling as a whole.
  // (Measured row by row from their own hints: the window's cached hint lags
  // the band's changes by a layout pass, and a stale difference here made
  // the window's scroll bar come and go without end.)
  int others = 0;
  QLayout* rows = content_->layout();
  for (int i = 0; i < rows->count(); ++i) {
    QLayoutItem* item = rows->itemAt(i);
    if (item->widget() == stageSplit_ || item->isEmpty()) continue;
    others += item->minimumSize().height() + rows->spacing();
  }
  const int rest = scroll_->viewport()->height() - others;
  // A picture height the composer set with the grip takes the work area's
  // room down to the panels' own least before it gives way itself.
  // (A few pixels spare, so rounding never tips the window into scrolling.)
  // The panels themselves are never squeezed below their own minimum: where
  // even that does not fit, the window scrolls with the stage band at its least.
  const int bandWant = held ? std::max(bandMin, fixed + want) : bandMin;
  const int workMin =
      std::max(std::clamp(rest - bandWant - handle - 4, static_cast<int>(120 * scale_),
                          static_cast<int>(std::lround(240 * scale_))),
               workArea_->minimumSizeHint().height());
  if (workArea_->minimumHeight() != workMin) workArea_->setMinimumHeight(workMin);

  // With the score view on, the score shares the band's height with the picture.
  const int scoreMin = scoreOn ? static_cast<int>(std::lround(240 * scale_)) + spacing : 0;
  int room = (workArea_->isVisible() ? total - workMin : total - scoreMin) - fixed;
  if (stageHeight_ && workArea_->isVisible()) room = std::min(room, *stageHeight_ - fixed);
  const int picture = std::max(pictureMin, std::min(want, room));
  if (stage_->minimumHeight() != picture || stage_->maximumHeight() != picture)
    stage_->setFixedHeight(picture);
  // Below the band's least the window scrolls as a whole; the timeline is never cut.
  if (stageBand_->minimumHeight() != bandMin) stageBand_->setMinimumHeight(bandMin);
  if (!workArea_->isVisible()) return;
  const int stage = std::max(bandMin, fixed + picture);
  const auto sizes = stageSplit_->sizes();
  if (sizes.size() == 2 && sizes[0] == stage && sizes[1] == total - stage) return;
  stageSplit_->setSizes({stage, total - stage});
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  applyScale();
  fitToWidth();
  fitWrappedRows();
  fitStageBand();
  placeLayers();
  const double split = session().settings().workSplit;
  const int w = workArea_->orientation() == Qt::Horizontal ? workArea_->width() : 0;
  if (w > 0) workArea_->setSizes({static_cast<int>(split * w), w - static_cast<int>(split * w)});
}

void MainWindow::placeLayers() {
  QWidget* root = centralWidget();
  if (!root) return;
  const QRect area = root->rect();
  for (QWidget* w : {shortcuts_, errorLog_, recut_, static_cast<QWidget*>(splash_)})
    if (w) w->setGeometry(area);
  if (toast_->isVisible()) {
    const int width = std::min(area.width() - 32, static_cast<int>(720 * scale_));
    toast_->setFixedWidth(std::max(120, width));
    toast_->adjustSize();
    const int bottom = coach_->isVisible() ? coach_->mapTo(root, QPoint(0, 0)).y() : area.height();
    toast_->move((area.width() - toast_->width()) / 2,
                 std::max(8, bottom - toast_->height() - static_cast<int>(12 * scale_)));
    toast_->raise();
  }
}

// ---------------------------------------------------------------- scale

void MainWindow::applyScale() {
  if (!services_ || !services_->store) return;
  const double s = scaleOverride_
                       ? *scaleOverride_
                       : ui::effectiveScale(session().settings().uiScale, width(), height());
  const double drawn = std::abs(s - 1) < 0.001 ? 1.0 : s;
  if (std::abs(drawn - scale_) < 1e-9 && qApp->property("tfThemeScale").isValid() &&
      std::abs(qApp->property("tfThemeScale").toDouble() - drawn) < 1e-9)
    return;
  scale_ = drawn;
  theme::apply(*qApp, drawn);
  qApp->setProperty("tfThemeScale", drawn);
  workArea_->setMinimumHeight(static_cast<int>(std::lround(240 * drawn)));
  if (std::abs(session().view().uiEffectiveScale - drawn) > 1e-9)
    session().editView([drawn](ViewState& v) { v.uiEffectiveScale = drawn; });
  for (QWidget* w : findChildren<QWidget*>()) w->update();
  fitToWidth();
  fitStageBand();
  placeLayers();
}

void MainWindow::setScaleOverride(std::optional<double> scale) {
  scaleOverride_ = scale;
  applyScale();
}

void MainWindow::stepScale(int direction) {
  const double next = direction > 0 ? scaleStepUp(scale_) : scaleStepDown(scale_);
  scaleOverride_.reset();
  session().setUiScale(next);
  store().flash("App size " + std::to_string(scalePercent(next)) + "%");
}

// ---------------------------------------------------------------- refresh

void MainWindow::refresh() {
  Services& s = *services_;
  CueStore& st = *s.store;
  fileName_->setText(qs(st.fileName().value_or("not saved yet")) +
                     (st.dirty() ? QString::fromUtf8(" \u2022") : QString()));
  fileName_->setToolTip(fileName_->text());
  undoButton_->setEnabled(st.canUndo());
  redoButton_->setEnabled(st.canRedo());
  undoAction_->setEnabled(st.canUndo());
  redoAction_->setEnabled(st.canRedo());
  compactAction_->setChecked(compact_);
  if (scorePanel_) {
    const bool score = session().view().scoreViewOn;
    scoreViewAction_->setChecked(score);
    scorePanel_->setVisible(score && !compact_);
    workArea_->setVisible(!score && !compact_);
  }
  refreshCoach();
  refreshToast();
  refreshBanner();
  refreshScoreButton();
  if (displayMenu_->isVisible()) refreshDisplayMenu();
  if (exportMenu_->isVisible()) refreshExportMenu();
  if (s.seenUiScale != session().settings().uiScale) {
    s.seenUiScale = session().settings().uiScale;
    applyScale();
  }
  const int w = workArea_->orientation() == Qt::Horizontal ? workArea_->width() : 0;
  const auto sizes = workArea_->sizes();
  if (w > 0 && sizes.size() == 2) {
    const int want = static_cast<int>(session().settings().workSplit * w);
    if (std::abs(sizes[0] - want) > 2) workArea_->setSizes({want, w - want});
  }
  projectChanged();
}

void MainWindow::projectChanged() {
  Services& s = *services_;
  CueStore& st = *s.store;
  // The project's revision: every change to the cues, the open cue, the
  // project's meta, its versions, its file name or its dirty mark moves it.
  const auto now = st.revision(StoreChange::Document);
  if (s.seenDocument && *s.seenDocument == now) return;
  const bool first = !s.seenDocument;
  s.seenDocument = now;
  if (first) return;
  s.projects->scheduleSnapshot();
  s.projects->scheduleAutosave();
}

void MainWindow::refreshCoach() {
  CueStore& st = store();
  const CueReport& report = st.report();
  const auto items = st.writeInItems();
  const std::size_t n = items ? items->size() : 0;
  std::string text;
  bool allLand = !report.reports.empty();
  for (const HitReport& r : report.reports)
    if (!r.target.framesOff.withinTolerance) allLand = false;
  if (st.cue().hits.empty()) {
    text =
        "Play your cut and press M at each moment the music must sync with, or type a time "
        "under \u201cYour sync points.\u201d";
  } else if (st.selectedSegment()) {
    text =
        "Pick a suggestion, or set your own, and watch your sync points line up. Then press play "
        "to hear it.";
  } else if (n > 0) {
    text = std::to_string(n) + " marking" + plural(n) +
           " to write into your score. The Write in tab lists them, phrased ready to type.";
  } else if (allLand && !st.watching()) {
    text =
        "Every sync point lands. Export a score template to start writing, or \u27f3 Sync score "
        "so every save re-checks your work.";
  } else if (allLand) {
    text =
        "Every sync point lands, and your score is being watched. Write freely; each save "
        "re-checks the landings.";
  } else {
    text =
        "Click a sync point and Tallyframe will find a tempo & time signature that catches it, or "
        "drag a barline to pull the tempo by hand.";
  }
  if (coach_->text() != qs(text)) {
    coach_->setText(qs(text));
    fitWrappedRows();
  }
  coach_->setVisible(!compact_);
}

void MainWindow::refreshToast() {
  const auto& notice = store().notice();
  if (!notice) {
    toast_->hide();
    return;
  }
  toast_->setText(qs(*notice));
  toast_->show();
  placeLayers();
}

void MainWindow::refreshBanner() {
  CueStore& st = store();
  const auto items = st.writeInItems();
  if (session().transport().following && items && !items->empty()) {
    const std::size_t n = items->size();
    mismatchBanner_->setText(qs("Your score and your timing map disagree: " + std::to_string(n) +
                                " change" + plural(n) + " to write in (first: " +
                                items->front().text + "). Playback will drift until they match."));
    mismatchBanner_->show();
    fitWrappedRows();
  } else {
    mismatchBanner_->hide();
  }
}

// ---------------------------------------------------------------- errors

void MainWindow::reportUnexpected(const std::string& detail) {
  if (!services_ || !services_->store) return;
  store().flash("Something glitched: " + detail, 12000);
  try {
    commands().call("log_error", host::Json{{"line", detail}});
  } catch (...) {
  }
}

// ---------------------------------------------------------------- project commands

bool MainWindow::confirmDiscard() {
  if (!store().dirty()) return true;
  const std::string name = store().fileName().value_or("this project");
  return settleUnsaved("Do you want to save the changes to " + name + "?");
}

bool MainWindow::settleUnsaved(const std::string& question) {
  switch (services_->dialogs->askToSave(question)) {
    case files::Dialogs::SaveChoice::Discard:
      return true;
    case files::Dialogs::SaveChoice::Cancel:
      return false;
    case files::Dialogs::SaveChoice::Save:
      break;
  }
  // A cancelled save dialog or a failed write leaves the changes unsaved:
  // nothing is discarded then.
  projects().saveProject();
  return !store().dirty();
}

void MainWindow::newProject() {
  if (!confirmDiscard()) return;
  if (store().watching() || services_->scores->watching()) services_->scores->stopWatching();
  store().newProject();
  projects().forgetLastProject();
}

void MainWindow::openProject() {
  if (!confirmDiscard()) return;
  projects().openProject();
}

// ---------------------------------------------------------------- keyboard

void MainWindow::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const auto mods = event->modifiers();
  const bool mod = mods & Qt::ControlModifier;
  const bool shift = mods & Qt::ShiftModifier;
  QWidget* focus = QApplication::focusWidget();
  if (key == Qt::Key_Escape && !mod) {
    closeTopLayer();
    event->accept();
    return;
  }
  if (!mod && key == Qt::Key_Question && !isTextEntry(focus)) {
    if (isLayerOpen(Layer::Shortcuts))
      closeLayer(Layer::Shortcuts);
    else
      openLayer(Layer::Shortcuts);
    event->accept();
    return;
  }
  if (mod) {
    switch (key) {
      case Qt::Key_S:
        if (shift)
          projects().saveProjectAs();
        else
          projects().saveProject();
        event->accept();
        return;
      case Qt::Key_O:
        openProject();
        event->accept();
        return;
      case Qt::Key_Z:
        if (isTextEntry(focus)) break;
        if (shift)
          store().redo();
        else
          store().undo();
        event->accept();
        return;
      case Qt::Key_Equal:
      case Qt::Key_Plus:
        stepScale(+1);
        event->accept();
        return;
      case Qt::Key_Minus:
      case Qt::Key_Underscore:
        stepScale(-1);
        event->accept();
        return;
      case Qt::Key_0:
        scaleOverride_.reset();
        session().setUiScale(1.0);
        store().flash("App size 100%");
        event->accept();
        return;
      default:
        break;
    }
  }
  if (TransportBar* row = findChild<TransportBar*>();
      row && !isTextEntry(focus) && row->handleKey(event))
    return;
  if (stage_ && !isTextEntry(focus) && stage_->handleKey(event)) return;
  QMainWindow::keyPressEvent(event);
}

namespace {

// Widgets whose own right-click handling is a toolkit menu rather than a view's
// shared context menu. Text fields and text areas keep theirs. (The window
// itself is left alone: right-clicks reach the views through it, and with no
// toolbars or docks it offers no menu of its own.)
bool offersPlatformMenu(QWidget* w) {
  if (qobject_cast<QScrollBar*>(w)) return true;
  // Every label accepts link clicks by default, but only a selectable one has
  // a menu ("Copy", "Select All").
  if (auto* label = qobject_cast<QLabel*>(w))
    return label->textInteractionFlags() & Qt::TextSelectableByMouse;
  return false;
}

}  // namespace

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this) return QMainWindow::eventFilter(watched, event);
  // The band follows its content's height (lanes shown or hidden, a picture).
  // (The split's height and the band's width, which wraps the transport row,
  // settle after the window's resize.)
  if ((watched == stageSlot_ && (type == QEvent::LayoutRequest || type == QEvent::Resize)) ||
      (watched == stageSplit_ && type == QEvent::Resize))
    QMetaObject::invokeMethod(
        this, [this] { fitStageBand(); }, Qt::QueuedConnection);
  if (type == QEvent::KeyPress && splash_ && splash_->active()) {
    splash_->finish();
    return true;
  }
  if (type == QEvent::ContextMenu && offersPlatformMenu(widget)) {
    // Right-click outside text fields never shows the toolkit's own menu
    // (a scroll bar's "Scroll here", a selectable label's "Copy"): the widget
    // around it gets the right-click instead, and may open the shared menu.
    if (QWidget* parent = widget->parentWidget()) {
      auto* menu = static_cast<QContextMenuEvent*>(event);
      QContextMenuEvent passed(menu->reason(), widget->mapToParent(menu->pos()), menu->globalPos(),
                               menu->modifiers());
      QApplication::sendEvent(parent, &passed);
    }
    event->accept();
    return true;
  }
  if (type == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint global = mouse->globalPosition().toPoint();
    auto inside = [&](QWidget* w) {
      return w && w->isVisible() && w->rect().contains(w->mapFromGlobal(global));
    };
    if (contextMenu_->isOpen() && !inside(contextMenu_)) contextMenu_->close();
    for (Layer layer : {Layer::ScoreMenu, Layer::ExportMenu, Layer::DisplayMenu}) {
      QWidget* menu = layerWidget(layer);
      if (menu->isVisible() && !inside(menu) && !inside(layerButton(layer))) closeLayer(layer);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- closing

bool MainWindow::writeBeforeClose() {
  CueStore& st = store();
  if (!st.dirty()) return true;
  if (projects().hasProjectPath()) {
    // Autosave waits 2 s after the last edit and may have failed: write now.
    const std::string path = *projects().projectPath();
    const std::string json = st.serialize();
    const host::Answer answer =
        commands().call("write_project_file", host::Json{{"path", path},
                                                         {"contentsB64", files::base64Encode(json)},
                                                         {"rotateBak", false}});
    if (answer.ok()) {
      st.markSaved(files::baseName(path));
      return true;
    }
    const std::string name = st.fileName().value_or(files::baseName(path));
    return services_->dialogs->confirm("Couldn't save " + name + ": " + answer.error() +
                                       ". Close anyway?");
  }
  // The local snapshot is written 400 ms after an edit; keep it now so the
  // promise below holds for an edit made just before closing.
  try {
    nlohmann::ordered_json snap{{"json", st.serialize()},
                                {"fileName", st.fileName() ? nlohmann::ordered_json(*st.fileName())
                                                           : nlohmann::ordered_json(nullptr)},
                                {"dirty", st.dirty()}};
    services_->settings->set("tf:projectSnapshot", snap.dump());
  } catch (...) {
  }
  return settleUnsaved(
      "This project has never been saved to a file. Save it before closing?\n(If you don't, a "
      "local snapshot will restore it next launch.)");
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!writeBeforeClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace tf::ui
