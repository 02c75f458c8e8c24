#pragma once
// The inline timecode field shared by the hit list, the cue setup and the
// stage. It shows its model value formatted at the rate while not focused; on
// focus the formatted value becomes an editable draft. Enter commits (a draft
// that does not parse or is invalid at the rate keeps editing, with the reason
// as the tooltip), Escape cancels this field only, and losing focus commits,
// reverting silently to the model value when the draft is refused.
//
// `committed` is emitted only when the accepted timecode differs from the one
// the field showed, so focusing and leaving a field never writes its value back.

#include <QLineEdit>
#include <QString>

#include "timing/timecode.h"
#include "ui/common/ui_context.h"

namespace tf::ui {

class TimecodeField : public QLineEdit {
  Q_OBJECT
 public:
  // Regular stands alone (setup sheet, stage); Compact sits inside list rows.
  enum class Variant { Regular, Compact };

  TimecodeField(UiContext& ctx, QWidget* parent = nullptr);
  TimecodeField(UiContext& ctx, Variant variant, QWidget* parent = nullptr);

  // The model value and its rate. While editing, the draft is left alone.
  void setValue(const Timecode& tc, RateKey rate);
  const Timecode& value() const { return value_; }
  RateKey rate() const { return rate_; }
  Variant variant() const { return variant_; }

  // The width a field of `variant` placed inside `host` needs to show any
  // timecode whole: its own font, the style sheet's border and padding. List
  // columns size themselves with it so the field is never clipped.
  static int fittingWidth(QWidget* host, Variant variant);

  bool isEditing() const { return editing_; }
  // The refusal reason of the last failed Enter while still editing, else empty.
  const QString& errorText() const { return error_; }

  // Commits the draft as Enter does; true when it was accepted.
  bool commit();
  // Leaves editing without a commit and shows the model value again.
  void cancel();

 signals:
  void committed(const tf::Timecode& tc);

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void showModel();
  void setError(const QString& reason);
  // Parses the draft; on success leaves editing and reports a changed value.
  bool accept(bool fromBlur);

  UiContext& ctx_;
  Variant variant_;
  Timecode value_;
  RateKey rate_ = RateKey::Fps24;
  bool editing_ = false;
  QString error_;
};

}  // namespace tf::ui
