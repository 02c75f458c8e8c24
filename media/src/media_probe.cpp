#include "media/media_probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "movie_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace tf::media {

namespace {

// Picture packets read to measure the key frame spacing: ten seconds of
// 24 fps, enough to see a 250-frame group twice.
constexpr int kGopPackets = 600;

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The largest distance between key frames among the first packets, in
// packets (one packet is one frame for every picture codec read here).
int keyFrameInterval(AVFormatContext* fmt, int stream) {
  AVPacket* pkt = av_packet_alloc();
  int seen = 0, lastKey = -1, widest = 0;
  while (seen < kGopPackets && av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == stream) {
      if (pkt->flags & AV_PKT_FLAG_KEY) {
        if (lastKey >= 0) widest = std::max(widest, seen - lastKey);
        lastKey = seen;
      }
      ++seen;
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  if (lastKey < 0) return seen;  // no key frame flagged at all: as bad as it gets
  // The run after the last key frame counts once it is longer than any gap.
  widest = std::max(widest, seen - lastKey);
  return std::max(widest, seen > 0 ? 1 : 0);
}

// The start of the first indexed picture frame whose bytes lie past the end
// of the file, in seconds from the stream's start; none when all are there.
std::optional<double> indexedPictureEnd(AVFormatContext* fmt, int stream, std::int64_t fileSize) {
  AVStream* st = fmt->streams[stream];
  const int entries = avformat_index_get_entries_count(st);
  if (entries <= 0 || fileSize <= 0) return std::nullopt;
  const std::int64_t origin = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  std::optional<std::int64_t> cut;
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    if (!e || e->pos < 0) continue;
    if (e->pos + e->size > fileSize && (!cut || e->timestamp < *cut)) cut = e->timestamp;
  }
  if (!cut) return std::nullopt;
  return std::max(0.0, static_cast<double>(*cut - origin) * av_q2d(st->time_base));
}

std::string clock(double s) {
  const int minutes = static_cast<int>(s / 60);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%06.3f", minutes, s - minutes * 60.0);
  return text;
}

}  // namespace

std::string MediaProbe::truncationNote() const {
  if (!pictureEndsAt) return {};
  return "The file is cut short: its picture ends at " + clock(*pictureEndsAt) + " of " +
         clock(info.duration);
}

MediaProbe probeMedia(const std::string& path) {
  MediaProbe p;
  if (!isRegularFile(path)) {
    p.errorCode = PictureError::Missing;
    p.error = "No file at " + path;
    return p;
  }
  detail::MovieReader reader;
  const bool opened = reader.open(path, 1);
  p.info = reader.info();
  if (!opened) {
    p.errorCode = reader.errorCode();
    p.error = reader.error();
    return p;
  }
  const AVCodecParameters* par = reader.format()->streams[reader.stream()]->codecpar;
  if (par->color_space != AVCOL_SPC_UNSPECIFIED)
    if (const char* name = av_color_space_name(par->color_space)) p.colourMatrix = name;
  p.keyFrameInterval = keyFrameInterval(reader.format(), reader.stream());
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    p.pictureEndsAt = indexedPictureEnd(reader.format(), reader.stream(), st.st_size);
  if (reader.decodeAt(0)) {
    p.decodable = true;
  } else {
    p.errorCode = PictureError::Decode;
    p.error = "The picture's first frame does not decode";
  }
  return p;
}

}  // namespace tf::media
