/*
 * Fills a table with one row per downbeat of the report's grid: its timecode, its seconds and the
 * sync point that lands nearest to it. build creates the table and connects clicks and Enter to
 * one selection function. refresh rebuilds the cells when the document, the feet setting or the
 * grid length changes, and then brings the highlighted row in line with the store. sheetHits links
 * the two: refresh writes the hit id for each row, and the selection function reads it. fromSheet
 * is up while a selection made here is passed to the store.
 */
#include "panels/tempo_tools/sheet_tab.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "document/cue_store.h"
#include "panels/tempo_tools/kit.h"
#include "session/session.h"
#include "timing/printed.h"
#include "ui/common/theme.h"

namespace tf::ui::tempo_tools {

// The timing sheet's table: Enter on a row with a sync point selects it.
class SheetTable : public QTableWidget {
 public:
  using QTableWidget::QTableWidget;
  // May be left empty; Enter then gets the table's normal handling.
  std::function<void(int row)> activate;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && activate &&
        currentRow() >= 0) {
      // The key event ends here and does not reach the base class. currentRow is -1 when no cell
      // is current, which the check above rules out.
      activate(currentRow());
      return;
    }
    QTableWidget::keyPressEvent(e);
  }
};

QWidget* SheetTab::build() {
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
    // A copy, because selectHit can notify subscribers, and a refresh started that way may
    // reassign sheetHits during the call.
    const std::string id = sheetHits[static_cast<std::size_t>(row)];
    if (id.empty()) return;
    // Picking a row here keeps the sheet in view.
    fromSheet = true;
    // The flag has to surround this call, since the selection watcher asks selecting() while the
    // store is still notifying. Outside the call it would no longer tell a pick in the sheet from
    // one made elsewhere.
    ctx.store.selectHit(id);
    fromSheet = false;
  };
  sheet->activate = select;
  QObject::connect(sheet, &QTableWidget::cellClicked, page,
                   [select](int row, int) { select(row); });
  lay->addWidget(sheet, 1);
  return page;
}

void SheetTab::refresh() {
  CueStore& store = ctx.store;
  const Cue& cue = store.cue();
  const bool feet = ctx.session.settings().feetFrames;
  const CueReport& report = store.report();
  // The grid also grows with an imported score's length.
  const auto doc = store.revision(StoreChange::Document);
  // Rebuilding resizes columns and replaces every cell, so it is done just when one of these three
  // inputs differs. A change of selection alone skips to the highlighting at the end.
  if (sheetDrawnDoc != doc || sheetDrawnFeet != feet ||
      sheetDrawnBars != report.grid.downbeats.size()) {
    sheetDrawnDoc = doc;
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
    const std::vector<PrintedDownbeat> printed =
        printedDownbeats(cue, report, reportPrinted(cue, report, store.printedPrecision()));
    // If no landing differs, the column is left out altogether; the header and the cells below
    // both follow this flag.
    const bool showPrinted = std::any_of(printed.begin(), printed.end(),
                                         [](const PrintedDownbeat& p) { return p.differs; });
    if (showPrinted) headers << QStringLiteral("As printed");
    // clear drops the old items and header labels but keeps the table's size, so the labels are
    // set after it and after the new column count.
    sheet->clear();
    sheet->setColumnCount(static_cast<int>(headers.size()));
    sheet->setHorizontalHeaderLabels(headers);
    sheet->setRowCount(n);
    sheetHits.assign(static_cast<std::size_t>(n), std::string());

    // Each bar shows the hit whose nearest downbeat it is; of several, the closest.
    const auto perBar = nearestHitPerDownbeat(report);
    std::vector<const HitReport*> best(static_cast<std::size_t>(n), nullptr);
    for (int i = 0; i < n; ++i) {
      // Rows are counted from the start of the grid while perBar is indexed by bar number, so the
      // two are matched through the downbeat's own bar. A bar outside perBar leaves the row
      // without a hit.
      const int bar = downbeats[static_cast<std::size_t>(i)].bar;
      if (bar >= 0 && bar < static_cast<int>(perBar.size()))
        best[static_cast<std::size_t>(i)] = perBar[static_cast<std::size_t>(bar)];
    }
    const double startSec = tcToSeconds(cue.startTC, cue.rate);
    const double pictureSec = store.timeAtBar(cue.videoStartBar);
    for (int i = 0; i < n; ++i) {
      const GridBeat& db = downbeats[static_cast<std::size_t>(i)];
      int col = 0;
      // Appends to the next free column of row i. The optional columns shift the later ones, so
      // the calls below must keep to the order of the headers.
      auto put = [&](const QString& text) {
        auto* item = new QTableWidgetItem(text);
        sheet->setItem(i, col++, item);
        return item;
      };
      put(QString::number(store.displayBar(db.bar)));
      put(q(formatTC(secondsToTC(startSec + db.timeSec, cue.rate), cue.rate)));
      if (feet) {
        // Downbeats before the picture starts have no footage count and show a dash. The small
        // margin lets a downbeat that equals the start, apart from floating-point error, count as
        // 0.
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
        if (cls == FramesClass::Zero) {
          QFont f = how->font();
          f.setBold(true);
          how->setFont(f);
        }
        if (showPrinted) {
          // printed runs parallel to report.reports. r points into that vector, so subtracting its
          // start gives the index.
          const PrintedDownbeat& p = printed[static_cast<std::size_t>(r - report.reports.data())];
          if (!p.differs) {
            put(QStringLiteral("same"));
          } else {
            QTableWidgetItem* as =
                put(q(signedFrames(p.printed.rounded) + " · " + landingPhrase(p.printed)));
            as->setForeground(p.printed.withinTolerance ? theme::GOOD : theme::WARN);
          }
        }
      } else {
        // Empty items are still created, because the flag loop below uses the item of every column
        // without a null check.
        put(QString());
        put(QString());
        if (showPrinted) put(QString());
      }
      // Only rows with a sync point take focus and selection.
      for (int c = 0; c < sheet->columnCount(); ++c) {
        QTableWidgetItem* item = sheet->item(i, c);
        if (!r) item->setFlags(Qt::ItemIsEnabled);
      }
    }
    sheet->resizeColumnsToContents();
  }
  // The selected hit's row is highlighted.
  const auto& sel = store.selectedHitId();
  int row = -1;
  // With no selected hit the loop does not run and row stays -1, which clears the highlight below.
  for (std::size_t i = 0; sel && i < sheetHits.size(); ++i) {
    if (sheetHits[i] == *sel) row = static_cast<int>(i);
  }
  if (row >= 0) {
    // Skipping the row that is already current leaves the selection and scroll position alone on
    // repeated refreshes.
    if (sheet->currentRow() != row) sheet->selectRow(row);
  } else {
    sheet->clearSelection();
  }
}

}  // namespace tf::ui::tempo_tools
