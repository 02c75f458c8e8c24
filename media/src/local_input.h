#pragma once
// Opening a media file for demuxing, as local file bytes only: the file
// protocol and nothing else (no network address, no "concat:" or other
// protocol spelled in a name), and only containers of picture and sound, so
// no playlist or list file makes the demuxer open further resources.

#include <string>

struct AVFormatContext;

namespace tf::media::detail {

// avformat_open_input on the path with those limits; FFmpeg's error code.
int openLocalInput(AVFormatContext** fmt, const std::string& path);

}  // namespace tf::media::detail
