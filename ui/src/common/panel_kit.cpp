/*
 * Small widget, layout and clipboard helpers for panels, built on style sheet properties and Qt's
 * deferred deletion.
 */
#include "common/panel_kit.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QStyle>
#include <QWidget>

#include "document/cue_store.h"

namespace tf::ui::kit {

void repolish(QWidget* w) {
  w->style()->unpolish(w);
  w->style()->polish(w);
}

void setTone(QWidget* w, const QString& tone) {
  // An invalid QVariant removes the property, so an empty tone compares equal to one never set and
  // skips the costly repolish.
  const QVariant value = tone.isEmpty() ? QVariant() : QVariant(tone);
  if (w->property("tone") == value) return;
  w->setProperty("tone", value);
  repolish(w);
}

QLabel* heading(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QStringLiteral("groupTitle"));
  l->setWordWrap(true);
  return l;
}

void bold(QWidget* w) { w->setStyleSheet(QStringLiteral("font-weight: bold;")); }

QLabel* hint(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  setTone(l, QStringLiteral("muted"));
  return l;
}

void clearLayout(QLayout* lay) {
  // takeAt hands over ownership of the item, but deleting an item does not delete its widget,
  // hence the separate deleteLater. That call waits for the event loop, so a button whose click
  // led here outlives its own handler.
  while (QLayoutItem* item = lay->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    if (QLayout* l = item->layout()) {
      clearLayout(l);  // a nested layout is its own item
      delete l;
      continue;
    }
    delete item;
  }
}

void copyWithNotice(CueStore& store, const QString& text) {
  QClipboard* clip = QGuiApplication::clipboard();
  if (clip) clip->setText(text);
  // setText reports no failure, so the text is read back to learn whether the clipboard took it.
  if (!clip || clip->text() != text) {
    store.flash("Couldn\u2019t reach the clipboard");
    return;
  }
  store.flash(QStringLiteral("Copied \u201c%1\u201d").arg(text).toStdString());
}

}  // namespace tf::ui::kit
