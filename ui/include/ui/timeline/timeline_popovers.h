#pragma once
// The timeline's two popover editors: the bar editor (tempo, accel., rit.,
// fermata, meter of one bar) and the sync-point editor. Both change the cue
// only through store operations (the bar editor through the timeline model's
// rules) and close on Escape, their ✕, or a press outside them.

#include <QFrame>
#include <string>
#include <vector>

#include "document/notifier.h"
#include "timeline/bar_editor.h"
#include "ui/common/ui_context.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QToolButton;
class QPushButton;
class QVBoxLayout;

namespace tf::ui {

class TimecodeField;

class BarEditorPopover : public QFrame {
  Q_OBJECT
 public:
  BarEditorPopover(UiContext& ctx, timeline::BarEditor editor, QWidget* parent);

  timeline::BarEditor& editor() { return editor_; }
  int bar() const { return editor_.bar; }
  void choose(timeline::BarGesture gesture);
  // "Set" and "Remove" as their buttons do; both close the editor.
  void set();
  void remove();
  QSpinBox* tempoField() const { return tempo_; }
  QSpinBox* targetField() const { return target_; }
  QSpinBox* arrivalField() const { return arrival_; }
  QSpinBox* numeratorField() const { return numerator_; }
  QSpinBox* fermataBeatField() const { return beat_; }
  QPushButton* removeButton() const { return removeBtn_; }

 signals:
  void closeRequested();
  void holdKindChosen(const QString& kind);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void showGesture();
  void refreshHolds();

  UiContext& ctx_;
  timeline::BarEditor editor_;
  std::vector<QToolButton*> gestures_;
  QWidget* tempoRow_ = nullptr;
  QWidget* rampRow_ = nullptr;
  QWidget* meterRow_ = nullptr;
  QWidget* fermataBox_ = nullptr;
  QVBoxLayout* holdsList_ = nullptr;
  QSpinBox* tempo_ = nullptr;
  QSpinBox* rampFrom_ = nullptr;
  QSpinBox* target_ = nullptr;
  QSpinBox* arrival_ = nullptr;
  QLabel* arrivalWord_ = nullptr;
  QSpinBox* numerator_ = nullptr;
  QSpinBox* denominator_ = nullptr;
  QSpinBox* beat_ = nullptr;
  QDoubleSpinBox* seconds_ = nullptr;
  QToolButton* fermataKind_ = nullptr;
  QToolButton* caesuraKind_ = nullptr;
  QPushButton* removeBtn_ = nullptr;
};

class HitEditorPopover : public QFrame {
  Q_OBJECT
 public:
  HitEditorPopover(UiContext& ctx, std::string hitId, QWidget* parent);
  const std::string& hitId() const { return hitId_; }
  QLineEdit* nameField() const { return name_; }
  QLineEdit* noteField() const { return note_; }
  TimecodeField* timeField() const { return time_; }
  QToolButton* pinButton() const { return pin_; }
  QToolButton* starButton() const { return star_; }
  QComboBox* lengthChoice() const { return length_; }
  QComboBox* colourChoice() const { return colour_; }
  void deleteHit();

 signals:
  void closeRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void refresh();

  UiContext& ctx_;
  std::string hitId_;
  Subscription sub_;
  QLabel* head_ = nullptr;
  QToolButton* star_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* note_ = nullptr;
  QComboBox* length_ = nullptr;
  QComboBox* colour_ = nullptr;
  TimecodeField* time_ = nullptr;
  QToolButton* pin_ = nullptr;
};

}  // namespace tf::ui
