#pragma once
// "Your sync points": the left-hand work panel. Lists the open cue's sync
// points in timecode order with where each lands and how close, adds one by
// typing, brings in a whole spotting list (pasted, dropped or chosen), and
// renames, retimes, stars, pins, deletes and selects sync points.

#include <QFrame>
#include <QLineEdit>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/cue_store.h"
#include "ui/common/ui_context.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace tf::ui {

class HitListPanel;
class TimecodeField;

// The fixed column widths shared by the header and every row ("What happens"
// takes the rest). They follow the interface font and style.
struct HitColumns {
  int star = 0, time = 0, lands = 0, close = 0, pin = 0, del = 0;
};

// A row's label field. While it is not being edited, a label longer than
// the field shows its beginning, cut at its end with "…".
class HitLabelField : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  // What the field shows while it is not being edited.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QRect textArea() const;
};

// One sync point's row: star, time, label, landing, how close, pin, delete.
class HitRow : public QFrame {
  Q_OBJECT
 public:
  HitRow(UiContext& ctx, HitListPanel& panel, std::string hitId, QWidget* parent = nullptr);

  const std::string& hitId() const { return id_; }
  // Shows another sync point in this row (rows are recycled as the list
  // scrolls); an edit in progress in the row is finished for the old one first.
  void bind(const std::string& hitId);
  // Shows the hit and its report (none when the hit has no landing).
  void showHit(const HitPoint& hit, const HitReport* report, RateKey rate);
  void applyColumns(const HitColumns& columns);

  QToolButton* starButton() const { return star_; }
  TimecodeField* timeField() const { return time_; }
  QLabel* invalidMark() const { return invalid_; }
  QLineEdit* labelField() const { return label_; }
  QLabel* landsOn() const { return lands_; }
  QLabel* howClose() const { return close_; }
  QToolButton* pinButton() const { return pin_; }
  QToolButton* deleteButton() const { return delete_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void setFlag(const char* name, bool on);
  // The row's sync point, copied: the store's answer to an edit re-lays the
  // list, which may hand this row to another sync point mid-call.
  std::string ownId() const { return id_; }

  UiContext& ctx_;
  HitListPanel& panel_;
  std::string id_;
  QToolButton* star_ = nullptr;
  QWidget* timeBox_ = nullptr;
  TimecodeField* time_ = nullptr;
  QLabel* invalid_ = nullptr;
  HitLabelField* label_ = nullptr;
  QLabel* lands_ = nullptr;
  QLabel* close_ = nullptr;
  QToolButton* pin_ = nullptr;
  QToolButton* delete_ = nullptr;
};

class HitListPanel : public QFrame {
  Q_OBJECT
 public:
  HitListPanel(UiContext& ctx, QWidget* parent = nullptr);
  ~HitListPanel() override;

  // Adds the sync point typed in the add row; false (with the reason shown
  // under the row) when the timecode is refused.
  bool addTypedHit();
  // Brings in a spotting list's text; `source` names it in the messages
  // ("the pasted list" or a file's name). A list that states another frame
  // rate offers to set the cue's rate first; a list of more than 50 marks asks
  // before it is added; what is added is one undo step, and the notice names
  // how many, the earliest and the latest, the lines skipped and the marks
  // before the cue's start. Returns how many were added.
  int ingestText(const std::string& text, const QString& source);
  // Reads a spotting-list file through the host, decoding it by its
  // byte-order mark, and ingests it.
  void ingestFile(const QString& path);
  // "00:10:00:00 lies 00:50:00:00 before the cue's start (01:00:00:00)" for a
  // sync point that would land before bar 1; empty otherwise.
  QString beforeStartWarning(const Timecode& tc) const;
  // Opens or closes the spotting-list drawer.
  void setDrawerOpen(bool open);
  bool drawerOpen() const;

  // Only the rows in view exist: they are recycled as the list scrolls, so
  // a cue of thousands of sync points costs what one screenful does.
  // The row of a sync point in view, or nullptr.
  HitRow* rowFor(const std::string& hitId) const;
  // The rows in view, top to bottom.
  std::vector<HitRow*> rows() const;
  // Scrolls the list so the sync point's row is in view; false when the cue has no such hit.
  bool scrollToHit(const std::string& hitId);
  // The sync points of the list top to bottom, in view or not.
  std::vector<std::string> listedIds() const;
  QScrollBar* scrollBar() const { return scroll_; }
  // The context-menu items of a row (right-clicking first selects the hit).
  std::vector<MenuItem> rowMenu(const std::string& hitId);

  // Removes a sync point and says how to bring it back: with the key
  // ("Ctrl+Z brings it back") from the row's button, as "Undo" from the menu.
  void removeHitWithNotice(const std::string& id, bool fromMenu);
  // Delete pressed on a focused row: removed with the notice, and the focus
  // moves to the row that takes its place.
  void removeFocusedHit(const std::string& id);
  // Stops playback and puts the playhead on the sync point, as a scrub.
  void jumpTo(const std::string& id);

  const HitColumns& columns() const { return columns_; }

  // Parts tests and the shell reach.
  QLineEdit* addTimecodeField() const { return addTc_; }
  QLineEdit* addLabelField() const { return addLabel_; }
  QLabel* addErrorLabel() const { return addError_; }
  QPlainTextEdit* drawerText() const { return drawerText_; }
  QLabel* drawerMessage() const { return drawerMessage_; }
  QLabel* countLabel() const { return count_; }
  QWidget* emptyState() const { return empty_; }

 protected:
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void refresh();
  // Binds and places the rows in view (creating, reusing or hiding rows) and
  // sets the scroll bar's range.
  void layoutRows();
  // Height of one row plus the gap below it.
  int rowStep();
  // Measures the columns again and sizes the header, the add row and every row.
  void relayoutColumns();
  void chooseFile();
  void setDragOver(bool on);
  // A yes/no question through the shell (taken as yes without one).
  bool ask(const QString& question);
  // Opens the drawer on a message.
  void showDrawerMessage(const QString& text);

  UiContext& ctx_;
  CueStore::Subscription sub_;

  QLabel* count_ = nullptr;
  QToolButton* drawerToggle_ = nullptr;
  QFrame* drawer_ = nullptr;
  QPlainTextEdit* drawerText_ = nullptr;
  QLabel* drawerMessage_ = nullptr;
  QLineEdit* addTc_ = nullptr;
  QLineEdit* addLabel_ = nullptr;
  QLabel* addError_ = nullptr;
  QWidget* header_ = nullptr;
  // star, time, lands, close, pin, delete
  std::vector<QLabel*> headerCells_;
  HitColumns columns_;
  bool relayoutPending_ = false;
  QWidget* empty_ = nullptr;
  QWidget* listArea_ = nullptr;
  QWidget* rowsHost_ = nullptr;
  QScrollBar* scroll_ = nullptr;
  int rowStep_ = 0;
  // Indexes into the open cue's hits, in display order (refreshed on every
  // document change, so valid whenever the rows are laid out).
  std::vector<std::size_t> sorted_;
  std::optional<std::string> shownSelection_;
  std::map<std::string, HitRow*> rowsById_;  // the rows in view
  std::vector<HitRow*> order_;               // the rows in view, top to bottom
  std::vector<HitRow*> spare_;               // rows out of view, hidden
};

}  // namespace tf::ui
