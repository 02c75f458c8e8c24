/*
 * Hosts the four tabs of the tempo tools and decides when each of them redraws. Store changes
 * arrive in refresh, which first lets a new selection switch the tab and then updates the tab that
 * is showing. Session changes arrive in sessionChanged, which compares revisions and touches just
 * the playhead chips or the sheet. The enum value of a tab doubles as its button id and its page
 * index, so the order in which pages are added must follow it. Leaving the find tab or hiding the
 * panel drops the preview.
 */
#include "ui/panels/tempo_tools_panel.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/panel_kit.h"
#include "document/write_in.h"
#include "panels/tempo_tools/find_tab.h"
#include "panels/tempo_tools/meter_tab.h"
#include "panels/tempo_tools/sheet_tab.h"
#include "session/session.h"
#include "ui/panels/write_in_panel.h"

namespace tf::ui {

struct TempoToolsPanel::Impl {
  UiContext& ctx;
  TempoToolsPanel& self;
  CueStore::Subscription sub;
  Subscription sessionSub;
  // The last session revisions handled. sessionChanged compares against them to tell what kind of
  // change it was called for.
  std::uint64_t seenTransport = 0;
  std::uint64_t seenDisplay = 0;
  bool refreshing = false;

  Tab tab = Tab::Find;
  QButtonGroup* tabs = nullptr;
  QToolButton* tabButtons[4] = {};
  QLabel* badge = nullptr;
  QStackedWidget* stack = nullptr;
  WriteInPanel* writeIn = nullptr;
  tempo_tools::FindTab find;
  tempo_tools::MeterTab meter;
  tempo_tools::SheetTab sheet;

  // Selection identity.
  std::optional<int> lastSegIndex;
  std::vector<std::string> lastMulti;
  bool selectionSeen = false;

  // Members are initialised in the order they are declared, so refreshing is already set when it
  // is passed to find.
  Impl(UiContext& c, TempoToolsPanel& s)
      : ctx(c), self(s), find(c, refreshing), meter(c), sheet(c) {}

  void buildTabs(QVBoxLayout* outer);
  void refreshAll();
  void refreshBadge();
  void watchSelection();
  void sessionChanged();
};

// ------------------------------------------------------------------ tabs

TempoToolsPanel::TempoToolsPanel(UiContext& ctx, QWidget* parent)
    : QWidget(parent), d_(std::make_unique<Impl>(ctx, *this)) {
  setObjectName(QStringLiteral("tempoTools"));
  auto* outer = new QVBoxLayout(this);
  d_->buildTabs(outer);
  // The subscriptions come after buildTabs because their callbacks use the widgets it creates. The
  // closing refresh draws the first state.
  d_->sub = ctx.store.subscribe([this] { refresh(); });
  d_->sessionSub = ctx.session.subscribe([this] { d_->sessionChanged(); });
  refresh();
}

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
    b->setProperty("tab", true);  // the selected tab is underlined
    // The id given here comes back through idClicked and is cast to a Tab, so button i has to
    // stand for the tab with value i.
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
  stack->addWidget(scrolled(find.build()));
  stack->addWidget(scrolled(meter.build()));
  // The sheet goes in without a scroll area because its table scrolls by itself, which keeps the
  // header row in view.
  stack->addWidget(sheet.build());
  writeIn = new WriteInPanel(ctx, stack);
  stack->addWidget(scrolled(writeIn));
  outer->addWidget(stack, 1);
  tabButtons[0]->setChecked(true);
}

TempoToolsPanel::Tab TempoToolsPanel::tab() const { return d_->tab; }

// The button and the page are set even when the tab is the same, while the preview and the redraw
// are left alone in that case. setChecked does not emit idClicked, so this does not call itself
// again.
void TempoToolsPanel::setTab(Tab tab) {
  const bool changed = d_->tab != tab;
  d_->tab = tab;
  d_->tabButtons[static_cast<int>(tab)]->setChecked(true);
  d_->stack->setCurrentIndex(static_cast<int>(tab));
  if (!changed) return;
  if (tab != Tab::Find) d_->find.clearPreview();
  refresh();
}

QAbstractButton* TempoToolsPanel::tabButton(Tab tab) const {
  return d_->tabButtons[static_cast<int>(tab)];
}

WriteInPanel* TempoToolsPanel::writeInPanel() const { return d_->writeIn; }

void TempoToolsPanel::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Brings the page up to date as it appears and restores the preview that hideEvent took away.
  refresh();
}

void TempoToolsPanel::hideEvent(QHideEvent* e) {
  d_->find.clearPreview();
  QWidget::hideEvent(e);
}

void TempoToolsPanel::refresh() {
  // Setting the preview notifies the store's subscribers again; that nested
  // call has nothing new to show.
  if (d_->refreshing) return;
  d_->refreshing = true;
  // The flag must come down on an exception too, or later refreshes would return at once and the
  // panel would stay frozen.
  try {
    d_->refreshAll();
  } catch (...) {
    d_->refreshing = false;
    throw;
  }
  d_->refreshing = false;
}

void TempoToolsPanel::Impl::refreshAll() {
  // Runs first because it may change the tab that the switch below draws.
  watchSelection();
  refreshBadge();
  // Only the shown tab is kept up to date; the others catch up when shown.
  switch (tab) {
    case Tab::Find:
      find.refresh(false);
      break;
    case Tab::Meter:
      meter.refresh();
      break;
    case Tab::Sheet:
      sheet.refresh();
      break;
    case Tab::WriteIn:
      break;
  }
}

// The playhead moves the "@ bar" chips of "By hand"; feet+frames changes the
// sheet's columns. Nothing else of the session is shown here.
void TempoToolsPanel::Impl::sessionChanged() {
  const auto transport = ctx.session.revision(SessionChange::Transport);
  const auto display = ctx.session.revision(SessionChange::Display);
  const bool moved = transport != seenTransport;
  const bool restyled = display != seenDisplay;
  seenTransport = transport;
  seenDisplay = display;
  // A moving playhead updates the chip texts and nothing more, so playback does not check or
  // redraw the lists.
  if (moved && tab == Tab::Meter) meter.updateChips();
  if (restyled && tab == Tab::Sheet) sheet.refresh();
}

void TempoToolsPanel::Impl::refreshBadge() {
  const auto items = ctx.store.writeInItems();
  // A missing result counts as no items, which hides the badge.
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
  const bool changed = !selectionSeen || idx != lastSegIndex || multi != lastMulti;
  selectionSeen = true;
  // Stored before the early return, so a selection made in the sheet is taken as seen and a later,
  // unrelated refresh does not switch the tab because of it.
  lastSegIndex = idx;
  lastMulti = multi;
  if (!changed || sheet.selecting()) return;
  if ((idx && store.selectedSegment()) || multi.size() >= 2) {
    if (tab != Tab::Find) {
      // The tab is set directly and not through setTab, since refreshAll is already running and
      // draws the find tab right after this.
      tab = Tab::Find;
      tabButtons[0]->setChecked(true);
      stack->setCurrentIndex(0);
    }
  }
}

}  // namespace tf::ui
