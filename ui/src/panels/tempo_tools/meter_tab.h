#pragma once
// "By hand": typed time signature, tempo and ramp changes anywhere in the cue,
// the stored signatures, holds, stair-step offers and tempo changes.

#include <cstdint>
#include <optional>

#include "ui/common/ui_context.h"

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace tf::ui::tempo_tools {

class MeterTab {
 public:
  explicit MeterTab(UiContext& ctx) : ctx(ctx) {}
  QWidget* build();
  // Redraws the lists when the document changed; the "@ bar" chips always.
  void refresh();
  // The "@ bar n" chips follow the playhead.
  void updateChips();

 private:
  void updateRampHint();

  UiContext& ctx;
  QToolButton* chips[3] = {};
  QLineEdit* tsBar = nullptr;
  QLineEdit* tsNum = nullptr;
  QLineEdit* tsDen = nullptr;
  QLineEdit* tBar = nullptr;
  QLineEdit* tBeat = nullptr;
  QLineEdit* tTempo = nullptr;
  QLineEdit* rFrom = nullptr;
  QLineEdit* rTo = nullptr;
  QLineEdit* rStart = nullptr;
  QLineEdit* rEnd = nullptr;
  QLabel* rampHint = nullptr;
  QLabel* glyphs[2] = {};
  QVBoxLayout* sigList = nullptr;
  QVBoxLayout* meterLists = nullptr;
  std::optional<std::uint64_t> drawnDoc;
};

}  // namespace tf::ui::tempo_tools
