/*
 * Shows the state of an update as a strip with one line of text and two buttons, switching between
 * hidden, downloading and ready. Each switch records the phase along with changing what is
 * visible, so phase() matches the last request. The restart button just calls the onRestart
 * callback, while the other button hides the strip.
 */
#include "shell/update_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/common/theme.h"

namespace tf::ui {

UpdateBanner::UpdateBanner(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("updateBanner"));
  setAttribute(Qt::WA_StyledBackground);
  // The placeholders go by number, not position: %1 takes AMBER for the border and text, %2 takes
  // AMBER_WASH for the background.
  setStyleSheet(QStringLiteral("#updateBanner { background: %2; border-bottom: 1px solid %1; }"
                               "#updateText { color: %1; }")
                    .arg(theme::css(theme::AMBER), theme::css(theme::AMBER_WASH)));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 12, 6);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("updateText"));
  row->addWidget(text_, 1);
  restart_ = new QPushButton(QStringLiteral("Restart Tallyframe"), this);
  restart_->setObjectName(QStringLiteral("restartTallyframe"));
  // Without this, a click would take keyboard focus away from the widget that has it.
  restart_->setFocusPolicy(Qt::NoFocus);
  later_ = new QPushButton(QStringLiteral("Later"), this);
  later_->setObjectName(QStringLiteral("updateLater"));
  later_->setToolTip(QStringLiteral("The new version takes over the next time you open the app"));
  later_->setFocusPolicy(Qt::NoFocus);
  // The buttons keep their room while hidden, so the banner keeps its height
  // from download to ready.
  for (QPushButton* b : {restart_, later_}) {
    QSizePolicy policy = b->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    b->setSizePolicy(policy);
    row->addWidget(b);
  }
  connect(restart_, &QPushButton::clicked, this, [this] {
    if (onRestart) onRestart();
  });
  connect(later_, &QPushButton::clicked, this, [this] { dismiss(); });
  hide();
}

void UpdateBanner::showDownloading(const QString& version) {
  phase_ = Phase::Downloading;
  text_->setText(QStringLiteral("Downloading version %1\u2026").arg(version));
  restart_->hide();
  later_->hide();
  show();
}

void UpdateBanner::showReady(const QString& version) {
  phase_ = Phase::Ready;
  text_->setText(QStringLiteral("Version %1 is installed and ready.").arg(version));
  restart_->show();
  later_->show();
  show();
}

// Hides the strip but leaves its text and buttons as they were; the next showDownloading or
// showReady brings it back.
void UpdateBanner::dismiss() {
  phase_ = Phase::Hidden;
  hide();
}

QString UpdateBanner::text() const { return text_->text(); }

}  // namespace tf::ui
