// The small tools around the transport row: the position readout, the
// picture-alignment panel, the picture-size grip and the follow setup dialog.

#include <QApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "../common/panel_kit.h"
#include "document/cue_store.h"
#include "host/command_table.h"
#include "session/session.h"
#include "stage/stage_readouts.h"
#include "timing/timecode.h"
#include "ui/common/timecode_field.h"
#include "ui/stage/transport_bar.h"

namespace tf::ui {

using kit::q;

// ---------------------------------------------------------------- position readout

PositionReadoutView::PositionReadoutView(UiContext& ctx, StageControls& controls, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_controls(controls) {
  // The sizes below are worked out once, here; refresh() changes texts, not type sizes.
  setObjectName(QStringLiteral("positionReadout"));
  // Clicks and drags pass through the plate to the picture under it, which would otherwise lose
  // its top left corner to this view.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // A dark plate keeps the numbers legible over any picture.
  setAttribute(Qt::WA_StyledBackground);
  // The floor of 0.5 keeps the type readable when the interface is scaled far down. At 0.5 the
  // corner radius is 3 px and the timecode 12 px; at 1.5 they are 9 px and 36 px.
  const double scale = std::max(0.5, m_ctx.effectiveScale());
  setStyleSheet(QStringLiteral("QWidget#positionReadout { background: rgba(0, 0, 0, 150); "
                               "border-bottom-right-radius: %1px; }")
                    .arg(static_cast<int>(6 * scale)));
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(8, 6, 8, 6);
  lay->setSpacing(0);
  m_tc = new QLabel(this);
  m_tc->setObjectName(QStringLiteral("positionTimecode"));
  // Large type: the style sheet's label font would win over setFont.
  m_tc->setStyleSheet(QStringLiteral("font-family: monospace; font-weight: 600; font-size: %1px;")
                          .arg(static_cast<int>(24 * scale)));
  lay->addWidget(m_tc);
  m_detail = new QLabel(this);
  m_detail->setObjectName(QStringLiteral("positionDetail"));
  m_detail->setToolTip(QStringLiteral("35mm feet+frames from first frame of picture"));
  lay->addWidget(m_detail);
  m_link = new QLabel(this);
  m_link->setObjectName(QStringLiteral("positionLink"));
  kit::setTone(m_link, QStringLiteral("muted"));
  m_link->hide();
  lay->addWidget(m_link);
  // refreshLink() reads the time through this member, in wall-clock milliseconds. It and the timer
  // must both be set before the first refresh() below, since that call already uses them when the
  // session is following.
  nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
  m_linkTimer = new QTimer(this);
  // How fresh the link is depends on the time now, which moves on even when the session reports no
  // change, so a timer looks again four times a second.
  m_linkTimer->setInterval(250);
  connect(m_linkTimer, &QTimer::timeout, this, [this] { refreshLink(); });
  m_sub = m_ctx.session.subscribe([this] { refresh(); });
  refresh();
}

// Runs from the timer and at the head of each refresh(). It starts and stops its own timer, so
// ticks come only while the session follows; the first pass that finds following off hides the
// line and ends them.
void PositionReadoutView::refreshLink() {
  const bool following = m_ctx.session.transport().following;
  m_link->setVisible(following);
  if (!following) {
    m_linkTimer->stop();
    return;
  }
  // Calling start() on a running timer begins its interval anew, so frequent session changes could
  // keep putting the next tick off. The check lets the running interval finish.
  if (!m_linkTimer->isActive()) m_linkTimer->start();
  const stage::LinkQuality link = stage::linkQuality(m_ctx.session.transport(), nowMs());
  m_link->setText(q(stage::linkQualityText(link)));
  const QString tone = link.stale ? QStringLiteral("warn") : QStringLiteral("muted");
  // The present tone is read back from the label's property, so setTone runs only when the link
  // turns stale or recovers, not at every tick.
  if (m_link->property("tone").toString() != tone) kit::setTone(m_link, tone);
  // StageRow puts this view on the picture without a layout, so nothing else fits its size to the
  // new text.
  adjustSize();
}

// The link line is brought up to date first, ahead of the revision check, because it ages with
// time alone. The timecode and bar are rebuilt only when the transport, the display settings or
// the document has a new revision.
void PositionReadoutView::refresh() {
  refreshLink();
  const std::uint64_t seen[3] = {m_ctx.session.revision(SessionChange::Transport),
                                 m_ctx.session.revision(SessionChange::Display),
                                 m_ctx.store.revision(StoreChange::Document)};
  // One differing number is enough to go on: with 5, 2, 9 remembered, 5, 2, 9 returns here and 6,
  // 2, 9 rebuilds the texts.
  if (std::equal(seen, seen + 3, m_seen)) return;
  std::copy(seen, seen + 3, m_seen);
  const stage::PositionReadout r =
      stage::positionReadout(m_ctx.session, m_controls.videoStartPlayhead());
  m_tc->setText(q(r.timecode));
  // Without feet and frames the bar stands alone, with no separating dot, and the tooltip that
  // explains feet and frames is emptied too.
  m_detail->setText(r.feetFrames ? q(*r.feetFrames + " \u00B7 " + r.bar) : q(r.bar));
  m_detail->setToolTip(r.feetFrames ? QStringLiteral("35mm feet+frames from first frame of picture")
                                    : QString());
  adjustSize();
}

QString PositionReadoutView::timecodeText() const { return m_tc->text(); }
QString PositionReadoutView::detailText() const { return m_detail->text(); }

// ---------------------------------------------------------------- alignment panel

AlignmentPanel::AlignmentPanel(UiContext& ctx, StageControls& controls, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_controls(controls) {
  // The fields never keep a value of their own: an edit goes to the store, and the store's notice
  // brings the accepted value back through refresh().
  setObjectName(QStringLiteral("alignmentPanel"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);

  grid->addWidget(new QLabel(QStringLiteral("Pickup bars before picture"), this), 0, 0);
  m_pickup = new QSpinBox(this);
  m_pickup->setObjectName(QStringLiteral("pickupBars"));
  // The range also limits what refresh() can show, as a spin box clamps a value set by code.
  m_pickup->setRange(0, 999);
  grid->addWidget(m_pickup, 0, 1);
  m_pickupNote = kit::hint(QString(), this);
  m_pickupNote->setObjectName(QStringLiteral("pickupNote"));
  grid->addWidget(m_pickupNote, 0, 2);
  m_pictureAt = kit::hint(QString(), this);
  m_pictureAt->setObjectName(QStringLiteral("pictureAt"));
  grid->addWidget(m_pictureAt, 0, 3);
  m_none = new QPushButton(QStringLiteral("none"), this);
  m_none->setObjectName(QStringLiteral("pickupNone"));
  grid->addWidget(m_none, 0, 4);
  // This signal fires for values set by code as well as for typing, which is why refresh() blocks
  // it around its own setValue.
  connect(m_pickup, &QSpinBox::valueChanged, this,
          [this](int v) { m_ctx.store.setVideoStartBar(stage::videoStartBarFromField(v)); });
  connect(m_none, &QPushButton::clicked, this, [this] { m_ctx.store.setVideoStartBar(1); });

  grid->addWidget(new QLabel(QStringLiteral("Reel file starts at"), this), 1, 0);
  m_reel = new TimecodeField(m_ctx, this);
  m_reel->setObjectName(QStringLiteral("reelTimecode"));
  m_reel->setToolTip(QStringLiteral("Video file first-frame timecode"));
  m_reel->setAccessibleName(QStringLiteral("Video file first-frame timecode"));
  grid->addWidget(m_reel, 1, 1);
  m_reelNote = kit::hint(QString(), this);
  m_reelNote->setObjectName(QStringLiteral("reelNote"));
  grid->addWidget(m_reelNote, 1, 2, 1, 2);
  auto* buttons = new QHBoxLayout;
  m_clear = new QPushButton(QStringLiteral("clear"), this);
  m_clear->setObjectName(QStringLiteral("reelClear"));
  m_clear->setToolTip(QStringLiteral("Back to the musical bar anchor"));
  buttons->addWidget(m_clear);
  m_fromFile = new QPushButton(this);
  m_fromFile->setObjectName(QStringLiteral("reelFromFile"));
  buttons->addWidget(m_fromFile);
  grid->addLayout(buttons, 1, 4);
  grid->setColumnStretch(3, 1);
  connect(m_reel, &TimecodeField::committed, this,
          [this](const Timecode& tc) { m_ctx.store.setVideoTC(tc); });
  // With no video timecode in the cue, refresh() shows the cue's start timecode in the field and
  // hides this button.
  connect(m_clear, &QPushButton::clicked, this, [this] { m_ctx.store.setVideoTC(std::nullopt); });
  // The picture is asked again at the click instead of trusting the button's label, since another
  // picture may have come in meanwhile. The text must be valid at the cue's frame rate; if it is
  // not, the document stays as it was and a message gives the reason.
  connect(m_fromFile, &QPushButton::clicked, this, [this] {
    const auto text = m_controls.pictureStartTimecode();
    if (!text) return;
    const TCParseResult tc = parseAndValidateTC(*text, m_ctx.store.cue().rate);
    if (tc.ok())
      m_ctx.store.setVideoTC(*tc.tc);
    else
      m_ctx.store.flash("The picture's timecode " + *text + " does not fit this cue: " + tc.error);
  });
  // A hidden panel skips store changes, so its fields can be out of date until refresh() runs
  // again.
  m_sub = m_ctx.store.subscribe([this] {
    if (isVisible()) refresh();
  });
}

void AlignmentPanel::refresh() {
  const CueStore& store = m_ctx.store;
  const Cue& cue = store.cue();
  {
    // Without the blocker this would write to the store from inside the store's own notice. It
    // could also change the document: a count of 1200 would be clamped to 999 and stored as that.
    const QSignalBlocker block(m_pickup);
    m_pickup->setValue(stage::pickupBarsField(cue.videoStartBar));
  }
  m_pickupNote->setText(q(stage::pickupNote(cue.videoStartBar)));
  m_pictureAt->setText("picture at " +
                       q(formatTC(store.tcAtSec(m_controls.videoStartPlayhead()), cue.rate)));
  // The start timecode shown for a cue without a video timecode is only a value to edit from;
  // nothing is stored until the field commits.
  m_reel->setValue(cue.videoTC.value_or(cue.startTC), cue.rate);
  m_reelNote->setText(q(stage::reelNote(cue.videoTC.has_value(), formatTC(cue.startTC, cue.rate))));
  m_clear->setVisible(cue.videoTC.has_value());
  const auto fileTC = m_controls.pictureStartTimecode();
  // The file's timecode is offered only while the cue has none. Taking it sets the cue's, so the
  // next refresh() withdraws the button.
  const bool offer = fileTC && !cue.videoTC;
  m_fromFile->setVisible(offer);
  if (offer) {
    m_fromFile->setText("use " + q(*fileTC) + " from the file");
    m_fromFile->setToolTip("The picture file says its first frame is " + q(*fileTC));
  }
}

// ---------------------------------------------------------------- picture grip

PictureGrip::PictureGrip(UiContext& ctx, std::function<int()> pictureTop, QWidget* parent)
    : QLabel(QStringLiteral("\u2022\u2022\u2022"), parent),
      m_ctx(ctx),
      m_pictureTop(std::move(pictureTop)) {
  setObjectName(QStringLiteral("pictureGrip"));
  setToolTip(QStringLiteral("Drag to resize the picture"));
  setAlignment(Qt::AlignCenter);
  setCursor(Qt::SizeVerCursor);
  kit::setTone(this, QStringLiteral("muted"));
}

// The height comes from where the pointer is, not from how far it moved, so rounding does not add
// up over a drag. It is divided by the scale because the session keeps it unscaled and the row
// multiplies it again: pointer at 700, picture top at 100 and scale 1.5 give 400, which the row
// turns back into 600 px.
void PictureGrip::dragTo(int globalY) {
  // The floor keeps the divisions below from dividing by zero.
  const double scale = std::max(0.01, m_ctx.effectiveScale());
  const double distance = (globalY - m_pictureTop()) / scale;
  const QWidget* top = window();
  const double windowH = (top ? top->height() : 0) / scale;
  m_ctx.session.setViewerH(stage::gripViewerH(distance, windowH));
}

void PictureGrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
  m_dragging = true;
  event->accept();
}

void PictureGrip::mouseMoveEvent(QMouseEvent* event) {
  // A move without a left press on the grip before it is not a resize and goes on to the label.
  if (!m_dragging) return QLabel::mouseMoveEvent(event);
  dragTo(static_cast<int>(event->globalPosition().y()));
  event->accept();
}

void PictureGrip::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_dragging) return QLabel::mouseReleaseEvent(event);
  // The release point counts as the last step of the drag, so the picture ends where the button
  // was let go even if no move event arrived there.
  dragTo(static_cast<int>(event->globalPosition().y()));
  m_dragging = false;
  event->accept();
}

// ---------------------------------------------------------------- follow setup

FollowSetupDialog::FollowSetupDialog(UiContext& ctx, StageControls& controls,
                                     SettingsStore& settings, QWidget* parent)
    : QDialog(parent), m_ctx(ctx), m_controls(controls), m_settings(settings) {
  setObjectName(QStringLiteral("followSetup"));
  setWindowTitle(QStringLiteral("Follow your notation software"));
  // Not modal: a modal dialog's window never hears the click outside it that closes it.
  setModal(false);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(kit::heading(QStringLiteral("Follow your notation software"), this));
  auto* lead = new QLabel(
      QStringLiteral("Press play in MuseScore and the picture chases it. One-time setup, about a "
                     "minute:"),
      this);
  lead->setWordWrap(true);
  lay->addWidget(lead);

  auto* step1 = new QHBoxLayout;
  step1->addWidget(new QLabel(QStringLiteral("1."), this));
  m_install = new QPushButton(QStringLiteral("Put the plugin into MuseScore for me"), this);
  m_install->setObjectName(QStringLiteral("followInstall"));
  step1->addWidget(m_install);
  step1->addStretch(1);
  lay->addLayout(step1);
  m_installed = kit::hint(QString(), this);
  m_installed->setObjectName(QStringLiteral("followInstalled"));
  // Selectable, so that the installed path can be copied.
  m_installed->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_installed->hide();
  lay->addWidget(m_installed);
  auto step = [this, lay](const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setWordWrap(true);
    lay->addWidget(l);
  };
  step(
      "2. In MuseScore: Plugins \u25B8 Manage plugins\u2026, enable Tallyframe Follow. (Restart "
      "MuseScore first if it was open.)");
  step("3. Run Plugins \u25B8 Tallyframe Follow. Its status line should say it's reporting.");
  lay->addWidget(kit::hint(QStringLiteral("Tallyframe listens only on this machine (127.0.0.1). "
                                          "Nothing leaves your computer."),
                           this));
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  m_notNow = new QPushButton(QStringLiteral("Not now"), this);
  m_notNow->setObjectName(QStringLiteral("followNotNow"));
  row->addWidget(m_notNow);
  m_start = new QPushButton(QStringLiteral("Start listening"), this);
  m_start->setObjectName(QStringLiteral("followStart"));
  m_start->setDefault(true);
  row->addWidget(m_start);
  lay->addLayout(row);

  connect(m_install, &QPushButton::clicked, this, [this] { install(); });
  connect(m_notNow, &QPushButton::clicked, this, [this] { reject(); });
  connect(m_start, &QPushButton::clicked, this, [this] { startListening(); });
}

void FollowSetupDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The filter watches the whole application, and only while the dialog is shown. A repeated show
  // event does not double it, since Qt removes an installed filter before adding it again.
  qApp->installEventFilter(this);
}

void FollowSetupDialog::hideEvent(QHideEvent* event) {
  qApp->removeEventFilter(this);
  QDialog::hideEvent(event);
}

// Closes the dialog on a press in another of the application's windows. Qt also passes presses
// through objects that are not widgets; for those the cast gives null and the event goes on.
bool FollowSetupDialog::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Comparing top-level windows makes a press on a button or label of this dialog count as
    // inside.
    if (widget && widget->window() != this && isVisible()) {
      reject();
      // Swallowing the press keeps the click that closes the dialog from also working whatever
      // lies under it.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void FollowSetupDialog::install() {
  if (m_installing) return;  // a second press while one runs
  m_installing = true;
  m_install->setEnabled(false);
  m_install->setText(QStringLiteral("Installing\u2026"));
  // The answer can come after the dialog is gone; the guarded pointer is then null and the
  // callback leaves at once.
  QPointer<FollowSetupDialog> self(this);
  m_ctx.host.invoke("install_musescore_plugin", host::Json::object(), [self](host::Answer a) {
    if (!self) return;
    self->m_installing = false;
    self->m_install->setEnabled(true);
    self->m_install->setText(QStringLiteral("Put the plugin into MuseScore for me"));
    if (a.ok()) {
      // An answer without a string still counts as installed; the line then shows no path.
      const std::string path =
          a.isJson() && a.value().is_string() ? a.value().get<std::string>() : std::string();
      self->m_installed->setText("\u2713 installed: " + q(path));
      self->m_installed->show();
      self->m_ctx.store.flash("Plugin installed. Enable it in MuseScore: Plugins, Manage plugins.");
    } else {
      self->m_ctx.store.flash("Couldn't install the plugin: " + a.error());
    }
  });
}

// Only this way out records the dialog as seen: "Not now" and a click outside leave the setting
// alone. Following starts before accept() closes the dialog.
void FollowSetupDialog::startListening() {
  // The setting is a courtesy: a store that refuses it only shows this dialog again.
  try {
    m_settings.set(FOLLOW_SEEN_KEY, "1");
  } catch (...) {
  }
  m_controls.startFollow();
  accept();
}

}  // namespace tf::ui
