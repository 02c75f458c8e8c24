/*
 * Edits the open cue's settings and switches between cues. A strip shows the cue's name and a
 * summary, and opens either a settings sheet below it or a floating cue menu. Edits go straight to
 * the shared store; the strip subscribes to the store's document changes and its refresh copies
 * the new state back into the strip and into whichever of sheet and menu is open. Since data flows
 * both ways, refreshes must not write to the store or disturb a field being typed in, which the
 * signals chosen, the focus checks and the refreshing_ flag ensure.
 */
#include "ui/panels/cue_setup_strip.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>
#include <cmath>

#include "common/panel_kit.h"
#include "document/revision_watch.h"
#include "files/host_port.h"
#include "timing/report.h"
#include "timing/rounding.h"
#include "ui/common/context_menu.h"
#include "ui/common/timecode_field.h"

namespace tf::ui {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString plural(int n) { return n == 1 ? QString() : QStringLiteral("s"); }

struct BeatUnitChoice {
  int unit;
  const char* name;
};
// The unit is stored as the combo box item's data, so the order here only decides the order on
// screen.
constexpr std::array<BeatUnitChoice, 5> BEAT_UNITS = {
    {{1, "whole"}, {2, "half"}, {4, "quarter"}, {8, "eighth"}, {16, "sixteenth"}}};

// The part of the rate's description before the first " · ".
QString shortRateLabel(RateKey rate) {
  const QString label = q(rateDescription(rate).label);
  const int cut = label.indexOf(QStringLiteral(" · "));
  // A label without the separator is used whole.
  return cut < 0 ? label : label.left(cut);
}

// Minutes, a colon and the seconds with one decimal padded to four characters.
QString durationText(double seconds) {
  // Rounding to tenths comes before the split into minutes, so the seconds can't show as 60.0:
  // 59.96 becomes 600 tenths and reads "1:00.0". Likewise 65.25 becomes 653 tenths and reads
  // "1:05.3". Negative input counts as zero.
  const long tenths = std::lround(std::max(0.0, seconds) * 10);
  const long minutes = tenths / 600;
  const double rest = static_cast<double>(tenths % 600) / 10.0;
  return QStringLiteral("%1:%2").arg(minutes).arg(rest, 4, 'f', 1, QLatin1Char('0'));
}

QLabel* hintLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName("hint");
  l->setWordWrap(true);
  return l;
}

// Asks a yes/no question the way the shell set up (unset: taken as yes).
bool ask(UiContext& ctx, const QString& question) {
  // The confirm callback takes precedence over the dialogs object when both are set.
  if (ctx.confirm) return ctx.confirm(question);
  if (ctx.dialogs) return ctx.dialogs->confirm(question.toStdString());
  return true;
}

void setTextIfIdle(QLineEdit* field, const QString& text) {
  // A refresh often follows the user's own keystroke, so a focused field is left alone to keep its
  // text and cursor. setText doesn't emit textEdited, so filling a field this way never writes
  // back to the store.
  if (!field->hasFocus() && field->text() != text) field->setText(text);
}

}  // namespace

// ---------------------------------------------------------------- sheet

CueSettingsSheet::CueSettingsSheet(UiContext& ctx, QWidget* parent) : QFrame(parent), ctx_(ctx) {
  setObjectName("cueSheet");
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(8, 6, 8, 8);
  main->addWidget(
      hintLabel(QStringLiteral(
                    "These are set once and rarely change. Tallyframe fills in sensible defaults."),
                this));
  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignLeft);
  main->addLayout(form);
  // The slots below capture this pointer by value. Capturing the local by reference would leave
  // them dangling once the constructor returns.
  auto* store = &ctx_.store;

  // A caption, the control and an optional hint under it.
  auto field = [&](const QString& caption, QWidget* control, QLabel* hint = nullptr) {
    auto* box = new QWidget(this);
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(2);
    bl->addWidget(control);
    if (hint) bl->addWidget(hint);
    form->addRow(new QLabel(caption, this), box);
  };

  rate_ = new QComboBox(this);
  // Items are added in RATE_KEYS order, so a row's index is also its index in RATE_KEYS. The slot
  // below and refresh both rely on this.
  for (RateKey k : RATE_KEYS) rate_->addItem(q(rateDescription(k).label));
  // activated fires on a user's choice but not on setCurrentIndex, so refresh can select a row
  // without setting the rate again.
  connect(rate_, &QComboBox::activated, this, [store](int i) {
    if (i >= 0 && i < static_cast<int>(RATE_KEYS.size()))
      store->setRate(RATE_KEYS[static_cast<std::size_t>(i)]);
  });
  rateHint_ = hintLabel(QString(), this);
  field(QStringLiteral("Frame rate of your video"), rate_, rateHint_);

  cueNumber_ = new QLineEdit(this);
  cueNumber_->setPlaceholderText(QStringLiteral("1m01"));
  // The filter catches the focus arriving, which opens the undo step for the typing that follows.
  cueNumber_->installEventFilter(this);
  connect(cueNumber_, &QLineEdit::textEdited, this,
          [store](const QString& t) { store->setCueNumber(t.toStdString()); });
  field(
      QStringLiteral("Cue number"), cueNumber_,
      hintLabel(QStringLiteral("Reel + slot, e.g. 2m03. Stamps every export and filename."), this));

  start_ = new TimecodeField(ctx_, this);
  connect(start_, &TimecodeField::committed, this,
          [store](const Timecode& tc) { store->setStartTC(tc); });
  field(QStringLiteral("Where your music starts"), start_);

  auto* endBox = new QWidget(this);
  auto* endRow = new QHBoxLayout(endBox);
  endRow->setContentsMargins(0, 0, 0, 0);
  end_ = new TimecodeField(ctx_, endBox);
  connect(end_, &TimecodeField::committed, this,
          [store](const Timecode& tc) { store->setEndTC(tc); });
  autoEnd_ = new QToolButton(endBox);
  autoEnd_->setText(QStringLiteral("auto"));
  autoEnd_->setToolTip(QStringLiteral("Derive from the last bar instead"));
  // nullopt removes the explicit end; refresh then hides this button and shows an end worked out
  // from the cue's duration.
  connect(autoEnd_, &QToolButton::clicked, this, [store] { store->setEndTC(std::nullopt); });
  endRow->addWidget(end_);
  endRow->addWidget(autoEnd_);
  endRow->addStretch(1);
  duration_ = hintLabel(QString(), this);
  field(QStringLiteral("Where the cue ends"), endBox, duration_);

  auto* meterBox = new QWidget(this);
  auto* meterRow = new QHBoxLayout(meterBox);
  meterRow->setContentsMargins(0, 0, 0, 0);
  numerator_ = new QLineEdit(meterBox);
  denominator_ = new QLineEdit(meterBox);
  for (QLineEdit* f : {numerator_, denominator_}) {
    f->setMaximumWidth(f->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 16);
    // Applied on Enter or when focus leaves rather than on each key, so a half-typed number isn't
    // stored. Either field applies both values.
    connect(f, &QLineEdit::editingFinished, this, [this] { applyMeter(); });
  }
  meterRow->addWidget(numerator_);
  meterRow->addWidget(new QLabel(QStringLiteral("/"), meterBox));
  meterRow->addWidget(denominator_);
  meterRow->addStretch(1);
  field(QStringLiteral("Starting time signature"), meterBox,
        hintLabel(QStringLiteral("You can change meter per section while you work."), this));

  beatUnit_ = new QComboBox(this);
  for (const auto& b : BEAT_UNITS)
    beatUnit_->addItem(
        QStringLiteral("%1 %2 note").arg(q(noteGlyph(b.unit)), QString::fromLatin1(b.name)),
        b.unit);
  // The unit is read from the item's data, not derived from the row index.
  connect(beatUnit_, &QComboBox::activated, this, [this, store](int i) {
    if (i >= 0) store->setBeatUnit(beatUnit_->itemData(i).toInt());
  });
  field(QStringLiteral("The beat you count"), beatUnit_);

  auto* tolBox = new QWidget(this);
  auto* tolRow = new QHBoxLayout(tolBox);
  tolRow->setContentsMargins(0, 0, 0, 0);
  tolerance_ = new QLineEdit(tolBox);
  tolerance_->setMaximumWidth(tolerance_->fontMetrics().horizontalAdvance(QStringLiteral("00000")) +
                              16);
  connect(tolerance_, &QLineEdit::editingFinished, this, [this] { applyTolerance(); });
  tolRow->addWidget(tolerance_);
  tolRow->addWidget(new QLabel(QStringLiteral("frames"), tolBox));
  tolRow->addStretch(1);
  field(QStringLiteral("How close counts as a catch"), tolBox);

  title_ = new QLineEdit(this);
  title_->setPlaceholderText(QStringLiteral("the film"));
  // Passes only the title, with nullopt in the composer's place; the composer field below does the
  // reverse.
  connect(title_, &QLineEdit::textEdited, this,
          [store](const QString& t) { store->setProjectMeta(t.toStdString(), std::nullopt); });
  field(QStringLiteral("Production title"), title_,
        hintLabel(QStringLiteral("Heads the master cue list & timing sheets (whole project)."),
                  this));

  composer_ = new QLineEdit(this);
  composer_->setPlaceholderText(QStringLiteral("you"));
  connect(composer_, &QLineEdit::textEdited, this,
          [store](const QString& t) { store->setProjectMeta(std::nullopt, t.toStdString()); });
  field(QStringLiteral("Composer"), composer_);

  printTenths_ = new QCheckBox(QStringLiteral("Print tempo marks in tenths (\u2669=103.6)"), this);
  printTenths_->setObjectName(QStringLiteral("printTempoTenths"));
  // toggled also fires when refresh calls setChecked, unlike the textEdited signals above, so the
  // flag is needed to keep a refresh from writing to the store.
  connect(printTenths_, &QCheckBox::toggled, this, [this, store](bool on) {
    if (!refreshing_) store->setPrintTempoTenths(on);
  });
  field(QStringLiteral("Tempo marks"), printTenths_,
        hintLabel(QStringLiteral("Landings \u201cas printed\u201d are checked with the marks "
                                 "rounded this way (whole project)."),
                  this));

  notes_ = new QPlainTextEdit(this);
  notes_->setPlaceholderText(QStringLiteral("“dir wants it understated until the door…”"));
  // Room for two lines of text plus 14 px.
  notes_->setFixedHeight(notes_->fontMetrics().lineSpacing() * 2 + 14);
  notes_->installEventFilter(this);
  // textChanged also fires on setPlainText, hence the same flag check as for the check box.
  connect(notes_, &QPlainTextEdit::textChanged, this, [this, store] {
    if (!refreshing_) store->setNotes(notes_->toPlainText().toStdString());
  });
  field(QStringLiteral("Spotting notes"), notes_,
        hintLabel(QStringLiteral("Kept with the cue and printed on the timing sheet."), this));

  // Comes last because refresh touches every control created above.
  refresh();
}

void CueSettingsSheet::refresh() {
  // Tells the check box and notes slots that the changes below come from the store and not from
  // the user.
  refreshing_ = true;
  const CueStore& store = ctx_.store;
  const Cue& cue = store.cue();
  for (std::size_t i = 0; i < RATE_KEYS.size(); ++i)
    if (RATE_KEYS[i] == cue.rate) rate_->setCurrentIndex(static_cast<int>(i));
  rateHint_->setText(q(rateDescription(cue.rate).hint));
  setTextIfIdle(cueNumber_, q(cue.cueNumber));
  start_->setValue(cue.startTC, cue.rate);
  // Without an explicit end the field still shows a timecode, the one at the cue's computed
  // duration. Only an edit committed in the field stores an end.
  end_->setValue(cue.endTC ? *cue.endTC : store.tcAtSec(store.cueDurationSec()), cue.rate);
  autoEnd_->setVisible(cue.endTC.has_value());
  QString duration = QStringLiteral("Duration %1").arg(durationText(store.cueDurationSec()));
  if (!cue.endTC) duration += QStringLiteral(" · from the last bar (set an out-point to override)");
  duration_->setText(duration);
  const TimeSignature& sig = cue.timeSignatures.front();
  setTextIfIdle(numerator_, QString::number(sig.numerator));
  setTextIfIdle(denominator_, QString::number(sig.denominator));
  const int unitIndex = beatUnit_->findData(cue.beatUnit);
  // A unit missing from BEAT_UNITS gives -1, and the current selection then stays.
  if (unitIndex >= 0) beatUnit_->setCurrentIndex(unitIndex);
  setTextIfIdle(tolerance_, QString::number(cue.toleranceFrames));
  setTextIfIdle(title_, q(store.projectMeta().title));
  setTextIfIdle(composer_, q(store.projectMeta().composer));
  printTenths_->setChecked(store.projectMeta().printTempoTenths);
  // setPlainText resets the cursor and the editor's own undo history, so it is skipped while the
  // user is typing or when nothing differs.
  if (!notes_->hasFocus() && notes_->toPlainText() != q(cue.notes))
    notes_->setPlainText(q(cue.notes));
  refreshing_ = false;
}

void CueSettingsSheet::applyMeter() {
  const Cue& cue = ctx_.store.cue();
  // A copy, so that both numbers can be changed and compared before anything reaches the store.
  TimeSignature sig = cue.timeSignatures.front();
  // Each value is rounded and raised to at least 1; unreadable text is left as it was.
  auto read = [](QLineEdit* f, int fallback) {
    bool ok = false;
    const double v = f->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return fallback;
    // The clamp comes first to keep the value within int range: "1e30" becomes 1000000. An entry
    // of "-3" ends up as 1.
    return std::max(1, roundToInt(std::clamp(v, -1e6, 1e6)));
  };
  sig.numerator = read(numerator_, sig.numerator);
  sig.denominator = read(denominator_, sig.denominator);
  // editingFinished also fires when a field is left untouched, so an unchanged meter is not
  // written.
  if (!(sig == cue.timeSignatures.front())) ctx_.store.setTimeSignature(0, sig);
  // Show what was stored, even in the field still being typed in.
  const TimeSignature& stored = ctx_.store.cue().timeSignatures.front();
  numerator_->setText(QString::number(stored.numerator));
  denominator_->setText(QString::number(stored.denominator));
}

void CueSettingsSheet::applyTolerance() {
  bool ok = false;
  const double v = tolerance_->text().trimmed().toDouble(&ok);
  // A negative entry counts as 0, so "-2" stores 0, or nothing if the tolerance is already 0.
  if (ok && std::isfinite(v) && std::max(0.0, v) != ctx_.store.cue().toleranceFrames)
    ctx_.store.setToleranceFrames(std::max(0.0, v));
  // Shows the stored value again, which also replaces unreadable text.
  tolerance_->setText(QString::number(ctx_.store.cue().toleranceFrames));
}

bool CueSettingsSheet::eventFilter(QObject* watched, QEvent* e) {
  // A burst of typing in a cue text field is one undo step.
  if ((watched == cueNumber_ || watched == notes_) && e->type() == QEvent::FocusIn)
    ctx_.store.beginHistory();
  return QFrame::eventFilter(watched, e);
}

// ---------------------------------------------------------------- cue menu

CueMenu::CueMenu(UiContext& ctx, QWidget* parent) : QFrame(parent), ctx_(ctx) {
  setObjectName("popup");
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(4, 4, 4, 4);
  main->setSpacing(2);
  // A long cue list scrolls; the actions below it stay in view.
  auto* listBox = new QWidget;
  list_ = new QVBoxLayout(listBox);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(1);
  main->addWidget(new PopupScroll(listBox, this), 1);

  auto* actions = new QHBoxLayout;
  auto* add = new QToolButton(this);
  add->setText(QStringLiteral("+ New cue"));  // a plain "+": every font has it
  connect(add, &QToolButton::clicked, this, [this] {
    ctx_.store.addCue();
    emit closeRequested();
  });
  auto* dup = new QToolButton(this);
  dup->setText(QStringLiteral("⧉ Duplicate"));
  connect(dup, &QToolButton::clicked, this, [this] {
    ctx_.store.duplicateCue();
    emit closeRequested();
  });
  actions->addWidget(add);
  actions->addWidget(dup);
  actions->addStretch(1);
  main->addLayout(actions);
}

// Recreates every row from the store. The slots hold a row's index rather than the cue itself, so
// the rows must be rebuilt whenever the cue list changes; the strip's refresh does this while the
// menu is open.
void CueMenu::rebuild() {
  kit::clearLayout(list_);  // a row's button may be the sender
  const auto& cues = ctx_.store.cues();
  const int count = static_cast<int>(cues.size());
  for (int i = 0; i < count; ++i) {
    const Cue& c = cues[static_cast<std::size_t>(i)];
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("cueMenuRow"));
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    const int n = static_cast<int>(c.hits.size());
    QString title = q(c.name);
    if (!c.cueNumber.empty()) title = q(c.cueNumber) + QStringLiteral("  ") + title;
    auto* pick = new QToolButton(row);
    pick->setText(title + QStringLiteral("\n") +
                  QStringLiteral("%1 · %2 sync point%3")
                      .arg(q(formatTC(c.startTC, c.rate)))
                      .arg(n)
                      .arg(plural(n)));
    pick->setCheckable(true);
    pick->setChecked(i == ctx_.store.activeIndex());
    pick->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(pick, &QToolButton::clicked, this, [this, i] {
      ctx_.store.switchCue(i);
      emit closeRequested();
    });
    rl->addWidget(pick, 1);
    // The last remaining cue gets no delete button; askRemove checks the same rule again.
    if (count > 1) {
      auto* del = new QToolButton(row);
      del->setText(QStringLiteral("✕"));
      del->setToolTip(QStringLiteral("Delete this cue"));
      del->setProperty("danger", true);
      connect(del, &QToolButton::clicked, this, [this, i] { askRemove(i); });
      rl->addWidget(del);
    }
    list_->addWidget(row);
    // The menu may already be on screen, and Qt doesn't show a child added to a visible parent by
    // itself.
    row->show();
  }
  adjustSize();
}

void CueMenu::askRemove(int index) {
  const auto& cues = ctx_.store.cues();
  // Checked against the current list, since the index was captured when the row was built.
  if (index < 0 || index >= static_cast<int>(cues.size()) || cues.size() < 2) return;
  const Cue& c = cues[static_cast<std::size_t>(index)];
  const int n = static_cast<int>(c.hits.size());
  const QString question =
      QStringLiteral("Delete the cue “%1” (%2 sync point%3)? This can't be undone.")
          .arg(q(c.name))
          .arg(n)
          .arg(plural(n));
  if (!ask(ctx_, question)) return;
  // No closeRequested here, unlike for switching, adding or duplicating: the menu stays open after
  // a deletion.
  ctx_.store.removeCue(index);
}

// ---------------------------------------------------------------- strip

CueSetupStrip::CueSetupStrip(UiContext& ctx, QWidget* parent) : QFrame(parent), ctx_(ctx) {
  setObjectName("cueSetup");
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(8, 4, 8, 4);
  main->setSpacing(4);
  auto* row = new QHBoxLayout;
  main->addLayout(row);

  switcher_ = new QToolButton(this);
  switcher_->setToolTip(QStringLiteral("Cues in this project"));
  // The same button opens and closes the menu, which is why eventFilter leaves clicks on it alone.
  connect(switcher_, &QToolButton::clicked, this, [this] { setMenuOpen(!menuOpen()); });

  name_ = new QLineEdit(this);
  name_->setPlaceholderText(QStringLiteral("Name this cue"));
  name_->installEventFilter(this);
  connect(name_, &QLineEdit::textEdited, this,
          [this](const QString& t) { ctx_.store.setName(t.toStdString()); });

  summary_ = new QToolButton(this);
  summary_->setToolTip(
      QStringLiteral("Cue settings: frame rate, start time, meter, tolerance, notes"));
  auto* cells = new QHBoxLayout(summary_);
  cells->setContentsMargins(8, 2, 8, 2);
  cells->setSpacing(12);
  rateCell_ = new QLabel(summary_);
  meterCell_ = new QLabel(summary_);
  startCell_ = new QLabel(summary_);
  summaryAction_ = new QLabel(summary_);
  summaryAction_->setProperty("tone", "muted");
  for (QLabel* l : {rateCell_, meterCell_, startCell_, summaryAction_}) {
    // Without this the labels would take the mouse events themselves and the button beneath would
    // miss hover and clicks.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    cells->addWidget(l);
  }
  connect(summary_, &QToolButton::clicked, this, [this] { setSheetOpen(!sheetOpen()); });

  row->addWidget(switcher_);
  row->addWidget(name_, 1);
  row->addWidget(summary_);

  sheet_ = new CueSettingsSheet(ctx_, this);
  // Hidden explicitly, because sheetOpen and menuOpen read that flag as the open state.
  sheet_->hide();
  main->addWidget(sheet_);

  menu_ = new CueMenu(ctx_, this);
  menu_->hide();
  connect(menu_, &CueMenu::closeRequested, this, [this] { setMenuOpen(false); });

  // The strip and its sheet show the cue list and the open cue's settings.
  sub_ = ctx_.store.subscribe([this, watch = RevisionWatch<CueStore, StoreChange>(
                                         ctx_.store, {StoreChange::Document})]() mutable {
    // Changes outside the watched document revision cause no refresh.
    if (watch.changed()) refresh();
  });
  refresh();
}

CueSetupStrip::~CueSetupStrip() {
  // Unsubscribes first, so that the store can't call refresh on a strip being torn down.
  sub_.reset();
  // The application-wide filter is installed only while the menu is open.
  if (menuOpen()) qApp->removeEventFilter(this);
}

void CueSetupStrip::refresh() {
  const CueStore& store = ctx_.store;
  const Cue& cue = store.cue();
  // activeIndex counts from zero, so the first of three cues reads "1/3".
  switcher_->setText(
      QStringLiteral("≣ cue %1/%2 ▾").arg(store.activeIndex() + 1).arg(store.cues().size()));
  setTextIfIdle(name_, q(cue.name));
  const TimeSignature& sig = cue.timeSignatures.front();
  rateCell_->setText(shortRateLabel(cue.rate));
  meterCell_->setText(QStringLiteral("%1/%2").arg(sig.numerator).arg(sig.denominator));
  startCell_->setText(q(formatTC(cue.startTC, cue.rate)));
  summaryAction_->setText(sheetOpen() ? QStringLiteral("⚙ close") : QStringLiteral("⚙ settings"));
  // A tool button sizes itself from its own text and icon, not from a layout placed inside it, so
  // the labels' size is passed on by hand each time their text changes.
  summary_->setMinimumSize(summary_->layout()->sizeHint());
  // A closed sheet or menu is skipped; both are filled when they are opened.
  if (sheetOpen()) sheet_->refresh();
  if (menuOpen()) menu_->rebuild();
}

// isHidden rather than isVisible: before the window itself is shown, isVisible would be false even
// for an open sheet.
bool CueSetupStrip::sheetOpen() const { return !sheet_->isHidden(); }

void CueSetupStrip::setSheetOpen(bool open) {
  // Visibility changes first, since refresh reads it to choose the button's wording and to decide
  // whether to fill the sheet.
  sheet_->setVisible(open);
  refresh();
}

bool CueSetupStrip::menuOpen() const { return !menu_->isHidden(); }

void CueSetupStrip::setMenuOpen(bool open) {
  // Setting the state it already has does nothing, so the filter and the rows aren't set up a
  // second time.
  if (open == menuOpen()) return;
  if (!open) {
    qApp->removeEventFilter(this);
    menu_->hide();
    return;
  }
  // The menu floats over the window, below the switcher.
  QWidget* host = window();
  // As a child of the strip the menu would be clipped to it. setParent also hides the widget, so
  // show has to follow.
  if (menu_->parentWidget() != host) menu_->setParent(host);
  menu_->rebuild();
  // Maps the switcher's lower left corner into the host's coordinates, which are now the menu's
  // own parent coordinates.
  menu_->move(switcher_->mapTo(host, QPoint(0, switcher_->height())));
  menu_->show();
  menu_->raise();
  if (host != this) keepInside(menu_);
  // Installed on the application because a click elsewhere goes to other widgets and would never
  // reach the strip.
  qApp->installEventFilter(this);
}

bool CueSetupStrip::eventFilter(QObject* watched, QEvent* e) {
  // Opens one undo step for the typing that follows, as the sheet does for its text fields.
  if (watched == name_ && e->type() == QEvent::FocusIn) ctx_.store.beginHistory();
  if (menuOpen() && e->type() == QEvent::MouseButtonPress) {
    // A click outside the menu (and off the switcher, which toggles it) closes it.
    const QPoint global = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
    const bool inMenu = menu_->rect().contains(menu_->mapFromGlobal(global));
    const bool onSwitcher = switcher_->rect().contains(switcher_->mapFromGlobal(global));
    // Closing on a press over the switcher would let the click that follows open the menu again.
    if (!inMenu && !onSwitcher) setMenuOpen(false);
  }
  // The press isn't consumed, so the widget under the mouse still receives the click that closes
  // the menu.
  return QFrame::eventFilter(watched, e);
}

}  // namespace tf::ui
