#pragma once
// A movie file opened for its picture stream, for the one-shot readers of the
// media layer (the probe and the filmstrip): open, describe, decode the frame
// that contains a time, convert it. One thread uses one reader.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/picture_player.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVCodec;
struct AVDictionary;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tf::media::detail {

std::string avErrorText(int code);
std::optional<std::string> timecodeTag(AVDictionary* dict);
// The swscale colour matrix of a frame: as tagged, else by size (HD is BT.709).
int colourSpaceOf(const AVFrame* f);

// The picture's description from an opened file's picture stream.
PictureInfo describePicture(AVFormatContext* fmt, int stream, const AVCodec* codec);

class MovieReader {
 public:
  MovieReader() = default;
  ~MovieReader();
  MovieReader(const MovieReader&) = delete;
  MovieReader& operator=(const MovieReader&) = delete;

  // Opens the file and its picture decoder. False with error()/errorCode() set.
  bool open(const std::string& path, int threads);
  const std::string& error() const { return m_error; }
  PictureError errorCode() const { return m_errorCode; }
  const PictureInfo& info() const { return m_info; }
  AVFormatContext* format() const { return m_fmt; }
  int stream() const { return m_stream; }

  // Decodes the frame whose presentation interval contains `seconds` (picture
  // seconds; the last frame for times past the end) into frame(). False on a
  // decode failure or when `cancel` turned true.
  bool decodeAt(double seconds, const std::atomic<bool>* cancel = nullptr);
  const AVFrame* frame() const { return m_frame; }
  // Seconds of frame()'s presentation time.
  double frameTime() const;

  // Converts frame() to packed RGB (3 bytes per pixel) at the given size with
  // the area filter. Empty on failure.
  std::vector<std::uint8_t> frameToRgb24(int width, int height);

  // Skip the in-loop filter while decoding: faster, for small pictures only.
  void setFastDecode(bool on);

 private:
  void close();
  int nextFrame(std::int64_t skipBefore, const std::atomic<bool>* cancel);

  AVFormatContext* m_fmt = nullptr;
  AVCodecContext* m_ctx = nullptr;
  SwsContext* m_sws = nullptr;
  AVPacket* m_pkt = nullptr;
  AVFrame* m_frame = nullptr;
  AVFrame* m_held = nullptr;  // the latest frame before the target
  int m_stream = -1;
  bool m_flushed = false;
  double m_tb = 0;
  std::int64_t m_startPts = 0;
  std::int64_t m_nominalDur = 1;
  PictureInfo m_info;
  std::string m_error;
  PictureError m_errorCode = PictureError::None;
};

}  // namespace tf::media::detail
