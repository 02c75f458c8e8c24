/*
 * Shows the cue's picture, or the screen that stands in for it, and turns buttons, keys and menus
 * into calls on LivePath. The document drives loading: a path in the store reaches storeChanged(),
 * which opens it when it differs from the path already loaded. Opening a picture starts host calls
 * for its sound, waveform and metadata, plus a filmstrip and sometimes a scrub copy that a timer
 * polls. Each open raises m_pictureGeneration, and host answers for an earlier picture are dropped
 * by it. While the session plays, a 16 ms timer advances LivePath and then polls the picture;
 * changes for the transport row leave through onStateChanged.
 */
#include "ui/stage/stage_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "audio/click_events.h"
#include "audio/metronome.h"
#include "audio/track.h"
#include "audio_device/sound_decoding.h"
#include "document/cue_store.h"
#include "files/controllers.h"
#include "files/host_port.h"
#include "host/command_table.h"
#include "host/encoder.h"
#include "host/media_copies.h"
#include "media/filmstrip.h"
#include "media/picture_player.h"
#include "media/sound_stream.h"
#include "playback/live_path.h"
#include "session/session.h"
#include "timing/meter.h"
#include "timing/tempo.h"
#include "transport/stage_rules.h"
#include "ui/common/platform.h"
#include "ui/stage/picture_view.h"

namespace tf::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Tells a usable path from a bare name, with either kind of slash: "/reels/cut.mov" may be loaded,
// "cut.mov" may not.
bool hasSeparator(const std::string& path) {
  return path.find_first_of("/\\") != std::string::npos;
}

files::FileFilter filter(std::string name, std::vector<std::string> extensions) {
  files::FileFilter f;
  f.name = std::move(name);
  f.extensions = std::move(extensions);
  return f;
}

// The list narrows only what the file dialog offers. A dropped file is not checked against it; one
// that cannot be decoded ends on the codec screen.
files::FileFilter videoFilter() {
  return filter("Video", {"mov",  "mp4", "m4v", "mxf",  "mkv",  "avi", "webm", "mts",
                          "m2ts", "ts",  "mpg", "mpeg", "m2v",  "wmv", "flv",  "3gp",
                          "ogv",  "vob", "dv",  "r3d",  "braw", "mpe", "mp2",  "qt"});
}

files::FileFilter audioFilter() {
  return filter("Audio", {"wav", "aif", "aiff", "mp3", "m4a", "aac", "flac", "ogg"});
}

// The display frame: the clock steps once per frame of a 60 Hz display.
constexpr int FRAME_MS = 16;
// Asked of the host for the picture's waveform. The music's waveform comes from its loaded track
// instead.
constexpr int PEAK_BUCKETS = 2000;

}  // namespace

// The picture's background jobs: the scrub copy of a long-GOP picture in the
// making, and the filmstrip.
struct StageView::Jobs {
  // Null when no copy is being made. pollPictureJobs() drops the job once it has read the outcome,
  // and cancelPictureJobs() drops it early.
  std::unique_ptr<host::EncodeJob> scrubJob;
  media::FilmstripBuilder filmstrip;
};

// ---------------------------------------------------------------- screens

namespace {

// The object name does double duty: "screenTitle" also makes the text bold and 1.3 times as large.
// A font sized in pixels reports no point size, so both units are handled: 10 pt becomes 13 pt, 20
// px becomes 26 px.
QLabel* label(const QString& text, const char* name, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignCenter);
  if (l->objectName() == QLatin1String("screenTitle")) {
    QFont f = l->font();
    f.setBold(true);
    if (f.pointSizeF() > 0)
      f.setPointSizeF(f.pointSizeF() * 1.3);
    else if (f.pixelSize() > 0)
      f.setPixelSize(qRound(f.pixelSize() * 1.3));
    l->setFont(f);
  }
  return l;
}

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QLatin1String(name));
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// Starts a page with a stretch at its top. The caller adds the contents through column and closes
// with a second stretch, which together centre them vertically.
QWidget* page(QWidget* parent, const char* name, QVBoxLayout** column) {
  auto* w = new QWidget(parent);
  w->setObjectName(QLatin1String(name));
  auto* c = new QVBoxLayout(w);
  c->setContentsMargins(24, 16, 24, 16);
  c->addStretch(1);
  *column = c;
  return w;
}

}  // namespace

StageView::StageView(UiContext& ctx, playback::LivePath& live, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_live(live), m_jobs(std::make_unique<Jobs>()) {
  // The order matters here: widgets first, then timers, then subscriptions, because the
  // storeChanged() call at the end may load a picture and uses them all.
  setObjectName(QStringLiteral("stage"));
  setAcceptDrops(true);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_stack = new QStackedWidget(this);
  // The band's height is the window's to share out (sizeHint below); a short
  // band clips a screen's text rather than pushing the workspace down.
  m_stack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  outer->addWidget(m_stack);
  // A screen asks for its own height, the picture for the window's share.
  connect(m_stack, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });

  // The picture, with its change button and the count-in overlay.
  auto* picturePage = new QWidget(m_stack);
  picturePage->setObjectName(QStringLiteral("picturePage"));
  auto* pictureLayout = new QVBoxLayout(picturePage);
  pictureLayout->setContentsMargins(0, 0, 0, 0);
  m_picture = new PictureView(m_live.player(), picturePage);
  pictureLayout->addWidget(m_picture);
  // A child of the picture, so it disappears with it when another screen is shown. placeOverlays()
  // keeps it in the corner.
  m_changeVideo = new QToolButton(m_picture);
  m_changeVideo->setObjectName(QStringLiteral("changeVideo"));
  m_changeVideo->setText(QStringLiteral("⤒ change video"));
  m_changeVideo->setToolTip(QStringLiteral("Load a different video"));
  // Taking no focus on a click leaves Space and the arrow keys with the widget that had them.
  m_changeVideo->setFocusPolicy(Qt::NoFocus);
  connect(m_changeVideo, &QToolButton::clicked, this, [this] { choosePicture(); });
  // Over the picture or whichever screen stands in for it.
  m_countInOverlay = new QLabel(this);
  m_countInOverlay->setObjectName(QStringLiteral("countInOverlay"));
  m_countInOverlay->setAlignment(Qt::AlignCenter);
  m_countInOverlay->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_countInOverlay->setStyleSheet(
      QStringLiteral("QLabel { color: white; background: rgba(0,0,0,110); }"));
  m_countInOverlay->hide();
  // Must be the first page added: refreshScreen() selects the picture by index 0 and the other
  // screens by pointer.
  m_stack->addWidget(picturePage);

  // Each page() call below points c at its new column, so a page has to be filled before the next
  // one is begun.
  QVBoxLayout* c = nullptr;
  // Codec screen.
  m_codecPage = page(m_stack, "codecScreen", &c);
  c->addWidget(
      label(QStringLiteral("This video's codec can't play here"), "screenTitle", m_codecPage));
  c->addWidget(label(
      QStringLiteral("Looks like a format this machine's decoders can't read (some camera RAW and "
                     "protected or damaged files). Scoring rigs play an H.264 QuickTime best, the "
                     "reference-movie standard editors deliver for scoring."),
      "screenText", m_codecPage));
  m_proxyButton = button(QStringLiteral("Make a playable proxy for me"), "makeProxy", m_codecPage);
  connect(m_proxyButton, &QPushButton::clicked, this, [this] { makeProxy(); });
  c->addWidget(m_proxyButton, 0, Qt::AlignCenter);
  m_proxyNote =
      label(QStringLiteral("Creates an H.264 copy beside your file. Your timecodes are preserved."),
            "proxyNote", m_codecPage);
  c->addWidget(m_proxyNote);
  m_installNote = label(
      QStringLiteral("Install ffmpeg (free, one time) and Tallyframe converts these automatically. "
                     "In a terminal: sudo apt install ffmpeg then reopen this video. Or ask your "
                     "editor for an H.264 QuickTime reference movie, the scoring-stage standard."),
      "installNote", m_codecPage);
  c->addWidget(m_installNote);
  auto* other = button(QStringLiteral("Choose a different video"), "chooseOther", m_codecPage);
  connect(other, &QPushButton::clicked, this, [this] { choosePicture(); });
  c->addWidget(other, 0, Qt::AlignCenter);
  c->addStretch(1);
  m_stack->addWidget(m_codecPage);

  // Reconnect screen.
  m_relinkPage = page(m_stack, "relinkScreen", &c);
  m_relinkButton = button(QStringLiteral("Reconnect your video"), "relink", m_relinkPage);
  connect(m_relinkButton, &QPushButton::clicked, this, [this] { choosePicture(); });
  c->addWidget(m_relinkButton, 0, Qt::AlignCenter);
  m_relinkText = label(QString(), "relinkText", m_relinkPage);
  c->addWidget(m_relinkText);
  c->addStretch(1);
  m_stack->addWidget(m_relinkPage);

  // Welcome screen.
  m_welcomePage = page(m_stack, "welcomeScreen", &c);
  c->addWidget(label(QStringLiteral("Write your score. We'll make it land on picture."),
                     "screenTitle", m_welcomePage));
  c->addWidget(label(QStringLiteral("1  Load your cut  (it stays on your machine)\n"
                                    "2  Press M at each moment the music must sync with\n"
                                    "3  Pick the tempo and time signature you desire that lands "
                                    "them. Then write, in your notation software"),
                     "welcomeSteps", m_welcomePage));
  auto* buttons = new QHBoxLayout;
  auto* loadVideo = button(QStringLiteral("Load a video"), "welcomeLoad", m_welcomePage);
  connect(loadVideo, &QPushButton::clicked, this, [this] { choosePicture(); });
  auto* example = button(QStringLiteral("Explore an example cue"), "welcomeExample", m_welcomePage);
  connect(example, &QPushButton::clicked, this, [this] { m_ctx.store.loadExample(); });
  buttons->addStretch(1);
  buttons->addWidget(loadVideo);
  buttons->addWidget(example);
  buttons->addStretch(1);
  c->addLayout(buttons);
  m_recentRow = new QWidget(m_welcomePage);
  m_recentRow->setObjectName(QStringLiteral("recentRow"));
  // refreshRecent() fetches this layout back from the widget and casts it unchecked, so it has to
  // stay a QHBoxLayout.
  new QHBoxLayout(m_recentRow);
  c->addWidget(m_recentRow);
  c->addWidget(label(QStringLiteral("No video handy? Work from timecodes alone: type them under "
                                    "“Your sync points.”"),
                     "welcomeFoot", m_welcomePage));
  c->addStretch(1);
  m_stack->addWidget(m_welcomePage);

  // Load screen.
  m_loadPage = page(m_stack, "loadScreen", &c);
  auto* load = button(QStringLiteral("Load a video"), "loadVideo", m_loadPage);
  connect(load, &QPushButton::clicked, this, [this] { choosePicture(); });
  c->addWidget(load, 0, Qt::AlignCenter);
  c->addWidget(label(QStringLiteral("Optional. Stays on your machine, never uploaded. Re-opens "
                                    "automatically with your saved project. Or drop a file here."),
                     "loadText", m_loadPage));
  c->addStretch(1);
  m_stack->addWidget(m_loadPage);

  // Belongs to the stage and not to one page, so it can lie over whichever screen is showing.
  m_scrubProgress = new QLabel(this);
  m_scrubProgress->setObjectName(QStringLiteral("scrubCopyProgress"));
  m_scrubProgress->setStyleSheet(QStringLiteral(
      "background: rgba(0, 0, 0, 170); color: #e8e8e8; padding: 2px 8px; border-radius: 3px;"));
  m_scrubProgress->hide();
  m_jobPoll = new QTimer(this);
  m_jobPoll->setInterval(100);
  connect(m_jobPoll, &QTimer::timeout, this, [this] { pollPictureJobs(); });
  m_frameTimer = new QTimer(this);
  // Qt's default timers may be off by about 5 % to save wakeups, too loose for a clock that paces
  // frames.
  m_frameTimer->setTimerType(Qt::PreciseTimer);
  m_frameTimer->setInterval(FRAME_MS);
  connect(m_frameTimer, &QTimer::timeout, this, [this] { tick(); });

  // The encoder is asked once; a failure counts as not available.
  const host::Answer ffmpeg = m_ctx.host.call("ffmpeg_available");
  // Only a plain JSON true counts; an answer of any other type or value means no encoder, and the
  // codec screen then shows the install note instead of the proxy button.
  m_encoderAvailable = ffmpeg.ok() && ffmpeg.isJson() && ffmpeg.value() == true;

  // A per-frame log of playback for the playback check, when asked for.
  if (const char* log = std::getenv("TF_PLAYBACK_LOG"); log && *log)
    m_playbackLog = std::fopen(log, "w");

  // The longest picture sound, in seconds, that pictureMetadata() hands to the engine. Longer ones
  // are streamed.
  m_engineTrackLimit = audio::MAX_TRACK_SECONDS;
  // Remembered so that sessionChanged() can tell a change of this setting from the session's other
  // notices.
  m_fromOriginal = m_ctx.session.settings().pictureFromOriginal;
  m_live.metronome().prime();
  m_live.onChanged = [this] { changed(); };

  m_seenPlaying = m_ctx.session.playing();
  m_storeSub = m_ctx.store.subscribe([this] { storeChanged(); });
  m_sessionSub = m_ctx.session.subscribe([this] { sessionChanged(); });
  // The open cue may already name a picture and music, so they are followed once now without
  // waiting for a change.
  storeChanged();
}

StageView::~StageView() {
  // The subscriptions and the callback go first, so that stopping playback and unloading below
  // cannot call back into a stage that is being taken down.
  m_storeSub.reset();
  m_sessionSub.reset();
  m_live.onChanged = nullptr;
  m_live.cancelCountIn();
  m_frameTimer->stop();
  m_live.stop();
  cancelPictureJobs();
  m_live.player().unload();
  m_live.setEngineOwnsPictureSound(false);
  m_live.stopPictureStream();
  if (m_playbackLog) std::fclose(m_playbackLog);
}

media::PicturePlayer& StageView::player() { return m_live.player(); }

// ---------------------------------------------------------------- what shows

bool StageView::pictureLoaded() const { return !m_loadedPath.empty() && !m_videoError; }

// The order of the tests is the order of priority. Codec has to come before Picture: a codec
// failure leaves the path set and m_videoError false, which the next test would take for a loaded
// picture.
StageView::Screen StageView::screen() const {
  const Cue& cue = m_ctx.store.cue();
  if (m_codecUnsupported) return Screen::Codec;
  if (!m_loadedPath.empty() && !m_videoError) return Screen::Picture;
  // Covers a file that failed to open and a bare name that was never tried. For a cue that says
  // "cut.mov", m_loadedPath stays empty and this is true.
  const bool needsRelink =
      cue.videoPath && (m_videoError || (m_loadedPath.empty() && m_loadedPath != *cue.videoPath));
  if (needsRelink) return Screen::Relink;
  // The welcome belongs to an untouched project: one cue, no video, no hits, nothing unsaved.
  // Adding a first hit is enough to move on to the load screen.
  const bool fresh = m_loadedPath.empty() && !cue.videoPath && cue.hits.empty() &&
                     m_ctx.store.cues().size() == 1 && !m_ctx.store.dirty();
  return fresh ? Screen::Welcome : Screen::Load;
}

// Texts and buttons are set on every call, because they can change while the screen stays the
// same, as when a transcode starts. Listeners hear only of a change of screen.
void StageView::refreshScreen() {
  const Screen s = screen();
  switch (s) {
    case Screen::Codec:
      m_stack->setCurrentWidget(m_codecPage);
      // The proxy is offered only with an encoder and a full path to work from; pictureError()
      // leaves m_pendingProxy empty for a bare name.
      m_proxyButton->setVisible(m_encoderAvailable && m_pendingProxy.has_value());
      m_proxyButton->setEnabled(!m_transcoding);
      m_proxyButton->setText(m_transcoding ? QStringLiteral("Transcoding…")
                                           : QStringLiteral("Make a playable proxy for me"));
      m_proxyNote->setVisible(m_encoderAvailable && m_pendingProxy.has_value());
      m_installNote->setVisible(!m_encoderAvailable);
      break;
    case Screen::Picture:
      m_stack->setCurrentIndex(0);
      break;
    case Screen::Relink:
      m_stack->setCurrentWidget(m_relinkPage);
      m_relinkText->setText(
          QStringLiteral("Your cue is all here: hits, tempo & timing restored. We just couldn’t "
                         "find %1 where it was. Click to point us at it again.")
              .arg(qs(transport::fileNameOf(m_ctx.store.cue().videoPath.value_or("")))));
      break;
    case Screen::Welcome:
      m_stack->setCurrentWidget(m_welcomePage);
      refreshRecent();
      break;
    case Screen::Load:
      m_stack->setCurrentWidget(m_loadPage);
      break;
  }
  if (s != m_shownScreen) {
    m_shownScreen = s;
    changed();
  }
}

void StageView::refreshRecent() {
  auto* row = static_cast<QHBoxLayout*>(m_recentRow->layout());
  while (QLayoutItem* item = row->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  std::vector<files::RecentProject> recent;
  if (m_ctx.projects) recent = m_ctx.projects->getRecentProjects();
  m_recentRow->setVisible(!recent.empty());
  if (recent.empty()) return;
  row->addStretch(1);
  row->addWidget(label(QStringLiteral("Pick up where you left off"), "recentTitle", m_recentRow));
  for (const auto& r : recent) {
    auto* b = button(qs(r.name), "recentProject", m_recentRow);
    b->setToolTip(qs(r.path));
    // Copied for the click handler, since the list this name comes from is gone when the function
    // returns.
    const std::string path = r.path;
    connect(b, &QPushButton::clicked, this, [this, path] {
      if (m_ctx.projects) m_ctx.projects->openProjectPath(path);
    });
    row->addWidget(b);
  }
  row->addStretch(1);
}

void StageView::setSessionClicks(bool on) {
  // Repeated calls with the same value end here and do not reach LivePath.
  if (on == m_sessionClicks) return;
  m_sessionClicks = on;
  m_live.setSessionClicks(on);
}

QSize StageView::sizeHint() const {
  // The picture's band: room for a 16:9 picture at a useful size; the
  // screens' text wraps within it.
  return {640, 300};
}

// A minimum height of zero lets the window squeeze the band as far as it needs.
QSize StageView::minimumSizeHint() const { return {160, 0}; }

// An empty value means no height is asked for. The row calls this at every session change, so an
// equal value must not start a new layout.
void StageView::setHeldHeight(std::optional<int> px) {
  if (px == m_heldHeight) return;
  m_heldHeight = px;
  updateGeometry();
}

// Zero means the picture is showing and has no height of its own to ask for. The other pages wrap
// their text, so their height depends on the width; where the layout gives none, the size hint
// serves.
int StageView::screenHeight(int width) const {
  QWidget* page = m_stack->currentWidget();
  if (!page || page == m_picture->parentWidget()) return 0;
  const int h = page->hasHeightForWidth() ? page->heightForWidth(width) : -1;
  return h > 0 ? h : page->sizeHint().height();
}

void StageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeOverlays();
}

void StageView::placeOverlays() {
  if (!m_picture) return;
  // The count-in covers the whole stack, so it also shows over a screen that stands in for the
  // picture.
  m_countInOverlay->setGeometry(m_stack->geometry());
  // The button takes its natural size before its width is used to place it 8 px from the right
  // edge: in a 640 px picture a 120 px button goes to x = 512.
  m_changeVideo->adjustSize();
  m_changeVideo->move(m_picture->width() - m_changeVideo->width() - 8, 8);
}

void StageView::changed() {
  if (onStateChanged) onStateChanged();
}

// ---------------------------------------------------------------- store and session

double StageView::videoStartPlayhead() const { return m_live.videoStart(); }

// The paths are followed before the screen is chosen, because screen() decides by the loaded path
// and the error flags they set.
void StageView::storeChanged() {
  followVideoPath();
  followMusicPath();
  m_changeVideo->setVisible(true);
  refreshScreen();
}

void StageView::sessionChanged() {
  const Session& se = m_ctx.session;
  const bool playing = se.playing();
  // The session reports much more than starts and stops, so only a real change of the playing
  // state touches the frame timer.
  if (playing != m_seenPlaying) {
    m_seenPlaying = playing;
    if (playing) {
      m_frameTimer->start();
    } else {
      m_frameTimer->stop();
    }
    m_picture->watch();
    changed();
  }
  // The setting that shows the original instead of the scrub copy.
  if (se.settings().pictureFromOriginal != m_fromOriginal) {
    // With no picture loaded it is enough to remember the setting: openPicture() reads it from the
    // session when a picture comes.
    m_fromOriginal = se.settings().pictureFromOriginal;
    if (pictureLoaded()) showScrubCopy();
  }
  // The frame timer polls the picture only during playback. While stopped, a session change such
  // as a moved playhead reaches the picture through this call.
  if (!playing) m_picture->watch();
}

// ---------------------------------------------------------------- transport

void StageView::tick() {
  // LivePath advances before the picture is polled, so the picture is polled against the new
  // position. The log line comes last and records the state after both.
  if (!m_live.running()) return;
  m_live.tick();
  m_picture->poll();
  if (m_playbackLog) logFrame();
}

void StageView::logFrame() {
  // One line per display frame for the playback check (scripts/playback-check):
  // steady ms, playhead, heard clock, picture time, the frame on screen, its
  // size, the picture's start on the transport, underruns of the run.
  const auto shown = m_picture->shown();
  // With no frame on screen the log gets -1 for its time and 0 by 0 for its size.
  std::fprintf(m_playbackLog, "%.3f %.6f %.6f %.6f %.6f %d %d %.6f %llu\n",
               audio::steadySeconds() * 1000, m_ctx.session.playheadSec(), m_live.heardNow().s,
               m_live.player().currentTime(), shown ? shown->time : -1, shown ? shown->width : 0,
               shown ? shown->height : 0, videoStartPlayhead(),
               static_cast<unsigned long long>(m_live.runUnderruns()));
}

// One press does the first thing that fits: ask the score editor while following, stop when
// playing, call off a running count-in, begin a count-in when armed, or else play.
void StageView::togglePlay() {
  const TransportState& t = m_ctx.session.transport();
  if (t.following) {
    // The score editor owns the transport: ask it, and say so when it does
    // not act within 1.8 s.
    const bool masterPlaying = t.followTarget && t.followTarget->playing;
    // Nothing is answered directly: success shows only as a changed follow target. If the editor
    // stood still and "play" was sent, a target still not playing after 1.8 s brings the message.
    // A missing target counts as stopped, and if following has ended by then nothing is said.
    if (sendToScoreEditor) sendToScoreEditor(masterPlaying ? "stop" : "play");
    QPointer<StageView> self(this);
    QTimer::singleShot(1800, this, [self, masterPlaying] {
      if (!self) return;
      const TransportState& now = self->m_ctx.session.transport();
      if (now.following && (now.followTarget && now.followTarget->playing) == masterPlaying)
        self->m_ctx.store.flash(
            "MuseScore did not respond. Reinstall the plugin (Follow setup button), restart "
            "MuseScore, run the plugin, and check its title says v3.",
            9000);
    });
    return;
  }
  if (t.playing) {
    stop();
  } else if (m_live.countInActive()) {
    cancelCountIn();
  } else if (m_countInArmed) {
    const Session& se = m_ctx.session;
    const Cue& cue = m_ctx.store.cue();
    // The count-in takes the meter and tempo at the playhead, not those of the cue's start, so
    // starting inside a 3/4 passage counts in three at that passage's tempo.
    const BarBeat pos = se.playheadPos();
    const TimeSignature meter = timeSignatureAtBar(cue.timeSignatures, pos.bar);
    const double tempo = tempoAtBeat(m_ctx.store.tempoSegments(), se.playheadBeat());
    // LivePath reports each number through the first callback and asks the second whether to
    // click. Since m_clickOn is read at each asking, switching the click during the count-in still
    // counts.
    m_live.startCountIn(
        audio::planCountIn(meter, tempo, cue.beatUnit), [this](int n) { showCountIn(n); },
        [this] { return m_clickOn; });
    changed();
  } else {
    play();
  }
}

void StageView::play() { m_live.play(); }

void StageView::stop() { m_live.stop(); }

void StageView::cancelCountIn() {
  m_live.cancelCountIn();
  cancelCountInNumber();
}

// Clears only the number on screen. Going to the start, stepping and toggling rehearsal call it
// before they hand their command to LivePath. When no number is shown it does nothing, so
// listeners are not told needlessly.
void StageView::cancelCountInNumber() {
  if (m_countInNumber != 0) showCountIn(0);
}

// Zero means no count-in and hides the overlay; the transport row reads the same number through
// countInNumber().
void StageView::showCountIn(int number) {
  m_countInNumber = number;
  if (number > 0) {
    QFont f = font();
    // A third of the band's height, but never under 24 px: a band of 300 px gives 100 px digits,
    // one of 60 px gives 24.
    f.setPixelSize(std::max(24, m_stack->height() / 3));
    f.setBold(true);
    m_countInOverlay->setFont(f);
    m_countInOverlay->setTextFormat(Qt::PlainText);
    m_countInOverlay->setText(
        QStringLiteral("%1\ncount-in: start your notation software on the downbeat").arg(number));
    placeOverlays();
    m_countInOverlay->show();
    // Raised at each number, because the scrub copy's progress line raises itself as well.
    m_countInOverlay->raise();
  } else {
    m_countInOverlay->hide();
  }
  changed();
}

void StageView::backToStart() {
  cancelCountInNumber();
  m_live.backToStart();
}

void StageView::step(int direction, bool wholeSecond) {
  cancelCountInNumber();
  m_live.step(direction, wholeSecond);
}

void StageView::seek(double seconds) { m_live.locate(seconds); }

bool StageView::rehearsing() const { return m_live.rehearsing(); }

void StageView::toggleRehearse() {
  cancelCountInNumber();
  m_live.toggleRehearse();
}

// Returns true only when the key was used, which lets callers chain handlers; session mode's
// window offers a key to the transport bar first and to the stage after it.
bool StageView::handleKey(QKeyEvent* event) {
  const auto mods = event->modifiers();
  // Combinations are left for others: C alone toggles the click, while Ctrl+C stays free. Shift is
  // let through because it lengthens the arrow steps.
  if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const ViewState& v = m_ctx.session.view();
  // During the splash or a modal view the letters and Space belong to what is on top.
  if (v.splashActive || v.uiModal) return false;
  // Held with an arrow key, Shift makes the step a whole second. The other keys here ignore it.
  const bool shift = mods & Qt::ShiftModifier;
  switch (event->key()) {
    case Qt::Key_Space:
      togglePlay();
      break;
    case Qt::Key_Home:
      backToStart();
      break;
    case Qt::Key_Left:
      step(-1, shift);
      break;
    case Qt::Key_Right:
      step(+1, shift);
      break;
    case Qt::Key_M:
      m_live.markFrameOnScreen();
      break;
    case Qt::Key_C:
      setClickOn(!m_clickOn);
      break;
    case Qt::Key_R:
      toggleRehearse();
      break;
    default:
      return false;
  }
  event->accept();
  return true;
}

// ---------------------------------------------------------------- click

void StageView::setClickOn(bool on) {
  m_clickOn = on;
  m_live.setClickOn(on);
  changed();
}

void StageView::setClickVolume(double level) {
  // Levels outside 0 to 1 are pulled to the nearer end: 1.4 is set as 1.0. The metronome holds the
  // only copy, and clickVolume() reads it back from there.
  m_live.metronome().setVolume(std::clamp(level, 0.0, 1.0));
  changed();
}

double StageView::clickVolume() const { return m_live.metronome().volume(); }

std::uint64_t StageView::dropouts() const { return m_live.runUnderruns(); }

void StageView::setCountInArmed(bool on) {
  // Read by the next togglePlay(); arming it during playback does not disturb the run.
  m_countInArmed = on;
  changed();
}

// ---------------------------------------------------------------- picture

void StageView::choosePicture() {
  if (!m_ctx.dialogs) return;
  // A cancelled dialog gives no path, and the present picture stays.
  const auto path = m_ctx.dialogs->openFile(videoFilter());
  if (path) loadPicture(*path);
}

// For a file picked by hand, dropped or just transcoded. It opens the file even when the cue
// already names it, which followVideoPath() would not do, so choosing the same file again retries
// one that failed.
void StageView::loadPicture(const std::string& path) {
  m_loadedPath = path;
  m_videoError = false;
  m_codecUnsupported = false;
  m_rateWarned = false;
  // The project rule sees the loaded path and does not load it a second time.
  if (m_ctx.store.cue().videoPath != path) m_ctx.store.setVideoPath(path);
  openPicture(path);
}

// Both callers set m_loadedPath and clear the error flags first, as the steps below and their late
// answers rely on them.
void StageView::openPicture(const std::string& path) {
  media::PicturePlayer& p = m_live.player();
  cancelPictureJobs();
  // The picture may show from its scrub copy; its sound and metadata always
  // come from the original.
  std::error_code ec;
  // The error code keeps a failed look at the disk from throwing. A missing file is passed on
  // unchanged, so that the load fails and leads to the relink screen.
  m_shownFile = std::filesystem::exists(path, ec)
                    ? host::pictureFileFor(path, m_ctx.session.settings().pictureFromOriginal)
                    : path;
  if (!p.load(m_shownFile)) {
    // The file is not where the project says: the relink screen asks for it.
    m_videoError = true;
    clearPictureSound();
    refreshScreen();
    return;
  }
  m_picture->watch();
  // Raised before the requests below, since each of them remembers this number to recognise its
  // own picture later.
  m_pictureGeneration++;
  m_awaitingMetadata = true;
  // Has to come before buildFilmstrip(), because it clears the sound, the waveform and the
  // filmstrip of the previous picture. Sound and probe get the original path; the filmstrip is
  // built from the file actually shown.
  loadPictureSound(path);
  probePicture(path);
  buildFilmstrip();
  // Metadata arrives on the decoder thread: the frame timer of the picture
  // view brings it; look for it a few times a second until it is known.
  QPointer<StageView> self(this);
  const int generation = m_pictureGeneration;
  auto check = std::make_shared<std::function<void(int)>>();
  *check = [self, generation, check](int tries) {
    // Another picture opened meanwhile ends this series of looks, and so does the end of the
    // stage. Otherwise it runs to 3000 tries, 20 ms apart, about a minute.
    if (!self || self->m_pictureGeneration != generation) return;
    if (self->pictureMetadata() || tries <= 0) return;
    QTimer::singleShot(20, self, [check, tries] { (*check)(tries - 1); });
  };
  (*check)(3000);
  refreshScreen();
}

// True means there is nothing left to wait for, which includes a failed picture; false asks the
// caller to look again. Clearing m_awaitingMetadata makes the steps below run once for each
// opening.
bool StageView::pictureMetadata() {
  if (!m_awaitingMetadata) return true;
  media::PicturePlayer& p = m_live.player();
  if (p.error() != media::PictureError::None) {
    m_awaitingMetadata = false;
    pictureError();
    return true;
  }
  const auto info = p.info();
  if (!info) return false;
  m_awaitingMetadata = false;
  // Once the file's metadata is known, the picture goes to the playhead once.
  m_live.pictureReloaded();
  m_picture->watch();
  // The engine's copy of the picture's sound, when it can hold it whole: a
  // longer sound is never decoded into memory only to be refused (a 2-hour
  // reel would take gigabytes); the player then plays it, streamed.
  if (info->hasSound) {
    // A sound exactly at the limit still goes to the engine. A duration of zero, where the length
    // is not known, is streamed.
    if (info->duration > 0 && info->duration <= m_engineTrackLimit)
      loadEngineSound(m_loadedPath);
    else
      startOwnSound(m_loadedPath);
  }
  warnRateMismatch();
  changed();
  return true;
}

void StageView::warnRateMismatch() {
  // One warning per opened picture. The flag is set even when the rates agree, but not while the
  // metadata is missing, and a switch to the scrub copy leaves it set.
  if (m_rateWarned) return;
  const auto info = m_live.player().info();
  if (!info) return;
  m_rateWarned = true;
  if (auto w = transport::rateMismatchWarning(m_ctx.store.cue().rate, info->frameRate()))
    m_ctx.store.flash(*w, 12000);
}

// Sorts failures by what the user can do. A file that was found but cannot be decoded goes to the
// codec screen, where a proxy may help; anything else goes to the relink screen.
void StageView::pictureError() {
  const media::PictureError e = m_live.player().error();
  if ((e == media::PictureError::Decode || e == media::PictureError::NotSupported) &&
      !m_loadedPath.empty()) {
    m_codecUnsupported = true;
    m_pendingProxy = hasSeparator(m_loadedPath) ? std::optional(m_loadedPath) : std::nullopt;
  } else {
    m_videoError = true;
  }
  refreshScreen();
}

void StageView::probePicture(const std::string& path) {
  // Emptied at once, so that the previous picture's timecode is not offered while the probe runs.
  m_originalTimecode.reset();
  if (!m_ctx.hostCommands) return;
  QPointer<StageView> self(this);
  const int generation = m_pictureGeneration;
  m_ctx.hostCommands->call("media_probe", {{"path", path}},
                           [self, generation, path](files::HostReply reply) {
                             if (!self || self->m_pictureGeneration != generation || !reply.ok())
                               return;
                             if (!reply.value.is_object()) return;
                             // A key the host left out reads as null here, fails the type check
                             // and is skipped.
                             if (const auto& tc = reply.value["startTimecode"]; tc.is_string())
                               self->m_originalTimecode = tc.get<std::string>();
                             // A file cut short says where its picture really ends.
                             if (const auto& w = reply.value["warning"]; w.is_string())
                               self->m_ctx.store.flash(w.get<std::string>(), 12000);
                             if (!reply.value.value("longGop", false)) return;
                             // No copy is made when the picture already shows from another file
                             // than its original, or when there is no encoder to make one.
                             if (self->m_shownFile != path || !self->m_encoderAvailable) return;
                             self->startScrubCopy(path);
                           });
}

void StageView::startScrubCopy(const std::string& path) {
  // Callbacks come on the job's thread: the poll reads the job's state instead.
  m_jobs->scrubJob = host::startScrubCopy(path, host::defaultFfmpegCandidates());
  // Remembered so that a copy finished later is shown only if its source is still the loaded
  // picture.
  m_scrubSource = path;
  pollPictureJobs();
}

// The number returned marks this request; pollPictureJobs() uses only a strip that carries it.
void StageView::buildFilmstrip() {
  m_filmGeneration = m_jobs->filmstrip.start(m_shownFile);
  pollPictureJobs();
}

void StageView::pollPictureJobs() {
  // Read before taking: a strip finishing in between is taken on the next poll.
  const bool filmBusy = m_jobs->filmstrip.building();
  // take() empties the builder even when the strip belongs to an earlier request; such a strip is
  // simply dropped.
  if (auto strip = m_jobs->filmstrip.take(); strip && strip->generation == m_filmGeneration) {
    if (strip->ok) {
      std::vector<FilmTile> tiles;
      tiles.reserve(strip->tiles.size());
      for (auto& t : strip->tiles) tiles.push_back(FilmTile{t.seconds, std::move(t.jpeg)});
      m_ctx.session.setFilmstrip(std::move(tiles));
    } else if (!strip->cancelled) {
      // A strip that failed turns the film display off and says why. One that was cancelled ends
      // in silence, since opening or clearing a picture cancels it as a matter of course.
      m_ctx.session.setShowFilm(false);
      m_ctx.store.flash("Couldn't build the filmstrip: " + strip->error);
    }
  }
  host::EncodeJob* job = m_jobs->scrubJob.get();
  if (job && job->state() == host::EncodeState::Running) {
    // The job's progress is a fraction: 0.426 is shown as 43 %.
    m_scrubProgress->setText(QStringLiteral("Preparing a scrub copy for instant stepping… %1%")
                                 .arg(static_cast<int>(std::lround(job->progress() * 100))));
    // A small line at the top centre, where a short stage band still shows it.
    const QSize size = m_scrubProgress->sizeHint();
    // Centred while it fits: a 300 px line on a 640 px stage starts at x = 170. On a stage
    // narrower than the line it starts at 0 and takes the stage's width.
    m_scrubProgress->setGeometry(std::max(0, (width() - size.width()) / 2), 4,
                                 std::min(width(), size.width()), size.height());
    m_scrubProgress->raise();
    m_scrubProgress->show();
  } else if (job) {
    const auto outcome = job->outcome();
    // The job is dropped before showScrubCopy() is called, because that call leads back into this
    // function through buildFilmstrip(); the inner run must not find the same finished job and
    // handle it again.
    m_jobs->scrubJob.reset();
    m_scrubProgress->hide();
    if (outcome && outcome->state == host::EncodeState::Done && m_scrubSource == m_loadedPath)
      showScrubCopy();
    else if (outcome && outcome->state == host::EncodeState::Failed)
      m_ctx.store.flash("Scrub copy: " + outcome->error);
  }
  const bool busy = m_jobs->scrubJob || filmBusy;
  if (busy && !m_jobPoll->isActive()) m_jobPoll->start();
  if (!busy) m_jobPoll->stop();
}

void StageView::showScrubCopy() {
  // Also the way back to the original when the setting asks for it.
  const std::string file =
      host::pictureFileFor(m_loadedPath, m_ctx.session.settings().pictureFromOriginal);
  // Nothing to do when the setting and the files on disk still point to what is shown.
  if (file == m_shownFile) return;
  // Reloaded at the same frame, playing on if it played.
  media::PicturePlayer& p = m_live.player();
  // Read before the load replaces the file. The picture generation is not raised here, since sound
  // and probe answers still under way concern the original, which stays the same.
  const double at = p.currentTime();
  m_shownFile = file;
  if (!p.load(file)) return;
  p.setCurrentTime(at);
  m_live.pictureReloaded();
  m_picture->watch();
  // The strip is always made from the file on show, so a changed file gets a new one.
  buildFilmstrip();
}

void StageView::cancelPictureJobs() {
  if (m_jobs->scrubJob) m_jobs->scrubJob->cancel();
  m_jobs->scrubJob.reset();
  m_jobs->filmstrip.cancel();
  // Zero stands for no strip awaited.
  m_filmGeneration = 0;
  if (m_scrubProgress) m_scrubProgress->hide();
}

// The picture's sound can come from the engine's track or from a stream, so both are emptied,
// whichever was in use.
void StageView::clearPictureSound() {
  m_ctx.session.setWave(std::nullopt);
  m_ctx.session.setFilmstrip(std::nullopt);
  m_live.pictureTrack().setBuffer(nullptr);
  m_live.setEngineOwnsPictureSound(false);
  m_live.stopPictureStream();
  m_engineOwns = false;
}

void StageView::clearPicture() {
  cancelPictureJobs();
  clearPictureSound();
  m_live.player().unload();
  m_loadedPath.clear();
  m_videoError = false;
  m_codecUnsupported = false;
  m_pendingProxy.reset();
  // Answers still on their way for the removed picture find a newer number and are dropped.
  m_pictureGeneration++;
  m_picture->watch();
}

// Brings the loaded picture in line with the open cue; it runs at every store change, so each
// branch must do nothing when all is already in place.
void StageView::followVideoPath() {
  const auto& path = m_ctx.store.cue().videoPath;
  if (!path) {
    if (!m_loadedPath.empty() || m_codecUnsupported || m_videoError) clearPicture();
    return;
  }
  // The path stays recorded even after a failed load, so a broken file is not tried again at every
  // edit. It takes a new choice through loadPicture() to retry it.
  if (*path == m_loadedPath) return;
  if (!hasSeparator(*path)) {
    // A bare file name is never loaded: the relink screen asks for the file.
    if (!m_loadedPath.empty()) clearPicture();
    return;
  }
  m_loadedPath = *path;
  m_videoError = false;
  m_codecUnsupported = false;
  m_rateWarned = false;
  openPicture(*path);
}

// Asks the host for the whole decoded sound. If the call fails, the data cannot be parsed or the
// track refuses it, the sound is streamed instead, so each failure still leads to a player for it.
void StageView::loadEngineSound(const std::string& path) {
  if (!m_ctx.hostCommands) return;
  QPointer<StageView> self(this);
  const int generation = m_pictureGeneration;
  m_ctx.hostCommands->call(
      "media_pcm", {{"path", path}}, [self, generation, path](files::HostReply reply) {
        if (!self || self->m_pictureGeneration != generation) return;
        self->m_live.output().ensure();
        auto pcm = reply.ok() ? audio::parsePcm(reply.bytes) : std::nullopt;
        auto audio = pcm ? std::make_shared<const audio::DecodedAudio>(std::move(*pcm)) : nullptr;
        if (audio && self->m_live.pictureTrack().setBuffer(audio)) {
          self->m_engineOwns = true;
          // Marks the engine as the one source of the picture's sound; startOwnSound() is the
          // other, and a picture uses one or the other.
          self->m_live.setEngineOwnsPictureSound(true);
          self->changed();
          return;
        }
        // The engine cannot hold it: the player plays its own sound.
        self->startOwnSound(path);
      });
}

void StageView::startOwnSound(const std::string& path) {
  m_engineOwns = false;
  m_live.startPictureStream(path);
  changed();
}

std::optional<std::string> StageView::pictureStartTimecode() const {
  if (!pictureLoaded()) return std::nullopt;
  // The scrub copy carries no timecode: the original's, as the probe read it.
  if (m_shownFile != m_loadedPath) return m_originalTimecode;
  const auto info = m_live.player().info();
  // Once the player knows the file, its answer counts even when it has no timecode. The probe's
  // reading fills in only while the player has no information yet.
  return info ? info->startTimecode : m_originalTimecode;
}

bool StageView::playsOwnSound() const { return m_live.streamsPictureSound(); }

// Fetches the waveform, not the sound itself; that follows from pictureMetadata() once the length
// is known. Without host commands the old sound is still cleared.
void StageView::loadPictureSound(const std::string& path) {
  clearPictureSound();
  if (!m_ctx.hostCommands) return;
  QPointer<StageView> self(this);
  const int generation = m_pictureGeneration;
  m_ctx.hostCommands->call(
      "media_peaks", {{"path", path}, {"buckets", PEAK_BUCKETS}},
      [self, generation](files::HostReply reply) {
        if (!self || self->m_pictureGeneration != generation) return;
        std::optional<WaveData> wave;
        // A failed call, a reply without peaks and an empty list all leave the waveform unset,
        // which brings the message and clears the strip.
        if (reply.ok() && reply.value.is_object() && reply.value.contains("peaks")) {
          WaveData w;
          for (const auto& v : reply.value["peaks"]) w.peaks.push_back(v.get<float>());
          w.duration = reply.value.value("duration", 0.0);
          if (!w.peaks.empty()) wave = std::move(w);
        }
        if (!wave) self->m_ctx.store.flash("Couldn't read this video's audio. No waveform strip");
        self->m_ctx.session.setWave(std::move(wave));
      });
}

void StageView::setVideoMuted(bool muted) {
  m_videoMuted = muted;
  m_live.setVideoMuted(muted);
  changed();
}

void StageView::makeProxy() {
  // The second test turns away another press while a transcode runs.
  if (!m_pendingProxy || m_transcoding || !m_ctx.hostCommands) return;
  m_transcoding = true;
  m_ctx.store.flash("Transcoding to a playable proxy… (large files take a minute)");
  // A snapshot of which cue asked for the proxy and for which file. A transcode can take long
  // enough for the user to open something else.
  const transport::ProxyRequest request{
      .openCueRevision = m_ctx.store.revision(StoreChange::OpenCue),
      .cueIndex = m_ctx.store.activeIndex(),
      .pendingPath = *m_pendingProxy};
  refreshScreen();
  QPointer<StageView> self(this);
  m_ctx.hostCommands->call(
      "transcode_to_proxy", {{"path", request.pendingPath}},
      [self, request](files::HostReply reply) {
        if (!self) return;
        // Cleared on success and failure alike, before the refreshScreen() at the end, so that the
        // button becomes usable again.
        self->m_transcoding = false;
        CueStore& store = self->m_ctx.store;
        if (!reply.ok()) {
          store.flash("Transcode failed: " + *reply.error);
        } else {
          const std::string proxy = reply.value.is_string() ? reply.value.get<std::string>() : "";
          // The proxy goes into the cue only if the request still matches the open cue, its index
          // and its video path. Otherwise the user is just told that the file is ready.
          if (transport::proxyOutcome(request, store.revision(StoreChange::OpenCue),
                                      store.activeIndex(),
                                      store.cue().videoPath) == transport::ProxyOutcome::Apply) {
            self->m_codecUnsupported = false;
            // Cleared here because loadPicture() resets the error flags but not this path. That
            // call also makes the proxy the cue's video path.
            self->m_pendingProxy.reset();
            self->loadPicture(proxy);
            store.flash("Proxy ready. Your cue plays against picture now.");
          } else {
            store.flash(transport::proxyReadyNotice(proxy));
          }
        }
        self->refreshScreen();
      });
}

void StageView::dragEnterEvent(QDragEnterEvent* event) {
  // Only the first item of a drag counts. value(0) gives an empty URL for an empty list, which is
  // no local file, so nothing is accepted.
  if (event->mimeData()->hasUrls() && event->mimeData()->urls().value(0).isLocalFile())
    event->acceptProposedAction();
}

void StageView::dropEvent(QDropEvent* event) {
  const QUrl url = event->mimeData()->urls().value(0);
  if (!url.isLocalFile()) return;
  loadPicture(url.toLocalFile().toStdString());
  event->acceptProposedAction();
}

// ---------------------------------------------------------------- music

void StageView::chooseMusic() {
  if (!m_ctx.dialogs) return;
  const auto path = m_ctx.dialogs->openFile(audioFilter());
  if (path) m_ctx.store.setMusicPath(*path);  // the project rule loads it
}

void StageView::followMusicPath() {
  // Music, unlike a picture chosen by hand, is loaded only from here: choosing a file just changes
  // the cue.
  const auto& path = m_ctx.store.cue().musicPath;
  if (!path) {
    if (m_musicLoaded || !m_loadedMusicPath.empty()) emptyMusic();
    return;
  }
  if (hasSeparator(*path) && *path != m_loadedMusicPath) loadMusic(*path);
}

// Taking the buffer away silences the music; the path is forgotten too, so that setting the same
// file again loads it afresh.
void StageView::emptyMusic() {
  m_live.musicTrack().setBuffer(nullptr);
  m_musicLoaded = false;
  m_loadedMusicPath.clear();
  m_ctx.session.setMusicWave(std::nullopt);
  changed();
}

void StageView::loadMusic(const std::string& path) {
  // Recorded before the decoding starts. It lets the answer below recognise its own request, and
  // it keeps a file that failed from being tried again at every store change.
  m_loadedMusicPath = path;
  if (!m_ctx.hostCommands) return;
  QPointer<StageView> self(this);
  m_ctx.hostCommands->call("media_pcm", {{"path", path}}, [self, path](files::HostReply reply) {
    if (!self || self->m_loadedMusicPath != path) return;  // a later choice won
    self->m_live.output().ensure();
    std::optional<audio::DecodedAudio> pcm;
    if (reply.ok()) pcm = audio::parsePcm(reply.bytes);
    bool ok = false;
    if (pcm)
      ok = self->m_live.musicTrack().setBuffer(
          std::make_shared<const audio::DecodedAudio>(std::move(*pcm)));
    if (ok) {
      self->m_musicLoaded = true;
      // These peaks are computed from the track just loaded, so no further host call is needed for
      // the music's waveform.
      auto peaks = self->m_live.musicTrack().peaks();
      std::optional<WaveData> wave;
      if (peaks) wave = WaveData{peaks->peaks, peaks->duration};
      self->m_ctx.session.setMusicWave(std::move(wave));
    } else {
      // The previous music must not sound on against this cue: empty the track too.
      self->m_live.musicTrack().setBuffer(nullptr);
      self->m_musicLoaded = false;
      self->m_ctx.session.setMusicWave(std::nullopt);
      self->m_ctx.store.flash("Couldn't read that audio file");
    }
    self->changed();
  });
}

double StageView::musicDuration() const { return m_live.musicTrack().duration(); }

void StageView::contextMenuEvent(QContextMenuEvent* event) {
  if (!m_ctx.openContextMenu) return;
  std::vector<MenuItem> items;
  // A cue that names music gets the full menu even when the file could not be read, so that it can
  // still be changed or removed.
  if (m_musicLoaded || m_ctx.store.cue().musicPath) {
    items = musicMenu();
  } else {
    items.push_back({.label = QStringLiteral("Add music or a mockup…"),
                     .glyph = QStringLiteral("♫"),
                     .action = [this] { chooseMusic(); }});
  }
  m_ctx.openContextMenu(event->globalPos(), std::move(items));
  event->accept();
}

void StageView::removeMusic() {
  // Emptied before the store is told: the store's notice then reaches followMusicPath() with
  // nothing loaded, and the work is not done twice.
  emptyMusic();
  m_ctx.store.setMusicPath(std::nullopt);
}

void StageView::setMusicMuted(bool muted) {
  // Muting is kept in the session's view state and not in a member here.
  m_ctx.session.editView([muted](ViewState& v) { v.musicMuted = muted; });
}

// Built anew at each opening, so the labels show the cue as it is now. The actions read their
// values at the click: "set to current bar" takes the bar the playhead is in then, not when the
// menu opened.
std::vector<MenuItem> StageView::musicMenu() {
  CueStore& store = m_ctx.store;
  const Cue& cue = store.cue();
  std::vector<MenuItem> items;
  items.push_back(
      {.label = QStringLiteral("Starts at bar %1 · set to current bar")
                    .arg(store.displayBar(cue.musicStartBar)),
       .glyph = QStringLiteral("⏱"),
       .action = [this] { m_ctx.store.setMusicStartBar(m_ctx.session.playheadPos().bar); }});
  items.push_back({.label = QStringLiteral("Starts at bar 1"),
                   .glyph = QStringLiteral("⇤"),
                   .action = [this] { m_ctx.store.setMusicStartBar(1); }});
  // The label names what the click will do, not the present state: locked music offers to unlock,
  // and unlocked music offers to lock.
  if (cue.musicLocked)
    items.push_back(
        {.label = QStringLiteral("Unlock: pin to timecode (tempo changes leave it put)"),
         .glyph = QStringLiteral("⇥"),
         .action = [this] { m_ctx.store.toggleMusicLock(); }});
  else
    items.push_back({.label = QStringLiteral("Lock to bars (tempo changes move it with the music)"),
                     .glyph = QStringLiteral("⌖"),
                     .action = [this] { m_ctx.store.toggleMusicLock(); }});
  items.push_back({.label = QStringLiteral("Change audio file…"),
                   .glyph = QStringLiteral("⤒"),
                   .action = [this] { chooseMusic(); }});
  MenuItem divider;
  divider.divider = true;
  items.push_back(divider);
  items.push_back({.label = QStringLiteral("Remove music track"),
                   .glyph = QStringLiteral("✕"),
                   .danger = true,
                   .action = [this] { removeMusic(); }});
  return items;
}

}  // namespace tf::ui
