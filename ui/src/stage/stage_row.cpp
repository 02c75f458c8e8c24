// The transport row bound to the stage: the stage's commands behind
// StageControls, the follow client, the picture grip and the readout.

#include "ui/stage/stage_row.h"

#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "bridge/follow_client.h"
#include "media/picture_player.h"
#include "session/session.h"
#include "stage/stage_readouts.h"
#include "ui/stage/picture_view.h"
#include "ui/stage/session_mode.h"
#include "ui/stage/stage_view.h"
#include "ui/stage/transport_bar.h"

namespace tf::ui {

namespace {

class StageViewControls : public StageControls {
 public:
  StageViewControls(UiContext& ctx, StageView& stage, bridge::FollowClient& follow)
      : m_ctx(ctx), m_stage(stage), m_follow(follow) {
    m_stage.onStateChanged = [this] {
      if (onStateChanged) onStateChanged();
    };
  }
  ~StageViewControls() override { m_stage.onStateChanged = nullptr; }

  void togglePlay() override { m_stage.togglePlay(); }
  void backToStart() override { m_stage.backToStart(); }
  void step(int direction) override { m_stage.step(direction); }
  void toggleRehearse() override { m_stage.toggleRehearse(); }
  bool rehearsing() const override { return m_stage.rehearsing(); }
  bool clickOn() const override { return m_stage.clickOn(); }
  void setClickOn(bool on) override { m_stage.setClickOn(on); }
  double clickVolume() const override { return m_stage.clickVolume(); }
  void setClickVolume(double level) override { m_stage.setClickVolume(level); }
  bool countInArmed() const override { return m_stage.countInArmed(); }
  void setCountInArmed(bool on) override { m_stage.setCountInArmed(on); }
  int countInNumber() const override { return m_stage.countInNumber(); }
  std::uint64_t dropouts() const override { return m_stage.dropouts(); }
  bool pictureLoaded() const override { return m_stage.pictureLoaded(); }
  bool videoMuted() const override { return m_stage.videoMuted(); }
  void setVideoMuted(bool muted) override { m_stage.setVideoMuted(muted); }
  bool musicLoaded() const override { return m_stage.musicLoaded(); }
  void chooseMusic() override { m_stage.chooseMusic(); }
  std::vector<MenuItem> musicMenu() override { return m_stage.musicMenu(); }
  double videoStartPlayhead() const override { return m_stage.videoStartPlayhead(); }
  std::optional<std::string> pictureStartTimecode() const override {
    return m_stage.pictureStartTimecode();
  }
  void setSessionClicks(bool on) override { m_stage.setSessionClicks(on); }
  bool following() const override { return m_ctx.session.transport().following; }
  void startFollow() override { m_follow.startFollow(); }
  void stopFollow() override { m_follow.stopFollow(); }

 private:
  UiContext& m_ctx;
  StageView& m_stage;
  bridge::FollowClient& m_follow;
};

// Owns what the row is made of, in the order they must go.
class StageRow : public QWidget {
 public:
  StageRow(UiContext& ctx, StageView& stage, bridge::FollowClient& follow, SettingsStore& settings,
           QWidget* parent)
      : QWidget(parent), m_ctx(ctx), m_stage(stage), m_controls(ctx, stage, follow) {
    setObjectName(QStringLiteral("stageRow"));
    // Session mode's screen shows the frames the stage's picture shows.
    PictureView* picture = stage.pictureView();
    m_session = std::make_unique<SessionModeWindow>(ctx, [picture] {
      return picture ? picture->shown() : std::shared_ptr<const media::PictureFrame>();
    });
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 0, 6, 4);
    lay->setSpacing(2);
    m_grip = new PictureGrip(
        ctx, [&stage] { return stage.mapToGlobal(QPoint(0, 0)).y(); }, this);
    lay->addWidget(m_grip);
    m_bar = new TransportBar(ctx, m_controls, settings, *m_session, this);
    lay->addWidget(m_bar);
    m_session->onKey = [this](QKeyEvent* e) { return m_bar->handleKey(e) || m_stage.handleKey(e); };
    if (picture) {
      m_readout = new PositionReadoutView(ctx, m_controls, picture);
      m_readout->move(0, 0);
      m_readout->show();
    }
    m_bar->onSessionMode = [this](bool) { applyViewerH(); };
    m_sub = ctx.session.subscribe([this] { applyViewerH(); });
    applyViewerH();
    // First among its siblings, so the window takes the row down before the
    // stage it drives.
    lower();
  }
  ~StageRow() override {
    delete m_readout;
    delete m_bar;  // before the window and the controls it uses
  }
  TransportBar* bar() const { return m_bar; }

 private:
  // A picture height the grip set is the stage's wish; the window gives it
  // as much of it as the row and the timeline leave. Session mode lets go.
  void applyViewerH() {
    const auto h = m_ctx.session.settings().viewerH;
    const bool hidden = m_bar->sessionMode();
    m_grip->setVisible(!hidden);
    if (h && !hidden)
      m_stage.setHeldHeight(static_cast<int>(*h * std::max(0.01, m_ctx.effectiveScale())));
    else
      m_stage.setHeldHeight(std::nullopt);
  }

  UiContext& m_ctx;
  StageView& m_stage;
  StageViewControls m_controls;
  std::unique_ptr<SessionModeWindow> m_session;
  PictureGrip* m_grip = nullptr;
  TransportBar* m_bar = nullptr;
  QPointer<PositionReadoutView> m_readout;
  Subscription m_sub;
};

}  // namespace

QWidget* makeStageRow(UiContext& ctx, StageView& stage, bridge::FollowClient& follow,
                      SettingsStore& settings, QWidget* parent) {
  return new StageRow(ctx, stage, follow, settings, parent);
}

TransportBar* stageTransportBar(QWidget* row) {
  auto* r = dynamic_cast<StageRow*>(row);
  return r ? r->bar() : nullptr;
}

}  // namespace tf::ui
