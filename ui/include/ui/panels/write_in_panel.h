#pragma once
// The write-in checklist: what the solved timing says that the score does not
// say yet, one row per item with a tick, the item's text, a copy button and,
// while following MuseScore, "→ apply", which sends the item to the score.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "ui/common/ui_context.h"

class QAbstractButton;

namespace tf {
struct WriteInApply;
}

namespace tf::ui {

class WriteInPanel : public QWidget {
  Q_OBJECT
 public:
  // Sends one item to the open MuseScore score; true when the follow channel took it.
  using ApplySender = std::function<bool(const tf::WriteInApply& apply)>;

  WriteInPanel(UiContext& ctx, QWidget* parent = nullptr);
  ~WriteInPanel() override;

  // The follow client's applyToMuseScore, given by the shell; without one
  // "→ apply" is never offered.
  void setApplySender(ApplySender sender);

  // The row widgets of an item (null when the item is not listed or has no such button).
  QAbstractButton* tickButton(const std::string& key) const;
  QAbstractButton* applyButton(const std::string& key) const;
  QAbstractButton* copyButton(const std::string& key) const;
  bool ticked(const std::string& key) const;
  int rowCount() const;

  void refresh();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace tf::ui
