#pragma once
// "✂ The picture changed": the recut panel. Keeps or restores a version, shifts
// everything after an edit point (one cue or all of them), matches a fresh
// spotting list, and conforms every cue to an editorial change list. The shell
// shows it as a modal dialog; it asks the shell to close it (ctx.closePanel)
// after each applied action and from its close button.

#include <QWidget>
#include <memory>

#include "ui/common/ui_context.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace tf::ui {

class RecutPanel : public QWidget {
  Q_OBJECT
 public:
  RecutPanel(UiContext& ctx, QWidget* parent = nullptr);
  ~RecutPanel() override;

  // The dialog title, "✂ The picture changed".
  static QString title();

  // Parts a test or the shell may drive.
  QLineEdit* versionName() const;
  QPushButton* keepButton() const;
  QComboBox* restoreChoice() const;  // null while no version exists
  QWidget* editPointField() const;   // the timecode field of the edit point
  QSpinBox* deltaField() const;
  QCheckBox* allCuesBox() const;  // null in a one-cue project
  QLabel* ripplePreviewLine() const;
  QPushButton* shiftButton() const;
  QPlainTextEdit* freshList() const;
  QPushButton* applyRespotButton() const;  // null without a diff
  QPlainTextEdit* oldList() const;
  QPlainTextEdit* newList() const;
  QPushButton* conformButton() const;  // null without shifts

  // Re-derives the previews from the panel's fields and the store.
  void refresh();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace tf::ui
