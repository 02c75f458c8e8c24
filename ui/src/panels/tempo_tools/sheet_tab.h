#pragma once
// "Timing sheet": where every downbeat falls, the sync point each bar shows
// and how close it lands (and how close once printed, when that differs).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/common/ui_context.h"

class QLabel;
class QWidget;

namespace tf::ui::tempo_tools {

class SheetTable;

class SheetTab {
 public:
  explicit SheetTab(UiContext& ctx) : ctx(ctx) {}
  QWidget* build();
  // Redraws when the document, the grid or the feet+frames setting changed;
  // the selected sync point's row is highlighted.
  void refresh();
  // True while a row click selects its sync point (the panel keeps the sheet shown).
  bool selecting() const { return fromSheet; }

 private:
  UiContext& ctx;
  QLabel* sheetCount = nullptr;
  SheetTable* sheet = nullptr;
  std::vector<std::string> sheetHits;  // per row: the hit shown, or empty
  std::optional<std::uint64_t> sheetDrawnDoc;
  bool sheetDrawnFeet = false;
  std::size_t sheetDrawnBars = 0;
  bool fromSheet = false;
};

}  // namespace tf::ui::tempo_tools
