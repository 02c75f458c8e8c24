#pragma once
// Decisions of the stage that need no toolkit: whether a finished proxy may
// replace the open cue's picture, the warning for a picture whose frame rate
// differs from its cue's, and where the scrub blip sounds.
//
// Times are playhead seconds (from bar 1's downbeat) unless named otherwise.

#include <optional>
#include <string>

#include "timing/timecode.h"

namespace tf::transport {

// ---- proxies ----------------------------------------------------------------

// Taken when a proxy conversion starts: which cue was open (the store's
// open-cue revision and index) and the picture path being converted.
struct ProxyRequest {
  unsigned long long openCueRevision = 0;
  int cueIndex = 0;
  std::string pendingPath;
};

enum class ProxyOutcome {
  Apply,       // load the proxy as the open cue's picture
  NoticeOnly,  // another cue or another picture is open now: say it is ready, change nothing
};

// A proxy is applied only to the cue it was made for, and only while that
// cue's picture is still the file it was made from: a conversion that ends
// after the composer switched cues or chose another picture changes nothing.
ProxyOutcome proxyOutcome(const ProxyRequest& request, unsigned long long openCueRevisionNow,
                          int cueIndexNow, const std::optional<std::string>& videoPathNow);

// "Proxy ready: {file}" with the proxy's file name.
std::string proxyReadyNotice(const std::string& proxyPath);

// The last component of a path split on "/" and "\".
std::string fileNameOf(const std::string& path);

// ---- frame rates ------------------------------------------------------------

// A rate as the composer reads it: "23.976", "29.97", "24".
std::string rateLabel(double fps);

// The warning shown on load when the picture's frame rate is not the cue's
// (23.976 against 24, 29.97 against 30, 25 against 24, ...): both rates and
// how far the landings drift against the picture. None when they agree
// within 0.01 %, or when the picture's rate is unknown (0).
std::optional<std::string> rateMismatchWarning(RateKey cueRate, double pictureFps);

// ---- the scrub blip -----------------------------------------------------------

// Where a scrub taste of sound plays, in each sound's own seconds.
struct BlipPlan {
  // The music track's offset, unclamped: before the music's first sample it
  // is negative and the track stays silent.
  std::optional<double> music;
  // The engine's picture track, when it holds the picture's sound.
  std::optional<double> pictureTrack;
  // The picture player itself, when it plays its own sound.
  std::optional<double> picture;
  bool operator==(const BlipPlan&) const = default;
};

struct BlipInputs {
  double playhead = 0;
  bool pictureLoaded = false;
  bool musicLoaded = false;
  bool engineOwns = false;
  bool videoMuted = false;
  double musicStartSec = 0;
  double videoStartPlayhead = 0;
};

BlipPlan blipPlan(const BlipInputs& in);

}  // namespace tf::transport

namespace tf::transport {

// ---- the picture's place ------------------------------------------------------

// A picture of `pictureW` x `pictureH` fitted into a box: as large as fits,
// aspect kept, nothing cropped, centred. Empty when either size is empty.
struct FitRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const FitRect&) const = default;
};
FitRect fitPicture(int pictureW, int pictureH, int boxW, int boxH);

}  // namespace tf::transport
