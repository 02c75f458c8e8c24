#pragma once
// Small pieces shared by the tempo tools' tabs: number and tempo texts, and
// the buttons and fields they are built from.

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "common/panel_kit.h"
#include "timing/format.h"
#include "timing/report.h"
#include "timing/rounding.h"
#include "timing/suggest.h"
#include "timing/tempo.h"

namespace tf::ui::tempo_tools {

using kit::q;

// Suggestions offered for one segment.
inline constexpr int OFFERED = 6;

inline QString plural(int n) { return n == 1 ? QString() : QStringLiteral("s"); }
inline QString glyphOf(int unit) { return q(noteGlyph(unit)); }
inline QString bpm(double t) { return q(fmtBpm(t)); }
inline QString meterText(int num, int den) { return QStringLiteral("%1/%2").arg(num).arg(den); }

inline QString toneOf(FramesClass c) {
  return c == FramesClass::Warn ? QStringLiteral("warn") : QStringLiteral("good");
}

inline FramesOff framesOfSuggestion(const Suggestion& s) {
  return FramesOff{s.exactFramesOff, s.framesOff, s.withinTolerance};
}

inline QPushButton* button(const QString& text, QWidget* parent, const char* name = nullptr) {
  auto* b = new QPushButton(text, parent);
  if (name) b->setObjectName(QString::fromLatin1(name));
  return b;
}

inline QToolButton* removeButton(QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(QStringLiteral("✕"));
  b->setProperty("flat", true);
  b->setProperty("danger", true);
  return b;
}

// A line field with an empty-value meaning, for the "By hand" tools.
inline QLineEdit* numberField(const QString& initial, QWidget* parent, int chars = 5) {
  auto* f = new QLineEdit(initial, parent);
  f->setMaximumWidth(f->fontMetrics().horizontalAdvance(QString(chars, QLatin1Char('0'))) + 16);
  return f;
}

inline double numberOf(const QLineEdit* f, double empty) {
  bool ok = false;
  const double v = f->text().trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? v : empty;
}

// Typed tempos are one decimal within MIN_TEMPO ... MAX_TEMPO; empty counts as 0.
inline double typedTempo(const QLineEdit* f) {
  return std::clamp(roundOneDecimal(numberOf(f, 0)), MIN_TEMPO, MAX_TEMPO);
}

}  // namespace tf::ui::tempo_tools
