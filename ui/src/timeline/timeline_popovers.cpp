/*
 * Builds two pop-up editors over the same cue store, one for a bar and one for a sync point, which
 * differ in when edits land. The bar editor collects its edits in editor_.fields and applies them
 * to the store only when Set is clicked, though removing a listed hold takes effect at once. The
 * sync-point editor writes each edit straight to the store and redraws itself through a store
 * subscription. Neither closes itself: both emit closeRequested and leave the rest to whoever
 * listens. Both also filter events for the whole application, so they can notice presses that land
 * on other widgets.
 */
#include "ui/timeline/timeline_popovers.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "session/session.h"
#include "timing/meter.h"
#include "timing/report.h"
#include "ui/common/timecode_field.h"

namespace tf::ui {

namespace {

using timeline::BarGesture;

// Clicking a checkable button flips its own state first, so clicking the active choice would leave
// nothing checked. Callers that use these as exclusive choices therefore set every button's check
// again after a click.
QToolButton* toggle(const QString& text, QWidget* parent, const QString& tip = {}) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setCheckable(true);
  b->setAutoRaise(true);
  if (!tip.isEmpty()) b->setToolTip(tip);
  return b;
}

// The range goes in before the value because a new QSpinBox stops at 99: a tempo of 120 set first
// would become 99. Callers connect valueChanged after this returns, so the starting value triggers
// no handler.
QSpinBox* spin(int lo, int hi, int value, QWidget* parent) {
  auto* s = new QSpinBox(parent);
  s->setRange(lo, hi);
  s->setValue(value);
  return s;
}

// Takes over each widget by reparenting it to the row, so widgets made without a parent are
// deleted with it. The trailing stretch keeps them packed to the left.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> widgets) {
  auto* w = new QWidget(parent);
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(4);
  for (QWidget* x : widgets) {
    x->setParent(w);
    l->addWidget(x);
  }
  l->addStretch();
  return w;
}

// Has no parent of its own, so it must be handed to row(), which takes ownership.
QLabel* label(const QString& text) { return new QLabel(text); }

// A press outside the popover's own window region closes it; presses in other
// top-level pop-ups (a combo box's list) are left alone.
bool pressOutside(QWidget* popover, QObject* watched, QEvent* e) {
  // The filter sees events for all objects in the application, so the cheap type test comes first.
  // Objects that are not widgets, such as native window objects, fail the cast below and are
  // ignored.
  if (e->type() != QEvent::MouseButtonPress) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || w->window() != popover->window()) return false;
  if (w == popover || popover->isAncestorOf(w)) return false;
  // Qt offers a press that a child ignores to its parents in turn, so a press inside the popover
  // can arrive again with the popover's parent as the watched widget. Testing the global position
  // against the popover's rectangle keeps that from counting as outside.
  const QPoint global = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
  return !popover->rect().contains(popover->mapFromGlobal(global));
}

}  // namespace

// ---- the bar editor ----

BarEditorPopover::BarEditorPopover(UiContext& ctx, timeline::BarEditor editor, QWidget* parent)
    : QFrame(parent), ctx_(ctx), editor_(std::move(editor)) {
  setObjectName("popup");
  setAutoFillBackground(true);
  const CueStore& store = ctx_.store;
  const QString glyph = QString::fromStdString(noteGlyph(store.cue().beatUnit)) + "=";
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 8, 10, 8);
  v->setSpacing(6);

  auto* close = new QToolButton(this);
  close->setText(QStringLiteral("\u2715"));
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, &BarEditorPopover::closeRequested);
  auto* head = new QLabel(QString::fromStdString(timeline::barEditorTitle(store, editor_.bar)));
  head->setStyleSheet("font-weight: bold");
  v->addWidget(row(this, {head, close}));

  // The order must match the numeric values of BarGesture, counted from 0, because showGesture
  // compares a button's index with the enum value to decide which one is checked.
  const std::pair<BarGesture, QString> names[] = {{BarGesture::Steady, "steady"},
                                                  {BarGesture::Accel, "accel."},
                                                  {BarGesture::Rit, "rit."},
                                                  {BarGesture::Fermata, "\U0001D110 fermata"}};
  auto* gestureRow = new QWidget(this);
  auto* gl = new QHBoxLayout(gestureRow);
  gl->setContentsMargins(0, 0, 0, 0);
  for (const auto& [g, text] : names) {
    auto* b = toggle(text, gestureRow);
    connect(b, &QToolButton::clicked, this, [this, g = g] { choose(g); });
    gestures_.push_back(b);
    gl->addWidget(b);
  }
  v->addWidget(gestureRow);

  const auto& f = editor_.fields;
  // The cast drops any fraction for display only; the field keeps its own value until the box is
  // changed.
  tempo_ = spin(20, 400, static_cast<int>(f.tempo), this);
  // Steady and ramp layouts each have their own box for the one tempo field, and each handler
  // copies into the other. The echo ends because setValue with an unchanged number emits nothing:
  // typing 132 here sets rampFrom_ to 132, which sets this box to 132 again, and that is silent.
  connect(tempo_, &QSpinBox::valueChanged, this, [this](int t) {
    editor_.fields.tempo = t;
    rampFrom_->setValue(t);
  });
  tempoRow_ = row(this, {label(glyph), tempo_});
  v->addWidget(tempoRow_);

  rampFrom_ = spin(20, 400, static_cast<int>(f.tempo), this);
  connect(rampFrom_, &QSpinBox::valueChanged, this, [this](int t) {
    editor_.fields.tempo = t;
    tempo_->setValue(t);
  });
  target_ = spin(20, 400, static_cast<int>(f.target), this);
  connect(target_, &QSpinBox::valueChanged, this, [this](int t) { editor_.fields.target = t; });
  // The arrival bar is counted in display numbering and must come after the edited bar: if that
  // bar shows as 12, the lowest choice is 13.
  arrival_ = spin(store.displayBar(editor_.bar) + 1, 9999, f.arrivalBar, this);
  connect(arrival_, &QSpinBox::valueChanged, this,
          [this](int b) { editor_.fields.arrivalBar = b; });
  // Starts empty; showGesture fills in the wording for the chosen ramp.
  arrivalWord_ = label({});
  auto* rampTop = row(this, {label(glyph), rampFrom_, label(QStringLiteral("\u2192")), target_});
  auto* rampBottom = row(this, {label("by bar"), arrival_, arrivalWord_});
  // Both ramp lines share one container so that showGesture can show or hide them together.
  rampRow_ = new QWidget(this);
  auto* rl = new QVBoxLayout(rampRow_);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->addWidget(rampTop);
  rl->addWidget(rampBottom);
  v->addWidget(rampRow_);

  numerator_ = spin(1, 99, f.numerator, this);
  denominator_ = spin(1, 64, f.denominator, this);
  connect(numerator_, &QSpinBox::valueChanged, this,
          [this](int n) { editor_.fields.numerator = n; });
  connect(denominator_, &QSpinBox::valueChanged, this,
          [this](int d) { editor_.fields.denominator = d; });
  meterRow_ = row(this, {label("meter"), numerator_, label("/"), denominator_});
  v->addWidget(meterRow_);

  fermataBox_ = new QWidget(this);
  auto* fl = new QVBoxLayout(fermataBox_);
  fl->setContentsMargins(0, 0, 0, 0);
  // The holds get a container and layout of their own so that refreshHolds can empty it without
  // touching the controls below.
  auto* holdsHost = new QWidget(fermataBox_);
  holdsList_ = new QVBoxLayout(holdsHost);
  holdsList_->setContentsMargins(0, 0, 0, 0);
  fl->addWidget(holdsHost);
  fermataKind_ = toggle(QStringLiteral("\U0001D110 fermata"), fermataBox_,
                        "The beat sounds, then time sits on it");
  caesuraKind_ = toggle(QStringLiteral("// caesura"), fermataBox_,
                        "Railroad tracks: cutoff, silence, then this beat starts fresh");
  // Keeps the two kinds exclusive by hand, setting both checks on every click, so clicking the
  // active kind leaves it on. setChecked does not emit clicked, so this cannot call itself.
  auto kind = [this](const QString& k) {
    editor_.fields.holdKind = k.toStdString();
    fermataKind_->setChecked(k == "fermata");
    caesuraKind_->setChecked(k == "caesura");
    emit holdKindChosen(k);
  };
  connect(fermataKind_, &QToolButton::clicked, this, [kind] { kind("fermata"); });
  connect(caesuraKind_, &QToolButton::clicked, this, [kind] { kind("caesura"); });
  // Every kind other than "caesura" is shown as a fermata.
  fermataKind_->setChecked(f.holdKind != "caesura");
  caesuraKind_->setChecked(f.holdKind == "caesura");
  fl->addWidget(row(fermataBox_, {fermataKind_, caesuraKind_}));
  // The upper limit comes from the bar itself, so a beat beyond what fermataBeats allows cannot be
  // entered.
  beat_ =
      spin(1, timeline::fermataBeats(store, editor_.bar), static_cast<int>(f.fermataBeat), this);
  connect(beat_, &QSpinBox::valueChanged, this, [this](int b) { editor_.fields.fermataBeat = b; });
  seconds_ = new QDoubleSpinBox(this);
  seconds_->setRange(0.5, 60);
  seconds_->setSingleStep(0.5);
  seconds_->setDecimals(1);
  seconds_->setValue(f.fermataSeconds);
  connect(seconds_, &QDoubleSpinBox::valueChanged, this,
          [this](double s) { editor_.fields.fermataSeconds = s; });
  fl->addWidget(row(fermataBox_, {label("on beat"), beat_, label("hold"), seconds_, label("s")}));
  v->addWidget(fermataBox_);

  auto* setBtn = new QPushButton("Set", this);
  setBtn->setDefault(true);
  connect(setBtn, &QPushButton::clicked, this, &BarEditorPopover::set);
  removeBtn_ = new QPushButton("Remove", this);
  removeBtn_->setToolTip("Remove this bar\u2019s tempo/meter change");
  // Decided once, when the popover is built; later changes to the bar do not update it.
  removeBtn_->setVisible(timeline::removeOffered(store, editor_.bar));
  connect(removeBtn_, &QPushButton::clicked, this, &BarEditorPopover::remove);
  auto* buttons = new QWidget(this);
  auto* bl = new QHBoxLayout(buttons);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->addWidget(setBtn);
  bl->addWidget(removeBtn_);
  bl->addStretch();
  v->addWidget(buttons);

  // The holds are listed first because showGesture ends by sizing the popover to its contents.
  refreshHolds();
  showGesture();
  // Installed last, when all the widgets exist. Qt drops the filter by itself when this object is
  // destroyed.
  qApp->installEventFilter(this);
}

// chooseGesture may change the target to suit the gesture, so the box is brought up to date
// afterwards. If the shown number changes, the box's own signal writes that whole number back to
// the field.
void BarEditorPopover::choose(BarGesture gesture) {
  timeline::chooseGesture(editor_, gesture);
  target_->setValue(static_cast<int>(editor_.fields.target));
  showGesture();
}

// Shows only the controls that fit the current gesture: Steady has tempo and meter, Accel and Rit
// have ramp and meter, and Fermata has just the hold controls. It also resets every gesture
// button, which undoes the flip a click causes.
void BarEditorPopover::showGesture() {
  const BarGesture g = editor_.fields.gesture;
  for (std::size_t i = 0; i < gestures_.size(); ++i)
    gestures_[i]->setChecked(static_cast<int>(i) == static_cast<int>(g));
  tempoRow_->setVisible(g == BarGesture::Steady);
  rampRow_->setVisible(g == BarGesture::Accel || g == BarGesture::Rit);
  meterRow_->setVisible(g != BarGesture::Fermata);
  fermataBox_->setVisible(g == BarGesture::Fermata);
  arrivalWord_->setText(g == BarGesture::Accel ? "reaching speed there" : "settling there");
  // Hidden rows take no space in the layout, so the frame has to be resized after each switch.
  adjustSize();
}

// Rebuilds the list from the store. takeAt hands over the layout item but deleting that item does
// not delete its widget, so both are deleted.
void BarEditorPopover::refreshHolds() {
  while (auto* item = holdsList_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const Hold& h : ctx_.store.holdsAtBar(editor_.bar)) {
    // Four significant digits without trailing zeros: 2.5 stays "2.5" and 2.0 becomes "2".
    auto* text = label(QStringLiteral("\U0001D110 beat %1 \u00b7 %2s")
                           .arg(h.beat)
                           .arg(QString::number(h.seconds, 'g', 4)));
    auto* x = new QToolButton;
    x->setText(QStringLiteral("\u2715"));
    x->setAutoRaise(true);
    x->setToolTip("Remove fermata");
    // Copied because h lasts only for this pass of the loop, while the click comes later.
    const int beat = h.beat;
    connect(x, &QToolButton::clicked, this, [this, beat] {
      ctx_.store.removeHold(editor_.bar, beat);
      refreshHolds();
    });
    // The row starts without a parent; adding it to the layout gives it to the list's container.
    holdsList_->addWidget(row(nullptr, {text, x}));
  }
}

// The one place where the collected fields reach the store; closing any other way discards them.
void BarEditorPopover::set() {
  timeline::applyBarEditor(ctx_.store, editor_);
  emit closeRequested();
}

void BarEditorPopover::remove() {
  timeline::removeBarChanges(ctx_.store, editor_.bar);
  emit closeRequested();
}

// An outside press asks to close but is not consumed, so the widget under the mouse still gets it.
// Escape counts only when sent to the popover or something inside it, and is consumed so that
// nothing else reacts to it.
bool BarEditorPopover::eventFilter(QObject* watched, QEvent* e) {
  if (pressOutside(this, watched, e)) emit closeRequested();
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape &&
      (watched == this || isAncestorOf(qobject_cast<QWidget*>(watched)))) {
    emit closeRequested();
    return true;
  }
  return false;
}

// ---- the sync-point editor ----

HitEditorPopover::HitEditorPopover(UiContext& ctx, std::string hitId, QWidget* parent)
    : QFrame(parent), ctx_(ctx), hitId_(std::move(hitId)) {
  setObjectName("popup");
  setAutoFillBackground(true);
  setMinimumWidth(200);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 8, 10, 8);
  v->setSpacing(6);
  head_ = new QLabel(this);
  head_->setStyleSheet("font-weight: bold");
  star_ = new QToolButton(this);
  star_->setAutoRaise(true);
  // Only the store changes here; the star's look is updated in refresh.
  connect(star_, &QToolButton::clicked, this, [this] { ctx_.store.toggleImportant(hitId_); });
  auto* close = new QToolButton(this);
  close->setText(QStringLiteral("\u2715"));
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, &HitEditorPopover::closeRequested);
  v->addWidget(row(this, {head_, star_, close}));

  name_ = new QLineEdit(this);
  name_->setPlaceholderText(QStringLiteral("name it\u2026"));
  name_->installEventFilter(this);
  // textEdited fires for typing but not for setText, so the text that refresh puts in is never
  // written back to the store. The note field relies on the same rule.
  connect(name_, &QLineEdit::textEdited, this,
          [this](const QString& t) { ctx_.store.setHitLabel(hitId_, t.toStdString()); });
  v->addWidget(row(this, {label("name"), name_}));

  note_ = new QLineEdit(this);
  note_->setPlaceholderText(
      QStringLiteral("spotting note, e.g. \u201cdir wants the sting soft\u201d"));
  note_->installEventFilter(this);
  connect(note_, &QLineEdit::textEdited, this,
          [this](const QString& t) { ctx_.store.setHitNote(hitId_, t.toStdString()); });
  v->addWidget(row(this, {label("note"), note_}));

  length_ = new QComboBox(this);
  // The number beside each entry is its length in feet, which refresh uses to find the entry; 0
  // stands for no explicit length.
  length_->addItem("auto", 0);
  length_->addItem("3 ft (2 s)", 3);
  length_->addItem("4 ft", 4);
  length_->addItem("5 ft", 5);
  // activated fires only when the user picks an entry, so the setCurrentIndex calls in refresh do
  // not write to the store.
  connect(length_, &QComboBox::activated, this, [this](int i) {
    const int feet = length_->itemData(i).toInt();
    ctx_.store.setHitStreamer(hitId_, feet ? std::optional<int>(feet) : std::nullopt, std::nullopt);
  });
  colour_ = new QComboBox(this);
  colour_->addItem("white", "white");
  colour_->addItem(QStringLiteral("green \u00b7 start"), "green");
  colour_->addItem(QStringLiteral("yellow \u00b7 warning"), "yellow");
  colour_->addItem(QStringLiteral("red \u00b7 the hit"), "red");
  connect(colour_, &QComboBox::activated, this, [this](int i) {
    ctx_.store.setHitStreamer(hitId_, std::nullopt, colour_->itemData(i).toString().toStdString());
  });
  v->addWidget(row(this, {label("streamer"), length_, colour_}));

  time_ = new TimecodeField(ctx_, TimecodeField::Variant::Compact, this);
  connect(time_, &TimecodeField::committed, this,
          [this](const Timecode& tc) { ctx_.store.setHitTC(hitId_, tc); });
  pin_ = new QToolButton(this);
  pin_->setAutoRaise(true);
  connect(pin_, &QToolButton::clicked, this, [this] { ctx_.store.togglePin(hitId_); });
  v->addWidget(row(this, {label("time"), time_, label(QStringLiteral("\u2316 pin")), pin_}));

  auto* del = new QPushButton("Delete hit", this);
  del->setProperty("tone", "warn");
  connect(del, &QPushButton::clicked, this, &HitEditorPopover::deleteHit);
  v->addWidget(row(this, {del}));

  // Subscribed only after all the widgets exist, since refresh touches nearly all of them. The
  // direct call then fills them for the first time.
  sub_ = ctx_.store.subscribe([this] { refresh(); });
  refresh();
  qApp->installEventFilter(this);
}

// Looks the hit up by id on every run instead of keeping a pointer, as the cue's list can change
// between runs. If the id is gone, for instance after a deletion elsewhere, it asks to close.
void HitEditorPopover::refresh() {
  const Cue& cue = ctx_.store.cue();
  const HitPoint* hit = nullptr;
  for (const auto& h : cue.hits) {
    if (h.id == hitId_) hit = &h;
  }
  if (!hit) {
    emit closeRequested();
    return;
  }
  head_->setText(QString::fromStdString(hit->label.empty() ? "sync point" : hit->label));
  star_->setText(hit->important ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
  star_->setToolTip(hit->important ? "Must-land sync point" : "Mark as must-land");
  // A field with focus is left alone, because setText during typing would move the cursor to the
  // end. The note field is treated alike.
  if (!name_->hasFocus()) name_->setText(QString::fromStdString(hit->label));
  if (!note_->hasFocus()) note_->setText(QString::fromStdString(hit->note.value_or("")));
  // findData gives -1 for a length not in the list, and max turns that into the first entry: a
  // stored 6 ft is shown as "auto". An unknown colour falls back to white in the same way.
  length_->setCurrentIndex(std::max(0, length_->findData(hit->streamerFeet.value_or(0))));
  colour_->setCurrentIndex(std::max(
      0, colour_->findData(QString::fromUtf8(
             streamerColorText(hit->streamerColor.value_or(StreamerColor::White)).data()))));
  time_->setValue(hit->tc, cue.rate);
  if (hit->lock) {
    // The lock's bar is converted to display numbering, the one the user sees.
    const QString bar = QString::number(ctx_.store.displayBar(hit->lock->bar));
    pin_->setText("bar " + bar);
    pin_->setToolTip("Pinned to bar " + bar + ". Click to unpin");
  } else {
    pin_->setText("off");
    pin_->setToolTip("Pin to its bar, so suggestions must land it there");
  }
}

// The order matters: the name is read while the hit still exists, and the id and store are copied
// to locals before closeRequested, since a listener may destroy this popover in response. Nothing
// after the emit uses a member.
void HitEditorPopover::deleteHit() {
  std::string name;
  for (const auto& h : ctx_.store.cue().hits) {
    if (h.id == hitId_) name = h.label.empty() ? "sync point" : h.label;
  }
  const std::string id = hitId_;
  CueStore& store = ctx_.store;
  emit closeRequested();
  store.removeHit(id);
  store.flash("Removed \u201c" + name + "\u201d. Undo brings it back");
}

bool HitEditorPopover::eventFilter(QObject* watched, QEvent* e) {
  // Focusing a text field starts one undo step for the whole edit.
  if (e->type() == QEvent::FocusIn && (watched == name_ || watched == note_))
    ctx_.store.beginHistory();
  // A listener may destroy the popover here. For a mouse press, the next condition fails on the
  // event type before any member is used.
  if (pressOutside(this, watched, e)) emit closeRequested();
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape &&
      (watched == this || isAncestorOf(qobject_cast<QWidget*>(watched)))) {
    emit closeRequested();
    return true;
  }
  return false;
}

}  // namespace tf::ui
