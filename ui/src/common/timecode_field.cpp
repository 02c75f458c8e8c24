#include "ui/common/timecode_field.h"

#include <QFocusEvent>
#include <QFont>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cmath>

#include "common/panel_kit.h"

namespace tf::ui {

namespace {

QString formatted(const Timecode& tc, RateKey rate) {
  return QString::fromStdString(formatTC(tc, rate));
}

QFont fieldFont(QFont f, TimecodeField::Variant variant) {
  f.setFamily(QStringLiteral("monospace"));
  f.setStyleHint(QFont::Monospace);
  if (variant == TimecodeField::Variant::Compact) {
    // The interface font is sized in pixels; a platform font may be in points.
    if (f.pixelSize() > 0)
      f.setPixelSize(std::max(6, static_cast<int>(std::lround(f.pixelSize() * 0.92))));
    else if (f.pointSizeF() > 0)
      f.setPointSizeF(f.pointSizeF() * 0.92);
  }
  return f;
}

void styleAs(QLineEdit& e, TimecodeField::Variant variant) {
  const bool compact = variant == TimecodeField::Variant::Compact;
  e.setObjectName(compact ? "tcFieldCompact" : "tcField");
  e.setProperty("compact", compact);
  e.setFont(fieldFont(e.font(), variant));
  if (compact) e.setFrame(false);
}

// The line edit's size for the widest timecode text, as QLineEdit::sizeHint
// computes it for its 17 x's: text, the 2 px side margins, text and contents
// margins, then the style (border and padding from the style sheet).
int widthFor(const QLineEdit& e) {
  struct Opt : QLineEdit {
    using QLineEdit::initStyleOption;
  };
  e.ensurePolished();
  QStyleOptionFrame opt;
  static_cast<const Opt&>(e).initStyleOption(&opt);
  const QFontMetrics fm = e.fontMetrics();
  const QMargins tm = e.textMargins();
  const QMargins cm = e.contentsMargins();
  const int w = fm.horizontalAdvance(QStringLiteral("00:00:00;00")) + fm.horizontalAdvance('0') +
                2 * 2 + tm.left() + tm.right() + cm.left() + cm.right();
  const int h = fm.height() + tm.top() + tm.bottom() + cm.top() + cm.bottom();
  return e.style()->sizeFromContents(QStyle::CT_LineEdit, &opt, QSize(w, h), &e).width();
}

bool isEnter(const QKeyEvent* e) { return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter; }

}  // namespace

TimecodeField::TimecodeField(UiContext& ctx, QWidget* parent)
    : TimecodeField(ctx, Variant::Regular, parent) {}

TimecodeField::TimecodeField(UiContext& ctx, Variant variant, QWidget* parent)
    : QLineEdit(parent), ctx_(ctx), variant_(variant) {
  styleAs(*this, variant);
  setMinimumWidth(widthFor(*this));
  showModel();
}

int TimecodeField::fittingWidth(QWidget* host, Variant variant) {
  QLineEdit probe(host);
  styleAs(probe, variant);
  return widthFor(probe);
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
  if (property("invalid").toBool() != invalid) {
    setProperty("invalid", invalid);
    kit::repolish(this);
  }
}

bool TimecodeField::accept(bool fromBlur) {
  // Digits fill from the right; "+10" and "-1:00" move from the value shown.
  const TCParseResult parsed = parseTCEntry(text().trimmed().toStdString(), value_, rate_);
  if (!parsed.ok()) {
    if (fromBlur) {
      editing_ = false;
      showModel();
    } else {
      setError(QString::fromStdString(parsed.error));
    }
    return false;
  }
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
