#pragma once
// The tempo tools panel beside the hit list: "Find the tempo" (segment and
// region suggestions, previewed live and applied through the store), "By hand"
// (typed meter, tempo and ramp changes, holds, stair-step offers, the tempo
// changes), "Timing sheet" (where every downbeat falls) and "Write in" (the
// write-in checklist). It reads the store and changes it only through store
// operations.

#include <QWidget>
#include <memory>

#include "document/cue_store.h"
#include "ui/common/ui_context.h"

class QAbstractButton;
class QStackedWidget;

namespace tf::ui {

class WriteInPanel;

class TempoToolsPanel : public QWidget {
  Q_OBJECT
 public:
  enum class Tab { Find, Meter, Sheet, WriteIn };

  TempoToolsPanel(UiContext& ctx, QWidget* parent = nullptr);
  ~TempoToolsPanel() override;

  Tab tab() const;
  void setTab(Tab tab);
  // The tab buttons, in order: "Find the tempo", "By hand", "Timing sheet", "Write in".
  QAbstractButton* tabButton(Tab tab) const;
  WriteInPanel* writeInPanel() const;

  // Rebuilds the panel from the store (runs after every store change).
  void refresh();

 protected:
  void showEvent(QShowEvent* e) override;
  // Leaving the panel clears the preview.
  void hideEvent(QHideEvent* e) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace tf::ui
