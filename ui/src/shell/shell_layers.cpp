// The toolbar with its menus, and the layers above the workspace: the score,
// display and export menus, the shortcuts overlay, the error log and the recut
// panel.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "document/cue_store.h"
#include "files/click_track.h"
#include "files/controllers.h"
#include "host/identity.h"
#include "session/session.h"
#include "shell/shell_parts.h"
#include "shell/shell_services.h"
#include "shell/update_banner.h"
#include "ui/common/context_menu.h"
#include "ui/common/scale.h"
#include "ui/shell/exports.h"
#include "ui/shell/main_window.h"
#include "ui/shell/splash.h"
#include "ui/timeline/timeline_view.h"

#include "common/panel_kit.h"
#include "ui/panels/cue_setup_strip.h"
#include "ui/panels/recut_panel.h"

namespace tf::ui {

namespace {

// The project's name in the toolbar: where it does not fit it loses its
// extension, then its end ("…"), never the unsaved mark (the tooltip has it whole).
class FileNameLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // Text that fits is left to QLabel; only text that is too wide is drawn by hand, and text() is
  // never changed. A name such as "reel.v2.ext" with the unsaved mark is split into name and mark,
  // cut to "reel.v2" at its last dot, elided only if that is still too wide, and drawn with the
  // mark put back.
  void paintEvent(QPaintEvent* event) override {
    const QString full = text();
    const QFontMetrics fm = fontMetrics();
    const QRect area = contentsRect();
    if (fm.horizontalAdvance(full) <= area.width()) return QLabel::paintEvent(event);
    static const QString mark = QString::fromUtf8(" \u2022");
    QString name = full, tail;
    if (full.endsWith(mark)) {
      name.chop(mark.size());
      tail = mark;
    }
    // The test is for a dot past the first character: no dot at all gives -1, and a name that
    // starts with its only dot would otherwise be cut to nothing.
    if (const int dot = name.lastIndexOf(QLatin1Char('.')); dot > 0) name.truncate(dot);
    // The mark's width is set aside before the name is elided, which is what keeps the mark in
    // view. Where the mark alone is wider than the label, the room is held at 0 instead of going
    // negative.
    const int room = std::max(0, area.width() - fm.horizontalAdvance(tail));
    QPainter p(this);
    // A fresh painter does not know the label's colour, so it is taken from the palette role the
    // label uses; the elided name then looks like the one QLabel paints.
    p.setPen(palette().color(foregroundRole()));
    p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(name, Qt::ElideRight, room) + tail);
  }
};

#ifdef Q_OS_MACOS
// MOD and SHIFT are only text for the shortcuts overlay. Here they carry no plus sign, because
// macOS writes its symbols side by side, while the other branch includes it: MOD + SHIFT + "S"
// gives "⌘⇧S" or "Ctrl+Shift+S".
const QString MOD = QString::fromUtf8("\u2318");
const QString SHIFT = QString::fromUtf8("\u21e7");
#else
const QString MOD = QStringLiteral("Ctrl+");
const QString SHIFT = QStringLiteral("Shift+");
#endif

QString u(const char* text) { return QString::fromUtf8(text); }

QFrame* makePopup(QWidget* host) { return makeScrollingPopup(host, 6, 2); }

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  return line;
}

// A dimmed backdrop over the whole window with a card in its middle; a click
// on the backdrop calls onOutside.
class Backdrop : public QWidget {
 public:
  // Starts hidden and sits in no layout of the host, so whoever shows it must first set its
  // geometry to cover the host. The host owns it as its Qt parent; the callback runs for as long
  // as the backdrop lives, so what it captures must last that long.
  Backdrop(QWidget* host, std::function<void()> onOutside)
      : QWidget(host), onOutside_(std::move(onOutside)) {
    setObjectName(QStringLiteral("overlayBackdrop"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the dimming set for overlayBackdrop would not appear.
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(POPUP_INSET, POPUP_INSET, POPUP_INSET, POPUP_INSET);
    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("overlay"));
    // Maximum makes the height hint an upper limit: the card may shrink in a low window but does
    // not stretch to fill it.
    card_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    outer->addWidget(card_, 0, Qt::AlignCenter);
    hide();
  }
  QFrame* card() const { return card_; }

 protected:
  void mousePressEvent(QMouseEvent*) override {
    if (onOutside_) onOutside_();
  }

 private:
  std::function<void()> onOutside_;
  QFrame* card_;
};

}  // namespace

// ---------------------------------------------------------------- toolbar

void MainWindow::buildToolbar() {
  // Two groups side by side; a narrow window stacks them (see fitToWidth).
  toolbarRows_ = new QBoxLayout(QBoxLayout::LeftToRight, toolbar_);
  toolbarRows_->setContentsMargins(10, 6, 10, 6);
  toolbarRows_->setSpacing(6);
  auto* bar = new QHBoxLayout;
  bar->setSpacing(6);
  auto* rare = new QHBoxLayout;
  rare->setSpacing(6);
  rare->addStretch(1);  // right-aligned when stacked
  // Only the first group has a stretch factor, so spare width goes to it and the second group
  // stays at the right edge while the two are side by side.
  toolbarRows_->addLayout(bar, 1);
  toolbarRows_->addLayout(rare);
  auto* mark = new QLabel(u("\u258c\u2502\u2502\u2502"), toolbar_);
  mark->setProperty("tone", "amber");
  auto* brand = new QLabel(QStringLiteral("TALLYFRAME"), toolbar_);
  brand->setObjectName(QStringLiteral("brand"));
  fileName_ = new FileNameLabel(toolbar_);
  fileName_->setObjectName(QStringLiteral("fileName"));
  // A long file name gives way before the buttons do (its full text is the tooltip).
  fileName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bar->addWidget(mark);
  bar->addWidget(brand);
  bar->addSpacing(10);
  bar->addWidget(fileName_, 1);  // shares the spare width, so it shows while there is room
  bar->addStretch(1);

  auto* help = toolButton(QStringLiteral("?"), QStringLiteral("Keyboard shortcuts (?)"), toolbar_);
  connect(help, &QToolButton::clicked, this, [this] {
    isLayerOpen(Layer::Shortcuts) ? closeLayer(Layer::Shortcuts) : openLayer(Layer::Shortcuts);
  });
  // Key labels as the platform writes them ("Ctrl+Z" here, "⌘Z" on macOS).
  const auto keys = [](QKeySequence::StandardKey key) {
    auto bindings = QKeySequence::keyBindings(key);
    // Some desktops bind no Save As; the window answers Ctrl+Shift+S there.
    if (bindings.isEmpty() && key == QKeySequence::SaveAs)
      bindings << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
    // Qt lists the bindings with the platform's main one first, so that is the one shown. The text
    // is built once, with the toolbar.
    return bindings.isEmpty() ? QString() : bindings.front().toString(QKeySequence::NativeText);
  };
  undoButton_ =
      toolButton(u("\u21b6"), QStringLiteral("Undo (%1)").arg(keys(QKeySequence::Undo)), toolbar_);
  redoButton_ =
      toolButton(u("\u21b7"), QStringLiteral("Redo (%1)").arg(keys(QKeySequence::Redo)), toolbar_);
  connect(undoButton_, &QToolButton::clicked, this, [this] { store().undo(); });
  connect(redoButton_, &QToolButton::clicked, this, [this] { store().redo(); });
  auto* newButton = toolButton(QStringLiteral("New"), QString(), toolbar_);
  auto* openButton = toolButton(QStringLiteral("Open"), QString(), toolbar_);
  auto* saveButton = toolButton(QStringLiteral("Save"),
                                QStringLiteral("Save (%1) saves in place; %2 to save as\u2026")
                                    .arg(keys(QKeySequence::Save), keys(QKeySequence::SaveAs)),
                                toolbar_);
  connect(newButton, &QToolButton::clicked, this, [this] { newProject(); });
  connect(openButton, &QToolButton::clicked, this, [this] { openProject(); });
  connect(saveButton, &QToolButton::clicked, this, [this] { projects().saveProject(); });
  for (QWidget* w : {static_cast<QWidget*>(help), static_cast<QWidget*>(undoButton_),
                     static_cast<QWidget*>(redoButton_), static_cast<QWidget*>(newButton),
                     static_cast<QWidget*>(openButton), static_cast<QWidget*>(saveButton)})
    bar->addWidget(w);
  bar->addSpacing(8);

  scoreButton_ =
      toolButton(u("\u266c Score \u25be"),
                 QStringLiteral("Connect your score: read it once, or keep it in sync"), toolbar_);
  connect(scoreButton_, &QToolButton::clicked, this, [this] { toggleMenu(Layer::ScoreMenu); });
  watchedButton_ =
      toolButton(QString(), QStringLiteral("Save-to-sync is on. Click to stop"), toolbar_);
  watchedButton_->setProperty("tone", "good");
  // hiddenByState records that a button is not wanted at present, apart from whether it is
  // visible. fitToolbar() shows every button that lacks the mark, so a plain hide() here would be
  // undone at the next fit. It starts true and refreshScoreButton() keeps it up to date.
  watchedButton_->setProperty("hiddenByState", true);
  connect(watchedButton_, &QToolButton::clicked, this,
          [this] { services_->scores->stopWatching(); });
  recutButton_ = toolButton(u("\u2702 Recut\u2026"),
                            QStringLiteral("The picture changed. Shift sync points after an edit "
                                           "point, or match editorial's new marker list"),
                            toolbar_);
  connect(recutButton_, &QToolButton::clicked, this, [this] { openLayer(Layer::Recut); });
  displayButton_ = toolButton(QStringLiteral("aA"),
                              QStringLiteral("Display: app size & readout options"), toolbar_);
  connect(displayButton_, &QToolButton::clicked, this, [this] { toggleMenu(Layer::DisplayMenu); });
  compactButton_ = toolButton(u("\u25eb compact"), QString(), toolbar_);
  // The new state comes from compact_ and not from the button's own checked flag; setCompact()
  // then sets that flag to match, so the button, the menu action and the window agree whichever of
  // them started the change.
  connect(compactButton_, &QToolButton::clicked, this, [this] { setCompact(!compact_); });
  exportButton_ = toolButton(u("Export \u25be"), QString(), toolbar_);
  connect(exportButton_, &QToolButton::clicked, this, [this] { toggleMenu(Layer::ExportMenu); });
  for (QWidget* w :
       {scoreButton_, watchedButton_, recutButton_, displayButton_, compactButton_, exportButton_})
    rare->addWidget(w);
  // Gives each button a fixed command name: its tooltip, or its label where it has none. The
  // compact button has no tooltip until setCompact() runs at the end of this method, so its label
  // is used. Later changes of text do not reach this property.
  for (QToolButton* b :
       {help, undoButton_, redoButton_, newButton, openButton, saveButton, scoreButton_,
        watchedButton_, recutButton_, displayButton_, compactButton_, exportButton_})
    b->setProperty("toolbarCommand", b->toolTip().isEmpty() ? b->text() : b->toolTip());

  // Where even the stacked rows are too narrow, the rarer commands move into
  // a "⋯" menu at the end of the second row, the rarest first.
  moreButton_ = toolButton(u("\u22ef"), QStringLiteral("More commands"), toolbar_);
  moreButton_->setObjectName(QStringLiteral("toolbarMore"));
  moreButton_->setPopupMode(QToolButton::InstantPopup);
  auto* more = new QMenu(moreButton_);
  moreButton_->setMenu(more);
  // The button takes up room of its own, so it stays hidden until fitToolbar() finds that
  // something has to move into it.
  moreButton_->hide();
  rare->addWidget(moreButton_);
  // The order of this list is the order in which fitToolbar() moves commands off the toolbar:
  // compact goes first, export last. Each command has its menu action from the start, and only the
  // visibility of the pair is switched later.
  for (QToolButton* b : {compactButton_, recutButton_, scoreButton_, watchedButton_, displayButton_,
                         exportButton_}) {
    QAction* action = more->addAction(b->text());
    action->setToolTip(b->toolTip());
    action->setVisible(false);
    // The action clicks the button instead of repeating its handler. click() works on a hidden
    // button, which is the state the button is in whenever its action can be chosen.
    connect(action, &QAction::triggered, b, &QToolButton::click);
    overflow_.push_back({b, action});
  }
  // Gives the compact button its tooltip and checked state. It has to come after the button is
  // made; setCompact() stops early if the work area does not exist yet.
  setCompact(false);
}

// The score button and the watched button stand in for each other: while a score file is being
// watched only the second is wanted, otherwise only the first. This method just marks which one,
// and leaves showing and hiding to fitToolbar().
void MainWindow::refreshScoreButton() {
  const auto& watching = store().watching();
  // Read before the property is overwritten below, to tell whether the two buttons swap. A
  // property that was never set reads as false, which matches a session that watches nothing.
  const bool was = scoreButton_->property("hiddenByState").toBool();
  scoreButton_->setProperty("hiddenByState", watching.has_value());
  watchedButton_->setProperty("hiddenByState", !watching.has_value());
  if (watching) {
    watchedButton_->setText(u("\u25cf ") + QString::fromStdString(watching->name));
    // The overflow action holds a copy of the label made when the toolbar was built, at which time
    // it was empty, so the new file name has to be copied over too.
    for (const auto& [button, action] : overflow_)
      if (button == watchedButton_) action->setText(watchedButton_->text());
  }
  // A refit is needed when the buttons swap, and also on each refresh while watching, since
  // another file name can change the button's width. With nothing watched before or after, the
  // widths are as they were.
  if (was != watching.has_value() || watching) fitToolbar();
}

// Starts from the full toolbar each time, so a window that has grown gets its commands back
// without any memory of the last fit. It relies on toolbarRows_ already having the direction, side
// by side or stacked, that suits the window.
void MainWindow::fitToolbar() {
  // The "⋯" button is among the last things buildToolbar() makes, so an earlier call, for example
  // from a resize, has nothing to fit yet.
  if (!moreButton_) return;
  // Every wanted command back on the toolbar, then the rarest ones into the
  // overflow menu until the rows fit the width the window has.
  for (const auto& [button, action] : overflow_) {
    button->setVisible(!button->property("hiddenByState").toBool());
    button->setProperty("inOverflow", false);
    action->setVisible(false);
  }
  moreButton_->hide();
  // The window's width: while it resizes, the workspace's own widgets still
  // have their old sizes.
  const int width =
      this->width() -
      (scroll_->verticalScrollBar()->isVisible() ? scroll_->verticalScrollBar()->width() : 0);
  // Showing or hiding a button changes what the rows need, so the layout's cached sizes are
  // dropped before each measurement. Side by side, the minimum is the sum of both groups and the
  // spacing; stacked, it is the wider of the two.
  const auto tooWide = [&] {
    toolbarRows_->invalidate();
    return toolbarRows_->minimumSize().width() > width;
  };
  if (!tooWide()) return;
  // Shown before the loop measures again, so that its own width counts. Otherwise the rows could
  // seem to fit and then be too wide once it appeared.
  moreButton_->show();
  for (const auto& [button, action] : overflow_) {
    // Skips a button its state keeps off the toolbar, such as the watched button with no file: it
    // frees no width, and its action must not turn up in the menu. isHidden() looks at the
    // button's own flag, so this also works before the window is on screen.
    if (button->isHidden()) continue;
    button->hide();
    button->setProperty("inOverflow", true);
    action->setVisible(true);
    // Stops at the first fit, so no more commands move than the width demands. If the rows are
    // still too wide after the last one, the loop simply ends with all of them in the menu.
    if (!tooWide()) break;
  }
}

// Switches the button state first, then the visible parts, the window flag and last the size. The
// size has to come last because fitCompactHeight() adds up the parts that are still showing.
// Calling it again with the same value is harmless.
void MainWindow::setCompact(bool on) {
  compact_ = on;
  compactButton_->setToolTip(on ? QStringLiteral("Back to the full workspace")
                                : QStringLiteral("Compact companion: a strip beside your notation "
                                                 "software (floats on top on desktop)"));
  compactButton_->setCheckable(true);
  compactButton_->setChecked(on);
  // The menu bar's action is optional here, as this also runs while the toolbar is being built.
  if (compactAction_) compactAction_->setChecked(on);
  // Without a work area there are no parts to switch and no size to change; the button state above
  // is all that is needed.
  if (!workArea_) return;
  // The work area and the score panel share one place: in the full window exactly one of them
  // shows, and in compact mode neither does. With no score panel the work area is used, whatever
  // the view setting says.
  const bool score = scorePanel_ && session().view().scoreViewOn;
  workArea_->setVisible(!on && !score);
  if (scorePanel_) scorePanel_->setVisible(!on && score);
  coach_->setVisible(!on);
  const bool onTop = windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  if (onTop != on) {
    // Changing a window flag makes Qt hide the window, so one that was visible has to be shown
    // again. A window not yet on screen stays that way, and the flag is touched only when it
    // really differs, which spares the user a flicker.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (shown) show();
  }
  // The floating strip is as tall as what it shows, never a tall window
  // with nothing under the stage; leaving it brings the window's size back.
  if (on && !fullSize_) {
    // The size is kept only on the way in, when none is held; a second setCompact(true) would
    // otherwise store the strip's size as the full one. The minimum height must drop to 0 before
    // the fit, or the resize would be held at the old minimum.
    fullSize_ = size();
    setMinimumSize(MIN_WIDTH, 0);
    fitCompactHeight();
  } else if (!on && fullSize_) {
    // The full minimum is restored before the old size, and clearing the stored size marks the
    // window as no longer compact for the next switch.
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    resize(*fullSize_);
    fullSize_.reset();
  }
}

// Adds up the heights of the rows that show, the stage and the menu bar, and makes the window just
// that tall at its present width. Outside compact mode, or before the stage exists, it does
// nothing.
void MainWindow::fitCompactHeight() {
  if (!compact_ || !stageSlot_) return;
  int h = 0;
  for (QWidget* row : {static_cast<QWidget*>(mismatchBanner_), static_cast<QWidget*>(updateBanner_),
                       toolbar_, cueSetupSlot_})
    if (row && row->isVisibleTo(content_)) h += row->sizeHint().height();
  // The stage's height can depend on its width, so it is worked out for the width the scroll area
  // really offers, not for the window's.
  const int stageWidth = scroll_->viewport()->width();
  h += stageSlot_->hasHeightForWidth() ? stageSlot_->heightForWidth(stageWidth)
                                       : stageSlot_->sizeHint().height();
  // A native menu bar, as on macOS, lies outside the window and takes none of its height.
  if (!menuBar()->isHidden() && !menuBar()->isNativeMenuBar()) h += menuBar()->sizeHint().height();
  // Never taller than the full window was: a tall stage scrolls in its band.
  if (fullSize_) h = std::min(h, fullSize_->height());
  // Resizes only on a difference, so a repeated call with nothing changed sets off no further
  // resize.
  if (height() != h) resize(width(), h);
}

// ---------------------------------------------------------------- menus

void MainWindow::buildScoreMenu() {
  scoreMenu_ = makePopup(centralWidget());
  struct Item {
    const char* title;
    const char* description;
    void (files::ScoreSync::*run)();
  };
  // One row per menu entry: its title, its description and the ScoreSync method it runs. A new
  // entry needs only a new row, as long as its method takes no arguments and returns nothing.
  const Item items[] = {
      {"\u27f3 Keep in sync",
       "recommended: every save of your score re-checks the sync points (.mscz needs no export "
       "step)",
       &files::ScoreSync::watchMuseScore},
      {"\u2913 Check once", "read tempo & meter now, without watching the file",
       &files::ScoreSync::importFromMuseScore},
      {"\u266a Read a MIDI mockup",
       ".mid \u00b7 its notes appear in the timeline's score lane (tempo stays yours)",
       &files::ScoreSync::importMidiMockup},
  };
  for (const Item& item : items) {
    auto* entry = new EntryButton(u(item.title), u(item.description), scoreMenu_);
    // The method pointer is copied into the handler because the table is local and gone by the
    // time anyone clicks. The menu closes before the command runs, so it is not left standing over
    // whatever the command brings up.
    connect(entry, &QToolButton::clicked, this, [this, run = item.run] {
      closeLayer(Layer::ScoreMenu);
      (services_->scores.get()->*run)();
    });
    popupContent(scoreMenu_)->addWidget(entry);
  }
  scoreMenu_->setMinimumWidth(360);
}

// Builds the controls once, without their current values: refreshDisplayMenu() fills in the scale
// and the two checkboxes, and openLayer() the output list and the latency, each time the menu
// opens.
void MainWindow::buildDisplayMenu() {
  displayMenu_ = makePopup(centralWidget());
  auto* layout = popupContent(displayMenu_);
  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(new QLabel(QStringLiteral("App size"), displayMenu_), 1);
  auto* down = toolButton(u("\u2212"), QString(), displayMenu_);
  scaleReadout_ = new QLabel(displayMenu_);
  scaleReadout_->setAlignment(Qt::AlignCenter);
  scaleReadout_->setMinimumWidth(48);
  auto* up = toolButton(QStringLiteral("+"), QString(), displayMenu_);
  connect(down, &QToolButton::clicked, this, [this] { stepScale(-1); });
  connect(up, &QToolButton::clicked, this, [this] { stepScale(+1); });
  sizeRow->addWidget(down);
  sizeRow->addWidget(scaleReadout_);
  sizeRow->addWidget(up);
  layout->addLayout(sizeRow);

  // Takes the member pointer by reference, so that the caller's field is set to the new checkbox.
  // The hint is indented to sit under the checkbox's text instead of its box.
  auto addCheck = [&](QCheckBox*& box, const char* title, const char* hint) {
    box = new QCheckBox(u(title), displayMenu_);
    layout->addWidget(box);
    auto* note = new QLabel(u(hint), displayMenu_);
    note->setObjectName(QStringLiteral("hint"));
    note->setIndent(24);
    layout->addWidget(note);
  };
  addCheck(autoFit_, "Auto-fit the window", "scales as you resize; 100% at the standard window");
  // clicked fires only for the user, not for setChecked(), so refreshDisplayMenu() can set the box
  // without writing the setting back. On clears the stored scale, and no stored scale means
  // auto-fit; off stores the scale in use now, so the window does not jump.
  connect(autoFit_, &QCheckBox::clicked, this, [this](bool on) {
    scaleOverride_.reset();
    if (on) {
      session().setUiScale(std::nullopt);
      store().flash("Auto-fit on: currently " + std::to_string(scalePercent(scale_)) +
                    "% at this window size");
    } else {
      // Taken once before the session changes, so the value stored and the percentage reported are
      // the same even if scale_ moves in between.
      const double fixed = scale_;
      session().setUiScale(fixed);
      store().flash("Fixed at " + std::to_string(scalePercent(fixed)) + "%");
    }
  });
  addCheck(feetFrames_, "Feet+frames", "35mm music-editor units next to timecode");
  connect(feetFrames_, &QCheckBox::clicked, this, [this](bool on) { session().setFeetFrames(on); });

  auto* outputRow = new QWidget(displayMenu_);
  outputRow->setObjectName(QStringLiteral("clickOutputRow"));
  auto* outputLayout = new QHBoxLayout(outputRow);
  outputLayout->setContentsMargins(0, 0, 0, 0);
  outputLayout->addWidget(new QLabel(QStringLiteral("Click output"), outputRow));
  clickOutput_ = new QComboBox(outputRow);
  outputLayout->addWidget(clickOutput_, 1);
  // Stays hidden until openLayer() has found at least one output to offer.
  outputRow->hide();
  layout->addWidget(outputRow);
  clickOutput_->setToolTip(
      QStringLiteral("The click on its own output (say, headphones); the picture's sound and "
                     "the music stay on the system default, on one heard timeline"));
  // activated is sent only for a choice by the user, so filling the list and setting its index in
  // openLayer() changes neither the session nor the running sound.
  connect(clickOutput_, &QComboBox::activated, this, [this](int index) {
    // Each item carries its device id as data, and the system default carries an empty one. That
    // is stored as no choice at all, while the live sound is handed the empty id itself.
    const QString id = clickOutput_->itemData(index).toString();
    session().setClickSink(id.isEmpty() ? std::nullopt : std::optional(id.toStdString()));
    // A running output moves at once; otherwise it opens there when something plays.
    if (!services_->live->setClickDevice(id.toStdString()))
      store().flash("Couldn't open that output: the click plays on the system default");
  });

  auto* latencyRow = new QWidget(displayMenu_);
  latencyRow->setObjectName(QStringLiteral("outputLatencyRow"));
  auto* latencyLayout = new QHBoxLayout(latencyRow);
  latencyLayout->setContentsMargins(0, 0, 0, 0);
  latencyLayout->addWidget(new QLabel(QStringLiteral("Output latency"), latencyRow));
  outputLatency_ = new QComboBox(latencyRow);
  outputLatency_->setObjectName(QStringLiteral("outputLatency"));
  outputLatency_->setToolTip(
      QStringLiteral("Longer rides out a busy machine without dropouts; the click, picture and "
                     "sound stay together at any setting"));
  // The milliseconds are kept as item data, so the handler does not have to read them back from
  // the label. openLayer() searches this same data for the step closest to the saved setting.
  for (int ms : {40, 60, 80, 100, 150, 200, 300})
    outputLatency_->addItem(QStringLiteral("%1 ms").arg(ms), ms);
  latencyLayout->addWidget(outputLatency_, 1);
  layout->addWidget(latencyRow);
  connect(outputLatency_, &QComboBox::activated, this, [this](int index) {
    const int ms = outputLatency_->itemData(index).toInt();
    session().setOutputLatencyMs(ms);
    // The session keeps milliseconds, but the live sound takes seconds: 80 becomes 0.08. Dividing
    // by 1000.0 matters, since a whole-number division would give 0 for every step.
    services_->live->setOutputLatency(ms / 1000.0);
  });

  layout->addWidget(divider(displayMenu_));
  auto* reset = new QToolButton(displayMenu_);
  reset->setText(QStringLiteral("Reset layout && size"));  // "&&": no mnemonic
  reset->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(reset, &QToolButton::clicked, this, [this] {
    scaleOverride_.reset();
    session().resetLayout();
    store().flash("Layout & size back to defaults");
    closeLayer(Layer::DisplayMenu);
  });
  layout->addWidget(reset);
  displayMenu_->setMinimumWidth(320);
}

void MainWindow::refreshDisplayMenu() {
  scaleReadout_->setText(QString::number(scalePercent(scale_)) + QStringLiteral("%"));
  // The box has no setting of its own: it is ticked exactly when no fixed scale is stored.
  autoFit_->setChecked(!session().settings().uiScale.has_value());
  feetFrames_->setChecked(session().settings().feetFrames);
}

void MainWindow::buildExportMenu() {
  exportMenu_ = makePopup(centralWidget());
  auto* layout = popupContent(exportMenu_);
  preflight_ = new QLabel(exportMenu_);
  preflight_->setObjectName(QStringLiteral("preflight"));
  preflight_->setWordWrap(true);
  preflight_->setContentsMargins(10, 4, 10, 6);
  layout->addWidget(preflight_);
  // The handlers below keep this raw pointer, so the exports service must exist before the menu is
  // built and must stay the same object while the menu can be clicked.
  Exports* ex = services_->exports.get();
  // Returns the entry so that the caller can keep it; only the click track needs this, because its
  // description changes with the sample rate.
  auto add = [&](const char* title, const char* description, void (Exports::*run)()) {
    auto* entry = new EntryButton(u(title), u(description), exportMenu_);
    connect(entry, &QToolButton::clicked, this, [this, ex, run] {
      closeLayer(Layer::ExportMenu);
      (ex->*run)();
    });
    layout->addWidget(entry);
    return entry;
  };
  add("Score template",
      ".musicxml \u00b7 your bars, meters & sync points, ready to open in your notation software",
      &Exports::exportMuseScoreSkeleton);
  add("MIDI tempo track", "\u2192 your notation software", &Exports::exportMidi);
  // The description is left empty here because it names the sample rate; refreshExportMenu()
  // writes it before the menu is shown.
  clickItem_ = add("Click track", "", &Exports::exportClickTrack);
  rateSwitch_ = new QToolButton(exportMenu_);
  rateSwitch_->setObjectName(QStringLiteral("rateSwitch"));
  rateSwitch_->setProperty("tone", "muted");
  rateSwitch_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Unlike the entries, this leaves the menu open and refreshes it, so the new rate can be seen in
  // the click track's description before exporting.
  connect(rateSwitch_, &QToolButton::clicked, this, [this, ex] {
    // Flips between the two rates; anything other than 48000 goes to 48000.
    ex->setClickSampleRate(ex->clickSampleRate() == 48000 ? 44100 : 48000);
    refreshExportMenu();
  });
  layout->addWidget(rateSwitch_);
  add("Timing sheet", ".html \u00b7 print to PDF", &Exports::exportSheetPrintable);
  add("Sync points", ".csv", &Exports::exportHits);
  add("Measure table", ".csv", &Exports::exportMeasures);
  layout->addWidget(divider(exportMenu_));
  add("Master cue list", "every cue, one page: the spotting deliverable (.html, print to PDF)",
      &Exports::exportMasterCueList);
  add("Master cue list (CSV)", "for spreadsheets & the royalty cue sheet",
      &Exports::exportMasterCueListCSV);
  add("Export every cue\u2026",
      "timing sheet + tempo MIDI + click + template per cue, into one folder",
      &Exports::exportAllCues);
  exportMenu_->setMinimumWidth(380);
}

// Brings the readiness line and the click track texts up to date. With three points out of
// tolerance, one of them starred, the line reads "⚠ 3 sync points aren't landing yet: 1 is
// starred". With none out it is the good news, and for a cue without sync points it is empty and
// hidden.
void MainWindow::refreshExportMenu() {
  const CueReport& report = store().report();
  int off = 0;
  int starred = 0;
  for (const HitReport& r : report.reports) {
    // Only points out of tolerance go on to be counted, so starred is a part of off and never
    // larger than it.
    if (r.target.framesOff.withinTolerance) continue;
    ++off;
    if (r.important) ++starred;
  }
  QString line;
  QString tone;
  if (off > 0) {
    line = off == 1 ? u("\u26a0 1 sync point isn't landing yet")
                    : u("\u26a0 %1 sync points aren't landing yet").arg(off);
    if (starred > 0)
      line += starred == 1 ? QStringLiteral(": 1 is starred")
                           : QStringLiteral(": %1 are starred").arg(starred);
    tone = QStringLiteral("warn");
  } else if (!store().cue().hits.empty()) {
    // Said only when the cue has sync points; for an empty cue the claim would be true but mean
    // nothing.
    line = u("\u2713 every sync point lands within tolerance");
    tone = QStringLiteral("good");
  }
  preflight_->setText(line);
  preflight_->setVisible(!line.isEmpty());
  kit::setTone(preflight_, tone);
  const int rate = services_->exports->clickSampleRate();
  // The cast holds because add() creates every entry as an EntryButton.
  static_cast<EntryButton*>(clickItem_)
      ->setTexts(QStringLiteral("Click track"),
                 u(".wav \u00b7 the click in the conductor's ear \u00b7 ") +
                     QString::fromStdString(files::clickRateLabel(rate)) + QStringLiteral(" kHz"));
  // The text offers the rate that is not in use, which is the one a click switches to.
  rateSwitch_->setText(
      rate == 48000 ? QStringLiteral("deliver clicks at 44.1 kHz instead (music-only sessions)")
                    : QStringLiteral("deliver clicks at 48 kHz instead (picture sessions)"));
}

// ---------------------------------------------------------------- layers

QWidget* MainWindow::layerWidget(Layer layer) const {
  // The menus are built up front, but the error log, the shortcuts and the recut panel are made
  // when first needed, so the result can be null. Leaving out a default lets the compiler warn
  // when a new layer is missing here.
  switch (layer) {
    case Layer::ScoreMenu:
      return scoreMenu_;
    case Layer::ExportMenu:
      return exportMenu_;
    case Layer::DisplayMenu:
      return displayMenu_;
    case Layer::ErrorLog:
      return errorLog_;
    case Layer::Shortcuts:
      return shortcuts_;
    case Layer::Recut:
      return recut_;
  }
  return nullptr;
}

// Only the three menus hang from a toolbar button; for the other layers there is none, and callers
// must not expect one.
QToolButton* MainWindow::layerButton(Layer layer) const {
  switch (layer) {
    case Layer::ScoreMenu:
      return scoreButton_;
    case Layer::ExportMenu:
      return exportButton_;
    case Layer::DisplayMenu:
      return displayButton_;
    default:
      return nullptr;
  }
}

// A layer counts as open when its widget exists and is really on screen, so no separate flag has
// to be kept in step. While the whole window is hidden, this is false for all of them.
bool MainWindow::isLayerOpen(Layer layer) const {
  QWidget* w = layerWidget(layer);
  return w && w->isVisible();
}

bool MainWindow::splashActive() const { return splash_ && splash_->active(); }

void MainWindow::toggleMenu(Layer layer) {
  if (isLayerOpen(layer))
    closeLayer(layer);
  else
    openLayer(layer);
}

// Menus are refreshed and placed under their button, the shortcuts are built once and kept, and
// the recut panel is made anew each time. Whatever the kind, the layer is shown and raised before
// publishModal() runs, because that method looks at what is visible.
void MainWindow::openLayer(Layer layer) {
  QWidget* root = centralWidget();
  switch (layer) {
    case Layer::ScoreMenu:
    case Layer::ExportMenu:
    case Layer::DisplayMenu: {
      // Only one menu is open at a time. closeLayer() ignores those that are already shut, so
      // there is no need to ask first.
      for (Layer other : {Layer::ScoreMenu, Layer::ExportMenu, Layer::DisplayMenu})
        if (other != layer) closeLayer(other);
      if (layer == Layer::DisplayMenu) {
        refreshDisplayMenu();
        // The outputs the sound library lists; the system's default comes first.
        const auto outputs = services_->output->devices();
        // Devices can come and go, so the list is rebuilt on each opening. The first item added
        // becomes the current one, so a saved output that is no longer present shows as the system
        // default.
        clickOutput_->clear();
        clickOutput_->addItem(QStringLiteral("system default"), QString());
        int i = 0;
        for (const audio::OutputDeviceInfo& d : outputs) {
          // Counted before the default is skipped, so an unnamed output is numbered by its place
          // in the library's list: second after the default, it is "output 2".
          ++i;
          // The first item already stands for this device, so listing it again would offer the
          // same output twice.
          if (d.isDefault) continue;
          const QString label =
              d.name.empty() ? QStringLiteral("output %1").arg(i) : QString::fromStdString(d.name);
          clickOutput_->addItem(label, QString::fromStdString(d.id));
          if (session().settings().clickSinkId == d.id)
            clickOutput_->setCurrentIndex(clickOutput_->count() - 1);
        }
        // The parent is the whole row, so the label goes along with the list when there are no
        // outputs.
        clickOutput_->parentWidget()->setVisible(!outputs.empty());
        // The saved latency need not be one of the steps offered, so the closest is shown. On a
        // tie the earlier one stays, as the comparison is strict: 90 lies 10 from both 80 and 100
        // and shows 80. The setting itself is not changed by this.
        const int latency = session().settings().outputLatencyMs;
        int nearest = 0;
        for (int k = 0; k < outputLatency_->count(); ++k)
          if (std::abs(outputLatency_->itemData(k).toInt() - latency) <
              std::abs(outputLatency_->itemData(nearest).toInt() - latency))
            nearest = k;
        outputLatency_->setCurrentIndex(nearest);
      }
      if (layer == Layer::ExportMenu) refreshExportMenu();
      QWidget* menu = layerWidget(layer);
      QToolButton* button = layerButton(layer);
      if (button->isHidden()) button = moreButton_;  // moved into the overflow menu
      // The menu is a child of the central widget, so the button's lower edge is translated into
      // that widget's coordinates, with a gap of 2 pixels. mapTo() requires root to be an ancestor
      // of the button.
      const QPoint below = button->mapTo(root, QPoint(0, button->height() + 2));
      // The refresh above may have changed texts or hidden rows, so the menu is sized again before
      // it is shown.
      menu->adjustSize();
      menu->move(below);
      menu->show();
      menu->raise();
      break;
    }
    case Layer::Shortcuts: {
      // Closing only hides this overlay, so it is built at the first opening and reused
      // afterwards. Its texts therefore have to be ones that do not change while the program runs.
      if (!shortcuts_) {
        auto* backdrop = new Backdrop(root, [this] { closeLayer(Layer::Shortcuts); });
        shortcuts_ = backdrop;
        QFrame* card = backdrop->card();
        auto* outer = new QVBoxLayout(card);
        // The contents scroll inside the card, so that they stay reachable in a window too low to
        // show them all.
        auto* scroll = new QScrollArea(card);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* body = new QWidget(scroll);
        auto* v = new QVBoxLayout(body);
        auto* titleRow = new QHBoxLayout;
        auto* title = new QLabel(QStringLiteral("Keyboard shortcuts"), body);
        title->setObjectName(QStringLiteral("overlayTitle"));
        titleRow->addWidget(title, 1);
        auto* close = toolButton(u("\u2715"), QString(), body);
        connect(close, &QToolButton::clicked, this, [this] { closeLayer(Layer::Shortcuts); });
        titleRow->addWidget(close);
        v->addLayout(titleRow);

        auto* how = new QFrame(body);
        how->setObjectName(QStringLiteral("popup"));
        auto* hv = new QVBoxLayout(how);
        auto* howTitle = new QLabel(QStringLiteral("How Tallyframe works"), how);
        howTitle->setObjectName(QStringLiteral("groupTitle"));
        hv->addWidget(howTitle);
        int n = 0;
        for (const char* step :
             {"Load your cut: it stays on your machine.",
              "Mark sync points: press M at each moment the music must sync with.",
              "Find the tempo: click a sync point; pick the tempo & meter that lands it.",
              "Write & stay in sync: export a score template, write in your notation software, "
              "and \u27f3 Sync score re-checks every save."}) {
          auto* l = new QLabel(QStringLiteral("%1. ").arg(++n) + u(step), how);
          l->setWordWrap(true);
          hv->addWidget(l);
        }
        auto* helpRow = new QHBoxLayout;
        auto* logButton = new QPushButton(QStringLiteral("Problems? View the error log"), how);
        logButton->setObjectName(QStringLiteral("viewErrorLog"));
        connect(logButton, &QPushButton::clicked, this, [this] { showErrorLog(); });
        helpRow->addWidget(logButton);
        auto* updateButton = new QPushButton(QStringLiteral("Check for updates"), how);
        updateButton->setObjectName(QStringLiteral("checkForUpdates"));
        connect(updateButton, &QPushButton::clicked, this, [this] { checkForUpdates(); });
        helpRow->addWidget(updateButton);
        helpRow->addStretch(1);
        auto* version = new QLabel(QStringLiteral("Tallyframe ") + u(host::PRODUCT_VERSION), how);
        version->setObjectName(QStringLiteral("hint"));
        helpRow->addWidget(version);
        hv->addLayout(helpRow);
        v->addWidget(how);

        struct Row {
          QString action;
          QString keys;
        };
        struct Group {
          const char* title;
          std::vector<Row> rows;
        };
        // This table only writes the keys out and binds none of them, so a shortcut changed
        // elsewhere has to be changed here as well. The save row, for example, reads "Ctrl+S /
        // Ctrl+Shift+S", or "⌘S / ⌘⇧S" on macOS.
        const std::vector<Group> groups = {
            {"On the timeline",
             {{u("Zoom at the pointer"), MOD + QStringLiteral("scroll")},
              {u("Pan left / right"), QStringLiteral("scroll")},
              {u("Pull a bar's tempo"), QStringLiteral("drag a barline")},
              {u("Bend an accel./rit."), u("curve on \u2192 grab the line")},
              {u("Split the curve"), QStringLiteral("double-click it")},
              {u("Place the music track"),
               u("drag its wave \u00b7 badge = rides bars vs timecode")}}},
            {"Playback",
             {{u("Play / pause"), QStringLiteral("Space")},
              {u("Back to start"), QStringLiteral("Home")},
              {u("Step by frame / beat / bar"), u("\u2190 \u2192")},
              {u("Jump a second (frame mode)"), u("\u21e7\u2190/\u2192")},
              {u("Previous / next sync point"), QStringLiteral("[ ]")}}},
            {"Spotting & tempo",
             {{u("Mark a sync point at the playhead"), QStringLiteral("M")},
              {u("Tap tempo"), QStringLiteral("T")},
              {u("Rehearse the selected sync point"), QStringLiteral("R")},
              {u("Metronome click"), QStringLiteral("C")},
              {u("Session mode (fullscreen)"), QStringLiteral("F")}}},
            {"Project",
             {{u("Save / Save as\u2026"), MOD + "S / " + MOD + SHIFT + "S"},
              {u("Open"), MOD + "O"},
              {u("Undo / redo"), MOD + "Z / " + MOD + SHIFT + "Z"},
              {u("App size"), MOD + "+ " + MOD + u("\u2212 ") + MOD + "0"},
              {u("This overlay"), QStringLiteral("?")}}},
        };
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(24);
        int g = 0;
        for (const Group& group : groups) {
          auto* box = new QWidget(body);
          auto* gl = new QGridLayout(box);
          gl->setContentsMargins(0, 8, 0, 0);
          auto* gt = new QLabel(u(group.title), box);
          gt->setObjectName(QStringLiteral("groupTitle"));
          gl->addWidget(gt, 0, 0, 1, 2);
          // Row 0 is taken by the group's title, which spans both columns.
          int r = 1;
          for (const Row& row : group.rows) {
            gl->addWidget(new QLabel(row.action, box), r, 0);
            auto* k = new QLabel(row.keys, box);
            k->setProperty("tone", "amber");
            gl->addWidget(k, r++, 1, Qt::AlignRight);
          }
          // Fills two columns from left to right: groups 0 and 1 share the first row, and group 3
          // lands in row 1, column 1. Aligning to the top keeps a short group level with a longer
          // neighbour.
          grid->addWidget(box, g / 2, g % 2, Qt::AlignTop);
          ++g;
        }
        v->addLayout(grid);
        auto* tip = new QLabel(
            u("On the timeline: click a sync point's card to edit or delete it \u00b7 drag its dot "
              "to move it \u00b7 drag a barline to pull the tempo \u00b7 click a bar number to "
              "edit its measure."),
            body);
        tip->setObjectName(QStringLiteral("hint"));
        tip->setWordWrap(true);
        v->addWidget(tip);
        scroll->setWidget(body);
        outer->addWidget(scroll);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A scroll area asks for little room by itself, so the card gets its minimum size from the
        // contents, capped at the window less the inset on both sides. Without the cap, large
        // contents would push the card past the window's edges.
        card->setMinimumWidth(
            std::min(body->sizeHint().width() + 48, root->width() - 2 * POPUP_INSET));
        card->setMinimumHeight(
            std::min(body->sizeHint().height() + 24, root->height() - 2 * POPUP_INSET));
      }
      // Set on each opening, since the window may have another size than when the overlay was
      // built.
      shortcuts_->setGeometry(root->rect());
      shortcuts_->show();
      shortcuts_->raise();
      break;
    }
    case Layer::ErrorLog:
      showErrorLog();
      // Returns instead of breaking out, because showErrorLog() has already shown and raised its
      // layer and published the modal state.
      return;
    case Layer::Recut: {
      // The panel is built from the current context on each opening, so it cannot show an earlier
      // cue's state. closeLayer() has normally cleared the pointer already, and deleting null does
      // nothing; this covers an opening while the panel is still up.
      delete recut_;
      auto* backdrop = new Backdrop(root, [this] { closeLayer(Layer::Recut); });
      recut_ = backdrop;
      auto* v = new QVBoxLayout(backdrop->card());
      v->addWidget(new RecutPanel(context(), backdrop->card()));
      recut_->setGeometry(root->rect());
      recut_->show();
      recut_->raise();
      break;
    }
  }
  // The layer has just been raised to the top, so a message that is still showing has to be lifted
  // above it again.
  if (toast_->isVisible()) toast_->raise();
  publishModal();
}

// Does nothing for a layer that is not open, so callers can close without checking, and focus is
// not moved for nothing.
void MainWindow::closeLayer(Layer layer) {
  QWidget* w = layerWidget(layer);
  if (!w || !w->isVisible()) return;
  w->hide();
  if (layer == Layer::Recut) {
    // Cleared before publishModal(), so that it no longer counts the panel. The widget is deleted
    // later and not at once because the call can come from its own mouse handler: a click on the
    // backdrop leads here while that handler is still running.
    recut_ = nullptr;
    w->deleteLater();
  }
  publishModal();
}

// Closes one thing per call and returns true if it did, so repeated calls peel the window back
// step by step: the context menu, the timeline's editors, the layers, then the cue settings sheet.
// False means nothing was open and the caller may act otherwise.
bool MainWindow::closeTopLayer() {
  if (contextMenu_->isOpen()) {
    contextMenu_->close();
    return true;
  }
  if (timeline_ && timeline_->closeEditors()) return true;
  // The order decides what goes first when several are open. The error log comes before the
  // shortcuts because it can be opened from that overlay and then lies on top of it.
  for (Layer layer : {Layer::ScoreMenu, Layer::ExportMenu, Layer::DisplayMenu, Layer::ErrorLog,
                      Layer::Shortcuts, Layer::Recut}) {
    if (isLayerOpen(layer)) {
      closeLayer(layer);
      return true;
    }
  }
  // Then the cue settings sheet, open in the cue strip.
  if (auto* strip = qobject_cast<CueSetupStrip*>(cueSetup_.data()); strip && strip->sheetOpen()) {
    strip->setSheetOpen(false);
    return true;
  }
  return false;
}

// Works the state out from what is visible instead of counting openings and closings, so it cannot
// drift. Anything that shows or hides a layer has to call this afterwards. A new layer must be
// added to this list and to the one in closeTopLayer().
void MainWindow::publishModal() {
  bool modal = false;
  for (Layer layer : {Layer::ScoreMenu, Layer::ExportMenu, Layer::DisplayMenu, Layer::ErrorLog,
                      Layer::Shortcuts, Layer::Recut})
    modal = modal || isLayerOpen(layer);
  // Written only on a change, so going from one open layer to another does not edit the view for
  // nothing.
  if (session().view().uiModal != modal)
    session().editView([modal](ViewState& v) { v.uiModal = modal; });
  // Once nothing is open, the window takes the keyboard focus back from the widgets just hidden.
  // The context menu is not one of the layers, so it is asked separately and keeps its focus while
  // it is open.
  if (!modal && !contextMenu_->isOpen()) setFocus();
}

// Builds the overlay the first time and reads the log afresh each time, so reopening it shows the
// latest entries. The shortcuts overlay, if this was called from there, stays open underneath.
void MainWindow::showErrorLog() {
  QWidget* root = centralWidget();
  if (!errorLog_) {
    auto* backdrop = new Backdrop(root, [this] { closeLayer(Layer::ErrorLog); });
    errorLog_ = backdrop;
    auto* v = new QVBoxLayout(backdrop->card());
    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Error log"), backdrop->card());
    title->setObjectName(QStringLiteral("overlayTitle"));
    titleRow->addWidget(title, 1);
    auto* copy = new QPushButton(QStringLiteral("Copy"), backdrop->card());
    auto* close = toolButton(u("\u2715"), QString(), backdrop->card());
    titleRow->addWidget(copy);
    titleRow->addWidget(close);
    v->addLayout(titleRow);
    auto* text = new QPlainTextEdit(backdrop->card());
    text->setObjectName(QStringLiteral("logText"));
    text->setReadOnly(true);
    text->setMinimumSize(560, 280);
    v->addWidget(text);
    // Keeping the text widget's pointer is fine here: it and the button belong to the same card
    // and go together.
    connect(copy, &QPushButton::clicked, this, [this, text] {
      QApplication::clipboard()->setText(text->toPlainText());
      store().flash("Log copied. Paste it into a bug report");
    });
    connect(close, &QToolButton::clicked, this, [this] { closeLayer(Layer::ErrorLog); });
  }
  QString text;
  // The three checks run in this order before the value is used: the call succeeded, the answer is
  // JSON, and it holds a string. get<std::string>() would throw on any other JSON type. A log of
  // only blanks counts as empty.
  const host::Answer answer = commands().call("read_error_log");
  if (!answer.ok() || !answer.isJson() || !answer.value().is_string())
    text = QStringLiteral("Could not read the log.");
  else if (QString::fromStdString(answer.value().get<std::string>()).trimmed().isEmpty())
    text = QStringLiteral("No errors recorded. Clean bill of health.");
  else
    text = QString::fromStdString(answer.value().get<std::string>());
  // The text widget is looked up because its pointer is local to the building step above; the card
  // holds just this one, so the type is enough to find it.
  errorLog_->findChild<QPlainTextEdit*>()->setPlainText(text);
  errorLog_->setGeometry(root->rect());
  errorLog_->show();
  errorLog_->raise();
  publishModal();
}

void MainWindow::openContextMenu(QPoint globalPos, std::vector<MenuItem> items) {
  // The menu is placed in the central widget's coordinates, while callers give a point on the
  // screen. The items are moved on, so the caller's list is used up.
  QWidget* root = centralWidget();
  contextMenu_->open(root->mapFromGlobal(globalPos), std::move(items));
}

}  // namespace tf::ui
