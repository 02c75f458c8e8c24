#pragma once
// What a movie file holds, read without a player: its picture's size, rate,
// length and start timecode, whether it has sound, whether its picture
// decodes here, and how far apart its key frames are (a long group of
// pictures makes every frame-exact seek decode many frames).

#include <cstdint>
#include <optional>
#include <string>

#include "media/picture_player.h"

namespace tf::media {

// Key frames further apart than this many frames make a source "long-GOP":
// seeking in it is slow enough to be worth a scrub copy.
inline constexpr int LONG_GOP_FRAMES = 12;

struct MediaProbe {
  PictureInfo info;
  // The picture's first frame decodes with the libraries here.
  bool decodable = false;
  // Why not, when it does not (or why the file could not be read at all).
  std::string error;
  PictureError errorCode = PictureError::None;
  // The largest distance in frames between key frames seen in the first
  // packets read (at most the number of packets read when only one key frame
  // was seen); 1 for intra-frame codecs, 0 when unknown.
  int keyFrameInterval = 0;
  // The picture's colour matrix as tagged ("bt709", "smpte170m", ...), empty
  // when untagged (players then take BT.709 for pictures 720 lines or more).
  std::string colourMatrix;
  // Where the picture's data stops, in seconds from its start, when the file
  // is cut short: its header promises info.duration but the frames from here
  // on are not in the file (a copy or download that stopped early). None when
  // every indexed frame is there, or the container keeps no index.
  std::optional<double> pictureEndsAt;
  bool longGop() const { return keyFrameInterval > LONG_GOP_FRAMES; }
  // "The file is cut short: its picture ends at 0:12.480 of 0:30.000", or empty.
  std::string truncationNote() const;
};

// Reads the file's header and its first few hundred picture packets and
// decodes the first frame. A missing file gives errorCode Missing.
MediaProbe probeMedia(const std::string& path);

}  // namespace tf::media
