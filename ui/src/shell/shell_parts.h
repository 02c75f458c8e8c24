/*
 * Provides two kinds of tool button: one that lays out a pair of labels inside itself, and a plain
 * text one from a factory function. In the first, the labels carry the text and the layout decides
 * the size.
 */
#pragma once
// Small building blocks of the shell's toolbar, menus and overlays.

#include <QLabel>
#include <QLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tf::ui {

// A menu entry: a title over a muted description, clickable as one button.
class EntryButton : public QToolButton {
 public:
  EntryButton(const QString& title, const QString& description, QWidget* parent)
      : QToolButton(parent) {
    // The button's own text is never set, so the property keeps the title readable from outside.
    // setTexts has to update it along with the label.
    setProperty("title", title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 5, 10, 5);
    column->setSpacing(1);
    title_ = new QLabel(title, this);
    description_ = new QLabel(description, this);
    description_->setObjectName(QStringLiteral("hint"));
    description_->setWordWrap(true);
    // Without this the labels would take the mouse events, and clicks on the text would miss the
    // button.
    for (QLabel* l : {title_, description_}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(title_);
    column->addWidget(description_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  void setTexts(const QString& title, const QString& description) {
    setProperty("title", title);
    title_->setText(title);
    description_->setText(description);
  }
  // The base class would measure its own text and icon, which are unset here, and ignore the
  // labels.
  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }

 private:
  QLabel* title_;
  QLabel* description_;
};

inline QToolButton* toolButton(const QString& text, const QString& tip, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolTip(tip);
  // A click leaves the keyboard focus where it was.
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

}  // namespace tf::ui
