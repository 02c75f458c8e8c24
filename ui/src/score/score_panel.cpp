/*
 * Stacks a header row over two views of one score, staves aligned to the timeline and an engraved
 * page, and shows one at a time. Both views are given the same engraver, so switching also decides
 * whose engraving request comes last. A button click goes through setMode, which swaps the views;
 * their change signals and each switch end in refreshHeader, which rebuilds the status text from
 * the current mode and the shown view's state.
 */
#include "ui/score/score_panel.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/score/score_page.h"
#include "ui/score/score_view.h"

namespace tf::ui {

ScorePanel::ScorePanel(UiContext& ctx, engraver::Engraver* engraver, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("scorePanel"));
  auto* rows = new QVBoxLayout(this);
  // No side margins: the aligned staves share the timeline's width exactly.
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(10, 6, 10, 4);
  auto* title = new QLabel(QStringLiteral("Score"), header);
  title->setObjectName(QStringLiteral("panelTitle"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  source_ = new QLabel(header);
  source_->setObjectName(QStringLiteral("scoreSource"));
  source_->setEnabled(false);  // the theme's muted text
  alignedButton_ = new QToolButton(header);
  alignedButton_->setObjectName(QStringLiteral("scoreAligned"));
  alignedButton_->setText(QStringLiteral("aligned to picture"));
  alignedButton_->setToolTip(QStringLiteral(
      "Staves stretched to the timeline, so barlines line up exactly with the picture"));
  pageButton_ = new QToolButton(header);
  pageButton_->setObjectName(QStringLiteral("scorePageMode"));
  pageButton_->setText(QStringLiteral("engraved page"));
  pageButton_->setToolTip(QStringLiteral("The score engraved as a page, the way it prints"));
  // The group is exclusive by default, so clicking the checked button leaves it checked.
  auto* group = new QButtonGroup(this);
  for (QToolButton* b : {alignedButton_, pageButton_}) {
    b->setCheckable(true);
    b->setAutoRaise(true);
    group->addButton(b);
  }
  alignedButton_->setChecked(true);
  // Listens to clicked, which setChecked does not emit, so setMode can set the buttons without
  // calling itself again.
  connect(alignedButton_, &QToolButton::clicked, this, [this] { setMode(Mode::Aligned); });
  connect(pageButton_, &QToolButton::clicked, this, [this] { setMode(Mode::Page); });
  row->addWidget(title);
  row->addSpacing(8);
  row->addWidget(source_, 1);
  row->addWidget(alignedButton_);
  row->addWidget(pageButton_);
  rows->addWidget(header);

  aligned_ = new ScoreView(ctx, engraver, this);
  page_ = new ScorePage(ctx, engraver, this);
  page_->setMinimumHeight(320);
  // Hidden before the panel is first shown, so the page does not appear along with its parent.
  page_->hide();
  rows->addWidget(aligned_);
  rows->addWidget(page_, 1);
  connect(aligned_, &ScoreView::engravingChanged, this, &ScorePanel::refreshHeader);
  connect(page_, &ScorePage::stateChanged, this, &ScorePanel::refreshHeader);
  refreshHeader();
}

void ScorePanel::setMode(Mode mode) {
  // Set before the views are swapped: show() can start an engraving at once, whose signal runs
  // refreshHeader, and that reads mode_.
  mode_ = mode;
  alignedButton_->setChecked(mode == Mode::Aligned);
  pageButton_->setChecked(mode == Mode::Page);
  // Hide first, so the shown one's engraving request is the newest.
  if (mode == Mode::Aligned) {
    page_->hide();
    aligned_->show();
  } else {
    aligned_->hide();
    page_->show();
  }
  // Needed even with the signals: a view with nothing new to engrave may emit none on being shown.
  refreshHeader();
}

QString ScorePanel::sourceLine() const {
  const QString busy = QStringLiteral("engraving\u2026");
  if (mode_ == Mode::Aligned) {
    // Busy shows only while nothing is engraved yet; with engraving() and engraved() both true,
    // the bar-locked text wins.
    if (aligned_->engraving() && !aligned_->engraved()) return busy;
    if (aligned_->engraved())
      return QStringLiteral(
          "your engraving, bar-locked to the picture; zoom & pan move with the timeline");
    return QStringLiteral(
        "every barline lines up with the timeline above; zoom & pan move both together");
  }
  QString line = page_->composerScore()
                     ? QStringLiteral("your score, as last synced. Every save re-engraves it")
                     : QStringLiteral(
                           "the timing skeleton: bars, meters & sync marks; sync a MusicXML score "
                           "to see your own music here");
  // Unlike the aligned mode, the page keeps its description and appends the busy note.
  if (page_->engraving()) line += QStringLiteral("  ") + busy;
  return line;
}

void ScorePanel::refreshHeader() {
  source_->setText(sourceLine());
  source_->setToolTip(source_->text());
}

}  // namespace tf::ui
