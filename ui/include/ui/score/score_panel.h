#pragma once
// The score view's panel: its header (the title "Score", a line saying what
// is shown, the switch between "aligned to picture" and "engraved page") over
// the aligned view or the page. The mode is the panel's own (aligned at
// first, not saved).

#include <QWidget>

#include "engraver/engraver.h"
#include "ui/common/ui_context.h"

class QLabel;
class QToolButton;

namespace tf::ui {

class ScoreView;
class ScorePage;

class ScorePanel : public QWidget {
  Q_OBJECT

 public:
  enum class Mode { Aligned, Page };

  // engraver may be null (drawn staves only); not owned, must outlive the panel.
  ScorePanel(UiContext& ctx, engraver::Engraver* engraver, QWidget* parent = nullptr);

  Mode mode() const { return mode_; }
  void setMode(Mode mode);
  ScoreView* alignedView() const { return aligned_; }
  ScorePage* page() const { return page_; }
  QString sourceLine() const;

 private:
  void refreshHeader();

  Mode mode_ = Mode::Aligned;
  ScoreView* aligned_ = nullptr;
  ScorePage* page_ = nullptr;
  QLabel* source_ = nullptr;
  QToolButton* alignedButton_ = nullptr;
  QToolButton* pageButton_ = nullptr;
};

}  // namespace tf::ui
