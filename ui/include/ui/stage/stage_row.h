#pragma once
// The stage's transport row in the window: the row, its tools and session
// mode bound to the stage and the follow client.

#include <QWidget>

#include "document/store_services.h"
#include "ui/common/ui_context.h"

namespace tf::bridge {
class FollowClient;
}

namespace tf::ui {

class StageView;
class TransportBar;

// Builds the row under `stage` (the picture-size grip, then the transport
// row), the position readout over the picture and session mode's window.
// The returned widget owns them; it must not outlive `stage` or `follow`.
QWidget* makeStageRow(UiContext& ctx, StageView& stage, bridge::FollowClient& follow,
                      SettingsStore& settings, QWidget* parent);
// The row inside a widget made by makeStageRow.
TransportBar* stageTransportBar(QWidget* row);

}  // namespace tf::ui
