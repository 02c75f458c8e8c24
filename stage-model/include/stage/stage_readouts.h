#pragma once
// The texts and sizes around the picture, without a toolkit: the position and
// tempo readouts, the picture-alignment panel's notes, the picture-size grip
// and the follow link's quality.
//
// Sizes are logical pixels (screen pixels over the interface scale); times
// are playhead seconds unless a name says otherwise.

#include <cstdint>
#include <optional>
#include <string>

namespace tf {
class Session;
struct TransportState;
}  // namespace tf

namespace tf::stage {

// ---- readouts ----
struct PositionReadout {
  std::string timecode;                   // the playhead's, large
  std::optional<std::string> feetFrames;  // 35 mm from the picture's first frame, when shown
  std::string bar;                        // "bar 3:2", with the displayed bar number
};
// `videoStartPlayhead`: where the picture's first frame sits (0 without one).
PositionReadout positionReadout(const Session& session, double videoStartPlayhead);

struct TempoReadout {
  std::string tempo;  // "♩=120", "♩.=104" in 6/8 counted in eighths
  std::string meter;  // "6/8"
};
TempoReadout tempoReadout(const Session& session);

// ---- picture alignment ----
// The "Pickup bars before picture" field and the videoStartBar it sets.
int pickupBarsField(int videoStartBar);
int videoStartBarFromField(std::optional<int> value);
// "bars -1…0 play first (video waits), then picture at bar 1" or "no pickup: …".
std::string pickupNote(int videoStartBar);
std::string reelNote(bool hasVideoTC, const std::string& startTC);

// ---- picture size ----
inline constexpr double VIEWER_MIN_H = 120;
inline constexpr double VIEWER_MAX_SHARE = 0.8;  // of the window's height
inline constexpr double VIEWER_AUTO_SHARE = 0.36;
inline constexpr double VIEWER_AUTO_MIN = 200;
inline constexpr double VIEWER_AUTO_MIN_EMPTY = 150;
// The stored picture height for a grip dragged `distance` below the picture's top.
double gripViewerH(double distance, double windowHeight);
// The picture area's height: the stored one, else 36 % of the window, at
// least 200 (150 without a picture).
double pictureAreaHeight(std::optional<double> viewerH, double windowHeight, bool empty);

// ---- follow link ----
inline constexpr std::int64_t FOLLOW_STALE_MS = 1000;
struct LinkQuality {
  bool reported = false;   // a report arrived since following began
  std::int64_t ageMs = 0;  // since the host received the last report
  double drift = 0;        // s, the score editor's position now minus our playhead
  bool stale = true;       // no report, or older than FOLLOW_STALE_MS
};
LinkQuality linkQuality(const TransportState& transport, std::int64_t nowMs);
// "last report 0.2 s ago · drift +12 ms", or "waiting for MuseScore's first report".
std::string linkQualityText(const LinkQuality& quality);

}  // namespace tf::stage
