#include "local_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace tf::media::detail {

namespace {

// Containers that hold picture or sound in themselves. Left out on purpose:
// playlists and lists of other files (hls, dash, concat), image sequences
// named by patterns (image2), network session descriptions (sdp, rtsp) and
// every other demuxer.
constexpr const char* kContainers =
    "mov,mp4,m4a,matroska,webm,avi,mxf,mpegts,mpeg,mpegvideo,m4v,h264,hevc,dv,flv,asf,ogg,wav,w64,"
    "aiff,caf,flac,mp3,aac,ac3,eac3,ivf,yuv4mpegpipe";

}  // namespace

int openLocalInput(AVFormatContext** fmt, const std::string& path) {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "format_whitelist", kContainers, 0);
  // A QuickTime movie's references to other files are never followed.
  av_dict_set(&opts, "enable_drefs", "0", 0);
  // The "file:" prefix makes a name such as "http://…" or "concat:a|b" a
  // path like any other.
  const std::string url = "file:" + path;
  const int e = avformat_open_input(fmt, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  return e;
}

}  // namespace tf::media::detail
