/*
 * Implements the whole tempo tools panel in one Impl: tempo suggestions, typed changes, the timing
 * sheet and a tab for write-in items. A store notification reaches refresh, which may switch the
 * tab for a new selection and then updates the tab on show. The find tab computes suggestions,
 * previews the one shown through the store and applies it on request. Each drawing is remembered
 * as a copy of the cue it came from, so it is skipped while nothing relevant changed. Setting a
 * preview notifies the store's subscribers again, which is why refreshing and the remembered keys
 * guard against drawing in a loop.
 */
#include "ui/panels/tempo_tools_panel.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "document/suggestion_apply.h"
#include "files/write_in.h"
#include "common/panel_kit.h"
#include "timing/format.h"
#include "timing/printed.h"
#include "timing/readable.h"
#include "timing/report.h"
#include "timing/rounding.h"
#include "timing/suggest.h"
#include "ui/common/theme.h"
#include "ui/panels/write_in_panel.h"

namespace tf::ui {

using kit::clearLayout;
using kit::q;

namespace {

// The cut is made after the list has been ordered, so the chosen order decides which suggestions
// survive it.
constexpr int OFFERED = 6;

QString plural(int n) { return n == 1 ? QString() : QStringLiteral("s"); }
QString glyphOf(int unit) { return q(noteGlyph(unit)); }
QString bpm(double t) { return q(fmtBpm(t)); }
QString meterText(int num, int den) { return QStringLiteral("%1/%2").arg(num).arg(den); }

QString toneOf(FramesClass c) {
  return c == FramesClass::Warn ? QStringLiteral("warn") : QStringLiteral("good");
}

// Repacks a suggestion's landing so that landingPhrase and framesClass, which take a FramesOff,
// serve suggestions as well as reported hits.
FramesOff framesOfSuggestion(const Suggestion& s) {
  return FramesOff{s.exactFramesOff, s.framesOff, s.withinTolerance};
}

// The parent owns the button. Without a name, the object name stays empty.
QPushButton* button(const QString& text, QWidget* parent, const char* name = nullptr) {
  auto* b = new QPushButton(text, parent);
  if (name) b->setObjectName(QString::fromLatin1(name));
  return b;
}

QToolButton* removeButton(QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(QStringLiteral("✕"));
  b->setProperty("flat", true);
  b->setProperty("danger", true);
  return b;
}

// A line field with an empty-value meaning, for the "By hand" tools.
QLineEdit* numberField(const QString& initial, QWidget* parent, int chars = 5) {
  auto* f = new QLineEdit(initial, parent);
  // Limits the width on screen to about chars digits plus some room for the frame; it does not
  // limit how much can be typed.
  f->setMaximumWidth(f->fontMetrics().horizontalAdvance(QString(chars, QLatin1Char('0'))) + 16);
  return f;
}

double numberOf(const QLineEdit* f, double empty) {
  bool ok = false;
  const double v = f->text().trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? v : empty;
}

// Typed tempos are one decimal within MIN_TEMPO ... MAX_TEMPO; empty counts as 0.
double typedTempo(const QLineEdit* f) {
  // Rounding comes before the clamp, so the result cannot be rounded back out of the range.
  return std::clamp(roundOneDecimal(numberOf(f, 0)), MIN_TEMPO, MAX_TEMPO);
}

// Tells whether the find tab still shows the same segment. The times are whole milliseconds, so
// tiny floating-point changes do not count as a new segment. The starting index of -1 stands for
// none.
struct SegKey {
  int index = -1;
  long long from = 0;
  long long to = 0;
  bool operator==(const SegKey&) const = default;
};

// Describes the preview last handed to the store, so that an equal one is not set twice. Besides
// the kinds listed, refreshFind uses -1 for a value that equals no real request and so forces the
// next one through.
struct PreviewKey {
  int kind = 0;  // 0 none, 1 segment, 2 region
  ApplySegmentOpts opts;
  // The bar a region preview runs through. It stays 0 for the other kinds.
  double through = 0;
  bool operator==(const PreviewKey& o) const {
    return kind == o.kind && through == o.through && opts.fromBar == o.opts.fromBar &&
           opts.landsBar == o.opts.landsBar && opts.tempo == o.opts.tempo &&
           opts.endTempo == o.opts.endTempo && opts.numerator == o.opts.numerator &&
           opts.denominator == o.opts.denominator;
  }
};

// The timing sheet's table: Enter on a row with a sync point selects it.
class SheetTable : public QTableWidget {
 public:
  using QTableWidget::QTableWidget;
  // Set by buildSheet to the same function that handles clicks. While it is empty, Enter is left
  // to the base class.
  std::function<void(int row)> activate;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && activate &&
        currentRow() >= 0) {
      // currentRow can be a row without a sync point; the function called here checks for that, so
      // the table needs no knowledge of hits.
      activate(currentRow());
      return;
    }
    QTableWidget::keyPressEvent(e);
  }
};

}  // namespace

// Holds the widgets and the state of the panel. Widgets that persist are stored as pointers and
// owned by their Qt parents; the suggestion card and the list rows are not stored, since they are
// made anew on each drawing.
struct TempoToolsPanel::Impl {
  UiContext& ctx;
  TempoToolsPanel& self;
  CueStore::Subscription sub;
  // True while the panel itself is the cause of changes. It stops nested refreshes and keeps spin
  // box changes made by code from being taken for the user's.
  bool refreshing = false;

  Tab tab = Tab::Find;
  QButtonGroup* tabs = nullptr;
  QToolButton* tabButtons[4] = {};
  QLabel* badge = nullptr;
  QStackedWidget* stack = nullptr;
  WriteInPanel* writeIn = nullptr;

  // Selection identity.
  std::optional<int> lastSegIndex;
  // Compared by value along with lastSegIndex, so a store update that leaves the selection the
  // same is not seen as a new one.
  std::vector<std::string> lastMulti;
  bool selectionSeen = false;

  // ---- Find the tempo ----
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
  // Part of neither the cached target nor the drawn key, so the handler that changes it must drop
  // the caches and force a drawing.
  bool readableOrderOn = false;
  int shown = 0;
  int regionShown = 0;
  // When this differs from the segment being drawn, the option index goes back to 0 and the manual
  // fields are loaded again.
  SegKey segKey;
  std::string regionKey;
  // Suggestions cached against the cue and target they came from.
  std::optional<Cue> suggestCue;
  // Together with suggestCue and suggestPin this says what the suggestions were computed for. A
  // difference in one of the three means they are computed again.
  SegmentTarget suggestTarget;
  std::optional<int> suggestPin;
  std::vector<Suggestion> suggestions;
  std::optional<Cue> regionCue;
  RegionTarget regionTarget;
  std::vector<RegionSuggestion> fits;
  // What the find body was last drawn from.
  std::optional<Cue> findDrawnCue;
  // A text made of the selection, the mode and the option indexes. With findDrawnCue it tells
  // whether the drawn page is still right.
  std::string findDrawnKey;
  PreviewKey previewKey;

  // ---- By hand ----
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
  // A full copy compared by value, so an edit that ends in an equal cue does not cause a redraw.
  std::optional<Cue> meterDrawnCue;

  // ---- Timing sheet ----
  QLabel* sheetCount = nullptr;
  SheetTable* sheet = nullptr;
  std::vector<std::string> sheetHits;  // per row: the hit shown, or empty
  std::optional<Cue> sheetDrawnCue;
  bool sheetDrawnFeet = false;
  std::size_t sheetDrawnBars = 0;
  // Up while a row pick is passed to the store, so that watchSelection leaves the tab alone.
  bool fromSheet = false;

  Impl(UiContext& c, TempoToolsPanel& s) : ctx(c), self(s) {}

  void buildTabs(QVBoxLayout* outer);
  QWidget* buildFind();
  QWidget* buildMeter();
  QWidget* buildSheet();

  void refreshAll();
  void refreshBadge();
  void watchSelection();
  void refreshFind(bool force);
  void drawRegion(const RegionTarget& rt);
  void drawSegment(const Segment& seg);
  // The suggestion card's meter, tempo and copy button; answers the card and its layout.
  std::pair<QFrame*, QVBoxLayout*> addCard(QWidget* page, const QString& meter,
                                           const QString& tempo, const QString& marking);
  // "Use this", "Show me another →" stepping index through count, and the count.
  void addActions(QWidget* page, std::function<void()> use, int& index, int count,
                  const QString& countWord);
  void refreshMeter();
  void refreshSheet();
  void setPreview(const PreviewKey& key);
  void clearPreview();
  void resetManual(const Segment& seg);
  void applyShown(const Segment& seg, const ApplySegmentOpts& opts);
  ApplySegmentOpts manualOpts(const Segment& seg) const;
  QString pivotHint(const Segment& seg, const Suggestion& s) const;
  void updateRampHint();
  void updateManualGlyph();
};

// ------------------------------------------------------------------ tabs

TempoToolsPanel::TempoToolsPanel(UiContext& ctx, QWidget* parent)
    : QWidget(parent), d_(std::make_unique<Impl>(ctx, *this)) {
  setObjectName(QStringLiteral("tempoTools"));
  auto* outer = new QVBoxLayout(this);
  // The tabs have to exist before the subscription, because a notification leads straight to
  // refresh, which uses their widgets.
  d_->buildTabs(outer);
  d_->sub = ctx.store.subscribe([this] { refresh(); });
  refresh();
}

// Defined in this file, where Impl is a complete type, as the unique_ptr needs in order to delete
// it.
TempoToolsPanel::~TempoToolsPanel() = default;

void TempoToolsPanel::Impl::buildTabs(QVBoxLayout* outer) {
  auto* row = new QHBoxLayout;
  tabs = new QButtonGroup(&self);
  tabs->setExclusive(true);
  const QString names[4] = {QStringLiteral("Find the tempo"), QStringLiteral("By hand"),
                            QStringLiteral("Timing sheet"), QStringLiteral("Write in")};
  for (int i = 0; i < 4; ++i) {
    auto* b = new QToolButton(&self);
    b->setText(names[i]);
    b->setCheckable(true);
    b->setProperty("flat", true);
    // i serves as button id, as stack index and as the value of Tab, so names, buttons and the
    // addWidget calls below must share one order.
    tabs->addButton(b, i);
    tabButtons[i] = b;
    row->addWidget(b);
  }
  badge = new QLabel(&self);
  badge->setObjectName(QStringLiteral("writeInBadge"));
  kit::setTone(badge, QStringLiteral("amber"));
  kit::bold(badge);
  row->addWidget(badge);
  row->addStretch(1);
  outer->addLayout(row);
  QObject::connect(tabs, &QButtonGroup::idClicked, &self,
                   [this](int id) { self.setTab(static_cast<Tab>(id)); });

  stack = new QStackedWidget(&self);
  auto scrolled = [this](QWidget* page) {
    auto* area = new QScrollArea(stack);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(page);
    return area;
  };
  stack->addWidget(scrolled(buildFind()));
  stack->addWidget(scrolled(buildMeter()));
  // Added without a scroll area, since the table inside has its own scrolling and its header
  // should stay in view.
  stack->addWidget(buildSheet());
  writeIn = new WriteInPanel(ctx, stack);
  stack->addWidget(scrolled(writeIn));
  outer->addWidget(stack, 1);
  // Checking the button in code does not emit idClicked, so setTab is not called during
  // construction.
  tabButtons[0]->setChecked(true);
}

TempoToolsPanel::Tab TempoToolsPanel::tab() const { return d_->tab; }

// A click and a caller in code both end up here. The button and page are set in either case, but
// when the tab stays the same there is no redraw and the preview is kept.
void TempoToolsPanel::setTab(Tab tab) {
  const bool changed = d_->tab != tab;
  d_->tab = tab;
  d_->tabButtons[static_cast<int>(tab)]->setChecked(true);
  d_->stack->setCurrentIndex(static_cast<int>(tab));
  if (!changed) return;
  // The preview belongs to the find tab and would otherwise stay on the timeline while another tab
  // is shown.
  if (tab != Tab::Find) d_->clearPreview();
  refresh();
}

QAbstractButton* TempoToolsPanel::tabButton(Tab tab) const {
  return d_->tabButtons[static_cast<int>(tab)];
}

WriteInPanel* TempoToolsPanel::writeInPanel() const { return d_->writeIn; }

void TempoToolsPanel::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // clearPreview forgets what was drawn when the panel is hidden, so this refresh draws the find
  // tab in full and sets its preview again.
  refresh();
}

void TempoToolsPanel::hideEvent(QHideEvent* e) {
  d_->clearPreview();
  QWidget::hideEvent(e);
}

void TempoToolsPanel::refresh() {
  // Setting the preview notifies the store's subscribers again; that nested
  // call has nothing new to show.
  if (d_->refreshing) return;
  d_->refreshing = true;
  // An exception must not leave the flag up, since refresh would then return at its first check
  // from that point on.
  try {
    d_->refreshAll();
  } catch (...) {
    d_->refreshing = false;
    throw;
  }
  d_->refreshing = false;
}

void TempoToolsPanel::Impl::refreshAll() {
  // Comes before the switch because a new selection can change tab, and the switch should draw the
  // new one.
  watchSelection();
  refreshBadge();
  // Only the shown tab is kept up to date; the others catch up when shown.
  switch (tab) {
    case Tab::Find:
      refreshFind(false);
      break;
    case Tab::Meter:
      refreshMeter();
      break;
    case Tab::Sheet:
      refreshSheet();
      break;
    // WriteInPanel was given the context itself, so there is nothing to draw for it here.
    case Tab::WriteIn:
      break;
  }
}

void TempoToolsPanel::Impl::refreshBadge() {
  const auto items = ctx.store.writeInItems();
  // Absent items count as 0. The text is set even then, but the badge is hidden.
  const int n = items ? static_cast<int>(items->size()) : 0;
  badge->setVisible(n > 0);
  badge->setText(QString::number(n));
}

// The tab follows the selection's identity, not its recomputed objects, so
// an unrelated edit never moves it.
void TempoToolsPanel::Impl::watchSelection() {
  const CueStore& store = ctx.store;
  const auto idx = store.selectedSegmentIndex();
  const auto& multi = store.selectedHitIds();
  // selectionSeen makes the first call count as a change, so a selection that existed before the
  // panel was built also brings up the find tab.
  const bool changed = !selectionSeen || idx != lastSegIndex || multi != lastMulti;
  selectionSeen = true;
  lastSegIndex = idx;
  lastMulti = multi;
  // The new selection has been stored by now. After a pick in the sheet, later refreshes therefore
  // see no change and the sheet stays up.
  if (!changed || fromSheet) return;
  // One selected segment or at least two selected hits give the find tab something to fit. An
  // index without a segment behind it does not count.
  if ((idx && store.selectedSegment()) || multi.size() >= 2) {
    if (tab != Tab::Find) {
      // Assigned directly because refreshAll goes on to draw the find tab; setTab would ask for a
      // refresh within the running one.
      tab = Tab::Find;
      tabButtons[0]->setChecked(true);
      stack->setCurrentIndex(0);
    }
  }
}

// ------------------------------------------------------------------ find

QWidget* TempoToolsPanel::Impl::buildFind() {
  // From top to bottom the page holds findTop, the mode row, findBody and the manual box.
  // refreshFind empties and refills the two layouts on each drawing, while the mode row and manual
  // box live on and are just shown or hidden. That way the spin boxes keep their values and focus.
  auto* page = new QWidget;
  auto* lay = new QVBoxLayout(page);
  findTop = new QVBoxLayout;
  lay->addLayout(findTop);

  modeRow = new QWidget(page);
  auto* modes = new QHBoxLayout(modeRow);
  modes->setContentsMargins(0, 0, 0, 0);
  modeSuggest = new QToolButton(modeRow);
  modeSuggest->setText(QStringLiteral("Suggestions"));
  modeManual = new QToolButton(modeRow);
  modeManual->setText(QStringLiteral("I'll set it"));
  for (auto* b : {modeSuggest, modeManual}) {
    b->setCheckable(true);
    // Auto-exclusion links siblings that have it turned on. The readable toggle shares this parent
    // but lacks it, so it can be switched independently of the mode.
    b->setAutoExclusive(true);
    modes->addWidget(b);
  }
  modes->addStretch(1);
  readableToggle = new QToolButton(modeRow);
  readableToggle->setObjectName(QStringLiteral("readableOrder"));
  readableToggle->setText(QStringLiteral("Easiest to read first"));
  readableToggle->setToolTip(
      QStringLiteral("Among suggestions that land the same once the tempo is printed, put the "
                     "ones without a meter change, odd tempo or one-bar tempo first"));
  readableToggle->setCheckable(true);
  modes->addWidget(readableToggle);
  // The cached lists are already in the old order, so both are dropped. The indexes go back to 0
  // because position 3, say, may now hold another suggestion.
  QObject::connect(readableToggle, &QToolButton::toggled, page, [this](bool on) {
    readableOrderOn = on;
    suggestCue.reset();
    regionCue.reset();
    shown = 0;
    regionShown = 0;
    refreshFind(true);
  });
  modeSuggest->setChecked(true);
  // Uses clicked and not toggled, since drawSegment calls setChecked on these buttons and that
  // must not start another drawing.
  QObject::connect(modeSuggest, &QToolButton::clicked, page, [this] {
    manualMode = false;
    refreshFind(true);
  });
  QObject::connect(modeManual, &QToolButton::clicked, page, [this] {
    manualMode = true;
    refreshFind(true);
  });
  lay->addWidget(modeRow);

  findBody = new QVBoxLayout;
  lay->addLayout(findBody);

  manualBox = new QWidget(page);
  auto* mlay = new QVBoxLayout(manualBox);
  mlay->setContentsMargins(0, 0, 0, 0);
  auto* fields = new QHBoxLayout;
  manualGlyph = new QLabel(manualBox);
  manualTempo = new QDoubleSpinBox(manualBox);
  manualTempo->setObjectName(QStringLiteral("manualTempo"));
  manualTempo->setRange(MIN_TEMPO, MAX_TEMPO);
  manualTempo->setSingleStep(1);
  manualTempo->setDecimals(1);
  manualNum = new QSpinBox(manualBox);
  manualDen = new QSpinBox(manualBox);
  manualNum->setObjectName(QStringLiteral("manualNumerator"));
  manualDen->setObjectName(QStringLiteral("manualDenominator"));
  manualNum->setRange(1, 99);
  manualDen->setRange(1, 64);
  fields->addWidget(manualGlyph);
  fields->addWidget(manualTempo);
  fields->addSpacing(12);
  fields->addWidget(manualNum);
  fields->addWidget(new QLabel(QStringLiteral("/"), manualBox));
  fields->addWidget(manualDen);
  fields->addStretch(1);
  mlay->addLayout(fields);
  auto* use = button(QStringLiteral("Use this"), manualBox, "manualUse");
  mlay->addWidget(use, 0, Qt::AlignLeft);
  mlay->addWidget(kit::hint(QStringLiteral("Sets this tempo and watches where the sync point "
                                           "falls. You'll see it live on the timeline."),
                            manualBox));
  lay->addWidget(manualBox);
  lay->addStretch(1);

  // Changing the denominator changes the note glyph too, so the label is updated even when the
  // redraw is held back. resetManual sets three values in a row with refreshing up, which avoids a
  // preview of a half-filled state.
  auto manualChanged = [this] {
    updateManualGlyph();
    // Has to be forced, because the values of the spin boxes are not part of the key refreshFind
    // compares.
    if (!refreshing) refreshFind(true);
  };
  QObject::connect(manualTempo, &QDoubleSpinBox::valueChanged, page, manualChanged);
  QObject::connect(manualNum, &QSpinBox::valueChanged, page, manualChanged);
  QObject::connect(manualDen, &QSpinBox::valueChanged, page, manualChanged);
  QObject::connect(use, &QPushButton::clicked, page, [this] {
    // The segment is looked up at the click, as this connection is made once and outlives many
    // selections.
    const auto seg = ctx.store.selectedSegment();
    if (seg) applyShown(*seg, manualOpts(*seg));
  });
  updateManualGlyph();
  return page;
}

void TempoToolsPanel::Impl::updateManualGlyph() {
  // The glyph follows the denominator being set; the number is in beat units.
  manualGlyph->setText(QStringLiteral("Tempo %1=").arg(glyphOf(manualDen->value())));
}

// Turns the spin boxes into apply options. Both bars are the segment's first bar, and endTempo is
// left unset, so the result is one steady tempo and not a ramp.
ApplySegmentOpts TempoToolsPanel::Impl::manualOpts(const Segment& seg) const {
  ApplySegmentOpts o;
  o.fromBar = seg.fromBar;
  o.landsBar = seg.fromBar;
  o.tempo = manualTempo->value();
  o.numerator = manualNum->value();
  o.denominator = manualDen->value();
  return o;
}

// Loads the manual fields with the signature and tempo in force at the segment's first bar, so the
// first manual preview starts from the cue as it stands.
void TempoToolsPanel::Impl::resetManual(const Segment& seg) {
  const CueStore& store = ctx.store;
  const Cue& cue = store.cue();
  const TimeSignature sig = timeSignatureAtBar(cue.timeSignatures, seg.fromBar);
  // Tempo segments are looked up by beat, so the bar is first turned into the beat index of its
  // downbeat.
  const double beat = downbeatBeatIndex(seg.fromBar, cue.timeSignatures, cue.beatUnit);
  const double tempo = roundHalfUp(tempoAtBeat(store.tempoSegments(), beat));
  // The old value is put back and not simply false, because this can run inside a refresh that
  // still needs the flag.
  const bool was = refreshing;
  refreshing = true;
  manualNum->setValue(std::max(1, sig.numerator));
  manualDen->setValue(std::max(1, sig.denominator));
  // Setting a value can emit valueChanged, which manualChanged ignores for drawing while
  // refreshing is up. The clamp uses the limits of the spin box itself.
  manualTempo->setValue(std::clamp(tempo, MIN_TEMPO, MAX_TEMPO));
  refreshing = was;
  updateManualGlyph();
}

// The single way a new preview is handed to the store. Kind 1 previews the options for a segment
// and kind 2 a region up to key.through, while kind 0 takes the preview away. An equal key does
// nothing and so causes no notification.
void TempoToolsPanel::Impl::setPreview(const PreviewKey& key) {
  if (key == previewKey) return;
  previewKey = key;
  CueStore& store = ctx.store;
  switch (key.kind) {
    case 0:
      store.setPreviewCue(std::nullopt);
      break;
    case 1:
      store.setPreviewCue(store.previewOf(key.opts));
      break;
    case 2:
      // The options keep the meter as optional values; a part that is not set is passed as 4.
      store.setPreviewCue(store.previewRegionOf(
          key.opts.fromBar, key.through, key.opts.tempo, key.opts.numerator.value_or(4),
          key.opts.denominator.value_or(4), key.opts.endTempo));
      break;
  }
}

void TempoToolsPanel::Impl::clearPreview() {
  // The next drawing of "Find the tempo" previews again.
  findDrawnCue.reset();
  // With no preview set there is nothing to take back, and the store's subscribers are not
  // disturbed.
  if (previewKey.kind == 0) return;
  previewKey = PreviewKey{};
  // Setting the preview notifies this panel too. With the flag up, that call does not redraw the
  // find tab and bring back the preview being removed.
  const bool was = refreshing;
  refreshing = true;
  ctx.store.setPreviewCue(std::nullopt);
  refreshing = was;
}

// Draws the find tab for one of three states: a region of several hits, a single segment, or
// nothing selected. A click handler passes force when it changed something the key does not hold
// or wants a drawing at once; a store refresh passes false and relies on the comparison.
void TempoToolsPanel::Impl::refreshFind(bool force) {
  const CueStore& store = ctx.store;
  const Cue& cue = store.cue();
  const auto& rt = store.regionTarget();
  const auto seg = store.selectedSegment();

  // The drawing depends on the cue, the selection and the panel's own state.
  std::string key = std::to_string(rt    ? 2
                                   : seg ? 1
                                         : 0) +
                    "|" + std::to_string(store.selectedSegmentIndex().value_or(-1)) + "|" +
                    std::to_string(manualMode) + "|" + std::to_string(shown) + "|" +
                    std::to_string(regionShown);
  // The ids are added because two different groups of hits can otherwise give the same key.
  for (const auto& id : store.selectedHitIds()) key += "|" + id;
  if (!force && findDrawnCue && *findDrawnCue == cue && key == findDrawnKey) return;
  // Stored before drawing, because the preview set further down notifies the store's subscribers.
  // A drawing started by a click does not have refreshing up, so the nested refresh comes back
  // here and stops at the check above while cue and key are unchanged.
  findDrawnCue = cue;
  findDrawnKey = key;
  // A preview is of the cue as it is now: drawing previews afresh.
  previewKey.kind = -1;

  clearLayout(findTop);
  clearLayout(findBody);
  // The page is not stored as a member; it is the parent buildFind gave to the mode row.
  QWidget* page = modeRow->parentWidget();
  // A region goes before a segment when both are present. The same order is used for the first
  // number of the key.
  if (rt) {
    modeRow->hide();
    manualBox->hide();
    drawRegion(*rt);
  } else if (seg) {
    modeRow->show();
    drawSegment(*seg);
  } else {
    modeRow->hide();
    manualBox->hide();
    // Takes away a preview left from the last selection. Because kind was set to -1 above, this
    // passes the equality check and reaches the store.
    setPreview(PreviewKey{});
    auto* intro = new QLabel(QStringLiteral("Click a sync point on the timeline and Tallyframe "
                                            "will find a tempo & time signature that catches it, "
                                            "then just pick the one you like."),
                             page);
    intro->setWordWrap(true);
#ifdef Q_OS_MACOS
    const QString click = QStringLiteral("⌘-click");
#else
    const QString click = QStringLiteral("Ctrl-click");
#endif
    findBody->addWidget(intro);
    findBody->addWidget(kit::hint(QStringLiteral("Tip: %1 several sync points in “Your sync "
                                                 "points” to fit them all with one tempo.")
                                      .arg(click),
                                  page));
  }
}

// Makes the frame with its top line: meter, tempo and copy button. The card is not put in a layout
// here; the caller adds its own lines to the returned layout and then places the card in findBody.
std::pair<QFrame*, QVBoxLayout*> TempoToolsPanel::Impl::addCard(QWidget* page, const QString& meter,
                                                                const QString& tempo,
                                                                const QString& marking) {
  CueStore& store = ctx.store;
  auto* card = new QFrame(page);
  card->setObjectName(QStringLiteral("suggestionCard"));
  card->setFrameShape(QFrame::StyledPanel);
  auto* cl = new QVBoxLayout(card);
  auto* top = new QHBoxLayout;
  auto* meterLabel = new QLabel(meter, card);
  kit::bold(meterLabel);
  auto* tempoLabel = new QLabel(tempo, card);
  tempoLabel->setObjectName(QStringLiteral("suggestionTempo"));
  kit::bold(tempoLabel);
  auto* copy = new QToolButton(card);
  copy->setObjectName(QStringLiteral("copyMarking"));
  copy->setText(QStringLiteral("⧉"));
  copy->setProperty("flat", true);
  copy->setToolTip(QStringLiteral("Copy this marking for your score"));
  // marking is captured by value, so the button copies the text of the suggestion this card was
  // made for.
  QObject::connect(copy, &QToolButton::clicked, card,
                   [&store, marking] { kit::copyWithNotice(store, marking); });
  top->addWidget(meterLabel);
  top->addWidget(tempoLabel);
  top->addStretch(1);
  top->addWidget(copy);
  cl->addLayout(top);
  return {card, cl};
}

// index must refer to a member such as shown or regionShown, because the button keeps the
// reference after this call ends. count must be above 0 for the remainder below; both callers
// return earlier when their list is empty.
void TempoToolsPanel::Impl::addActions(QWidget* page, std::function<void()> use, int& index,
                                       int count, const QString& countWord) {
  auto* actions = new QHBoxLayout;
  auto* useButton = button(QStringLiteral("Use this"), page, "useThis");
  QObject::connect(useButton, &QPushButton::clicked, page, std::move(use));
  auto* another = button(QStringLiteral("Show me another →"), page, "showAnother");
  QObject::connect(another, &QPushButton::clicked, page, [this, &index, count] {
    // Wraps round at the end: with 6 options, index 5 goes to 0. The forced drawing then builds a
    // new card and a new row of buttons for that option.
    index = (index + 1) % count;
    refreshFind(true);
  });
  // Shown counting from 1, so index 0 of 6 reads "1 of 6".
  auto* of = new QLabel(countWord + QStringLiteral("%1 of %2").arg(index + 1).arg(count), page);
  of->setObjectName(QStringLiteral("optionCount"));
  kit::setTone(of, QStringLiteral("muted"));
  actions->addWidget(useButton);
  actions->addWidget(another);
  actions->addWidget(of);
  actions->addStretch(1);
  findBody->addLayout(actions);
}

// Draws the fit of one tempo to several hits: the heading, the card for the fit on show, its
// buttons and a line on how each hit lands. The fits are kept until the cue or the target changes,
// so stepping through them does not compute them again.
void TempoToolsPanel::Impl::drawRegion(const RegionTarget& rt) {
  CueStore& store = ctx.store;
  const Cue& cue = store.cue();
  QWidget* page = modeRow->parentWidget();

  // The shown fit goes back to the first when the selected times change.
  std::string timesKey;
  // Times are compared as text with two decimals, so 12.341 and 12.342 both give "12.34," and keep
  // the option on show.
  for (double t : rt.hitSecs) timesKey += QString::number(t, 'f', 2).toStdString() + ",";
  if (timesKey != regionKey) {
    regionKey = timesKey;
    regionShown = 0;
  }
  // Separate from the check of the times above: an edit to the cue computes new fits but can keep
  // the user's place in the list.
  if (!regionCue || !(*regionCue == cue) || !(regionTarget == rt)) {
    regionCue = cue;
    regionTarget = rt;
    fits = suggestRegion(cue, rt);
    if (readableOrderOn) fits = readableOrder(cue, rt, std::move(fits));
  }
  const int n = static_cast<int>(rt.hitSecs.size());
  findTop->addWidget(
      kit::heading(QStringLiteral("Fit %1 sync points with one tempo").arg(n), page));

  // Created before the list is tested, because the user needs a way out of the selection whether
  // or not a fit was found. Each branch places it in findBody itself.
  auto* clear = button(QStringLiteral("Clear selection"), page, "clearSelection");
  QObject::connect(clear, &QPushButton::clicked, page, [&store] { store.clearHitSelection(); });

  if (fits.empty()) {
    setPreview(PreviewKey{});
    auto* none = new QLabel(QStringLiteral("No single tempo catches all of these. Try fewer sync "
                                           "points, or ones that are neighbors."),
                            page);
    none->setWordWrap(true);
    findBody->addWidget(none);
    findBody->addWidget(clear, 0, Qt::AlignLeft);
    return;
  }
  // A new list may be shorter than the old one. With 3 fits, an index of 5 is brought back to 2.
  regionShown = std::clamp(regionShown, 0, static_cast<int>(fits.size()) - 1);
  const RegionSuggestion& fit = fits[static_cast<std::size_t>(regionShown)];
  // The preview and the apply action share this bar, so what is applied covers the same stretch as
  // what was previewed.
  const int through = regionFitThroughBar(rt, fit);
  PreviewKey pk;
  pk.kind = 2;
  pk.opts = regionApplyOpts(rt, fit);
  pk.through = through;
  setPreview(pk);

  const QString glyph = glyphOf(fit.denominator);
  const QString tempoText = QStringLiteral("%1=%2").arg(glyph, bpm(fit.tempo));
  // The card shows the glyph and tempo in units of the fit's own denominator, and the copied
  // marking adds the meter in front.
  auto [card, cl] =
      addCard(page, meterText(fit.numerator, fit.denominator), tempoText,
              QStringLiteral("%1 · %2 = %3")
                  .arg(meterText(fit.numerator, fit.denominator), glyph, bpm(fit.tempo)));
  QLabel* verdict;
  if (fit.allWithinTolerance) {
    verdict = new QLabel(QStringLiteral("all %1 land spot-on").arg(n), card);
    kit::setTone(verdict, QStringLiteral("good"));
  } else {
    // One frame reads "1 frame off" and three read "3 frames off". The tone depends on the cue's
    // own tolerance, so a worst case inside it still looks good.
    const int w = fit.worstFramesOff;
    verdict = new QLabel(QStringLiteral("worst is %1 frame%2 off").arg(w).arg(plural(w)), card);
    kit::setTone(verdict,
                 w <= cue.toleranceFrames ? QStringLiteral("good") : QStringLiteral("warn"));
  }
  cl->addWidget(verdict);
  auto* regionNote = new QLabel(q(regionReadability(cue, rt, fit).note()), card);
  regionNote->setObjectName(QStringLiteral("readabilityNote"));
  kit::setTone(regionNote, QStringLiteral("muted"));
  cl->addWidget(regionNote);
  findBody->addWidget(card);

  const double fromBar = rt.fromBar;
  // A copy, since fit refers into fits, which a later drawing can replace while the button still
  // exists.
  const RegionSuggestion f = fit;
  addActions(
      page,
      [&store, fromBar, through, f] {
        // Applies the BU tempos, while the card shows fit.tempo, which goes with the glyph of the
        // fit's denominator.
        store.applyRegion(fromBar, through, f.tempoBU, f.numerator, f.denominator, f.endTempoBU);
      },
      regionShown, static_cast<int>(fits.size()), QString());

  for (const auto& h : fit.perHit) {
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(QStringLiteral("bar %1").arg(store.displayBar(h.bar)), page));
    // The per-hit values are packed as a FramesOff so that the words and the tone come from the
    // same rules as in the timing sheet.
    const FramesOff fo{h.exactFramesOff, h.framesOff, h.withinTolerance};
    auto* words = new QLabel(q(landingPhrase(fo)), page);
    kit::setTone(words, toneOf(framesClass(fo)));
    line->addWidget(words);
    line->addStretch(1);
    findBody->addLayout(line);
  }
  findBody->addWidget(clear, 0, Qt::AlignLeft);
}

// Adds a note to the marking when the denominator changes but the felt pulse stays nearly the
// same, naming the new and the old glyph that match. Gives an empty text when the denominator is
// kept or the pulses differ.
QString TempoToolsPanel::Impl::pivotHint(const Segment& seg, const Suggestion& s) const {
  const CueStore& store = ctx.store;
  const Cue& cue = store.cue();
  // The signature of the bar before the segment. For a segment at bar 1 the max makes it look at
  // bar 1 itself.
  const TimeSignature before = timeSignatureAtBar(cue.timeSignatures, std::max(1, seg.fromBar - 1));
  if (before.denominator == s.denominator) return {};
  const double downbeat = downbeatBeatIndex(seg.fromBar, cue.timeSignatures, cue.beatUnit);
  // Looks just ahead of the downbeat, so a tempo change placed on it does not hide the tempo the
  // music arrives with.
  const double incoming = tempoAtBeat(store.tempoSegments(), downbeat - 0.01);
  const FeltTempo oldFelt = feltTempo(incoming, before, cue.beatUnit);
  const FeltTempo newFelt =
      feltTempo(s.tempoBU, TimeSignature{seg.fromBar, s.numerator, s.denominator}, cue.beatUnit);
  // Felt tempos of 90.0 and 90.4 count as the same pulse; 90 and 91 do not.
  if (std::abs(oldFelt.tempo - newFelt.tempo) >= 0.6) return {};
  return QStringLiteral(" (pivot: %1=%2)").arg(q(newFelt.glyph), q(oldFelt.glyph));
}

// Draws one segment: the heading with a possible pin, then either the manual preview or the
// suggestions. With suggestions it previews the one on show, makes its card and action buttons,
// and ends with a row of all the alternatives.
void TempoToolsPanel::Impl::drawSegment(const Segment& seg) {
  CueStore& store = ctx.store;
  const Cue& cue = store.cue();
  QWidget* page = modeRow->parentWidget();

  // The times are part of the key, so moving the sync point counts as a new segment even if its
  // index stays. For example 12.3456 s becomes 12346.
  const SegKey sk{seg.index, std::llround(seg.fromSec * 1000), std::llround(seg.toSec * 1000)};
  if (!(sk == segKey)) {
    segKey = sk;
    shown = 0;
    resetManual(seg);
  }
  const HitPoint* target = nullptr;
  // The segment knows its target hit by id alone, so the hit is searched for to read its lock. If
  // it is not found, target stays null and the segment is drawn as not pinned.
  for (const auto& h : cue.hits) {
    if (h.id == seg.toHitId) target = &h;
  }
  const std::optional<HitLock> pin = target ? target->lock : std::nullopt;

  const QString from = seg.fromLabel ? q(*seg.fromLabel) : QStringLiteral("start (bar 1)");
  const QString to = seg.toLabel.empty() ? QStringLiteral("this sync point") : q(seg.toLabel);
  findTop->addWidget(kit::heading(QStringLiteral("From %1 to %2").arg(from, to), page));
  if (pin) {
    auto* line = new QHBoxLayout;
    auto* pinned =
        new QLabel(QStringLiteral("⌖ pinned to bar %1").arg(store.displayBar(pin->bar)), page);
    kit::setTone(pinned, QStringLiteral("amber"));
    auto* unpin = button(QStringLiteral("unpin"), page, "unpin");
    // The id is copied for the unpin button, because seg does not outlive this drawing.
    const std::string id = seg.toHitId;
    QObject::connect(unpin, &QPushButton::clicked, page,
                     [&store, id] { store.setHitLock(id, std::nullopt); });
    line->addWidget(pinned);
    line->addWidget(unpin);
    line->addStretch(1);
    findTop->addLayout(line);
  }

  if (manualMode) {
    // Brings the button in line with the mode. Since the handlers listen to clicked, this does not
    // call them.
    modeManual->setChecked(true);
    manualBox->show();
    PreviewKey pk;
    pk.kind = 1;
    pk.opts = manualOpts(seg);
    setPreview(pk);
    // Leaves before the suggestions are computed, so turning a spin box costs no more than a new
    // preview.
    return;
  }
  modeSuggest->setChecked(true);
  manualBox->hide();

  // Suggestions work in pure tempo time: held seconds come off the span, and
  // each suggestion counts the held time that its own bars will carry.
  const SegmentAsk ask = segmentAsk(store, seg);
  const SegmentTarget& st = ask.target;
  const std::optional<int> pinBar = ask.pinnedBar;
  // pinBar is compared on its own because it is not part of the target. Stepping through options
  // leaves these inputs alone and uses the stored list again.
  if (!suggestCue || !(*suggestCue == cue) || !(suggestTarget == st) || suggestPin != pinBar) {
    suggestCue = cue;
    suggestTarget = st;
    suggestPin = pinBar;
    suggestions = offeredSegmentSuggestions(store, seg);
    // Ordered before the cut, so an easy one in eighth place can still move up into the six that
    // are kept.
    if (readableOrderOn) suggestions = readableOrder(cue, st, std::move(suggestions));
    if (suggestions.size() > OFFERED) suggestions.resize(OFFERED);
  }

  if (suggestions.empty()) {
    // The preview is taken away so that the timeline does not go on showing an option from an
    // earlier list.
    setPreview(PreviewKey{});
    auto* none = new QLabel(
        pin ? QStringLiteral("No sensible tempo lands this sync point at bar %1. Unpin it, or set "
                             "the tempo yourself.")
                  .arg(store.displayBar(pin->bar))
            : QStringLiteral("No sensible tempo lands this one. Try moving the sync point, or set "
                             "it yourself."),
        page);
    none->setObjectName(QStringLiteral("noSuggestion"));
    none->setWordWrap(true);
    findBody->addWidget(none);
    return;
  }
  const int count = static_cast<int>(suggestions.size());
  // The list can be shorter after an edit; an index of 4 with 3 options becomes 2.
  shown = std::clamp(shown, 0, count - 1);
  const Suggestion& s = suggestions[static_cast<std::size_t>(shown)];
  // Both parts are tested because endTempo is read below; a suggestion without one is shown as a
  // steady tempo.
  const bool ramp = s.kind == SuggestionKind::Ramp && s.endTempo;
  const bool faster = ramp && *s.endTempo > s.tempo;

  // Used for the preview and again by the apply button, so the two cannot drift apart.
  const ApplySegmentOpts opts = segmentApplyOpts(seg, s);
  PreviewKey pk;
  pk.kind = 1;
  pk.opts = opts;
  setPreview(pk);

  const QString glyph = glyphOf(s.denominator);
  const QString tempoText =
      ramp ? QStringLiteral("%1=%2→%3").arg(glyph, bpm(s.tempo), bpm(*s.endTempo))
           : QStringLiteral("%1=%2").arg(glyph, bpm(s.tempo));
  QString marking = ramp ? QStringLiteral("%1 · %2 %3=%4→%5")
                               .arg(meterText(s.numerator, s.denominator),
                                    faster ? QStringLiteral("accel.") : QStringLiteral("rit."),
                                    glyph, bpm(s.tempo), bpm(*s.endTempo))
                         : QStringLiteral("%1 · %2 = %3")
                               .arg(meterText(s.numerator, s.denominator), glyph, bpm(s.tempo));
  // Added to the text for copying and not to the card, which keeps the card short.
  marking += pivotHint(seg, s);
  auto [card, cl] = addCard(page, meterText(s.numerator, s.denominator), tempoText, marking);
  QString line = QStringLiteral("%1 bar%2").arg(s.bars).arg(plural(s.bars));
  if (ramp) line += faster ? QStringLiteral(" · speeding up") : QStringLiteral(" · slowing down");
  const FramesOff fo = framesOfSuggestion(s);
  // to falls back to "this sync point" when the hit has no label, so the quotes are not left
  // empty.
  line += QStringLiteral(" · catches “%1” %2").arg(to, q(landingPhrase(fo)));
  auto* catches = new QLabel(line, card);
  catches->setObjectName(QStringLiteral("suggestionLine"));
  catches->setWordWrap(true);
  cl->addWidget(catches);
  auto* note = new QLabel(q(segmentReadability(cue, st, s).note()), card);
  note->setObjectName(QStringLiteral("readabilityNote"));
  kit::setTone(note, QStringLiteral("muted"));
  cl->addWidget(note);
  findBody->addWidget(card);

  addActions(
      page,
      [this, opts] {
        // The selection is asked for again at the click, and nothing happens if it is gone. opts
        // is a copy of the option this button was drawn with.
        const auto current = ctx.store.selectedSegment();
        if (current) applyShown(*current, opts);
      },
      shown, count, QStringLiteral("option "));

  auto* alts = new QHBoxLayout;
  for (int i = 0; i < count; ++i) {
    const Suggestion& a = suggestions[static_cast<std::size_t>(i)];
    const bool aRamp = a.kind == SuggestionKind::Ramp && a.endTempo;
    QString text =
        QStringLiteral("%1\n%2=%3")
            .arg(meterText(a.numerator, a.denominator), glyphOf(a.denominator), bpm(a.tempo));
    if (aRamp) text += QStringLiteral("→%1").arg(bpm(*a.endTempo));
    text += QStringLiteral("\n") + q(landingPhrase(framesOfSuggestion(a)));
    auto* b = new QToolButton(page);
    b->setObjectName(QStringLiteral("alternative"));
    b->setText(text);
    b->setToolTip(q(a.label));
    b->setCheckable(true);
    // Marks the option on show. A click on another one changes shown and draws the whole row
    // again, which moves the mark, so the buttons need no group.
    b->setChecked(i == shown);
    QObject::connect(b, &QToolButton::clicked, page, [this, i] {
      shown = i;
      refreshFind(true);
    });
    alts->addWidget(b);
  }
  alts->addStretch(1);
  findBody->addLayout(alts);
}

// Applies the options, tells the user and moves the selection on to the next segment, so a cue can
// be worked through from start to end. The preview goes first, so that the store is not left
// showing one made from the cue before the change.
void TempoToolsPanel::Impl::applyShown(const Segment& seg, const ApplySegmentOpts& opts) {
  CueStore& store = ctx.store;
  const Segment applied = seg;  // the segment list changes with the apply
  const int index = seg.index;
  clearPreview();
  // The notice below is made after this call and so reads the store as changed, together with the
  // kept copy of the segment.
  store.applySegment(opts);
  store.flash(segmentAppliedNotice(store, applied, opts));

  const int next = index + 1;
  // The size is read after the apply, since the list may have changed. In a list of 4, index 2
  // leads to segment 3, while index 3 was the last and clears the selection.
  if (next < static_cast<int>(store.segments().size())) {
    store.selectSegment(next);
  } else {
    store.selectSegment(std::nullopt);
  }
}

// ------------------------------------------------------------------ by hand

QWidget* TempoToolsPanel::Impl::buildMeter() {
  // Builds the typed tools once. The signature list, the other lists and the glyph labels are left
  // empty for refreshMeter to fill.
  auto* page = new QWidget;
  auto* lay = new QVBoxLayout(page);
  auto* lead = new QLabel(QStringLiteral("Type changes anywhere in the cue, no sync point needed. "
                                         "For catching a moment, use Find the tempo."),
                          page);
  lead->setWordWrap(true);
  lay->addWidget(lead);
  CueStore& store = ctx.store;

  // The slots are 0 for the time signature, 1 for the tempo and 2 for the ramp. refreshMeter
  // writes to all three, so none may be left null.
  auto chip = [&](int i) {
    auto* c = new QToolButton(page);
    c->setObjectName(QStringLiteral("barChip"));
    c->setProperty("flat", true);
    chips[i] = c;
    return c;
  };
  auto label = [page](const QString& t) { return new QLabel(t, page); };

  auto field = [page](const char* name, const char* initial, int chars = 5) {
    QLineEdit* f = numberField(QString::fromLatin1(initial), page, chars);
    f->setObjectName(QString::fromLatin1(name));
    return f;
  };
  // One tool: its heading and a line of words, fields and buttons.
  auto tool = [&](const QString& title, std::initializer_list<QWidget*> parts) {
    lay->addWidget(kit::heading(title, page));
    auto* line = new QHBoxLayout;
    for (QWidget* w : parts) line->addWidget(w);
    line->addStretch(1);
    lay->addLayout(line);
  };

  tsBar = field("tsBar", "1");
  tsNum = field("tsNumerator", "4", 3);
  tsDen = field("tsDenominator", "4", 3);
  auto* tsSet = button(QStringLiteral("Set"), page, "tsSet");
  tool(QStringLiteral("Time signature"),
       {label(QStringLiteral("At bar")), tsBar, label(QStringLiteral("set")), tsNum,
        label(QStringLiteral("/")), tsDen, tsSet, chip(0)});
  // Holds the place under the signature tool, so its rows can be replaced without disturbing the
  // tools below.
  sigList = new QVBoxLayout;
  lay->addLayout(sigList);

  tBar = field("tempoBar", "1");
  tBeat = field("tempoBeat", "1", 3);
  tTempo = field("tempoValue", "120");
  tBeat->setToolTip(QStringLiteral("1 = the downbeat; 3 = mid-bar (subito / rit. into a hit)"));
  auto* tSet = button(QStringLiteral("Set"), page, "tempoSet");
  glyphs[0] = label(QString());
  tool(QStringLiteral("Tempo"),
       {label(QStringLiteral("At bar")), tBar, label(QStringLiteral("beat")), tBeat,
        label(QStringLiteral("set")), glyphs[0], tTempo, tSet, chip(1)});

  rFrom = field("rampFrom", "1");
  rTo = field("rampTo", "5");
  rStart = field("rampStart", "100");
  rEnd = field("rampEnd", "120");
  auto* rSet = button(QStringLiteral("Set"), page, "rampSet");
  glyphs[1] = label(QString());
  tool(QStringLiteral("Ramp"), {label(QStringLiteral("Bars")), rFrom, label(QStringLiteral("→")),
                                rTo, label(QStringLiteral(",")), glyphs[1], rStart,
                                label(QStringLiteral("→")), rEnd, rSet, chip(2)});
  // Must be a direct child of page, because refreshMeter uses this label's parent as the parent
  // for its rows.
  rampHint = kit::hint(QString(), page);
  rampHint->setObjectName(QStringLiteral("rampHint"));
  lay->addWidget(rampHint);

  meterLists = new QVBoxLayout;
  lay->addLayout(meterLists);
  lay->addStretch(1);

  // A typed bar is composer-facing; empty means bar 1, and nothing lands before bar 1.
  auto actual = [&store](const QLineEdit* f) {
    // The order counts: rounding gives a whole display bar, actualBar converts it, and the max is
    // applied to the converted bar.
    return std::max(1, store.actualBar(roundToInt(numberOf(f, 1))));
  };
  QObject::connect(tsSet, &QPushButton::clicked, page, [this, actual, &store] {
    // An empty signature part is read as 1 and not as the 4 shown at the start. Values below 1 are
    // lifted to 1.
    store.setMeterAtBar(actual(tsBar), std::max(1, roundToInt(numberOf(tsNum, 1))),
                        std::max(1, roundToInt(numberOf(tsDen, 1))));
  });
  QObject::connect(tSet, &QPushButton::clicked, page, [this, actual, &store] {
    // The beat is rounded and kept at 1 or above, so an empty field sets the tempo on the
    // downbeat.
    store.setTempoEventAtBar(actual(tBar), typedTempo(tTempo), false,
                             std::max(1, roundToInt(numberOf(tBeat, 1))));
  });
  QObject::connect(rSet, &QPushButton::clicked, page, [this, actual, &store] {
    store.setTempoRamp(actual(rFrom), typedTempo(rStart), actual(rTo), typedTempo(rEnd));
  });
  // setText emits textChanged as well, so loading a ramp from a chip or a row updates the hint
  // without a further call.
  for (QLineEdit* f : {rFrom, rTo, rStart, rEnd})
    QObject::connect(f, &QLineEdit::textChanged, page, [this] { updateRampHint(); });

  // "@ bar n" fills the tool's bar with the playhead's bar (and the tempo
  // tools' tempo with the playhead's tempo).
  auto playhead = [&store] {
    // Evaluated on the click, so the playhead's position at that moment counts, whatever the chip
    // says.
    const int bar = store.displayBar(store.playheadPos().bar);
    const double tempo = roundHalfUp(tempoAtBeat(store.tempoSegments(), store.playheadBeat()));
    return std::pair<QString, QString>(QString::number(bar), bpm(tempo));
  };
  QObject::connect(chips[0], &QToolButton::clicked, page,
                   [this, playhead] { tsBar->setText(playhead().first); });
  QObject::connect(chips[1], &QToolButton::clicked, page, [this, playhead] {
    const auto [bar, tempo] = playhead();
    tBar->setText(bar);
    tTempo->setText(tempo);
  });
  // The end of the ramp is left for the user; just the start bar and start tempo are filled.
  QObject::connect(chips[2], &QToolButton::clicked, page, [this, playhead] {
    const auto [bar, tempo] = playhead();
    rFrom->setText(bar);
    rStart->setText(tempo);
  });
  return page;
}

// Uses typedTempo like the Set button, so the hint shows the tempos after rounding and clamping.
// 120 to 100 reads "slowing down", and equal values read "no change". Bars appear as typed.
void TempoToolsPanel::Impl::updateRampHint() {
  const double a = typedTempo(rStart);
  const double b = typedTempo(rEnd);
  const QString dir = b > a   ? QStringLiteral("speeding up")
                      : b < a ? QStringLiteral("slowing down")
                              : QStringLiteral("no change");
  const QString from = rFrom->text().trimmed().isEmpty() ? QStringLiteral("1") : rFrom->text();
  const QString to = rTo->text().trimmed().isEmpty() ? QStringLiteral("1") : rTo->text();
  // One arg call with six texts replaces the markers in a single pass, so a percent sign typed as
  // a bar cannot be taken for one of them.
  rampHint->setText(QStringLiteral("%1: %2=%3→%4 over bars %5–%6")
                        .arg(dir, glyphOf(ctx.store.cue().beatUnit), bpm(a), bpm(b), from.trimmed(),
                             to.trimmed()));
}

void TempoToolsPanel::Impl::refreshMeter() {
  CueStore& store = ctx.store;
  const Cue& cue = store.cue();
  const QString chipText =
      QStringLiteral("@ bar %1").arg(store.displayBar(store.playheadPos().bar));
  // Set before the comparison below, because the playhead moves without changing the cue.
  for (auto* c : chips) c->setText(chipText);
  if (meterDrawnCue && *meterDrawnCue == cue) return;
  meterDrawnCue = cue;

  const QString glyph = glyphOf(cue.beatUnit);
  for (auto* g : glyphs) g->setText(glyph + QStringLiteral("="));
  updateRampHint();
  QWidget* page = rampHint->parentWidget();

  // The stored signatures; the first one cannot be removed.
  clearLayout(sigList);
  for (std::size_t i = 0; i < cue.timeSignatures.size(); ++i) {
    // Copied for the click handler, which runs after this loop has ended and perhaps after the cue
    // has changed.
    const TimeSignature sig = cue.timeSignatures[i];
    auto* line = new QHBoxLayout;
    auto* load = new QToolButton(page);
    load->setObjectName(QStringLiteral("signatureRow"));
    load->setProperty("flat", true);
    load->setText(QStringLiteral("bar %1 · %2")
                      .arg(store.displayBar(sig.startBar))
                      .arg(meterText(sig.numerator, sig.denominator)));
    QObject::connect(load, &QToolButton::clicked, page, [this, sig, &store] {
      tsBar->setText(QString::number(store.displayBar(sig.startBar)));
      tsNum->setText(QString::number(sig.numerator));
      tsDen->setText(QString::number(sig.denominator));
    });
    line->addWidget(load);
    if (i > 0) {
      auto* x = removeButton(page);
      // Removal goes by position in the cue's list. A changed cue leads to new rows, which carry
      // new positions.
      const int index = static_cast<int>(i);
      QObject::connect(x, &QToolButton::clicked, page,
                       [&store, index] { store.removeTimeSignature(index); });
      line->addWidget(x);
    }
    line->addStretch(1);
    sigList->addLayout(line);
  }

  clearLayout(meterLists);
  if (!cue.holds.empty()) {
    meterLists->addWidget(kit::heading(QStringLiteral("Fermatas"), page));
    for (const Hold& h : cue.holds) {
      const bool caesura = h.kind == HoldKind::Caesura;
      const QString text =
          QStringLiteral("%1 bar %2, beat %3 · %4 %5s")
              .arg(caesura ? QStringLiteral("\u200B//\u200B") : QStringLiteral("𝄐"))
              .arg(store.displayBar(h.bar))
              .arg(h.beat)
              .arg(caesura ? QStringLiteral("break") : QStringLiteral("hold"))
              .arg(QString::number(h.seconds, 'g', 4));
      auto* line = new QHBoxLayout;
      line->addWidget(new QLabel(text, page));
      auto* x = removeButton(page);
      // Bar and beat identify the hold for the store; the bar is the actual one, not the display
      // bar in the text.
      const int bar = h.bar;
      const int beat = h.beat;
      QObject::connect(x, &QToolButton::clicked, page,
                       [&store, bar, beat] { store.removeHold(bar, beat); });
      line->addWidget(x);
      line->addStretch(1);
      meterLists->addLayout(line);
    }
    meterLists->addWidget(kit::hint(
        QStringLiteral("Add one from the timeline: click the bar number, set “𝄐 on beat…”."),
        page));
  }

  const auto candidates = store.rampCandidates();
  // No result and an empty result are treated alike, and the heading is left out with the rows.
  if (candidates && !candidates->empty()) {
    meterLists->addWidget(kit::heading(QStringLiteral("Looks like a ramp"), page));
    for (const RampCandidate& c : *candidates) {
      auto* line = new QHBoxLayout;
      auto* text =
          new QLabel(QStringLiteral("bars %1–%2 step %3=%4→%5 in %6 moves. Written %7?")
                         .arg(store.displayBar(c.fromBar))
                         .arg(store.displayBar(c.toBar))
                         .arg(glyph, bpm(c.from), bpm(c.to))
                         .arg(c.steps)
                         .arg(c.to < c.from ? QStringLiteral("rit.") : QStringLiteral("accel.")),
                     page);
      text->setWordWrap(true);
      auto* make = button(QStringLiteral("Make it one ramp"), page, "makeRamp");
      const int from = c.fromBar;
      const int to = c.toBar;
      QObject::connect(make, &QPushButton::clicked, page,
                       [&store, from, to] { store.applyRampOver(from, to); });
      line->addWidget(text, 1);
      line->addWidget(make);
      meterLists->addLayout(line);
    }
    meterLists->addWidget(kit::hint(QStringLiteral("Notation software exports an accel./rit. as "
                                                   "small steps; one real ramp lands hits more "
                                                   "precisely."),
                                    page));
  }

  meterLists->addWidget(kit::heading(QStringLiteral("Tempo changes"), page));
  // Sorted because each event has to find its successor, which gives the end of a ramp.
  const std::vector<TempoEvent> events = sortedTempoEvents(cue.tempo);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const TempoEvent e = events[i];
    const std::optional<TempoEvent> next =
        i + 1 < events.size() ? std::optional(events[i + 1]) : std::nullopt;
    // The last event has no successor, so a ramp flag on it is ignored and it reads as a steady
    // tempo.
    const bool ramp = e.ramp && next;
    QString text =
        QStringLiteral("bar %1 · %2=%3").arg(store.displayBar(e.startBar)).arg(glyph, bpm(e.tempo));
    if (ramp) {
      text += QStringLiteral(" → %1 %2")
                  .arg(bpm(next->tempo),
                       next->tempo > e.tempo ? QStringLiteral("accel.") : QStringLiteral("rit."));
    }
    auto* line = new QHBoxLayout;
    auto* row = new QToolButton(page);
    row->setObjectName(QStringLiteral("tempoChangeRow"));
    row->setProperty("flat", true);
    row->setText(text);
    // Loads the tool that matches the row. An event of 100 that ramps to 120 at a later bar fills
    // the four ramp fields; a steady one fills bar, beat and tempo. The events are captured by
    // value because events ends with this call.
    QObject::connect(row, &QToolButton::clicked, page, [this, e, next, ramp, &store] {
      if (ramp) {
        rFrom->setText(QString::number(store.displayBar(e.startBar)));
        rTo->setText(QString::number(store.displayBar(next->startBar)));
        rStart->setText(bpm(e.tempo));
        rEnd->setText(bpm(next->tempo));
      } else {
        tBar->setText(QString::number(store.displayBar(e.startBar)));
        tBeat->setText(QString::number(e.beat.value_or(1)));
        tTempo->setText(bpm(e.tempo));
      }
    });
    line->addWidget(row);
    if (i > 0) {
      auto* x = removeButton(page);
      // Taken from the event and not from i, since i is a position in the sorted copy and not in
      // the cue.
      const int bar = e.startBar;
      QObject::connect(x, &QToolButton::clicked, page,
                       [&store, bar] { store.removeTempoEventAtBar(bar); });
      line->addWidget(x);
    }
    line->addStretch(1);
    meterLists->addLayout(line);
  }
}

// ------------------------------------------------------------------ timing sheet

QWidget* TempoToolsPanel::Impl::buildSheet() {
  // Builds the head line and an empty table. refreshSheet sets the rows and columns, as they
  // depend on the cue and the settings.
  auto* page = new QWidget;
  auto* lay = new QVBoxLayout(page);
  auto* head = new QHBoxLayout;
  head->addWidget(kit::heading(QStringLiteral("Timing sheet"), page));
  sheetCount = kit::hint(QString(), page);
  sheetCount->setObjectName(QStringLiteral("sheetCount"));
  head->addWidget(sheetCount, 1);
  lay->addLayout(head);
  sheet = new SheetTable(page);
  sheet->setObjectName(QStringLiteral("timingSheet"));
  sheet->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sheet->setSelectionBehavior(QAbstractItemView::SelectRows);
  sheet->setSelectionMode(QAbstractItemView::SingleSelection);
  sheet->verticalHeader()->hide();
  sheet->horizontalHeader()->setStretchLastSection(true);
  auto select = [this](int row) {
    if (row < 0 || row >= static_cast<int>(sheetHits.size())) return;
    // Copied before the call below, which can lead to a refresh that assigns sheetHits anew. Rows
    // without a hit hold an empty id and are left out by the next check.
    const std::string id = sheetHits[static_cast<std::size_t>(row)];
    if (id.empty()) return;
    // Picking a row here keeps the sheet in view.
    fromSheet = true;
    ctx.store.selectHit(id);
    fromSheet = false;
  };
  sheet->activate = select;
  QObject::connect(sheet, &QTableWidget::cellClicked, page,
                   [select](int row, int) { select(row); });
  lay->addWidget(sheet, 1);
  return page;
}

// Works in two steps: the cells are rebuilt if cue, feet setting or grid length changed, and the
// highlight is then set on every call. Selecting a hit elsewhere therefore moves the highlight
// without a rebuild.
void TempoToolsPanel::Impl::refreshSheet() {
  CueStore& store = ctx.store;
  const Cue& cue = store.cue();
  const bool feet = store.settings().feetFrames;
  const CueReport& report = store.report();
  // The grid also grows with an imported score's length.
  if (!sheetDrawnCue || !(*sheetDrawnCue == cue) || sheetDrawnFeet != feet ||
      sheetDrawnBars != report.grid.downbeats.size()) {
    sheetDrawnCue = cue;
    sheetDrawnFeet = feet;
    sheetDrawnBars = report.grid.downbeats.size();
    const auto& downbeats = report.grid.downbeats;
    const int n = static_cast<int>(downbeats.size());
    sheetCount->setText(QStringLiteral("%1 bars · where every downbeat falls").arg(n));

    QStringList headers{QStringLiteral("Bar"), QStringLiteral("Downbeat TC")};
    if (feet) headers << QStringLiteral("Ft+fr");
    headers << QStringLiteral("Sec") << QStringLiteral("Nearest sync point")
            << QStringLiteral("How close");
    // With every tempo mark played as printed: shown only when some landing
    // in the sheet changes.
    const PrintedReport printed = reportPrinted(cue, report, store.printedPrecision());
    // A second tempo map, compiled from the printed tempos. It gives the time at which a beat
    // falls when the score is played as printed.
    const TempoSegments printedSegs = compileCueTempo(cue, printed.map);
    // Takes the hit's time and its nearest downbeat from the report and measures the distance
    // again on the printed map. The downbeat is kept the same, so the figures compare one landing
    // with another and not two different bars.
    auto printedOff = [&](const HitReport& r) {
      return framesOff(r.relSeconds, timeAtBeat(printedSegs, r.nearestDownbeat.beatIndex), cue.rate,
                       cue.toleranceFrames);
    };
    // Compares what the reader can see, whole frames and tolerance, so a shift of a fraction that
    // changes neither is not reported.
    auto differs = [](const FramesOff& a, const FramesOff& b) {
      return a.rounded != b.rounded || a.withinTolerance != b.withinTolerance;
    };
    bool showPrinted = false;
    for (const HitReport& r : report.reports) {
      showPrinted = showPrinted || differs(printedOff(r), r.nearestDownbeat.framesOff);
    }
    if (showPrinted) headers << QStringLiteral("As printed");
    // Drops old items and labels, so leftover cells cannot show up in the new layout. The labels
    // have to be set again after it.
    sheet->clear();
    sheet->setColumnCount(static_cast<int>(headers.size()));
    sheet->setHorizontalHeaderLabels(headers);
    sheet->setRowCount(n);
    sheetHits.assign(static_cast<std::size_t>(n), std::string());

    // Each bar shows the hit whose nearest downbeat it is; of several, the closest.
    const auto perBar = closestHitPerBar(report, &HitReport::nearestDownbeat);
    std::vector<const HitReport*> best(static_cast<std::size_t>(n), nullptr);
    for (int i = 0; i < n; ++i) {
      // Grid rows and bar numbers need not start at the same value, so the row takes its hit
      // through the downbeat's bar. The range check leaves the pointer null for bars the list does
      // not cover.
      const int bar = downbeats[static_cast<std::size_t>(i)].bar;
      if (bar >= 0 && bar < static_cast<int>(perBar.size()))
        best[static_cast<std::size_t>(i)] = perBar[static_cast<std::size_t>(bar)];
    }
    const double startSec = tcToSeconds(cue.startTC, cue.rate);
    const double pictureSec = store.timeAtBar(cue.videoStartBar);
    for (int i = 0; i < n; ++i) {
      const GridBeat& db = downbeats[static_cast<std::size_t>(i)];
      int col = 0;
      // Places the text in the next column of the row. The header list above and these calls must
      // name the columns in the same order, optional ones included.
      auto put = [&](const QString& text) {
        auto* item = new QTableWidgetItem(text);
        sheet->setItem(i, col++, item);
        return item;
      };
      put(QString::number(store.displayBar(db.bar)));
      put(q(formatTC(secondsToTC(startSec + db.timeSec, cue.rate), cue.rate)));
      if (feet) {
        // Footage is counted from the bar where the picture starts, so earlier downbeats get a
        // dash. The margin of 1e-9 keeps floating-point error from turning the start itself into a
        // dash.
        put(db.timeSec < pictureSec - 1e-9 ? QStringLiteral("—")
                                           : q(formatFeetFrames(roundHalfUp(secondsToFrames(
                                                 db.timeSec - pictureSec, cue.rate)))));
      }
      put(q(fmtSeconds(db.timeSec)));
      const HitReport* r = best[static_cast<std::size_t>(i)];
      if (r) {
        sheetHits[static_cast<std::size_t>(i)] = r->hitId;
        put(r->label.empty() ? QStringLiteral("—") : q(r->label));
        const FramesOff& fo = r->nearestDownbeat.framesOff;
        QTableWidgetItem* how = put(q(landingPhrase(fo)));
        const FramesClass cls = framesClass(fo);
        how->setForeground(cls == FramesClass::Warn ? theme::WARN : theme::GOOD);
        // Bold sets a landing of class Zero apart from others that share the good colour.
        if (cls == FramesClass::Zero) {
          QFont f = how->font();
          f.setBold(true);
          how->setFont(f);
        }
        if (showPrinted) {
          const FramesOff p = printedOff(*r);
          if (!differs(p, fo)) {
            put(QStringLiteral("same"));
          } else {
            // Gives the signed number of frames and the phrase, and takes its colour from the
            // printed landing, which can differ from the colour in the column before.
            QTableWidgetItem* as = put(q(signedFrames(p.rounded) + " · " + landingPhrase(p)));
            as->setForeground(p.withinTolerance ? theme::GOOD : theme::WARN);
          }
        }
      } else {
        // The cells are filled even without a hit, because the loop below fetches an item for each
        // column and uses it directly.
        put(QString());
        put(QString());
        if (showPrinted) put(QString());
      }
      // Only rows with a sync point take focus and selection.
      for (int c = 0; c < sheet->columnCount(); ++c) {
        QTableWidgetItem* item = sheet->item(i, c);
        // Leaving out the selectable flag keeps such rows from being highlighted, while the
        // enabled flag keeps their text from being greyed out.
        if (!r) item->setFlags(Qt::ItemIsEnabled);
      }
    }
    sheet->resizeColumnsToContents();
  }
  // The selected hit's row is highlighted.
  const auto& sel = store.selectedHitId();
  int row = -1;
  // The test of sel in the loop condition guards the dereference inside. Without a selection, row
  // stays -1.
  for (std::size_t i = 0; sel && i < sheetHits.size(); ++i) {
    if (sheetHits[i] == *sel) row = static_cast<int>(i);
  }
  if (row >= 0) {
    // A row that is already current is not selected again, so repeated refreshes do not disturb
    // the table.
    if (sheet->currentRow() != row) sheet->selectRow(row);
  } else {
    sheet->clearSelection();
  }
}

}  // namespace tf::ui
