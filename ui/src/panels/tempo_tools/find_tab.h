#pragma once
// "Find the tempo": the selected segment's suggestions (or the tempo typed by
// hand), the selected sync points' region fits, each previewed live through
// the store's preview cue and applied through the store.

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document/cue_store.h"
#include "timing/suggest.h"
#include "ui/common/ui_context.h"

class QDoubleSpinBox;
class QFrame;
class QLabel;
class QSpinBox;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace tf::ui::tempo_tools {

class FindTab {
 public:
  // refreshing: the panel's flag that a refresh is under way (a preview set
  // while drawing notifies the store again, and that nested call is skipped).
  FindTab(UiContext& ctx, bool& refreshing) : ctx(ctx), refreshing(refreshing) {}
  QWidget* build();
  // Redraws when the document, the selection or the tab's own state changed (always when force).
  void refresh(bool force);
  // Ends the preview; the next drawing previews again.
  void clearPreview();

 private:
  // What the store's preview cue currently shows.
  struct Preview {
    enum class Kind { None, Segment, Region, Stale };
    Kind kind = Kind::None;
    ApplySegmentOpts opts;
    double through = 0;  // a region's last bar
    bool operator==(const Preview& o) const {
      return kind == o.kind && through == o.through && opts.fromBar == o.opts.fromBar &&
             opts.landsBar == o.opts.landsBar && opts.tempo == o.opts.tempo &&
             opts.endTempo == o.opts.endTempo && opts.numerator == o.opts.numerator &&
             opts.denominator == o.opts.denominator;
    }
  };
  // The segment whose suggestions are shown, by index and span (ms).
  struct SegKey {
    int index = -1;
    long long from = 0;
    long long to = 0;
    bool operator==(const SegKey&) const = default;
  };

  void drawRegion(const RegionTarget& rt);
  void drawSegment(const Segment& seg);
  // The suggestion card's meter, tempo and copy button; answers the card and its layout.
  std::pair<QFrame*, QVBoxLayout*> addCard(QWidget* page, const QString& meter,
                                           const QString& tempo, const QString& marking);
  // "Use this", "Show me another →" stepping index through count, and the count.
  void addActions(QWidget* page, std::function<void()> use, int& index, int count,
                  const QString& countWord);
  void setPreview(const Preview& next);
  void resetManual(const Segment& seg);
  void applyShown(const Segment& seg, const ApplySegmentOpts& opts);
  ApplySegmentOpts manualOpts(const Segment& seg) const;
  void updateManualGlyph();

  UiContext& ctx;
  bool& refreshing;

  QVBoxLayout* findTop = nullptr;
  QWidget* modeRow = nullptr;
  QToolButton* modeSuggest = nullptr;
  QToolButton* modeManual = nullptr;
  QVBoxLayout* findBody = nullptr;
  QWidget* manualBox = nullptr;
  QLabel* manualGlyph = nullptr;
  QDoubleSpinBox* manualTempo = nullptr;
  QSpinBox* manualNum = nullptr;
  QSpinBox* manualDen = nullptr;
  bool manualMode = false;
  // Suggestions that land equally once printed, easiest to read first.
  QToolButton* readableToggle = nullptr;
  bool readableOrderOn = false;
  int shown = 0;
  int regionShown = 0;
  SegKey segKey;
  std::string regionKey;
  // Suggestions cached against the document revision and the target they came from.
  std::optional<std::uint64_t> suggestDoc;
  SegmentTarget suggestTarget;
  std::optional<int> suggestPin;
  std::vector<Suggestion> suggestions;
  std::optional<std::uint64_t> regionDoc;
  RegionTarget regionTarget;
  std::vector<RegionSuggestion> fits;
  // What the body was last drawn from.
  std::optional<std::uint64_t> drawnDoc;
  std::string drawnKey;
  Preview preview;
};

}  // namespace tf::ui::tempo_tools
