#pragma once
// Small helpers shared by the tempo tools, recut and write-in panels.

#include <QString>
#include <string>

class QLabel;
class QLayout;
class QWidget;

namespace tf {
class CueStore;
}

namespace tf::ui::kit {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

// Re-applies the style sheet after a property it selects on has changed.
void repolish(QWidget* w);

// Sets the theme's "tone" property ("good", "warn", "muted", "amber"; empty
// clears it) and re-applies the style sheet to the widget.
void setTone(QWidget* w, const QString& tone);

// Headings use the theme's group title (bold, amber); emphasis is bold at
// the interface's text size, so both follow the interface scale.
QLabel* heading(const QString& text, QWidget* parent = nullptr);
void bold(QWidget* w);

// A label in the muted tone that wraps.
QLabel* hint(const QString& text, QWidget* parent = nullptr);

// Empties a layout; its widgets are hidden at once and deleted later, so a
// button may clear the layout that holds it.
void clearLayout(QLayout* lay);

// Puts text on the clipboard and flashes "Copied “{text}”", or "Couldn’t
// reach the clipboard" when the clipboard is missing or does not take it.
void copyWithNotice(CueStore& store, const QString& text);

}  // namespace tf::ui::kit
