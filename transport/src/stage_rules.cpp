/*
 * Decides stage questions from values passed in, keeping no state and calling no player. The
 * caller gets back a verdict, a text or a plan and carries it out itself. The notice and warning
 * texts are built from the small file name and rate formatters here.
 */
#include "transport/stage_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tf::transport {

ProxyOutcome proxyOutcome(const ProxyRequest& request, unsigned long long openCueRevisionNow,
                          int cueIndexNow, const std::optional<std::string>& videoPathNow) {
  const bool sameCue =
      request.openCueRevision == openCueRevisionNow && request.cueIndex == cueIndexNow;
  // The path is compared as well as the cue, so a picture swapped within the same cue also yields
  // NoticeOnly; no picture now counts as a mismatch.
  const bool samePicture = videoPathNow && *videoPathNow == request.pendingPath;
  return sameCue && samePicture ? ProxyOutcome::Apply : ProxyOutcome::NoticeOnly;
}

std::string fileNameOf(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string proxyReadyNotice(const std::string& proxyPath) {
  return "Proxy ready: " + fileNameOf(proxyPath);
}

std::string rateLabel(double fps) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", std::round(fps * 1000) / 1000);
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // Zeros are stripped only as far as the point, so "30.000" becomes "30." and then "30", while
  // "23.976" stays whole.
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::optional<std::string> rateMismatchWarning(RateKey cueRate, double pictureFps) {
  // Written as a negation so that NaN is turned away along with zero and negative rates.
  if (!(pictureFps > 0)) return std::nullopt;
  const double cueFps = rateInfo(cueRate).fps;
  const double diff = std::abs(cueFps - pictureFps);
  // The tolerance is relative: 24 against 23.976 differs by about 0.001 and warns. Equal rates
  // leave here, so the division by diff below never meets zero.
  if (diff / pictureFps < 1e-4) return std::nullopt;
  // A timecode label n sits at n / cueFps on the cue's clock and at
  // n / pictureFps in the picture: after t seconds they are t × |Δfps|
  // frames apart.
  const double perMinute = 60 * diff;
  const double everySeconds = 1 / diff;
  char drift[160];
  if (everySeconds >= 1)
    std::snprintf(drift, sizeof drift, "1 frame every %.1f s (%.1f frames a minute)", everySeconds,
                  perMinute);
  else
    std::snprintf(drift, sizeof drift, "%.1f frames every second", diff);
  return "The picture runs at " + rateLabel(pictureFps) + " fps but this cue is set to " +
         rateLabel(cueFps) + " fps: its timecodes drift from the picture by " + drift +
         ", so sync points land later and later against what you see. Set the cue's rate to " +
         rateLabel(pictureFps) + " fps to match the picture.";
}

BlipPlan blipPlan(const BlipInputs& in) {
  BlipPlan plan;
  if (!in.pictureLoaded) return plan;
  // Negative while the playhead is still before the music's start; the picture time below is held
  // at 0 instead.
  if (in.musicLoaded) plan.music = in.playhead - in.musicStartSec;
  const double pictureTime = std::max(0.0, in.playhead - in.videoStartPlayhead);
  if (in.engineOwns) {
    // A muted video leaves both picture fields unset when the engine owns the sound.
    if (!in.videoMuted) plan.pictureTrack = pictureTime;
  } else {
    plan.picture = pictureTime;
  }
  return plan;
}

}  // namespace tf::transport

namespace tf::transport {

FitRect fitPicture(int pictureW, int pictureH, int boxW, int boxH) {
  if (pictureW <= 0 || pictureH <= 0 || boxW <= 0 || boxH <= 0) return {};
  // Width-bound when the box is relatively wider than the picture is not.
  int w = boxW;
  int h = static_cast<int>(std::lround(double(boxW) * pictureH / pictureW));
  // A 1920×1080 picture in a 1000×500 box first gets height 563, too tall, so it becomes 889×500
  // at x 55, y 0.
  if (h > boxH) {
    h = boxH;
    w = static_cast<int>(std::lround(double(boxH) * pictureW / pictureH));
  }
  // An extremely narrow or flat picture can round to 0, so each side keeps at least one pixel.
  w = std::clamp(w, 1, boxW);
  h = std::clamp(h, 1, boxH);
  return {(boxW - w) / 2, (boxH - h) / 2, w, h};
}

}  // namespace tf::transport
