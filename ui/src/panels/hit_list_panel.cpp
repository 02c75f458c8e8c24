/*
 * Shows the cue's sync points as a time-ordered list and takes new ones typed, pasted, dropped or
 * picked from a file. The data lives in the store: edits in a row call the store, its subscription
 * calls refresh, and refresh rebuilds sorted_, a list of indices into the cue's hits. layoutRows
 * then hands a small pool of row widgets to the sync points in view, so a long list needs no
 * widget for each entry. Because sorted_ holds indices, it has to match the cue before rows are
 * laid out from it. Pasted text and files both pass through ingestText, which asks its questions
 * and refuses bad lists before it touches the store.
 */
#include "ui/panels/hit_list_panel.h"

#include "shell/spotting_file.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/panel_kit.h"
#include "document/revision_watch.h"
#include "files/host_port.h"
#include "files/spotting.h"
#include "files/text_decode.h"
#include "host/command_table.h"
#include "session/session.h"
#include "timing/format.h"
#include "ui/common/theme.h"
#include "ui/common/timecode_field.h"

namespace tf::ui {

using files::framesBeyondRate;
using files::rateName;
using files::rateToReadAt;
using files::readSpottingText;
using files::skippedLinesNote;
using files::SpottedHit;
using files::SpottingRead;
using files::statedRateNote;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The platform modifier as key labels show it.
QString modLabel() {
#ifdef Q_OS_MACOS
  // The plus sign is part of the Windows and Linux label, so a caller adds just the key: "⌘Z"
  // here, "Ctrl+Z" there.
  return QStringLiteral("⌘");
#else
  return QStringLiteral("Ctrl+");
#endif
}

QString plural(int n) { return n == 1 ? QString() : QStringLiteral("s"); }

// Lists longer than this ask before they are added.
constexpr int LARGE_LIST = 50;

// A length of time in frames: "12 frames" under a second, else a timecode
// span ("00:50:00:00").
QString framesSpan(std::int64_t frames, RateKey rate) {
  // With a nominal rate of 24, 1 gives "1 frame", 12 gives "12 frames" and 24 gives "00:00:01:00".
  if (frames < rateInfo(rate).nominal)
    return QStringLiteral("%1 frame%2").arg(frames).arg(frames == 1 ? "" : "s");
  return q(formatTC(framesToTC(static_cast<double>(frames), rate), rate));
}

// Stands in for an unnamed sync point in notices and menu labels, so a message never quotes an
// empty name.
QString hitName(const std::string& label) {
  return label.empty() ? QStringLiteral("sync point") : q(label);
}

// Column widths in multiples of the line height, shared by the header and the rows.
HitColumns measureColumns(QWidget* w) {
  const int em = w->fontMetrics().height();
  // The time column holds the field and, for a time invalid at the rate, its ⚠.
  const int time = TimecodeField::fittingWidth(w, TimecodeField::Variant::Compact) + 2 +
                   w->fontMetrics().horizontalAdvance(QStringLiteral("⚠ "));
  // Multiplying before dividing keeps the half in integer arithmetic: a line height of 15 gives 97
  // for the third width, where 13 / 2 first would give 90. The 2 added to the time width is the
  // spacing inside the row's time box.
  return {em * 2, time, em * 13 / 2, em * 7, em * 2, em * 2};
}

// The button can be reached with Tab, but a click on it does not take the focus away from a field
// being edited. HitRow overrides this policy for pin and delete.
QToolButton* flatButton(const QString& text, const QString& tip, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolTip(tip);
  b->setProperty("flat", true);
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::TabFocus);
  return b;
}

// Returns null when the report has no entry for the id, which callers must expect. The pointer
// leads into the report passed in, so it is for use at once, not for keeping.
const HitReport* findReport(const CueReport& report, const std::string& id) {
  for (const auto& r : report.reports)
    if (r.hitId == id) return &r;
  return nullptr;
}

// The pointer leads into cue.hits and may dangle once hits are added or removed: copy what is
// needed before such a call.
const HitPoint* findHitIn(const Cue& cue, const std::string& id) {
  for (const auto& h : cue.hits)
    if (h.id == id) return &h;
  return nullptr;
}

const char* TOOLTIP_ROW = "Click to select · double-click to jump the playhead here";

}  // namespace

// ---------------------------------------------------------------- HitLabelField

QRect HitLabelField::textArea() const {
  // Asks the style for the contents rectangle, so that the shortened label starts at the same
  // place as the text QLineEdit draws itself.
  QStyleOptionFrame option;
  initStyleOption(&option);
  // QLineEdit keeps 2 px of its own on each side of the text.
  return style()
      ->subElementRect(QStyle::SE_LineEditContents, &option, this)
      .marginsRemoved(textMargins())
      .adjusted(2, 0, -2, 0);
}

QString HitLabelField::shownText() const {
  // Returns the text unchanged when it fits, which is how paintEvent tells whether it has to draw
  // anything itself.
  return fontMetrics().elidedText(text(), Qt::ElideRight, textArea().width());
}

void HitLabelField::paintEvent(QPaintEvent* e) {
  // While editing, or when the label fits, the field draws itself (scrolled
  // to the cursor while typing).
  const QString shown = shownText();
  // An empty label compares equal to its shortened form too, so the placeholder is still drawn by
  // QLineEdit.
  if (hasFocus() || shown == text()) return QLineEdit::paintEvent(e);
  QPainter painter(this);
  QStyleOptionFrame option;
  initStyleOption(&option);
  // Skipping the base paint also skips the field's frame and background, so they are drawn here
  // before the text.
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(textArea(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// ---------------------------------------------------------------- HitRow

HitRow::HitRow(UiContext& ctx, HitListPanel& panel, std::string hitId, QWidget* parent)
    : QFrame(parent), ctx_(ctx), panel_(panel), id_(std::move(hitId)) {
  // The panel's style sheet selects rows, the pin and the closeness label by these object names;
  // renaming one here silently drops its styling.
  setObjectName("hitRow");
  // The row itself must be able to hold the focus, by Tab or by click, for its Return and Delete
  // keys to work.
  setFocusPolicy(Qt::StrongFocus);
  setToolTip(QString::fromUtf8(TOOLTIP_ROW));
  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(2, 1, 2, 1);
  lay->setSpacing(4);

  star_ = flatButton(QStringLiteral("☆"), QString(), this);
  // The handlers ask for ownId() when they run instead of capturing hitId, because bind can give
  // this row to another sync point after the connection is made.
  connect(star_, &QToolButton::clicked, this, [this] { ctx_.store.toggleImportant(ownId()); });

  auto* timeBox = timeBox_ = new QWidget(this);
  auto* timeLay = new QHBoxLayout(timeBox);
  timeLay->setContentsMargins(0, 0, 0, 0);
  timeLay->setSpacing(2);
  time_ = new TimecodeField(ctx, TimecodeField::Variant::Compact, timeBox);
  connect(time_, &TimecodeField::committed, this, [this](const Timecode& tc) {
    // The new time is stored even when it lies before the cue's start; the warning only tells the
    // user about it.
    ctx_.store.setHitTC(ownId(), tc);
    if (const QString warning = panel_.beforeStartWarning(tc); !warning.isEmpty())
      ctx_.store.flash(warning.toStdString());
  });
  invalid_ = new QLabel(QStringLiteral("⚠"), timeBox);
  invalid_->setToolTip(QStringLiteral("Invalid for current rate"));
  invalid_->setProperty("tone", "warn");
  // Hidden until showHit has checked the time against the rate.
  invalid_->hide();
  timeLay->addWidget(time_);
  timeLay->addWidget(invalid_);

  label_ = new HitLabelField(this);
  label_->setPlaceholderText(QStringLiteral("name it…"));
  label_->installEventFilter(this);
  // textEdited fires for typing but not for setText, so showHit can fill the field without writing
  // the label back to the store.
  connect(label_, &QLineEdit::textEdited, this,
          [this](const QString& text) { ctx_.store.setHitLabel(ownId(), text.toStdString()); });

  lands_ = new QLabel(this);
  close_ = new QLabel(this);
  close_->setObjectName("hitClose");

  // Unpinning and deleting are out of the Tab chain, so Tab then Space never
  // changes a sync point unseen: the keyboard reaches both through the row
  // (Delete, and the context menu key).
  pin_ = flatButton(QStringLiteral("⌖"), QString(), this);
  pin_->setObjectName("hitPin");
  pin_->setCheckable(true);
  pin_->setFocusPolicy(Qt::ClickFocus);
  connect(pin_, &QToolButton::clicked, this, [this] { ctx_.store.togglePin(ownId()); });

  delete_ = flatButton(QStringLiteral("✕"), QStringLiteral("Delete sync point"), this);
  delete_->setFocusPolicy(Qt::ClickFocus);
  connect(delete_, &QToolButton::clicked, this,
          [this] { panel_.removeHitWithNotice(ownId(), false); });

  lay->addWidget(star_);
  lay->addWidget(timeBox);
  lay->addWidget(label_, 1);
  lay->addWidget(lands_);
  lay->addWidget(close_);
  lay->addWidget(pin_);
  lay->addWidget(delete_);
}

// Gives a pooled row to another sync point; an empty id parks it. The id is replaced last, so a
// commit caused by clearing the focus still reaches the old sync point. The widgets keep their old
// contents until showHit is called.
void HitRow::bind(const std::string& hitId) {
  if (hitId == id_) return;
  // The edit in progress belongs to the old sync point: finish it (a focused
  // time field commits or reverts as on any blur) before the row changes hands.
  if (QWidget* focused = focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
  // A row that kept the focus would send the next Delete key to a sync point the user never chose.
  if (hasFocus()) clearFocus();
  id_ = hitId;
}

// Style sheet rules on a dynamic property take effect only after a repolish, which is costly
// enough to do on a real change alone. An unset property reads as false, so clearing a flag that
// was never set does nothing.
void HitRow::setFlag(const char* name, bool on) {
  if (property(name).toBool() == on) return;
  setProperty(name, on);
  kit::repolish(this);
}

// Fills the row from the stored hit and its landing. The report may be null, for example when it
// predates the hit; the landing columns then show dashes in a muted tone and the row is not marked
// as off.
void HitRow::showHit(const HitPoint& hit, const HitReport* report, RateKey rate) {
  const CueStore& store = ctx_.store;
  star_->setText(hit.important ? QStringLiteral("★") : QStringLiteral("☆"));
  star_->setToolTip(hit.important ? QStringLiteral("Starred: it must land")
                                  : QStringLiteral("Star it: it must land"));
  time_->setValue(hit.tc, rate);
  invalid_->setVisible(!validateTimecode(hit.tc, rate).ok);
  // Typing stores the label, and the store's change leads back here. Setting the text of a focused
  // field would throw the cursor to the end in the middle of a word.
  if (!label_->hasFocus() && label_->text() != q(hit.label)) {
    label_->setText(q(hit.label));
    label_->setCursorPosition(0);  // a long name shows its beginning
  }
  // The tooltip carries the full label, since the field may show it shortened.
  if (label_->toolTip() != q(hit.label)) label_->setToolTip(q(hit.label));

  // The panel refreshes on every document or selection change: touch only what differs.
  QString where = QStringLiteral("—");
  QString close = QStringLiteral("—");
  QString tone = QStringLiteral("muted");
  QString frames;
  if (report) {
    const BeatHitTarget& t = report->target;
    where = QStringLiteral("bar %1").arg(store.displayBar(t.bar));
    // Beat 1 goes unsaid: with a displayed bar of 12, beat 1 reads "bar 12" and beat 3 reads "bar
    // 12, beat 3".
    if (t.beat != 1) where += QStringLiteral(", beat %1").arg(t.beat);
    close = q(landingPhrase(t.framesOff));
    const FramesClass cls = framesClass(t.framesOff);
    // The tone has two outcomes and the frames property three: an exact landing shares the "good"
    // tone, but its "zero" value also makes the style sheet draw it bold.
    tone = cls == FramesClass::Warn ? QStringLiteral("warn") : QStringLiteral("good");
    frames = cls == FramesClass::Zero   ? QStringLiteral("zero")
             : cls == FramesClass::Good ? QStringLiteral("good")
                                        : QStringLiteral("warn");
  }
  if (lands_->text() != where) lands_->setText(where);
  if (close_->text() != close) close_->setText(close);
  // Both properties are compared first so that one repolish covers a change in either.
  if (close_->property("tone").toString() != tone ||
      close_->property("frames").toString() != frames) {
    close_->setProperty("tone", tone);
    close_->setProperty("frames", frames);
    kit::repolish(close_);
  }

  // A click has already flipped the checkable button by itself; this sets it back to what the
  // store holds. setChecked does not emit clicked, so it cannot toggle the pin again.
  pin_->setChecked(hit.lock.has_value());
  pin_->setToolTip(hit.lock ? QStringLiteral("Pinned to bar %1, so suggestions must land it "
                                             "there. Click to unpin.")
                                  .arg(store.displayBar(hit.lock->bar))
                            : QStringLiteral("Pin this sync point to its bar, so suggestions "
                                             "must land it there"));

  // "selected" marks the one primary selection and "marked" each member of the multiple selection;
  // a row can carry both.
  const auto& multi = store.selectedHitIds();
  setFlag("selected", store.selectedHitId() == hit.id);
  setFlag("marked", std::find(multi.begin(), multi.end(), hit.id) != multi.end());
  setFlag("off", report && !report->target.framesOff.withinTolerance);
}

void HitRow::mousePressEvent(QMouseEvent* e) {
  // Other buttons go to the base class, so a right click selects nothing here; rowMenu does that
  // when the context menu opens.
  if (e->button() != Qt::LeftButton) return QFrame::mousePressEvent(e);
  // Qt maps Command to ControlModifier on macOS, so this is the platform modifier.
  if (e->modifiers() & Qt::ControlModifier)
    ctx_.store.toggleHitSelection(ownId());
  else
    ctx_.store.selectHit(ownId());
  e->accept();
}

// Qt delivers an ordinary press before the double-click, so the row has already been through the
// selection code when the playhead jumps.
void HitRow::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QFrame::mouseDoubleClickEvent(e);
  panel_.jumpTo(ownId());
  e->accept();
}

void HitRow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    ctx_.store.selectHit(ownId());
    e->accept();
    return;
  }
  // Delete on the focused row: undoable, and said in the notice.
  if ((e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) &&
      !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    // Goes through removeFocusedHit, not straight to the removal, so that the focus moves to a
    // neighbouring row and Delete can be pressed again.
    panel_.removeFocusedHit(ownId());
    e->accept();
    return;
  }
  // Delete or Backspace with Ctrl, Alt or Meta falls through to here and removes nothing.
  QFrame::keyPressEvent(e);
}

void HitRow::contextMenuEvent(QContextMenuEvent* e) {
  e->accept();
  // Building the menu also selects the sync point, so the selection follows the right click even
  // when no menu opener is set.
  auto items = panel_.rowMenu(ownId());
  if (ctx_.openContextMenu) ctx_.openContextMenu(e->globalPos(), std::move(items));
}

bool HitRow::eventFilter(QObject* watched, QEvent* e) {
  // A burst of typing in the label is one undo step.
  if (watched == label_ && e->type() == QEvent::FocusIn) ctx_.store.beginHistory();
  return QFrame::eventFilter(watched, e);
}

// The label gets no fixed width: it takes whatever the other columns leave, as its header cell
// does.
void HitRow::applyColumns(const HitColumns& c) {
  star_->setFixedWidth(c.star);
  timeBox_->setFixedWidth(c.time);
  lands_->setFixedWidth(c.lands);
  close_->setFixedWidth(c.close);
  pin_->setFixedWidth(c.pin);
  delete_->setFixedWidth(c.del);
}

// ---------------------------------------------------------------- HitListPanel

HitListPanel::HitListPanel(UiContext& ctx, QWidget* parent) : QFrame(parent), ctx_(ctx) {
  setObjectName("hitList");
  setAcceptDrops(true);
  // Rules of equal weight are settled by order, so a row that is both selected and off shows the
  // off background. The dragOver rule sits on the panel but outlines the drawer, which is why
  // setDragOver repolishes both.
  setStyleSheet(
      QStringLiteral("#hitRow { border-radius: 3px; border-left: 3px solid transparent; }"
                     "#hitRow[selected=\"true\"] { background: %1; }"
                     "#hitRow[marked=\"true\"] { border-left-color: %2; }"
                     "#hitRow[off=\"true\"] { background: %3; }"
                     "#hitRow:focus { border: 1px solid %2; }"
                     "#hitRow QToolButton#hitPin { color: %4; }"
                     "#hitRow QToolButton#hitPin:checked { color: %5; background: %6; }"
                     "#hitList[dragOver=\"true\"] #spottingDrawer { border: 1px dashed %2; }"
                     "#hitClose[frames=\"zero\"] { font-weight: bold; }")
          .arg(theme::css(theme::SELECTED), theme::css(theme::ACCENT), theme::css(theme::WARN_WASH),
               theme::css(theme::MUTED), theme::css(theme::AMBER), theme::css(theme::AMBER_WASH)));

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(8, 8, 8, 8);
  main->setSpacing(6);

  // Header.
  auto* head = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("Your sync points"), this);
  title->setObjectName("groupTitle");
  count_ = new QLabel(QStringLiteral("0"), this);
  count_->setProperty("tone", "muted");
  drawerToggle_ = new QToolButton(this);
  drawerToggle_->setText(QStringLiteral("⤓ Spotting list"));
  drawerToggle_->setToolTip(
      QStringLiteral("Bring in a whole spotting list: paste it, or drop the marker file from "
                     "your editor"));
  drawerToggle_->setCheckable(true);
  // clicked passes the state the button has just taken. setDrawerOpen sets the button again, but
  // setChecked emits no clicked, so this does not loop.
  connect(drawerToggle_, &QToolButton::clicked, this, [this](bool on) { setDrawerOpen(on); });
  head->addWidget(title);
  head->addWidget(count_);
  head->addStretch(1);
  head->addWidget(drawerToggle_);
  main->addLayout(head);

  // Spotting-list drawer.
  drawer_ = new QFrame(this);
  drawer_->setObjectName("spottingDrawer");
  auto* dl = new QVBoxLayout(drawer_);
  dl->setContentsMargins(0, 0, 0, 0);
  drawerText_ = new QPlainTextEdit(drawer_);
  drawerText_->setPlaceholderText(
      QStringLiteral("Paste one sync point per line:  01:00:04:12  door slam\n"
                     "…or drop your editor’s marker file (CSV / EDL) anywhere here."));
  drawerText_->setAcceptDrops(false);  // files dropped here go to the panel
  drawerText_->setFixedHeight(drawerText_->fontMetrics().lineSpacing() * 4 + 14);
  auto* dButtons = new QHBoxLayout;
  auto* choose = new QPushButton(QStringLiteral("Choose a file…"), drawer_);
  connect(choose, &QPushButton::clicked, this, [this] { chooseFile(); });
  auto* addList = new QPushButton(QStringLiteral("Add sync points"), drawer_);
  connect(addList, &QPushButton::clicked, this, [this] {
    // The pasted text is cleared by ingestText only after marks were added; a refused list stays
    // in the box to be corrected.
    ingestText(drawerText_->toPlainText().toStdString(), QStringLiteral("the pasted list"));
  });
  dButtons->addWidget(choose);
  dButtons->addStretch(1);
  dButtons->addWidget(addList);
  drawerMessage_ = new QLabel(drawer_);
  drawerMessage_->setProperty("tone", "warn");
  drawerMessage_->setWordWrap(true);
  drawerMessage_->hide();
  dl->addWidget(drawerText_);
  dl->addLayout(dButtons);
  dl->addWidget(drawerMessage_);
  drawer_->hide();
  main->addWidget(drawer_);

  // Add row.
  auto* addRow = new QHBoxLayout;
  addTc_ = new QLineEdit(this);
  addTc_->setPlaceholderText(QStringLiteral("01:00:00:00"));
  addLabel_ = new QLineEdit(this);
  addLabel_->setPlaceholderText(QStringLiteral("label"));
  auto* add = new QPushButton(QStringLiteral("+ Add"), this);
  connect(add, &QPushButton::clicked, this, [this] { addTypedHit(); });
  connect(addTc_, &QLineEdit::returnPressed, this, [this] { addTypedHit(); });
  // Quick entry: the next timecode goes into the timecode field, not the label.
  connect(addLabel_, &QLineEdit::returnPressed, this, [this] {
    // After a failed entry the focus stays put, with both texts intact and the error shown below.
    if (addTypedHit()) addTc_->setFocus(Qt::TabFocusReason);
  });
  addRow->addWidget(addTc_);
  addRow->addWidget(addLabel_, 1);
  addRow->addWidget(add);
  main->addLayout(addRow);
  addError_ = new QLabel(this);
  addError_->setProperty("tone", "warn");
  addError_->setWordWrap(true);
  addError_->hide();
  main->addWidget(addError_);

  // Column header.
  header_ = new QWidget(this);
  {
    auto* hl = new QHBoxLayout(header_);
    // The left margin of 5 is the rows' own margin of 2 plus their 3 px left border, and the
    // spacing equals the rows' spacing; otherwise the headings drift from the columns.
    hl->setContentsMargins(5, 0, 2, 0);
    hl->setSpacing(4);
    // Fixed cells are collected in the order they are made, and relayoutColumns gives them widths
    // by position. A new fixed column needs its cell here and its width there at the same place.
    auto cell = [&](const QString& text, bool fixed, const QString& tip = {}) {
      auto* l = new QLabel(text, header_);
      l->setProperty("tone", "muted");
      if (!tip.isEmpty()) l->setToolTip(tip);
      if (fixed) headerCells_.push_back(l);
      return l;
    };
    hl->addWidget(cell(QStringLiteral("★"), true, QStringLiteral("Must-land")));
    hl->addWidget(cell(QStringLiteral("Time"), true));
    // The label column gives way, as the rows' label fields do.
    QLabel* what = cell(QStringLiteral("What happens"), false);
    what->setMinimumWidth(0);
    // Ignored lets the layout shrink the heading below its text width, so it cannot hold the panel
    // wider than the rows need.
    what->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    hl->addWidget(what, 1);
    hl->addWidget(cell(QStringLiteral("Lands on"), true));
    hl->addWidget(cell(QStringLiteral("How close"), true));
    hl->addWidget(cell(QStringLiteral("⌖"), true, QStringLiteral("Pin a sync point to its bar")));
    // An empty heading over the delete buttons keeps the columns before it in line.
    hl->addWidget(cell(QString(), true));
    headerCells_.front()->setAlignment(Qt::AlignCenter);
  }
  main->addWidget(header_);

  // The rows in view over a scroll bar; the empty state in their place.
  listArea_ = new QWidget(this);
  auto* la = new QHBoxLayout(listArea_);
  la->setContentsMargins(0, 0, 0, 0);
  la->setSpacing(2);
  rowsHost_ = new QWidget(listArea_);
  rowsHost_->setObjectName("hitRows");
  rowsHost_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The panel watches this host for two events: a resize, which changes how many rows fit, and the
  // wheel.
  rowsHost_->installEventFilter(this);
  scroll_ = new QScrollBar(Qt::Vertical, listArea_);
  scroll_->setRange(0, 0);
  // Scrolling moves no container: each new value places the rows again and fills them for the sync
  // points now in view.
  connect(scroll_, &QScrollBar::valueChanged, this, [this] { layoutRows(); });
  la->addWidget(rowsHost_, 1);
  la->addWidget(scroll_);
  main->addWidget(listArea_, 1);

  empty_ = new QWidget(this);
  auto* el = new QVBoxLayout(empty_);
  auto* emptyText = new QLabel(
      QStringLiteral("No sync points yet. Play your cut and press M at each moment the music must "
                     "sync with, type a time above, or use ⤓ Spotting list to paste or drop your "
                     "editor's markers (CSV / EDL)."),
      empty_);
  emptyText->setObjectName("hint");
  emptyText->setWordWrap(true);
  auto* example = new QPushButton(QStringLiteral("Explore an example cue"), empty_);
  connect(example, &QPushButton::clicked, this, [this] { ctx_.store.loadExample(); });
  el->addWidget(emptyText);
  el->addWidget(example, 0, Qt::AlignLeft);
  main->addWidget(empty_);
  main->addStretch(0);

  // Must come before the first refresh, since new rows take their widths from columns_. sorted_ is
  // still empty here, so this measures the columns and the row height and shows no rows.
  relayoutColumns();
  // The rows show the open cue, its landings and the selection: a notice
  // alone redraws nothing.
  sub_ = ctx_.store.subscribe(
      [this, watch = RevisionWatch<CueStore, StoreChange>(
                 ctx_.store, {StoreChange::Document, StoreChange::Selection})]() mutable {
        if (watch.changed()) refresh();
      });
  // Fills the list with the cue that is already open, without waiting for a change in the store.
  refresh();
}

void HitListPanel::relayoutColumns() {
  // Cleared first, so that a style change arriving from now on queues another measurement.
  relayoutPending_ = false;
  columns_ = measureColumns(this);
  // Same order as the fixed header cells: star, time, lands, close, pin, delete.
  const int widths[] = {columns_.star,  columns_.time, columns_.lands,
                        columns_.close, columns_.pin,  columns_.del};
  for (std::size_t i = 0; i < headerCells_.size(); ++i) headerCells_[i]->setFixedWidth(widths[i]);
  // The timecode entry spans the star column, the 4 px gap and the time column, so the label entry
  // begins about where the rows' labels do.
  addTc_->setFixedWidth(columns_.star + 4 + columns_.time);
  for (HitRow* row : order_) row->applyColumns(columns_);
  // Parked rows are sized too, because layoutRows puts them back on screen without measuring them.
  for (HitRow* row : spare_) row->applyColumns(columns_);
  rowStep_ = 0;  // the rows' height follows the font
  layoutRows();
}

void HitListPanel::changeEvent(QEvent* e) {
  // A new interface scale restyles the application: measure again once the
  // restyling has finished.
  if ((e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) && !relayoutPending_) {
    // One restyle can send several events; the flag folds them into a single measurement on the
    // next turn of the event loop. The timer is tied to this panel and lapses if the panel is
    // destroyed first.
    relayoutPending_ = true;
    QTimer::singleShot(0, this, [this] { relayoutColumns(); });
  }
  QFrame::changeEvent(e);
}

// Unsubscribes before the members and child widgets go, so that no store change can call refresh
// on a half-destroyed panel.
HitListPanel::~HitListPanel() { sub_.reset(); }

void HitListPanel::refresh() {
  const CueStore& store = ctx_.store;
  const Cue& cue = store.cue();

  // Display order only: the stored order of the hits never changes.
  std::vector<std::pair<double, std::size_t>> byTime;
  byTime.reserve(cue.hits.size());
  for (std::size_t i = 0; i < cue.hits.size(); ++i)
    byTime.emplace_back(tcToSeconds(cue.hits[i].tc, cue.rate), i);
  // Stable, so sync points at the same time keep their stored order and do not swap places between
  // refreshes. Times of 5, 2 and 5 seconds give the indices 1, 0, 2.
  std::stable_sort(byTime.begin(), byTime.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  sorted_.clear();
  sorted_.reserve(byTime.size());
  for (const auto& [sec, i] : byTime) sorted_.push_back(i);

  count_->setText(QString::number(sorted_.size()));
  empty_->setVisible(sorted_.empty());
  header_->setVisible(!sorted_.empty());
  listArea_->setVisible(!sorted_.empty());

  // A sync point selected elsewhere (the timeline, a search) comes into view.
  const auto& selected = store.selectedHitId();
  // Only a changed selection may scroll the list. Without this check, every edit would pull the
  // view back to the selected row after the user had scrolled away.
  const bool newSelection = selected != shownSelection_;
  shownSelection_ = selected;
  if (newSelection && selected && !rowFor(*selected)) {
    // A false result means the id is not in the list and nothing was laid out, so the ordinary
    // layout below still runs.
    if (scrollToHit(*selected)) return;  // laid out by the scroll
  }
  layoutRows();
}

// Gives the distance between the tops of two rows, measured once and cached; 0 means not yet
// measured. All rows are taken to be equally high, which lets layoutRows find the ones in view by
// division.
int HitListPanel::rowStep() {
  if (rowStep_ > 0) return rowStep_;
  HitRow* probe = nullptr;
  if (!order_.empty()) {
    probe = order_.front();
  } else if (!spare_.empty()) {
    probe = spare_.front();
  } else {
    probe = new HitRow(ctx_, *this, std::string(), rowsHost_);
    probe->applyColumns(columns_);
    probe->hide();
    // With no row to measure, one is made with an empty id and joins the pool, where the first
    // sync point to need a row can use it.
    spare_.push_back(probe);
  }
  // The extra pixel is the gap between rows; layoutRows makes each row one pixel lower than the
  // step.
  rowStep_ = std::max(probe->sizeHint().height(), probe->minimumSizeHint().height()) + 1;
  return rowStep_;
}

// Works in two passes: rows whose sync point is still in view are set aside first, then the rest
// are handed out. In a single pass, a row could be given away before its own sync point, further
// down, was reached. New rows are made only when the pool is empty, so their number follows the
// height of the view, not the length of the list.
void HitListPanel::layoutRows() {
  const CueStore& store = ctx_.store;
  const Cue& cue = store.cue();
  const CueReport& report = store.report();
  const int step = rowStep();
  const int n = static_cast<int>(sorted_.size());
  const int viewH = std::max(0, rowsHost_->height());
  {
    // Changing the range can clamp the value and emit valueChanged, which would call this method
    // again while it runs.
    const QSignalBlocker quiet(scroll_);
    // The last row has no gap below it, hence the 1 taken off: 10 rows with a step of 25 in a view
    // of 100 scroll up to 149.
    scroll_->setRange(0, std::max(0, n * step - 1 - viewH));
    scroll_->setPageStep(std::max(step, viewH));
    scroll_->setSingleStep(step);
  }
  // Read after the range is set, so a list that has become shorter gives the clamped position.
  const int top = scroll_->value();
  const int first = std::min(n, top / step);
  // With a step of 25, a view of 100 and a top of 60, first is 2 and last is 7: row 2 starts at
  // -10 and row 6 at 90, both partly visible.
  const int last = std::min(n, (top + viewH) / step + 1);  // one past the last in view

  // Rows keep their sync point while it stays in view (its focus and edits
  // with it); the others are handed to the sync points that came into view.
  std::map<std::string, HitRow*> keep;
  std::vector<HitRow*> order;
  order.reserve(static_cast<std::size_t>(last - first));
  for (int i = first; i < last; ++i) {
    const std::string& id = cue.hits[sorted_[static_cast<std::size_t>(i)]].id;
    if (auto it = rowsById_.find(id); it != rowsById_.end()) {
      keep[id] = it->second;
      rowsById_.erase(it);
    }
  }
  // What remains in rowsById_ has scrolled out of view or been deleted, so those rows are free for
  // others.
  for (auto& [id, row] : rowsById_) spare_.push_back(row);
  rowsById_.clear();
  const int width = rowsHost_->width();
  for (int i = first; i < last; ++i) {
    const std::size_t at = sorted_[static_cast<std::size_t>(i)];
    const HitPoint& h = cue.hits[at];
    HitRow* row = nullptr;
    if (auto it = keep.find(h.id); it != keep.end()) {
      row = it->second;
    } else if (!spare_.empty()) {
      row = spare_.back();
      spare_.pop_back();
      row->bind(h.id);
    } else {
      row = new HitRow(ctx_, *this, h.id, rowsHost_);
      row->applyColumns(columns_);
    }
    // The report of hit i is report i; a report made before the last edit is looked up.
    const HitReport* r = at < report.reports.size() && report.reports[at].hitId == h.id
                             ? &report.reports[at]
                             : findReport(report, h.id);
    // Runs for kept rows as well, since their time, landing or selection may have changed while
    // they stayed in view.
    row->showHit(h, r, cue.rate);
    row->setGeometry(0, i * step - top, width, step - 1);
    rowsById_[h.id] = row;
    order.push_back(row);
  }
  // Leftover rows that still show let go of their sync point, which ends an edit in progress, and
  // then wait hidden in the pool.
  for (HitRow* row : spare_) {
    if (row->isVisible()) {
      row->bind(std::string());
      row->hide();
    }
  }
  // Shown only after every row has its place and contents, so a reused row does not appear with
  // its old ones.
  for (HitRow* row : order) row->show();
  order_ = std::move(order);
}

// Scrolls as little as possible to bring the whole row into view. With a step of 25 and a view of
// 100 at 0, row 6 needs 175 and the value becomes 75; going back to row 1 then sets it to 25.
// Returns false, with nothing laid out, for an id that is not listed.
bool HitListPanel::scrollToHit(const std::string& hitId) {
  const Cue& cue = ctx_.store.cue();
  const auto at = std::find_if(sorted_.begin(), sorted_.end(), [&](std::size_t i) {
    // Guards against indices that are older than the cue and point past its end.
    return i < cue.hits.size() && cue.hits[i].id == hitId;
  });
  if (at == sorted_.end()) return false;
  const int step = rowStep();
  const int y = static_cast<int>(at - sorted_.begin()) * step;
  const int viewH = rowsHost_->height();
  int value = scroll_->value();
  if (y < value) {
    value = y;
  } else if (y + step > value + viewH) {
    value = y + step - viewH;
  }
  {
    const QSignalBlocker quiet(scroll_);
    // The range is brought up to date first; otherwise a sync point just added at the end would be
    // clamped to the old, shorter range.
    scroll_->setRange(0, std::max(0, static_cast<int>(sorted_.size()) * step - 1 - viewH));
  }
  if (value != scroll_->value()) {
    scroll_->setValue(value);  // lays the rows out
  } else {
    // An unchanged value emits no signal, so the rows must be laid out directly.
    layoutRows();
  }
  return true;
}

// Covers the whole list in display order, rows out of view included, unlike rows().
std::vector<std::string> HitListPanel::listedIds() const {
  const Cue& cue = ctx_.store.cue();
  std::vector<std::string> ids;
  ids.reserve(sorted_.size());
  for (std::size_t i : sorted_) ids.push_back(cue.hits[i].id);
  return ids;
}

bool HitListPanel::eventFilter(QObject* watched, QEvent* e) {
  if (watched == rowsHost_) {
    if (e->type() == QEvent::Resize) layoutRows();
    // The wheel over any row scrolls the list.
    if (e->type() == QEvent::Wheel) {
      QCoreApplication::sendEvent(scroll_, e);
      // Consumed here, so the same wheel step is not handled a second time further up.
      return true;
    }
  }
  return QFrame::eventFilter(watched, e);
}

// Null means no row shows the sync point at present; it may well exist outside the view. Call
// scrollToHit first when a widget is needed.
HitRow* HitListPanel::rowFor(const std::string& hitId) const {
  auto it = rowsById_.find(hitId);
  return it == rowsById_.end() ? nullptr : it->second;
}

std::vector<HitRow*> HitListPanel::rows() const { return order_; }

// Tests the drawer's own hidden flag. isVisible would also be false while the whole panel is
// hidden, though the drawer is open.
bool HitListPanel::drawerOpen() const { return !drawer_->isHidden(); }

// Keeps the toggle button in step when the drawer is opened or closed by code, as a message or a
// finished import does.
void HitListPanel::setDrawerOpen(bool open) {
  drawer_->setVisible(open);
  drawerToggle_->setChecked(open);
}

// Returns true once the sync point is stored, even with a warning. A time that fails to parse or
// is invalid at the rate adds nothing and leaves both fields as typed.
bool HitListPanel::addTypedHit() {
  const RateKey rate = ctx_.store.cue().rate;
  const TCParseResult parsed = parseAndValidateTC(addTc_->text().trimmed().toStdString(), rate);
  if (!parsed.ok()) {
    addError_->setText(q(parsed.error));
    addError_->show();
    return false;
  }
  const std::string id =
      ctx_.store.addHit(*parsed.tc, addLabel_->text().trimmed().toStdString(), false);
  // Selecting the new sync point also makes refresh scroll to it if it was sorted to a place out
  // of view.
  ctx_.store.selectHit(id);
  addTc_->clear();
  addLabel_->clear();
  // Kept, but said: a sync point before the cue's start lands before bar 1.
  if (const QString warning = beforeStartWarning(*parsed.tc); !warning.isEmpty()) {
    addError_->setText(warning);
    addError_->show();
  } else {
    // Removes the message left by an earlier failed or early entry.
    addError_->clear();
    addError_->hide();
  }
  return true;
}

// Returns an empty string for a time at or after the start. At 24 fps with a start of 01:00:00:00,
// 00:59:59:12 is 12 frames early and reads "00:59:59:12 lies 12 frames before the cue's start
// (01:00:00:00)".
QString HitListPanel::beforeStartWarning(const Timecode& tc) const {
  const Cue& cue = ctx_.store.cue();
  const std::int64_t early = cueStartFrames(cue) - tcToFrames(tc, cue.rate);
  if (early <= 0) return {};
  return QStringLiteral("%1 lies %2 before the cue's start (%3)")
      .arg(q(formatTC(tc, cue.rate)), framesSpan(early, cue.rate),
           q(formatTC(cue.startTC, cue.rate)));
}

// Prefers the context's own confirm function, then the host's dialogs. With neither there is
// nobody to ask and the answer is yes, so the caller goes ahead.
bool HitListPanel::ask(const QString& question) {
  if (ctx_.confirm) return ctx_.confirm(question);
  if (ctx_.dialogs) return ctx_.dialogs->confirm(question.toStdString());
  return true;
}

void HitListPanel::showDrawerMessage(const QString& text) {
  setDrawerOpen(true);
  drawerMessage_->setText(text);
  drawerMessage_->show();
}

// Returns the number of sync points added; 0 comes with the reason in the drawer. The text is read
// and checked first, and the store is changed only near the end, so a refusal before that leaves
// the cue's rate and hits alone.
int HitListPanel::ingestText(const std::string& text, const QString& source) {
  CueStore& store = ctx_.store;
  const RateKey cueRate = store.cue().rate;
  RateKey rate = cueRate;
  SpottingRead read = readSpottingText(text, rate);
  QStringList notes;  // what needs the composer's eye
  QString done;       // what was done besides adding

  // A list that states another rate: offer to set the cue's rate first. The
  // rate changes only when the marks are added.
  std::optional<RateKey> setRate;
  // The text is read once at the cue's rate just to learn whether it states another. If the user
  // agrees, it is read again at that rate, because the same lines can give different results; rate
  // then holds for all that follows, while setRate waits to be applied.
  if (const auto listRate = rateToReadAt(read, rate)) {
    const QString listName = q(read.statedRate->name);
    if (ask(QStringLiteral("%1 is %2; the cue is %3. Set the cue to %2 before adding its marks? "
                           "Otherwise they are read at %3.")
                .arg(source, listName, q(rateName(rate))))) {
      setRate = *listRate;
      rate = *listRate;
      read = readSpottingText(text, rate);
      done = QStringLiteral("The cue is now %1, the list's rate").arg(q(rateName(rate)));
    }
  }
  // The notes are drawn from the final reading, so they do not describe problems the change of
  // rate has removed.
  if (const std::string note = statedRateNote(read, rate); !note.empty()) notes << q(note);
  if (const std::string note = skippedLinesNote(read, rate); !note.empty()) notes << q(note);

  const QString rateKey = q(std::string(rateKeyText(rate)));
  // Past this check the list has at least one hit, which the earliest and latest lookups below
  // depend on.
  if (read.hits.empty()) {
    QString message = QStringLiteral("No timecodes found in %1 (at %2 fps)").arg(source, rateKey);
    for (const QString& note : notes) message += QStringLiteral(". ") + note;
    showDrawerMessage(message);
    return 0;
  }
  // Frame numbers the cue's rate does not have, line after line: the list was
  // made at a higher rate, and reading the rest would put them on wrong frames.
  if (const auto highest = framesBeyondRate(read, rate)) {
    showDrawerMessage(
        QStringLiteral("%1 counts frames up to %2, more than %3 has: it was made at a higher "
                       "frame rate, so its frame numbers cannot be read at %3 and nothing was "
                       "added. Export it at %3, or set the cue to the list's rate.")
            .arg(source, QString::number(*highest), q(rateName(rate))));
    return 0;
  }

  // What is about to be added: how many, the earliest and the latest.
  const auto byTime = [&](const SpottedHit& a, const SpottedHit& b) {
    return tcToFrames(a.tc, rate) < tcToFrames(b.tc, rate);
  };
  // Pasted lines may be in any order, so the ends of the span are searched for and not taken from
  // the first and last line.
  const SpottedHit& first = *std::min_element(read.hits.begin(), read.hits.end(), byTime);
  const SpottedHit& last = *std::max_element(read.hits.begin(), read.hits.end(), byTime);
  const auto mark = [&](const SpottedHit& h) {
    QString m = q(formatTC(h.tc, rate));
    if (!h.label.empty()) m += QStringLiteral(" “%1”").arg(q(h.label));
    return m;
  };
  const int n = static_cast<int>(read.hits.size());
  // One mark reads "at 01:00:04:12 “door slam”"; several read as the earliest "to" the latest. An
  // unnamed mark shows its time alone.
  const QString span = n == 1 ? QStringLiteral("at %1").arg(mark(first))
                              : QStringLiteral("%1 to %2").arg(mark(first), mark(last));
  // A list of 50 goes straight in; 51 is the first size that asks.
  if (n > LARGE_LIST) {
    QString question = QStringLiteral("Add %1 sync points from %2, %3?").arg(n).arg(source, span);
    for (const QString& note : notes) question += QStringLiteral(" ") + note + QStringLiteral(".");
    if (!ask(question)) {
      showDrawerMessage(QStringLiteral("Nothing added from %1").arg(source));
      return 0;
    }
  }

  // Kept, but said: marks before the cue's start land before bar 1.
  Cue cue = store.cue();
  // A copy of the cue is given the new rate, because the store still has the old one and the start
  // must be counted at the rate the marks will have.
  cue.rate = rate;
  const std::int64_t start = cueStartFrames(cue);
  int before = 0;
  std::int64_t earliest = 0;
  for (const SpottedHit& h : read.hits) {
    const std::int64_t early = start - tcToFrames(h.tc, rate);
    if (early <= 0) continue;
    ++before;
    // Keeps the largest distance: marks 12 and 48 frames early plus one after the start give a
    // count of 2 and an earliest of 48.
    earliest = std::max(earliest, early);
  }
  if (before > 0) {
    const QString startText = q(formatTC(cue.startTC, rate));
    notes << (before == 1
                  ? QStringLiteral("1 lies %1 before the cue's start (%2)")
                        .arg(framesSpan(earliest, rate), startText)
                  : QStringLiteral("%1 lie before the cue's start (%2), the earliest by %3")
                        .arg(QString::number(before), startText, framesSpan(earliest, rate)));
  }

  // addHitsFromText is given no rate, so the cue's rate has to be set before the call for the
  // marks to be added at the rate the user agreed to.
  if (setRate) store.setRate(*setRate);
  const int added = store.addHitsFromText(text);
  if (added == 0) {
    showDrawerMessage(QStringLiteral("No timecodes found in %1 (at %2 fps)").arg(source, rateKey));
    return 0;
  }
  // The first arg uses up %1; the next call fills %2 to %4 in one pass, so a percent sign in a
  // file name is not mistaken for a placeholder.
  QString message = QStringLiteral("Added %1 sync point%2 from %3, %4")
                        .arg(added)
                        .arg(plural(added), source, span);
  if (!done.isEmpty()) message += QStringLiteral(". ") + done;
  for (const QString& note : notes) message += QStringLiteral(". ") + note;
  // A message with notes or a rate change has more to read and is given the longer time.
  store.flash(message.toStdString(), notes.isEmpty() && done.isEmpty() ? 3500 : 10000);
  drawerText_->clear();
  // What needs the composer's eye stays in view.
  if (notes.isEmpty()) {
    setDrawerOpen(false);
    drawerMessage_->clear();
    drawerMessage_->hide();
  } else {
    showDrawerMessage(message);
  }
  return added;
}

void HitListPanel::ingestFile(const QString& path) {
  const SpottingFileText file = readSpottingFile(ctx_, path);
  // A file that cannot be read puts its error in the drawer and leaves any pasted text there
  // untouched.
  if (!file.text) {
    setDrawerOpen(true);
    drawerMessage_->setText(file.error);
    drawerMessage_->show();
    return;
  }
  // Messages name the file without its folder.
  ingestText(*file.text, QFileInfo(path).fileName());
}

void HitListPanel::chooseFile() {
  // A cancelled dialog says nothing.
  if (const auto path = chooseSpottingFile(ctx_, this)) ingestFile(*path);
}

// Does nothing for an unknown id. fromMenu only picks the wording: the menu's notice speaks of
// Undo, the others name the shortcut.
void HitListPanel::removeHitWithNotice(const std::string& id, bool fromMenu) {
  const HitPoint* h = findHitIn(ctx_.store.cue(), id);
  if (!h) return;
  // Copied before the removal, because h points into the hits that removeHit changes.
  const QString name = hitName(h->label);
  ctx_.store.removeHit(id);
  const QString tail = fromMenu ? QStringLiteral("Undo brings it back")
                                : QStringLiteral("%1Z brings it back").arg(modLabel());
  ctx_.store.flash(QStringLiteral("Removed “%1”. %2").arg(name, tail).toStdString());
}

void HitListPanel::removeFocusedHit(const std::string& id) {
  const std::vector<std::string> ids = listedIds();
  // The position must be taken before the removal, while the id is still listed.
  const auto index = std::find(ids.begin(), ids.end(), id) - ids.begin();
  removeHitWithNotice(id, false);
  // The keyboard stays in the list: on the row that took its place, else the
  // one before it.
  if (sorted_.empty()) return;
  // Deleting position 2 of 5 leaves position 2, the row that followed; deleting position 4 of 5
  // gives min(4, 3), the new last row.
  const auto next =
      std::min<std::ptrdiff_t>(index, static_cast<std::ptrdiff_t>(sorted_.size()) - 1);
  const std::string& nextId = ctx_.store.cue().hits[sorted_[static_cast<std::size_t>(next)]].id;
  // The neighbour may be out of view and so without a row; scrolling lays one out for rowFor to
  // find.
  scrollToHit(nextId);
  if (HitRow* row = rowFor(nextId)) row->setFocus(Qt::OtherFocusReason);
}

void HitListPanel::jumpTo(const std::string& id) {
  const HitReport* r = findReport(ctx_.store.report(), id);
  // Without a report entry there is no position to go to, so the playhead stays and playback goes
  // on.
  if (!r) return;
  // A sync point before the cue's start has a negative position: -1.5 seconds becomes 0.
  const double at = std::max(0.0, r->relSeconds);
  ctx_.session.setPlaying(false);
  ctx_.session.seek(at);
  ctx_.session.markScrub();
}

// Selects the sync point, then builds its menu; an unknown id gives an empty one. The store's
// actions carry hitId and not h, since they run later, when h may no longer point at a valid hit.
std::vector<MenuItem> HitListPanel::rowMenu(const std::string& hitId) {
  CueStore& store = ctx_.store;
  store.selectHit(hitId);
  const HitPoint* h = findHitIn(store.cue(), hitId);
  if (!h) return {};
  const HitReport* r = findReport(store.report(), hitId);
  const QString name = hitName(h->label);
  // The jump and delete actions run after this method has returned. The pointer turns null if the
  // panel is destroyed in between, and they then do nothing.
  QPointer<HitListPanel> self(this);
  std::vector<MenuItem> items;

  MenuItem rehearse;
  rehearse.glyph = QStringLiteral("▶");
  rehearse.label = QStringLiteral("Rehearse the approach");
  rehearse.action = [this] { ctx_.session.requestRehearse(); };
  items.push_back(rehearse);

  MenuItem jump;
  jump.glyph = QStringLiteral("⏵");
  jump.label = QStringLiteral("Jump the playhead here");
  jump.action = [self, hitId] {
    if (self) self->jumpTo(hitId);
  };
  items.push_back(jump);

  MenuItem pin;
  pin.glyph = QStringLiteral("⌖");
  if (h->lock) {
    // An existing pin names the bar it holds, which need not be the nearest downbeat now.
    pin.label = QStringLiteral("Unpin from bar %1").arg(store.displayBar(h->lock->bar));
  } else {
    // Name the bar the pin will take: togglePin pins to the nearest downbeat, which
    // for a hit late in a bar is the next bar, not the bar of its nearest beat.
    pin.label = QStringLiteral("Pin to bar %1")
                    .arg(r ? QString::number(store.displayBar(r->nearestDownbeat.bar))
                           : QStringLiteral("—"));
  }
  pin.action = [&store, hitId] { store.togglePin(hitId); };
  items.push_back(pin);

  MenuItem star;
  star.glyph = QStringLiteral("★");
  star.label =
      h->important ? QStringLiteral("Not a must-land") : QStringLiteral("Mark as must-land");
  star.action = [&store, hitId] { store.toggleImportant(hitId); };
  items.push_back(star);

  MenuItem divider;
  divider.divider = true;
  items.push_back(divider);

  MenuItem del;
  del.glyph = QStringLiteral("✕");
  del.label = QStringLiteral("Delete “%1”").arg(name);
  del.danger = true;
  del.action = [self, hitId] {
    // True selects the notice that speaks of Undo, for a user who came by the mouse.
    if (self) self->removeHitWithNotice(hitId, true);
  };
  items.push_back(del);
  return items;
}

// The drawer is repolished as well because its outline depends on a property of the panel, which
// the drawer's own style does not notice.
void HitListPanel::setDragOver(bool on) {
  if (property("dragOver").toBool() == on) return;
  setProperty("dragOver", on);
  kit::repolish(this);
  kit::repolish(drawer_);
}

// The drag must be accepted here for Qt to deliver the leave and the drop. Any URL is let in at
// this point; dropEvent picks out the local files.
void HitListPanel::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls()) {
    e->acceptProposedAction();
    setDragOver(true);
  }
}

void HitListPanel::dragLeaveEvent(QDragLeaveEvent* e) {
  setDragOver(false);
  QFrame::dragLeaveEvent(e);
}

void HitListPanel::dropEvent(QDropEvent* e) {
  // Qt sends no leave event after a drop, so the outline has to be cleared here.
  setDragOver(false);
  for (const QUrl& url : e->mimeData()->urls()) {
    if (!url.isLocalFile()) continue;
    e->acceptProposedAction();
    ingestFile(url.toLocalFile());
    // Only the first local file is read, and URLs before it that are not local are passed over.
    return;
  }
}

}  // namespace tf::ui
