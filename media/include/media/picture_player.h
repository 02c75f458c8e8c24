#pragma once
// The picture player: a frame-exact movie decoder on its own thread.
//
// Times are picture seconds: 0 is the presentation time of the file's first
// video frame. Setting the time shows the frame whose presentation interval
// [pts, pts + duration) contains it. A decoder thread seeks to the key frame
// before the target and decodes forward by pts (non-reference frames that end
// before the target are skipped undecoded), keeps a few decoded frames around
// the playhead so stepping is instant, and converts each frame it keeps to
// RGB32 at the requested output size with an area filter. Every load and every
// seek that misses the cache starts a new generation; frames of an older
// generation are dropped.
//
// All members are called from one thread (the user interface's); the decoder
// thread only talks to it through the player's guarded state.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tf::media {

// One picture, ready to draw: 32-bit pixels 0xffRRGGBB in native byte order
// (QImage::Format_RGB32), rows packed (stride = width * 4 bytes).
struct PictureFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  double time = 0;      // picture seconds of the frame's presentation time
  double duration = 0;  // seconds it stays on screen
  // False while a nearby frame stands in for a seek target still decoding.
  bool exact = true;
};

struct PictureInfo {
  double duration = 0;  // seconds; 0 when the file does not say
  int width = 0;
  int height = 0;
  int rateNum = 0;  // the picture's frame rate as a fraction (0/0 when unknown)
  int rateDen = 0;
  double frameRate() const { return rateDen > 0 ? double(rateNum) / rateDen : 0; }
  std::int64_t frameCount = 0;  // 0 when the file does not say
  std::string codec;
  // The first frame's timecode from the timecode track or tag, as written
  // ("01:00:00;00" for drop frame), when the file carries one.
  std::optional<std::string> startTimecode;
  bool hasSound = false;
};

enum class Readiness {
  Nothing = 0,      // nothing known yet
  Metadata = 1,     // duration and size known
  CurrentData = 2,  // the frame at the current time is decoded
  FutureData = 3,   // and the next one
  EnoughData = 4,   // and several ahead, or up to the end
};

// How playback kept up: frames decoded too late to be seen (dropped), and
// jumps ahead of a decoder that fell far behind its clock.
struct PlaybackStats {
  std::uint64_t lateFrames = 0;
  std::uint64_t jumps = 0;
};

enum class PictureError {
  None = 0,
  Missing = 1,       // no file at the path (checked before loading)
  Decode = 3,        // the file could not be read or a frame failed to decode
  NotSupported = 4,  // no video stream, or no decoder for it
};

class PicturePlayer {
 public:
  // `clock` gives monotonic seconds and drives playback; the steady clock
  // when empty. It is read from both threads.
  explicit PicturePlayer(std::function<double()> clock = {}, int decoderThreads = 0);
  ~PicturePlayer();
  PicturePlayer(const PicturePlayer&) = delete;
  PicturePlayer& operator=(const PicturePlayer&) = delete;

  // Starts loading a file: false (and error() Missing) when there is no file
  // at the path; otherwise the decoder opens it and shows its first frame.
  bool load(const std::string& path);
  void unload();
  const std::string& path() const { return path_; }

  // Play from the current time; false when nothing is loaded or the file
  // failed. At the end the player pauses with ended() set; play() then
  // starts again from 0.
  bool play();
  // Plays locked to the clock: the picture shows `seconds` until the clock
  // reads `clockTime` and moves with the clock from then on, also while a
  // seek decodes (it never waits for the decoder; frames it cannot decode
  // in time are dropped, and a decoder far behind jumps ahead). False when
  // nothing is loaded or the file failed.
  bool playAt(double seconds, double clockTime);
  void pause();
  PlaybackStats stats() const;
  bool paused() const;
  bool ended() const;
  // True from a seek that missed the cache until its exact frame is shown.
  bool seeking() const;
  Readiness readiness() const;

  double currentTime() const;
  void setCurrentTime(double seconds);
  // Moves by whole frames from the frame shown (pausing first).
  void stepFrames(int count);

  // Stored for the sound path; the player itself draws pictures only.
  void setMuted(bool muted) { muted_ = muted; }
  bool muted() const { return muted_; }
  void setVolume(double volume);
  double volume() const { return volume_; }

  PictureError error() const;
  std::string errorText() const;
  // Known once the file has opened (readiness() >= Metadata).
  std::optional<PictureInfo> info() const;

  // Frames are converted to this size (0 x 0: the picture's own size).
  void setOutputSize(int width, int height);

  // The frame to draw now: the frame whose interval contains the current
  // time, or, while a seek decodes, the nearest frame held; null before any.
  std::shared_ptr<const PictureFrame> frame() const;

  // Blocks until the decoder has finished the pending load or seek (for
  // tests and tools); false on timeout.
  bool waitIdle(double timeoutSeconds = 30) const;

 private:
  struct Shared;
  struct Decoder;
  void decoderLoop();
  double clockNow() const;

  std::function<double()> clock_;
  std::string path_;
  bool muted_ = false;
  double volume_ = 1;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace tf::media
