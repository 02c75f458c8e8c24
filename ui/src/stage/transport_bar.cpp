// The transport row: its groups, labels, tooltips and lit states, tap tempo,
// the tempo readout, session mode's switch and the follow button.

#include "ui/stage/transport_bar.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "../common/panel_kit.h"
#include "document/cue_store.h"
#include "flow_layout.h"
#include "session/session.h"
#include "stage/stage_readouts.h"
#include "timing/report.h"
#include "ui/stage/session_mode.h"

namespace tf::ui {

using kit::q;

namespace {
// The word returned here is both the visible button text and the suffix of the object name ("beat"
// gives "scrub_beat"). build() creates the scrub buttons under these names and refresh() looks
// them up again the same way, so the three words must stay distinct.
const char* scrubName(ScrubMode m) {
  switch (m) {
    case ScrubMode::Frame:
      return "frame";
    case ScrubMode::Beat:
      return "beat";
    case ScrubMode::Bar:
      return "bar";
  }
  // Reached only by a value outside the three enumerators; it falls back to the frame wording so
  // that callers still get a valid string.
  return "frame";
}

// A right-click on the music control opens its menu.
class MusicButton : public QToolButton {
 public:
  using QToolButton::QToolButton;
  // Takes the global position of the click. It may be empty, in which case a right-click does
  // nothing.
  std::function<void(QPoint)> onMenu;

 protected:
  // The event is accepted even when no handler is set, so a right-click on this button does not
  // travel on to the parent widget's context menu handling.
  void contextMenuEvent(QContextMenuEvent* e) override {
    if (onMenu) onMenu(e->globalPos());
    e->accept();
  }
};

// Passed to the FlowLayout that arranges the groups. ROW_GAP is also the column spacing between
// the transport row and the alignment panel below it.
constexpr int GROUP_GAP = 14;
constexpr int ROW_GAP = 4;
}  // namespace

// The order matters: build() must create the widgets before refresh() can look them up, and
// m_linkTimer must exist before the closing refresh(), because refreshFollow() uses it without a
// null check. The context, controls, settings and session window are held by reference, so they
// must outlive the bar.
TransportBar::TransportBar(UiContext& ctx, StageControls& controls, SettingsStore& settings,
                           SessionModeWindow& sessionWindow, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_controls(controls),
      m_settings(settings),
      m_sessionWindow(sessionWindow),
      m_tap(ctx.session) {
  setObjectName(QStringLiteral("transportBar"));
  // Seconds from a steady clock, used to time the taps. Its starting point is arbitrary, so only
  // differences between readings mean anything, and an adjustment of the system clock does not
  // distort a tap interval.
  wallClock = [] {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  };
  // Milliseconds since the Unix epoch, unlike wallClock. refreshFollow() passes it with the
  // transport state to judge the follow link.
  nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
  build();
  m_tap.setOnChange([this] { refresh(); });
  m_controls.onStateChanged = [this] { refresh(); };
  // setSessionMode(false) clears m_sessionMode before it calls leave(), so if leaving the window
  // triggers this callback, the early return keeps onSessionMode from being called twice.
  m_sessionWindow.onLeft = [this] {
    // Leaving full screen by any means ends session mode; the click stays on.
    if (!m_sessionMode) return;
    m_sessionMode = false;
    m_controls.setSessionClicks(false);
    if (onSessionMode) onSessionMode(false);
    refresh();
  };
  // Document and session changes both lead to the same full refresh(), so no handler has to work
  // out which controls are affected.
  m_storeSub = m_ctx.store.subscribe([this] { refresh(); });
  m_sessionSub = m_ctx.session.subscribe([this] { refresh(); });
  m_linkTimer = new QTimer(this);
  // Only the interval is set here. refreshFollow() starts the timer while following is on and
  // stops it when following ends.
  m_linkTimer->setInterval(250);
  connect(m_linkTimer, &QTimer::timeout, this, [this] { refreshFollow(); });
  refresh();
}

// Both callbacks capture this, and the window and the controls are not owned by the bar, so they
// are emptied to keep them from calling into a destroyed object.
TransportBar::~TransportBar() {
  if (m_sessionWindow.onLeft) m_sessionWindow.onLeft = nullptr;
  m_controls.onStateChanged = nullptr;
}

// The name is the key that button() later searches by, so it must be unique below the bar. The
// group must already have a layout. Only the name "music" yields a MusicButton, which is what
// makes the static_cast in build() valid.
QToolButton* TransportBar::makeButton(QWidget* group, const QString& name, const QString& text,
                                      const QString& tip, bool checkable) {
  auto* b = name == QLatin1String("music") ? new MusicButton(group) : new QToolButton(group);
  b->setObjectName(name);
  b->setText(text);
  b->setToolTip(tip);
  b->setCheckable(checkable);
  b->setFocusPolicy(Qt::NoFocus);  // the window's keys stay with the window
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  group->layout()->addWidget(b);
  return b;
}

// Widgets appear in the order they are added. The loop at the end connects refresh() to each
// QToolButton existing below the bar at that point. Qt runs slots in connection order, so a
// button's own action comes first and refresh() then shows its result. A button added after the
// loop would miss this.
void TransportBar::build() {
  // Can only be called once m_row and its layout exist, since each group is added to that layout.
  // It gives the group its own FlowLayout, which makeButton() relies on.
  auto group = [this](const char* name) {
    auto* g = new QWidget(m_row);
    g->setObjectName(QString::fromLatin1(name));
    new FlowLayout(g, 3, 3);
    m_row->layout()->addWidget(g);
    m_groups.push_back(g);
    return g;
  };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(ROW_GAP);
  m_row = new QWidget(this);
  m_row->setObjectName(QStringLiteral("transportRow"));
  new FlowLayout(m_row, GROUP_GAP, ROW_GAP);
  column->addWidget(m_row);
  // The click handlers capture this reference and run long after build() returns. That works
  // because it names the session itself, not a local copy.
  Session& se = m_ctx.session;

  QWidget* transport = group("transport");
  connect(makeButton(transport, "toStart", "\u23EE", "Back to start (Home)", false),
          &QToolButton::clicked, this, [this] { m_controls.backToStart(); });
  connect(makeButton(transport, "play", "\u25B6", "", false), &QToolButton::clicked, this,
          [this] { m_controls.togglePlay(); });
  connect(makeButton(transport, "stepBack", "\u25C0\u258F", "", false), &QToolButton::clicked, this,
          [this] { m_controls.step(-1); });
  connect(makeButton(transport, "stepForward", "\u258F\u25B6", "", false), &QToolButton::clicked,
          this, [this] { m_controls.step(+1); });
  // Dropouts of the run, discreet: shown only once there are some.
  m_dropouts = new QLabel(transport);
  m_dropouts->setObjectName(QStringLiteral("dropouts"));
  m_dropouts->hide();
  transport->layout()->addWidget(m_dropouts);
  // A checkable button flips before clicked is emitted, so the bool passed to the handler is the
  // new, wanted state.
  connect(makeButton(transport, "countIn", "count-in",
                     "Count-in before play: a shared 4\u00B73\u00B72\u00B71 so you and your "
                     "notation software start together",
                     true),
          &QToolButton::clicked, this, [this](bool on) { m_controls.setCountInArmed(on); });
  // The mode is captured by value, so each button keeps its own. The buttons are not an exclusive
  // group: clicking the lit one unchecks it, and the refresh() that follows lights it again from
  // the session's mode.
  for (ScrubMode m : {ScrubMode::Frame, ScrubMode::Beat, ScrubMode::Bar}) {
    const QString mode = QString::fromLatin1(scrubName(m));
    QToolButton* b =
        makeButton(transport, "scrub_" + mode, mode, "Move & snap the playhead by " + mode, true);
    connect(b, &QToolButton::clicked, this, [&se, m] { se.setScrubMode(m); });
  }

  QWidget* spotting = group("spotting");
  connect(makeButton(spotting, "mark", "\u25CE Sync point", "Mark a sync point at the playhead (M)",
                     false),
          &QToolButton::clicked, this, [&se] { se.markAtPlayhead(); });
  connect(makeButton(spotting, "rehearse", "\u21BB rehearse", "", true), &QToolButton::clicked,
          this, [this] { m_controls.toggleRehearse(); });

  QWidget* listening = group("listening");
  connect(makeButton(listening, "click", "click", "Metronome click (C)", true),
          &QToolButton::clicked, this, [this](bool on) { m_controls.setClickOn(on); });
  m_volume = new QSlider(Qt::Horizontal, listening);
  m_volume->setObjectName(QStringLiteral("clickVolume"));
  // Position 20 is 20 × 0.05 = 1.0, the loudest setting the slider can send.
  m_volume->setRange(0, 20);  // steps of 0.05
  m_volume->setToolTip(QStringLiteral("Click volume"));
  m_volume->setFixedWidth(72);
  m_volume->setFocusPolicy(Qt::NoFocus);
  listening->layout()->addWidget(m_volume);
  connect(m_volume, &QSlider::valueChanged, this,
          [this](int v) { m_controls.setClickVolume(v * 0.05); });
  // The new state is derived from the controls rather than from the button's checked flag, so the
  // click inverts the real mute state even if the button were out of step.
  connect(makeButton(listening, "videoMute", "\U0001F50A", "", true), &QToolButton::clicked, this,
          [this] { m_controls.setVideoMuted(!m_controls.videoMuted()); });
  connect(makeButton(listening, "audio", "audio",
                     "Show the video's audio along the barlines. Spot the door slam by eye", true),
          &QToolButton::clicked, this, [&se](bool on) { se.setShowWave(on); });
  connect(
      makeButton(listening, "film", "film",
                 "Filmstrip: the picture's frames along the timeline, so you spot by eye", true),
      &QToolButton::clicked, this, [&se](bool on) { se.setShowFilm(on); });
  connect(
      makeButton(listening, "notes", "notes",
                 "Show your score's notes under the timeline: your music against picture", true),
      &QToolButton::clicked, this, [&se](bool on) { se.setShowNotes(on); });
  connect(makeButton(listening, "score", "score",
                     "Score view: your engraved score with the sync points marked on it; click a "
                     "measure to go there",
                     true),
          &QToolButton::clicked, this,
          [&se] { se.editView([](ViewState& v) { v.scoreViewOn = !v.scoreViewOn; }); });
  auto* music = static_cast<MusicButton*>(makeButton(listening, "music", "music", "", true));
  connect(music, &QToolButton::clicked, this,
          [&se] { se.editView([](ViewState& v) { v.musicMuted = !v.musicMuted; }); });
  // The menu is requested from the controls on each right-click, so it is not a stored copy from
  // build time. Nothing opens if the context has no openContextMenu handler.
  music->onMenu = [this](QPoint at) {
    if (m_ctx.openContextMenu) m_ctx.openContextMenu(at, m_controls.musicMenu());
  };
  connect(makeButton(listening, "addMusic", "add music",
                     "Import a music/mockup audio file. Plays in sync against picture and click",
                     false),
          &QToolButton::clicked, this, [this] { m_controls.chooseMusic(); });
  connect(makeButton(listening, "curve", "curve",
                     "The tempo curve, editable: grab it anywhere and bend; drag nodes to tune; "
                     "double-click to split",
                     true),
          &QToolButton::clicked, this, [&se](bool on) { se.setTempoLane(on); });
  // The click's checked state is ignored here; refresh() lights the button for as long as the tap
  // run holds taps.
  connect(makeButton(listening, "tap", "tap",
                     "Tap the beat you feel (T). Tallyframe reads the tempo off your taps", true),
          &QToolButton::clicked, this, [this] { tap(); });
  // Holds the reading with its set and clear buttons, so refresh() can show or hide the three
  // together.
  m_tapBox = new QWidget(listening);
  auto* tapLay = new QHBoxLayout(m_tapBox);
  tapLay->setContentsMargins(0, 0, 0, 0);
  tapLay->setSpacing(3);
  m_tapReading = new QLabel(m_tapBox);
  m_tapReading->setObjectName(QStringLiteral("tapReading"));
  tapLay->addWidget(m_tapReading);
  m_tapSet = new QToolButton(m_tapBox);
  m_tapSet->setObjectName(QStringLiteral("tapSet"));
  m_tapSet->setToolTip(QStringLiteral("Set this tempo where you started tapping"));
  m_tapSet->setFocusPolicy(Qt::NoFocus);
  tapLay->addWidget(m_tapSet);
  connect(m_tapSet, &QToolButton::clicked, this, [this] { m_tap.set(); });
  auto* tapClear = new QToolButton(m_tapBox);
  tapClear->setObjectName(QStringLiteral("tapClear"));
  tapClear->setText(QStringLiteral("\u2715"));
  tapClear->setToolTip(QStringLiteral("Clear taps"));
  tapClear->setFocusPolicy(Qt::NoFocus);
  tapClear->setProperty("flat", true);
  tapLay->addWidget(tapClear);
  connect(tapClear, &QToolButton::clicked, this, [this] { m_tap.clear(); });
  listening->layout()->addWidget(m_tapBox);

  QWidget* performing = group("performing");
  connect(makeButton(performing, "session", "\u21E5 session",
                     "Session mode: streamers & punches, fullscreen (F)", true),
          &QToolButton::clicked, this, [this] { toggleSession(); });
  connect(makeButton(performing, "follow", "\u21C5 follow score", "", true), &QToolButton::clicked,
          this, [this] { pressFollow(); });

  QWidget* right = group("right");
  right->setProperty("flowRight", true);
  m_tempo = new QLabel(right);
  m_tempo->setObjectName(QStringLiteral("tempoReadout"));
  kit::bold(m_tempo);
  right->layout()->addWidget(m_tempo);
  m_meter = new QLabel(right);
  m_meter->setObjectName(QStringLiteral("meterReadout"));
  kit::setTone(m_meter, QStringLiteral("muted"));
  right->layout()->addWidget(m_meter);
  // m_alignment is created further down. The handler captures this and reads the member only when
  // clicked, by which time the panel exists.
  connect(
      makeButton(right, "videoStart", "video start", "Set where the video starts, musically", true),
      &QToolButton::clicked, this, [this](bool on) { m_alignment->setVisible(on); });

  m_alignment = new AlignmentPanel(m_ctx, m_controls, this);
  m_alignment->hide();
  column->addWidget(m_alignment);

  // After each control's own action, the row shows what it changed (the
  // stage's state has no revision of its own).
  for (QToolButton* b : findChildren<QToolButton*>())
    connect(b, &QToolButton::clicked, this, [this] { refresh(); });
}

// Searches all descendants and returns null for an unknown name. refresh() uses many results
// without checking, so renaming a button in build() means renaming it there too.
QToolButton* TransportBar::button(const QString& name) const {
  return findChild<QToolButton*>(name);
}

// Redraws the whole row from the controls, session, store and tap state, keeping nothing from the
// previous call, so it can be called at any time after construction. setChecked() does not emit
// clicked, so lighting a button here never runs its action.
void TransportBar::refresh() {
  const Session& se = m_ctx.session;
  const CueStore& store = m_ctx.store;
  const Cue& cue = store.cue();
  const bool picture = m_controls.pictureLoaded();
  auto lit = [this](const char* name, bool on) {
    if (QToolButton* b = button(QString::fromLatin1(name))) b->setChecked(on);
  };
  auto shown = [this](const char* name, bool on) {
    if (QToolButton* b = button(QString::fromLatin1(name))) b->setVisible(on);
  };

  // transport
  const int count = m_controls.countInNumber();
  // A running count-in takes priority over the play state: with 3 left the button reads "3", and
  // at 0 it goes back to the pause or play sign.
  button("play")->setText(count > 0      ? QString::number(count)
                          : se.playing() ? QStringLiteral("\u23F8")
                                         : QStringLiteral("\u25B6"));
  const QString mode = QString::fromLatin1(scrubName(se.transport().scrubMode));
  button("stepBack")->setToolTip("Previous " + mode + " (\u2190)");
  button("stepForward")->setToolTip("Next " + mode + " (\u2192)");
  lit("countIn", m_controls.countInArmed());
  // Zero hides the label. Otherwise the number is shown, with the plural added for anything but
  // one: "1 sound dropout", "2 sound dropouts".
  if (const std::uint64_t lost = m_controls.dropouts()) {
    m_dropouts->setText(QStringLiteral("\u26A0 %1").arg(lost));
    m_dropouts->setToolTip(
        QStringLiteral("%1 sound dropout%2 in this run: time ran on and the sound rejoined. A "
                       "longer output latency (Preferences) rides out a busy machine.")
            .arg(lost)
            .arg(lost == 1 ? "" : "s"));
    m_dropouts->show();
  } else {
    m_dropouts->hide();
  }
  for (ScrubMode m : {ScrubMode::Frame, ScrubMode::Beat, ScrubMode::Bar})
    button("scrub_" + QString::fromLatin1(scrubName(m)))->setChecked(se.transport().scrubMode == m);

  // spotting
  QToolButton* rehearse = button("rehearse");
  // Points into the store's report and is used only within this call. It stays null when nothing
  // is selected or when the selected id has no report, and either case disables the rehearse
  // button.
  const HitReport* selected = nullptr;
  if (const auto& id = store.selectedHitId()) {
    for (const HitReport& r : store.report().reports)
      if (r.hitId == *id) selected = &r;
  }
  rehearse->setEnabled(selected != nullptr);
  rehearse->setToolTip(
      selected ? "Loop the approach to \u201C" +
                     q(selected->label.empty() ? "sync point" : selected->label) +
                     "\u201D: 2 bars before, through its bar, like a repeat sign (R)"
               : QStringLiteral("Select a sync point to rehearse the approach to it (R)"));
  lit("rehearse", m_controls.rehearsing());

  // listening
  const bool click = m_controls.clickOn();
  lit("click", click);
  m_volume->setVisible(click);
  {
    // Without the blocker, setValue() would emit valueChanged and write the rounded step back as
    // the volume: 0.52 would become step 10 and return as 0.5. Rounding rather than truncating
    // matters because 0.15 / 0.05 can come out just under 3 in floating point.
    const QSignalBlocker block(m_volume);
    m_volume->setValue(static_cast<int>(std::lround(m_controls.clickVolume() / 0.05)));
  }
  QToolButton* mute = button("videoMute");
  const bool muted = m_controls.videoMuted();
  mute->setText(muted ? QStringLiteral("\U0001F507") : QStringLiteral("\U0001F50A"));
  mute->setToolTip(muted ? QStringLiteral("Unmute the video")
                         : QStringLiteral("Mute the video: click only"));
  mute->setChecked(muted);
  shown("videoMute", picture);
  lit("audio", se.settings().showWave);
  shown("audio", picture);
  lit("film", se.settings().showFilm);
  shown("film", picture);
  lit("notes", se.settings().showNotes);
  shown("notes", store.scoreNotes().has_value() && !store.scoreNotes()->empty());
  lit("score", se.view().scoreViewOn);
  const bool music = m_controls.musicLoaded();
  // Lit means audible here, the opposite of the video mute button, which is lit when muted.
  lit("music", !se.view().musicMuted);
  button("music")->setToolTip(
      "Your imported music, in sync. Click to mute/unmute, right-click for options (starts at "
      "bar " +
      QString::number(store.displayBar(cue.musicStartBar)) + ")");
  // The two buttons take turns: loaded music shows its mute control, otherwise the import button
  // stands in its place.
  shown("music", music);
  shown("addMusic", !music);
  lit("curve", se.settings().tempoLane);
  const std::string glyph = noteGlyph(cue.beatUnit);
  button("tap")->setText(q(glyph) + " tap");
  lit("tap", !m_tap.run().empty());
  const auto reading = m_tap.current();
  // The tap button can be lit while this box is still hidden, because taps may exist before they
  // give a reading.
  m_tapBox->setVisible(reading.has_value());
  if (reading) {
    m_tapReading->setText(q(stage::tapReadingText(*reading)));
    m_tapSet->setText("set @ bar " + QString::number(m_tap.anchorDisplayBar()));
  }

  // performing
  lit("session", m_sessionMode);
  refreshFollow();

  // right
  const stage::TempoReadout t = stage::tempoReadout(se);
  m_tempo->setText(q(t.tempo));
  m_meter->setText(q(t.meter));
  shown("videoStart", picture);
  // The button that toggles the panel disappears with the picture, so an open panel is closed too.
  // This comes before the next line so that the button's lit state reflects the closing.
  if (!picture && m_alignment->isVisible()) m_alignment->hide();
  lit("videoStart", m_alignment->isVisible());
  m_alignment->refresh();
}

// Kept apart from refresh() so that the timer can update the link quality four times a second
// without redrawing the whole row.
void TransportBar::refreshFollow() {
  QToolButton* follow = button("follow");
  const bool on = m_controls.following();
  follow->setChecked(on);
  QString tip =
      QStringLiteral("Follow your notation software: press play there and the picture chases");
  QString tone;
  if (on) {
    const stage::LinkQuality link = stage::linkQuality(m_ctx.session.transport(), nowMs());
    tip += "\n" + q(stage::linkQualityText(link));
    if (link.stale) tone = QStringLiteral("warn");
    // Starting an active QTimer restarts its countdown, so refreshes arriving faster than every
    // 250 ms would keep postponing the tick. Hence the check.
    if (!m_linkTimer->isActive()) m_linkTimer->start();
  } else if (m_linkTimer->isActive()) {
    m_linkTimer->stop();
  }
  follow->setToolTip(tip);
  // The tone is applied only when it changes, not on every tick. A button that never had the
  // property reads as an empty string, which matches the normal tone.
  if (follow->property("tone").toString() != tone) kit::setTone(follow, tone);
}

// Returns true when the key was used; false leaves it to the caller. Shift is not among the
// refused modifiers, so Shift+T still taps.
bool TransportBar::handleKey(QKeyEvent* event) {
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  // While the splash or a modal view is up, T and F must not act on the stage behind it.
  if (m_ctx.session.view().splashActive || m_ctx.session.view().uiModal) return false;
  switch (event->key()) {
    case Qt::Key_T:
      tap();
      return true;
    case Qt::Key_F:
      toggleSession();
      return true;
    default:
      return false;
  }
}

// No refresh() is needed here, since the tap object's change callback, set in the constructor,
// does it.
void TransportBar::tap() { m_tap.tap(wallClock()); }

void TransportBar::toggleSession() { setSessionMode(!m_sessionMode); }

// The flag is set before the window is entered or left, so callbacks fired on the way already see
// the new mode. Asking for the current mode only refreshes and does not notify onSessionMode.
void TransportBar::setSessionMode(bool on) {
  if (on == m_sessionMode) {
    refresh();
    return;
  }
  m_sessionMode = on;
  if (on) {
    // Conducting wants the click and a shared start.
    if (!m_controls.clickOn()) m_controls.setClickOn(true);
    m_controls.setCountInArmed(true);
    m_controls.setSessionClicks(true);
    m_sessionWindow.enter();
  } else {
    // Only the session clicks are undone. The metronome click and the armed count-in that entering
    // switched on stay as they are.
    m_controls.setSessionClicks(false);
    m_sessionWindow.leave();
  }
  if (onSessionMode) onSessionMode(m_sessionMode);
  refresh();
}

// Stops if already following. Otherwise it starts directly only when the stored setting is exactly
// "1"; a missing or different value opens the setup dialog instead.
void TransportBar::pressFollow() {
  if (m_controls.following()) {
    m_controls.stopFollow();
  } else if (m_settings.get(FOLLOW_SEEN_KEY).value_or("") == "1") {
    m_controls.startFollow();
  } else {
    // Created on first need and then reused, so the finished connection is made only once. The bar
    // is its parent and deletes it.
    if (!m_followDialog) {
      m_followDialog = new FollowSetupDialog(m_ctx, m_controls, m_settings, this);
      connect(m_followDialog, &QDialog::finished, this, [this] { refresh(); });
    }
    // open() returns at once, so the refresh() below runs while the dialog is still up. The
    // finished connection covers the state after it closes.
    m_followDialog->open();
  }
  // The click has already flipped the checkable button, so this sets it back to whether following
  // is really on.
  refresh();
}

}  // namespace tf::ui
