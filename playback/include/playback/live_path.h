#pragma once
// The live path: everything the composer hears and sees while the transport
// rolls, put together without a toolkit.
//
// It owns the picture player, the picture's sound (a copy the engine holds,
// or a stream from the file), the music track, the metronome and the
// count-in, on the process's sound outputs (the media output, and the
// click's own output when the composer chose one). It follows the session:
// play and stop, jumps, the rehearse request, the follow reports; the view's
// display timer ticks it; it publishes the playhead back to the session.
//
// One "now". While the transport rolls, its time is a RunMap of the media
// output's heard clock (HeardTime): the picture player runs locked to that
// clock on its own thread, the picture's sound and the music are voices
// anchored on it, and the metronome places every click through the same map,
// so a beat that falls on a picture-sound event is heard with it. The first
// moment of a run (after Play, a count-in, a jump) is the first moment every
// source can be heard: the transport holds until then. When the transport
// stops, the playhead and the frame on screen are one frame, always.
//
// Time never stops: the heard clock runs on the steady clock between the
// device's reports (see LiveEngine), so a stalled device loses sound, not
// time; stalls are counted and told once per run.
//
// Everything here runs on the interface thread, except the clock the picture
// player reads from its decoder thread (lock-free).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/click_events.h"
#include "audio/metronome.h"
#include "audio/output_device.h"
#include "audio/track.h"
#include "document/notifier.h"
#include "document/store_services.h"
#include "media/picture_player.h"
#include "playback/clocks.h"
#include "transport/placement.h"

namespace tf {
class Session;
class CueStore;
}  // namespace tf

namespace tf::playback {

class OwnSound;

// Where the live path tells the composer and the log.
class Notices {
 public:
  virtual ~Notices() = default;
  virtual void flash(const std::string& text, int ms) = 0;
  // The error log; a failing log is the implementation's to ignore.
  virtual void log(const std::string& line) = 0;
};

class LivePath {
 public:
  // A score editor that stopped reporting this long ago no longer plays.
  static constexpr double STALE_REPORT_MS = 1000;
  // Drift from the score editor's reported position that moves the transport.
  static constexpr double FOLLOW_SNAP = 0.12;
  // How far the streamed picture sound may drift before it is moved back.
  static constexpr double STREAM_DRIFT = 0.02;
  static constexpr double STREAM_SETTLE = 0.5;

  // `output` is the media output (picture sound, music, and the click unless
  // `clickOutput` is given); outputs, session and scheduler outlive the path.
  LivePath(Session& session, audio::AudioOutput& output, Scheduler& scheduler, Notices& notices,
           audio::AudioOutput* clickOutput = nullptr);
  ~LivePath();
  LivePath(const LivePath&) = delete;
  LivePath& operator=(const LivePath&) = delete;

  // ---- clocks ----
  // The media output's heard clock while it runs, else the steady clock.
  HeardTime heardNow() const;
  // The transport's time now: the run's map while rolling, else the playhead.
  TransportTime transportNow() const;
  bool running() const { return m_running; }

  // ---- the parts ----
  media::PicturePlayer& player() { return *m_player; }
  const media::PicturePlayer& player() const { return *m_player; }
  audio::AudioOutput& output() { return m_output; }
  // The click's output: the media output, or the click's own when chosen.
  audio::AudioOutput& clickOutput() const { return m_metronome.output(); }
  audio::AudioTrack& pictureTrack() { return m_pictureTrack; }
  audio::AudioTrack& musicTrack() { return m_musicTrack; }
  audio::Metronome& metronome() { return m_metronome; }

  // ---- what plays ----
  // The picture is in the player (loaded through player()); it and the
  // store's cue place it on the transport.
  bool pictureLoaded() const;
  // The player loaded a file (a new picture, its scrub copy, the original
  // again) and knows its metadata: it goes to the transport's frame, and on
  // with the run when the transport rolls.
  void pictureReloaded();
  // Transport seconds of the picture's first frame (0 without a picture) and
  // of the music's first sample.
  double videoStart() const;
  double musicStart() const;
  // The engine holds the picture's sound (pictureTrack has it).
  void setEngineOwnsPictureSound(bool owns);
  bool engineOwnsPictureSound() const { return m_engineOwns; }
  // Streams the picture's sound from the file when the engine cannot hold it.
  bool startPictureStream(const std::string& path);
  void stopPictureStream();
  bool streamsPictureSound() const;
  void setVideoMuted(bool muted);
  bool musicLoaded() const { return m_musicTrack.hasBuffer(); }
  // The click on or off; on while rolling, it joins the run on its beat.
  void setClickOn(bool on);
  // Session mode: the click list carries the punches.
  void setSessionClicks(bool on);
  // The click's own output device ("" plays the click with the picture's
  // sound on the media output). Without an output of its own for the click
  // the whole media output moves there. False when the device could not be
  // opened (the click then plays on the default).
  bool setClickDevice(const std::string& id);
  // The output latency asked of every output (seconds).
  void setOutputLatency(double seconds);

  // ---- commands ----
  void play();
  // Stops the transport on the frame on screen.
  void stop();
  // Home: back to bar 1's downbeat (a rolling transport goes on from there).
  void backToStart();
  // ← / →: stop, then one frame, beat or bar by the scrub mode; with
  // `wholeSecond` in frame mode one second.
  void step(int direction, bool wholeSecond);
  // A jump to transport seconds (a rolling transport goes on from there).
  void locate(double seconds);
  // M: a sync point at the frame on screen; its id.
  std::string markFrameOnScreen(const std::string& label = "");
  // The transport time of the frame on screen (the playhead without a picture).
  double frameOnScreenTime() const;

  // ---- count-in ----
  // Clicks one felt bar on the click output and starts the transport on the
  // downbeat after it, to the sample; `showNumber` shows the count (0 clears).
  void startCountIn(const audio::CountInPlan& plan, std::function<void(int)> showNumber,
                    std::function<bool()> clickOn);
  void cancelCountIn();
  bool countInActive() const { return m_countIn.active(); }

  // ---- rehearse ----
  void toggleRehearse();
  void setRehearsing(bool on);
  bool rehearsing() const { return m_rehearse.has_value(); }

  // ---- the display frame ----
  // Moves the transport and publishes the playhead; the view's timer calls
  // it once per display frame while running() (tests may too).
  void tick();

  // ---- how it kept time ----
  // Stalls and lost periods of this run (since the last start), on every output.
  std::uint64_t runUnderruns() const;
  media::PlaybackStats pictureStats() const { return m_player->stats(); }

  // Told after each change the transport row shows (play state, rehearse,
  // count-in, underruns).
  std::function<void()> onChanged;

 private:
  struct Run;
  void sessionChanged();
  void storeChanged();
  void startRun();
  // Ends the run; `here` stops on the transport's time now, else on the
  // session's playhead (a stop made elsewhere, a cue switch).
  void endRun(bool here = true);
  void relocate(TransportTime to, HeardTime at);
  void schedulePicture(TransportTime t0, HeardTime h0);
  void scheduleSounds(TransportTime t0, HeardTime h0);
  void silenceSources();
  void followTick(TransportTime t);
  void followReport();
  void showPlayheadFrame();
  void scrubbed();
  void blip();
  void endBlip();
  std::optional<transport::RehearseSpan> rehearseSpan() const;
  std::optional<transport::LoopRegion> wrapRegion() const;
  const std::vector<audio::ClickEvent>& clickEvents();
  // Heard time as an engine time of `out` (the outputs keep their own clocks).
  double engineTime(audio::AudioOutput& out, HeardTime h) const;
  HeardTime heardOf(audio::AudioOutput& out, double engineTime) const;
  HeardTime earliestHeard() const;
  void logUnderruns();
  void useOutputClock();
  // The click output's clock minus the heard clock, measured now.
  void measureClickShift();
  TransportTime frameStart(TransportTime t) const;
  // The click's output when it is not the media output.
  audio::AudioOutput* clickApart() const;
  void changed();

  Session& m_session;
  CueStore& m_store;
  audio::AudioOutput& m_output;
  audio::AudioOutput* m_clickOutput;
  Scheduler& m_scheduler;
  Notices& m_notices;

  // The engine whose heard clock the picture player reads; the steady clock
  // when none (read from the decoder thread).
  std::atomic<audio::LiveEngine*> m_clockEngine{nullptr};
  std::unique_ptr<media::PicturePlayer> m_player;
  std::unique_ptr<OwnSound> m_ownSound;
  audio::AudioTrack m_pictureTrack;
  audio::AudioTrack m_musicTrack;
  audio::Metronome m_metronome;
  audio::CountIn m_countIn;

  bool m_engineOwns = false;
  bool m_videoMuted = false;
  bool m_sessionClicks = false;

  // The run.
  bool m_running = false;
  RunMap m_map;
  std::optional<RunMap> m_nextMap;          // a wrap already scheduled, from its heard time
  std::optional<HeardTime> m_countInStart;  // the downbeat a count-in set
  std::optional<transport::RehearseSpan> m_rehearse;
  bool m_masterWasPlaying = false;
  bool m_underrunsTold = false;
  bool m_realtimeTold = false;
  double m_clickShift = 0;
  double m_streamMovedAt = -1e9;

  // What the session showed last, to see what changed.
  struct Seen {
    bool playing = false;
    int scrubNonce = 0;
    int rehearseNonce = 0;
    double playhead = 0;
    std::int64_t followSeq = -1;
  } m_seen;
  std::optional<Scheduler::TimerId> m_blipTimer;
  double m_blipAt = 0;

  std::uint64_t m_eventsRevision = ~std::uint64_t{0};
  bool m_eventsSessionClicks = false;
  std::vector<audio::ClickEvent> m_events;

  Subscription m_storeSub;
  Subscription m_sessionSub;
};

}  // namespace tf::playback
