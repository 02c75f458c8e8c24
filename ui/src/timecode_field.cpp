/*
 * Edits a timecode as text in a line edit while keeping the accepted value apart from what is
 * being typed. The flag editing_ decides who owns the text: gaining focus sets it, and from then
 * on setValue stores new values without touching the text. Enter and loss of focus both go through
 * accept, which parses the text at the current rate and emits committed when the value differs.
 * Escape drops the text and shows the stored value again.
 */
#include "ui/timecode_field.h"

#include <QFocusEvent>
#include <QFont>
#include <QKeyEvent>
#include <QStyle>

namespace tf::ui {

namespace {

QString formatted(const Timecode& tc, RateKey rate) {
  return QString::fromStdString(formatTC(tc, rate));
}

bool isEnter(const QKeyEvent* e) { return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter; }

}  // namespace

TimecodeField::TimecodeField(UiContext& ctx, QWidget* parent)
    : TimecodeField(ctx, Variant::Regular, parent) {}

TimecodeField::TimecodeField(UiContext& ctx, Variant variant, QWidget* parent)
    : QLineEdit(parent), ctx_(ctx), variant_(variant) {
  setObjectName(variant == Variant::Compact ? "tcFieldCompact" : "tcField");
  setProperty("compact", variant == Variant::Compact);
  QFont f = font();
  f.setFamily(QStringLiteral("monospace"));
  f.setStyleHint(QFont::Monospace);
  if (variant == Variant::Compact) f.setPointSizeF(f.pointSizeF() * 0.92);
  setFont(f);
  // Wide enough for "00:00:00;00" in the field's own font.
  const int chars = fontMetrics().horizontalAdvance(QStringLiteral("00:00:00:00 "));
  setMinimumWidth(chars + (variant == Variant::Compact ? 8 : 16));
  if (variant == Variant::Compact) setFrame(false);
  showModel();
}

void TimecodeField::setValue(const Timecode& tc, RateKey rate) {
  value_ = tc;
  rate_ = rate;
  if (!editing_) showModel();
}

void TimecodeField::showModel() {
  setText(formatted(value_, rate_));
  setError({});
}

void TimecodeField::setError(const QString& reason) {
  error_ = reason;
  setToolTip(reason);
  const bool invalid = !reason.isEmpty();
  // The guard saves restyling on calls that change nothing; a changed property reaches style sheet
  // rules only after unpolish and polish.
  if (property("invalid").toBool() != invalid) {
    setProperty("invalid", invalid);
    style()->unpolish(this);
    style()->polish(this);
  }
}

bool TimecodeField::accept(bool fromBlur) {
  const TCParseResult parsed = parseAndValidateTC(text().trimmed().toStdString(), rate_);
  if (!parsed.ok()) {
    // A bad text left by blur is replaced with the stored value, while after Enter it stays with
    // its error so it can be corrected.
    if (fromBlur) {
      editing_ = false;
      showModel();
    } else {
      setError(QString::fromStdString(parsed.error));
    }
    return false;
  }
  // Cleared before the signal goes out, so a slot that calls setValue gets its value shown.
  editing_ = false;
  const Timecode shown = value_;
  const Timecode next = *parsed.tc;
  value_ = next;
  showModel();
  // Only a changed value is a commit: leaving a field untouched writes nothing.
  if (!(next == shown)) emit committed(next);
  return true;
}

bool TimecodeField::commit() {
  if (!editing_) return false;
  if (!accept(false)) return false;
  // accept has already cleared editing_, so the focusOutEvent this causes does not accept a second
  // time.
  clearFocus();
  return true;
}

void TimecodeField::cancel() {
  editing_ = false;
  showModel();
}

bool TimecodeField::event(QEvent* e) {
  // Claim Escape and Enter before any shortcut or dialog around the field.
  if (e->type() == QEvent::ShortcutOverride) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Escape || isEnter(k)) {
      // Accepting the override makes Qt deliver the key as an ordinary key press, which
      // keyPressEvent then handles.
      e->accept();
      return true;
    }
  }
  return QLineEdit::event(e);
}

void TimecodeField::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    // Cancels this field only: the key goes no further.
    cancel();
    clearFocus();
    e->accept();
    return;
  }
  if (isEnter(e)) {
    if (!editing_) {
      editing_ = true;
      setText(formatted(value_, rate_));
    }
    commit();
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void TimecodeField::focusInEvent(QFocusEvent* e) {
  QLineEdit::focusInEvent(e);
  if (!editing_) {
    editing_ = true;
    setText(formatted(value_, rate_));
    setError({});
  }
}

void TimecodeField::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  // A pop-up (a completer, a context menu) taking focus is not a blur.
  if (e->reason() == Qt::PopupFocusReason) return;
  if (editing_) accept(true);
}

}  // namespace tf::ui
