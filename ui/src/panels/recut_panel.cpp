/*
 * Builds the panel for bringing cues back in line after the picture is recut: saved versions, a
 * shift from an edit point, a match against a new spotting list, and a conform from an old and a
 * new change list. Text in the list fields is parsed as it changes into a diff or a set of shifts
 * held in Impl and drawn as a preview, and the apply buttons hand that held result to the cue
 * store. When the store reports a document change, all the previews are worked out again from the
 * open cue. build() has to run before any refresh, because the refreshes write into widgets it
 * creates. A shift, respot, conform or restore that goes through ends by closing the panel.
 */
#include "ui/panels/recut_panel.h"

#include "shell/spotting_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <functional>
#include <optional>

#include "common/panel_kit.h"
#include "document/cue_store.h"
#include "document/revision_watch.h"
#include "files/conform.h"
#include "files/host_port.h"
#include "files/spotting.h"
#include "files/store_logic.h"
#include "files/text_decode.h"
#include "host/command_table.h"
#include "timing/format.h"
#include "timing/rounding.h"
#include "ui/common/timecode_field.h"

namespace tf::ui {

using files::applyRespot;
using files::changeEventsOf;
using files::changeListShifts;
using files::ChangeShift;
using files::parseSpottingText;
using files::respotApplier;
using files::RespotDiff;
using files::respotDiff;
using files::RespotMissing;
using files::RespotMove;
using files::RespotOptions;
using files::shiftAtTime;
using files::SpottedHit;

using kit::clearLayout;
using kit::q;

namespace {

// Zero takes the "s" as well, so the preview reads "0 sync points".
QString plural(long n) { return n == 1 ? QString() : QStringLiteral("s"); }

// "a, b, c" of the first three names, with "…" when there are more.
QString firstThree(const std::vector<QString>& names) {
  QStringList shown;
  for (std::size_t i = 0; i < names.size() && i < 3; ++i) shown << names[i];
  QString out = shown.join(QStringLiteral(", "));
  if (names.size() > 3) out += QStringLiteral("…");
  return out;
}

// A text area that takes a dropped file's text in place of its own.
class DropText : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  // Called with the local path of a dropped file. While it is unset, drops go to the base class.
  std::function<void(const QString& path)> fileDropped;

 protected:
  // Any drag that carries URLs is accepted here, local or not; dropEvent makes the finer choice.
  // Drags without URLs keep the normal text behaviour.
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (e->mimeData()->hasUrls()) {
      e->acceptProposedAction();
      return;
    }
    QPlainTextEdit::dragEnterEvent(e);
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (e->mimeData()->hasUrls()) {
      e->acceptProposedAction();
      return;
    }
    QPlainTextEdit::dragMoveEvent(e);
  }
  void dropEvent(QDropEvent* e) override {
    const auto urls = e->mimeData()->urls();
    // Only the first URL counts, so dropping several files reads one. A first URL that isn't a
    // local file falls through to the ordinary text drop.
    if (!urls.isEmpty() && urls.front().isLocalFile() && fileDropped) {
      e->acceptProposedAction();
      fileDropped(urls.front().toLocalFile());
      return;
    }
    QPlainTextEdit::dropEvent(e);
  }
};

}  // namespace

// The widget pointers are plain because Qt's parent chain owns the widgets. Some are null at
// times: allCues when the panel was built with a single cue, and the respot and conform controls
// whenever there is no result to act on.
struct RecutPanel::Impl {
  UiContext& ctx;
  RecutPanel& self;
  // The callback registered under this captures the panel, so the subscription is kept here, with
  // the panel's own state.
  CueStore::Subscription sub;

  QLineEdit* version = nullptr;
  QPushButton* keep = nullptr;
  QComboBox* restore = nullptr;
  TimecodeField* editPoint = nullptr;
  // The edit point as last committed in the field. The preview and the shift both read this value,
  // not the widget, so a half-typed timecode affects neither.
  Timecode editTC;
  QSpinBox* delta = nullptr;
  QCheckBox* allCues = nullptr;
  QLabel* preview = nullptr;
  QPushButton* shift = nullptr;
  DropText* fresh = nullptr;
  QCheckBox* addNew = nullptr;
  QCheckBox* removeMissing = nullptr;
  // The two choices are kept apart from their checkboxes because refreshRespot() creates new boxes
  // each time the list changes. Adding starts on and removing starts off, so points are removed
  // only after someone ticks the box.
  bool addNewOn = true;
  bool removeMissingOn = false;
  QVBoxLayout* diffBox = nullptr;
  QPushButton* applyRespot = nullptr;
  QPlainTextEdit* oldList = nullptr;
  QPlainTextEdit* newList = nullptr;
  QVBoxLayout* shiftsBox = nullptr;
  QPushButton* conform = nullptr;

  // The result behind the preview on screen. doRespot() applies this without parsing the text
  // again, and it is empty whenever the list is blank or holds no timecodes.
  std::optional<RespotDiff> diff;
  // Same idea for the change lists: doConform() applies these, and they are empty until both lists
  // parse and some events match.
  std::vector<ChangeShift> shifts;

  Impl(UiContext& c, RecutPanel& s) : ctx(c), self(s) {}

  void build();
  void refreshVersions();
  // Totals for the preview line: hits sums the affected sync points over the counted cues, and
  // whole is the number of cues that slide as one piece.
  struct RippleCount {
    long hits = 0;
    long whole = 0;
  };
  RippleCount rippleCount() const;
  void refreshRipple();
  void refreshRespot();
  void refreshShifts();
  void close() {
    if (ctx.closePanel) ctx.closePanel();
  }
  // With no confirm hook installed, the answer counts as yes.
  bool ask(const QString& question) { return !ctx.confirm || ctx.confirm(question); }
  bool multiCue() const { return ctx.store.cues().size() > 1; }
  // The cue count is checked again at each call, so a box still ticked from earlier means nothing
  // once one cue is left.
  bool acrossAll() const { return multiCue() && allCues && allCues->isChecked(); }
  // Frames at the open cue's rate. Other cues need this converted before use, as rippleCount()
  // does.
  std::int64_t editFrames() const { return tcToFrames(editTC, ctx.store.cue().rate); }

  void keepVersion();
  void restoreChosen(int index);
  void doShift();
  void doRespot();
  void doConform();
  void readFile(const QString& path);
  void chooseFile();
};

// The order matters: build() creates the widgets, then the subscription starts, then the first
// refresh() fills the version list and the preview line, which build() leaves empty.
RecutPanel::RecutPanel(UiContext& ctx, QWidget* parent)
    : QWidget(parent), d_(std::make_unique<Impl>(ctx, *this)) {
  setObjectName(QStringLiteral("recutPanel"));
  d_->build();
  // The panel shows the open cue, the cue list and the saved versions.
  d_->sub = ctx.store.subscribe([this, watch = RevisionWatch<CueStore, StoreChange>(
                                           ctx.store, {StoreChange::Document})]() mutable {
    // Notifications that don't change the document are skipped, which spares reparsing the lists
    // and recreating the preview widgets.
    if (watch.changed()) refresh();
  });
  refresh();
}

// Defaulted here and not in the header because unique_ptr needs the complete Impl type to delete
// it.
RecutPanel::~RecutPanel() = default;

QString RecutPanel::title() { return QStringLiteral("✂ The picture changed"); }

QLineEdit* RecutPanel::versionName() const { return d_->version; }
QPushButton* RecutPanel::keepButton() const { return d_->keep; }
// Null when no versions are saved, matching the hidden combo box; callers must check.
QComboBox* RecutPanel::restoreChoice() const {
  return d_->ctx.store.versions().empty() ? nullptr : d_->restore;
}
QWidget* RecutPanel::editPointField() const { return d_->editPoint; }
QSpinBox* RecutPanel::deltaField() const { return d_->delta; }
QCheckBox* RecutPanel::allCuesBox() const { return d_->allCues; }
QLabel* RecutPanel::ripplePreviewLine() const { return d_->preview; }
QPushButton* RecutPanel::shiftButton() const { return d_->shift; }
QPlainTextEdit* RecutPanel::freshList() const { return d_->fresh; }
QPushButton* RecutPanel::applyRespotButton() const { return d_->applyRespot; }
QPlainTextEdit* RecutPanel::oldList() const { return d_->oldList; }
QPlainTextEdit* RecutPanel::newList() const { return d_->newList; }
QPushButton* RecutPanel::conformButton() const { return d_->conform; }

// Text already typed in the fields stays. The diff and shifts are worked out again from it, since
// they depend on the open cue and its rate.
void RecutPanel::refresh() {
  d_->refreshVersions();
  d_->refreshRipple();
  d_->refreshRespot();
  d_->refreshShifts();
}

// Runs once, from the constructor. The static widgets are made here, while diffBox and shiftsBox
// start as empty layouts that hold the place for results the refresh methods put in and clear out.
void RecutPanel::Impl::build() {
  CueStore& store = ctx.store;
  auto* lay = new QVBoxLayout(&self);

  auto* head = new QHBoxLayout;
  head->addWidget(kit::heading(RecutPanel::title(), &self), 1);
  auto* closeButton = new QToolButton(&self);
  closeButton->setObjectName(QStringLiteral("recutClose"));
  closeButton->setText(QStringLiteral("✕"));
  closeButton->setProperty("flat", true);
  QObject::connect(closeButton, &QToolButton::clicked, &self, [this] { close(); });
  head->addWidget(closeButton);
  lay->addLayout(head);

  // Keep a version first.
  auto* vrow = new QHBoxLayout;
  vrow->addWidget(new QLabel(QStringLiteral("Before conforming, keep a version:"), &self));
  version = new QLineEdit(&self);
  version->setPlaceholderText(QStringLiteral("Director's Cut v3"));
  keep = new QPushButton(QStringLiteral("Keep"), &self);
  restore = new QComboBox(&self);
  restore->setObjectName(QStringLiteral("restoreVersion"));
  vrow->addWidget(version, 1);
  vrow->addWidget(keep);
  vrow->addWidget(restore);
  lay->addLayout(vrow);
  QObject::connect(keep, &QPushButton::clicked, &self, [this] { keepVersion(); });
  QObject::connect(version, &QLineEdit::returnPressed, &self, [this] { keepVersion(); });
  // activated fires only when the user picks an item. The setCurrentIndex(0) calls elsewhere
  // therefore don't come back into restoreChosen().
  QObject::connect(restore, &QComboBox::activated, &self, [this](int i) { restoreChosen(i); });

  // Shift everything after an edit point.
  lay->addWidget(kit::heading(QStringLiteral("Shift everything after an edit point"), &self));
  auto* srow = new QHBoxLayout;
  // Until another edit point is committed, the shift runs from the cue's start timecode.
  editTC = store.cue().startTC;
  editPoint = new TimecodeField(ctx, &self);
  editPoint->setValue(editTC, store.cue().rate);
  delta = new QSpinBox(&self);
  delta->setObjectName(QStringLiteral("recutDelta"));
  delta->setRange(-1000000, 1000000);
  delta->setValue(0);
  srow->addWidget(new QLabel(QStringLiteral("From"), &self));
  srow->addWidget(editPoint);
  srow->addWidget(new QLabel(QStringLiteral("move by"), &self));
  srow->addWidget(delta);
  srow->addWidget(new QLabel(QStringLiteral("frames"), &self));
  srow->addStretch(1);
  lay->addLayout(srow);
  QObject::connect(editPoint, &TimecodeField::committed, &self, [this](const Timecode& tc) {
    editTC = tc;
    refreshRipple();
  });
  // With a single cue there is no choice to offer, so allCues stays null and acrossAll() returns
  // false.
  if (multiCue()) {
    allCues = new QCheckBox(
        QStringLiteral("Apply across all %1 cues (a recut shifts the whole picture, so every cue "
                       "moves together)")
            .arg(store.cues().size()),
        &self);
    // Ticked before the signal is connected: toggled would otherwise call refreshRipple(), which
    // writes to preview, and that label doesn't exist yet.
    allCues->setChecked(true);
    QObject::connect(allCues, &QCheckBox::toggled, &self, [this] { refreshRipple(); });
    lay->addWidget(allCues);
  }
  preview = new QLabel(&self);
  preview->setObjectName(QStringLiteral("ripplePreview"));
  preview->setWordWrap(true);
  kit::setTone(preview, QStringLiteral("muted"));
  lay->addWidget(preview);
  shift = new QPushButton(QStringLiteral("Shift"), &self);
  lay->addWidget(shift, 0, Qt::AlignLeft);
  QObject::connect(shift, &QPushButton::clicked, &self, [this] { doShift(); });

  // Match a fresh spotting list.
  auto* mhead = new QHBoxLayout;
  mhead->addWidget(kit::heading(QStringLiteral("Match a fresh spotting list"), &self));
  mhead->addWidget(kit::hint(QStringLiteral("(this cue)"), &self), 1);
  lay->addLayout(mhead);
  lay->addWidget(kit::hint(QStringLiteral("Paste or drop editorial's new markers: sync points "
                                          "match by name, and you approve what changes."),
                           &self));
  fresh = new DropText(&self);
  fresh->setObjectName(QStringLiteral("freshList"));
  fresh->setPlaceholderText(
      QStringLiteral("01:00:04:12  door slam\n…or drop the new CSV / EDL here"));
  fresh->setFixedHeight(fresh->fontMetrics().lineSpacing() * 5 + 12);
  // A dropped file takes the same route as a chosen one: readFile() sets the text, and the
  // resulting textChanged rebuilds the diff.
  fresh->fileDropped = [this](const QString& path) { readFile(path); };
  lay->addWidget(fresh);
  auto* choose = new QPushButton(QStringLiteral("Choose a file…"), &self);
  lay->addWidget(choose, 0, Qt::AlignLeft);
  QObject::connect(choose, &QPushButton::clicked, &self, [this] { chooseFile(); });
  QObject::connect(fresh, &QPlainTextEdit::textChanged, &self, [this] { refreshRespot(); });
  diffBox = new QVBoxLayout;
  lay->addLayout(diffBox);

  // Editorial change list.
  lay->addWidget(kit::heading(QStringLiteral("Editorial change list: old vs new"), &self));
  lay->addWidget(kit::hint(QStringLiteral("Paste the OLD marker list/EDL and the NEW one; every "
                                          "region's shift is computed and every sync point (all "
                                          "cues) moves with its region."),
                           &self));
  auto* lists = new QHBoxLayout;
  oldList = new QPlainTextEdit(&self);
  newList = new QPlainTextEdit(&self);
  oldList->setObjectName(QStringLiteral("oldList"));
  newList->setObjectName(QStringLiteral("newList"));
  oldList->setPlaceholderText(QStringLiteral("OLD list…"));
  newList->setPlaceholderText(QStringLiteral("NEW list…"));
  for (auto* t : {oldList, newList}) {
    t->setFixedHeight(t->fontMetrics().lineSpacing() * 5 + 12);
    lists->addWidget(t);
    // Either list changing recomputes the shifts, because they come from comparing the two.
    QObject::connect(t, &QPlainTextEdit::textChanged, &self, [this] { refreshShifts(); });
  }
  lay->addLayout(lists);
  shiftsBox = new QVBoxLayout;
  lay->addLayout(shiftsBox);
  lay->addStretch(1);
}

// Item 0 is the "restore…" prompt, so saved version v sits at item v + 1. The items are replaced
// only when the names differ from those shown.
void RecutPanel::Impl::refreshVersions() {
  const auto& versions = ctx.store.versions();
  QStringList names{QStringLiteral("restore…")};
  for (const auto& v : versions) names << q(v.name);
  QStringList shown;
  for (int i = 0; i < restore->count(); ++i) shown << restore->itemText(i);
  if (names != shown) {
    const QSignalBlocker block(restore);
    restore->clear();
    restore->addItems(names);
  }
  // Done even when the names are unchanged, so the box always goes back to the prompt and never
  // looks like a current version.
  restore->setCurrentIndex(0);
  restore->setVisible(!versions.empty());
}

void RecutPanel::Impl::keepVersion() {
  CueStore& store = ctx.store;
  QString name = version->text().trimmed();
  // A blank name gets a numbered one: with two versions already saved, the next is "before recut
  // (3)".
  if (name.isEmpty()) name = QStringLiteral("before recut (%1)").arg(store.versions().size() + 1);
  store.saveVersion(name.toStdString());
  version->clear();
}

void RecutPanel::Impl::restoreChosen(int index) {
  CueStore& store = ctx.store;
  // Undoes the offset of the prompt item. Picking the prompt gives -1 and ends below without a
  // restore.
  const int v = index - 1;
  if (v < 0 || v >= static_cast<int>(store.versions().size())) {
    restore->setCurrentIndex(0);
    return;
  }
  const QString name = q(store.versions()[static_cast<std::size_t>(v)].name);
  // Reset before asking, so the prompt is back whether the user declines, the restore fails or it
  // succeeds.
  restore->setCurrentIndex(0);
  if (!ask(restoreVersionQuestion(name))) return;
  try {
    store.restoreVersion(v);
  } catch (const std::exception& e) {
    // A version that no longer reads changes nothing; say why.
    store.flash(e.what());
    return;
  }
  close();
}

// Counts what a shift from the edit point would touch, in the open cue or in all of them depending
// on acrossAll(). doShift() uses the same count in its question, so the question and the preview
// agree.
RecutPanel::Impl::RippleCount RecutPanel::Impl::rippleCount() const {
  const CueStore& store = ctx.store;
  const std::int64_t from = editFrames();
  // Other cues count the edit point at their own rate, through real seconds.
  const double fromSec = framesToSeconds(static_cast<double>(from), store.cue().rate);
  RippleCount n;
  auto count = [&](const Cue& c, std::int64_t at) {
    const RipplePreview p = ripplePreview(c, at);
    n.hits += p.affected;
    // A cue that has sync points but none affected is left out of the whole count. A cue with no
    // sync points can still count, adding nothing to hits.
    if (p.wholeCue && (p.affected > 0 || c.hits.empty())) ++n.whole;
  };
  if (acrossAll()) {
    // The same moment has a different frame number at each rate. With the open cue at 24 fps,
    // frame 240 is 10 seconds in, which is frame 250 in a cue at 25 fps. The result is rounded
    // because ripplePreview() is given a whole frame.
    for (const Cue& c : store.cues())
      count(c, static_cast<std::int64_t>(roundHalfUp(secondsToFrames(fromSec, c.rate))));
  } else {
    count(store.cue(), from);
  }
  return n;
}

// Depends on the edit point and the scope but not on the number of frames, which is why the delta
// field isn't connected to it.
void RecutPanel::Impl::refreshRipple() {
  const auto [hits, whole] = rippleCount();
  const RateKey rate = ctx.store.cue().rate;
  QString text = QStringLiteral("%1 sync point%2 on or after %3 will move")
                     .arg(hits)
                     .arg(plural(hits))
                     .arg(q(formatTC(editTC, rate)));
  if (whole > 0) {
    // The verb agrees with the count: "1 cue slides whole" but "2 cues slide whole".
    text += QStringLiteral(" · %1 cue%2 slide%3 whole (timing intact, nothing to re-solve)")
                .arg(whole)
                .arg(plural(whole))
                .arg(whole == 1 ? QStringLiteral("s") : QString());
  }
  preview->setText(text);
}

void RecutPanel::Impl::doShift() {
  CueStore& store = ctx.store;
  const int d = delta->value();
  // A zero shift would do nothing, so the panel stays open with a hint instead of closing as if
  // work had been done.
  if (d == 0) {
    store.flash("Set how many frames the picture moved (±)");
    return;
  }
  // Read once, so the question and the shift that follows use the same scope. Only a shift across
  // all cues asks first.
  const bool all = acrossAll();
  if (all && !ask(shiftAllCuesQuestion(static_cast<int>(rippleCount().hits),
                                       static_cast<int>(store.cues().size()), d)))
    return;
  // The edit point goes in as frames at the open cue's rate, and the message the store returns is
  // shown to the user.
  store.flash(store.recutRipple(static_cast<double>(editFrames()), d, all));
  close();
}

// Shared by drops and the file dialog. On failure the error is shown and the text already in the
// field is left as it was.
void RecutPanel::Impl::readFile(const QString& path) {
  const SpottingFileText file = readSpottingFile(ctx, path);
  if (!file.text) {
    ctx.store.flash(file.error.toStdString());
    return;
  }
  // Replaces the whole text, and the textChanged it emits runs refreshRespot(), so no explicit
  // refresh is needed.
  fresh->setPlainText(q(*file.text));
}

void RecutPanel::Impl::chooseFile() {
  // A cancelled dialog says nothing.
  if (const auto path = chooseSpottingFile(ctx, &self)) readFile(*path);
}

// Rebuilds the respot preview from nothing on each text change and each panel refresh. The old
// widgets, the pointers to them and the diff are all dropped first, so an early return can't leave
// doRespot() with a diff from earlier text.
void RecutPanel::Impl::refreshRespot() {
  clearLayout(diffBox);
  addNew = nullptr;
  removeMissing = nullptr;
  applyRespot = nullptr;
  diff.reset();
  const Cue& cue = ctx.store.cue();
  const std::string text = fresh->toPlainText().toStdString();
  // Blank text just shows nothing. The warning below is for text that was entered but gave no
  // timecodes, and it names the rate since that is what the parsing used.
  if (fresh->toPlainText().trimmed().isEmpty()) return;
  const auto entries = parseSpottingText(text, cue.rate);
  if (entries.empty()) {
    auto* none = new QLabel(
        QStringLiteral("No timecodes found at %1 fps.").arg(q(std::string(rateKeyText(cue.rate)))),
        &self);
    kit::setTone(none, QStringLiteral("warn"));
    diffBox->addWidget(none);
    return;
  }
  diff = respotDiff(cue, entries, cue.rate);
  // Everything in the preview is a child of this one frame, so the next clear has a single widget
  // to take out.
  auto* box = new QFrame(&self);
  box->setObjectName(QStringLiteral("respotDiff"));
  box->setFrameShape(QFrame::StyledPanel);
  auto* bl = new QVBoxLayout(box);
  if (!diff->moved.empty()) {
    auto* moved = new QLabel(QStringLiteral("Moved"), box);
    kit::bold(moved);
    bl->addWidget(moved);
    for (const RespotMove& m : diff->moved) {
      auto* line = new QHBoxLayout;
      line->addWidget(new QLabel(q(m.label), box));
      line->addWidget(new QLabel(QStringLiteral("%1 → %2").arg(q(formatTC(m.oldTC, cue.rate)),
                                                               q(formatTC(m.newTC, cue.rate))),
                                 box));
      line->addWidget(new QLabel(
          QStringLiteral("(%1f)").arg(q(signedFrames(static_cast<int>(m.deltaFrames)))), box));
      line->addStretch(1);
      bl->addLayout(line);
    }
  }
  if (diff->unchanged > 0)
    bl->addWidget(new QLabel(QStringLiteral("%1 unchanged").arg(diff->unchanged), box));
  if (!diff->added.empty()) {
    std::vector<QString> names;
    // Points without a label are listed by their timecode, so the text never has an empty name in
    // it.
    for (const SpottedHit& h : diff->added)
      names.push_back(h.label.empty() ? q(formatTC(h.tc, cue.rate)) : q(h.label));
    const int n = static_cast<int>(diff->added.size());
    addNew = new QCheckBox(
        QStringLiteral("Add %1 new sync point%2 (%3)").arg(n).arg(plural(n)).arg(firstThree(names)),
        box);
    addNew->setChecked(addNewOn);
    // The choice is written back at once so it survives the next rebuild. Using box as the context
    // ends the connection along with the frame.
    QObject::connect(addNew, &QCheckBox::toggled, box, [this](bool on) { addNewOn = on; });
    bl->addWidget(addNew);
  }
  if (!diff->missing.empty()) {
    std::vector<QString> names;
    for (const RespotMissing& h : diff->missing)
      names.push_back(h.label.empty() ? q(formatTC(h.tc, cue.rate)) : q(h.label));
    const int n = static_cast<int>(diff->missing.size());
    // Takes its state from removeMissingOn, so a tick made earlier is still there after the list
    // is edited.
    removeMissing = new QCheckBox(QStringLiteral("Remove %1 sync point%2 not in the new list (%3)")
                                      .arg(n)
                                      .arg(plural(n))
                                      .arg(firstThree(names)),
                                  box);
    removeMissing->setChecked(removeMissingOn);
    QObject::connect(removeMissing, &QCheckBox::toggled, box,
                     [this](bool on) { removeMissingOn = on; });
    bl->addWidget(removeMissing);
  }
  // When a name appears more than once there is no telling which point matches which, so these are
  // reported and not moved. All of the names are listed, not just three.
  if (!diff->ambiguous.empty()) {
    QStringList names;
    for (const auto& a : diff->ambiguous) names << q(a);
    auto* amb = new QLabel(QStringLiteral("Left alone (name appears more than once): ") +
                               names.join(QStringLiteral(", ")),
                           box);
    amb->setWordWrap(true);
    kit::setTone(amb, QStringLiteral("warn"));
    bl->addWidget(amb);
  }
  // Offered for any list that gave timecodes, even when every point turns out to be unchanged.
  applyRespot = new QPushButton(QStringLiteral("Apply respot"), box);
  QObject::connect(applyRespot, &QPushButton::clicked, box, [this] { doRespot(); });
  bl->addWidget(applyRespot, 0, Qt::AlignLeft);
  diffBox->addWidget(box);
}

// Applies the held diff with the current add and remove choices, then reports the counts the store
// returns, not the ones previewed.
void RecutPanel::Impl::doRespot() {
  if (!diff) return;
  CueStore& store = ctx.store;
  const RespotCounts c =
      store.applyRespotDiff(respotApplier(*diff, RespotOptions{addNewOn, removeMissingOn}));
  QString text = QStringLiteral("Respotted: %1 moved").arg(c.moved);
  // The moved count is always given, the others only when they aren't zero, as in "Respotted: 3
  // moved, 1 added. Check the landings".
  if (c.added != 0) text += QStringLiteral(", %1 added").arg(c.added);
  if (c.removed != 0) text += QStringLiteral(", %1 removed").arg(c.removed);
  text += QStringLiteral(". Check the landings");
  store.flash(text.toStdString());
  close();
}

// Rebuilds the change list preview. Both lists are read at the open cue's rate, and the events are
// compared in seconds from there on. The old shifts are cleared before any return, so doConform()
// can't use a stale set.
void RecutPanel::Impl::refreshShifts() {
  clearLayout(shiftsBox);
  conform = nullptr;
  shifts.clear();
  const RateKey rate = ctx.store.cue().rate;
  const auto oldEntries = parseSpottingText(oldList->toPlainText().toStdString(), rate);
  const auto newEntries = parseSpottingText(newList->toPlainText().toStdString(), rate);
  // Nothing is shown until both lists hold at least one timecode; there is no warning here, since
  // one list is normally pasted before the other.
  if (oldEntries.empty() || newEntries.empty()) return;
  shifts = changeListShifts(changeEventsOf(oldEntries, rate), changeEventsOf(newEntries, rate));
  if (shifts.empty()) return;
  QStringList parts;
  // Shows five shifts at most, with the sign written separately from the size: -1.5 becomes
  // "-1.50s" and zero becomes "+0.00s".
  for (std::size_t i = 0; i < shifts.size() && i < 5; ++i) {
    const double s = shifts[i].deltaSec;
    parts << QStringLiteral("%1%2s")
                 .arg(s >= 0 ? QStringLiteral("+") : QStringLiteral("-"))
                 .arg(std::abs(s), 0, 'f', 2);
  }
  // The count covers every matched event, not only the five listed after it.
  QString text = QStringLiteral("%1 matched event%2 · shifts ")
                     .arg(shifts.size())
                     .arg(plural(static_cast<long>(shifts.size()))) +
                 parts.join(QStringLiteral(", "));
  if (shifts.size() > 5) text += QStringLiteral("…");
  auto* line = new QLabel(text, &self);
  line->setObjectName(QStringLiteral("changeShifts"));
  line->setWordWrap(true);
  shiftsBox->addWidget(line);
  conform = new QPushButton(QStringLiteral("Conform all cues"), &self);
  QObject::connect(conform, &QPushButton::clicked, &self, [this] { doConform(); });
  shiftsBox->addWidget(conform, 0, Qt::AlignLeft);
}

// Sends all the held shifts to the store, including those past the five shown, and runs without a
// question even though it covers every cue.
void RecutPanel::Impl::doConform() {
  if (shifts.empty()) return;
  CueStore& store = ctx.store;
  // The store returns how many sync points it moved, and that number goes into the message.
  const int moved = store.applyChangeList(shiftAtTime(shifts));
  store.flash(QStringLiteral("Conformed to the change list: %1 sync point%2 moved across all cues")
                  .arg(moved)
                  .arg(plural(moved))
                  .toStdString());
  close();
}

}  // namespace tf::ui
