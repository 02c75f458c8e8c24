#pragma once
// The cue setup strip under the toolbar: the cue switcher and its menu, the
// cue's name, a summary of its settings, and the settings sheet for the values
// that are set once and rarely change.

#include <QFrame>
#include <QString>

#include "document/cue_store.h"
#include "ui/common/ui_context.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class QVBoxLayout;

namespace tf::ui {

class TimecodeField;

// The settings sheet: frame rate, cue number, start and end, starting meter,
// beat unit, tolerance, production title, composer and spotting notes.
class CueSettingsSheet : public QFrame {
  Q_OBJECT
 public:
  CueSettingsSheet(UiContext& ctx, QWidget* parent = nullptr);

  QComboBox* rateChoice() const { return rate_; }
  QLabel* rateHint() const { return rateHint_; }
  QLineEdit* cueNumberField() const { return cueNumber_; }
  TimecodeField* startField() const { return start_; }
  TimecodeField* endField() const { return end_; }
  QToolButton* autoEndButton() const { return autoEnd_; }
  QLabel* durationHint() const { return duration_; }
  QLineEdit* numeratorField() const { return numerator_; }
  QLineEdit* denominatorField() const { return denominator_; }
  QComboBox* beatUnitChoice() const { return beatUnit_; }
  QLineEdit* toleranceField() const { return tolerance_; }
  QLineEdit* titleField() const { return title_; }
  QLineEdit* composerField() const { return composer_; }
  QCheckBox* printTenthsBox() const { return printTenths_; }
  QPlainTextEdit* notesField() const { return notes_; }

  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void applyMeter();
  void applyTolerance();

  UiContext& ctx_;
  bool refreshing_ = false;
  QComboBox* rate_ = nullptr;
  QLabel* rateHint_ = nullptr;
  QLineEdit* cueNumber_ = nullptr;
  TimecodeField* start_ = nullptr;
  TimecodeField* end_ = nullptr;
  QToolButton* autoEnd_ = nullptr;
  QLabel* duration_ = nullptr;
  QLineEdit* numerator_ = nullptr;
  QLineEdit* denominator_ = nullptr;
  QComboBox* beatUnit_ = nullptr;
  QLineEdit* tolerance_ = nullptr;
  QLineEdit* title_ = nullptr;
  QLineEdit* composer_ = nullptr;
  QCheckBox* printTenths_ = nullptr;
  QPlainTextEdit* notes_ = nullptr;
};

// The cue menu: every cue with its number, name, start and sync-point count;
// "✕" per cue when there are several; "＋ New cue" and "⧉ Duplicate".
class CueMenu : public QFrame {
  Q_OBJECT
 public:
  CueMenu(UiContext& ctx, QWidget* parent = nullptr);
  void rebuild();
  // Asks before deleting cue i; removes it only on confirmation.
  void askRemove(int index);

 signals:
  void closeRequested();

 private:
  UiContext& ctx_;
  QVBoxLayout* list_ = nullptr;
};

class CueSetupStrip : public QFrame {
  Q_OBJECT
 public:
  CueSetupStrip(UiContext& ctx, QWidget* parent = nullptr);
  ~CueSetupStrip() override;

  void setSheetOpen(bool open);
  bool sheetOpen() const;
  void setMenuOpen(bool open);
  bool menuOpen() const;

  QToolButton* switcherButton() const { return switcher_; }
  QLineEdit* nameField() const { return name_; }
  QToolButton* summaryButton() const { return summary_; }
  CueSettingsSheet* sheet() const { return sheet_; }
  CueMenu* menu() const { return menu_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void refresh();

  UiContext& ctx_;
  CueStore::Subscription sub_;
  QToolButton* switcher_ = nullptr;
  QLineEdit* name_ = nullptr;
  QToolButton* summary_ = nullptr;
  QLabel* rateCell_ = nullptr;
  QLabel* meterCell_ = nullptr;
  QLabel* startCell_ = nullptr;
  QLabel* summaryAction_ = nullptr;
  CueSettingsSheet* sheet_ = nullptr;
  CueMenu* menu_ = nullptr;
};

}  // namespace tf::ui
