/*
 * Opens a local movie through FFmpeg and fetches single frames by time. Opening sets up the
 * demuxer, the decoder and the stream's timing; decodeAt then seeks and pulls frames through
 * nextFrame until one covers the wanted time. That frame stays in m_frame, where frameTime and
 * frameToRgb24 read it. Timestamps are kept in stream ticks and become seconds relative to
 * m_startPts.
 */
#include "movie_reader.h"
#include "local_input.h"

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace tf::media::detail {

namespace {

// Four retries after the first attempt; the last of them always decodes from the top.
constexpr int kMaxSeekRetries = 4;

// Seconds as whole stream ticks; a time that is a frame boundary up to
// rounding belongs to the later frame.
std::int64_t ticksOf(double seconds, double tb) {
  // With a tick of 1/12800 s, 0.04 s is tick 512. Should the division give 511.99999, the rounding
  // makes it 512 where a plain floor would pick 511; 511.6 still becomes 511.
  const double x = seconds / tb;
  const double r = std::nearbyint(x);
  return static_cast<std::int64_t>(std::abs(x - r) < 1e-4 ? r : std::floor(x));
}

}  // namespace

std::string avErrorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

std::optional<std::string> timecodeTag(AVDictionary* dict) {
  if (const AVDictionaryEntry* e = av_dict_get(dict, "timecode", nullptr, 0))
    return std::string(e->value);
  return std::nullopt;
}

int colourSpaceOf(const AVFrame* f) {
  switch (f->colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    default:
      // Untagged pictures go by height: 1080 lines get BT.709, 576 lines the swscale default.
      return f->height >= 720 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
  }
}

PictureInfo describePicture(AVFormatContext* fmt, int stream, const AVCodec* codec) {
  PictureInfo info;
  const AVStream* st = fmt->streams[stream];
  const double tb = av_q2d(st->time_base);
  const std::int64_t startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  // The average rate is preferred, then r_frame_rate, then 25 fps, so that later divisions by the
  // rate have a usable value.
  AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  info.width = st->codecpar->width;
  info.height = st->codecpar->height;
  info.rateNum = rate.num;
  info.rateDen = rate.den;
  info.codec = codec ? codec->name : avcodec_get_name(st->codecpar->codec_id);
  info.frameCount = st->nb_frames;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    info.duration = double(st->duration) * tb;
  else if (fmt->duration > 0)
    info.duration = double(fmt->duration) / AV_TIME_BASE - double(startPts) * tb;
  info.startTimecode = timecodeTag(st->metadata);
  // The picture stream's own timecode wins, then the first one found on another stream, then the
  // file's. The loop runs to the end regardless, since it also looks for sound.
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* other = fmt->streams[i];
    if (other->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) info.hasSound = true;
    if (!info.startTimecode) info.startTimecode = timecodeTag(other->metadata);
  }
  if (!info.startTimecode) info.startTimecode = timecodeTag(fmt->metadata);
  return info;
}

MovieReader::~MovieReader() { close(); }

// Works on a reader that is partly open or not open at all, as these calls accept null.
// sws_freeContext cannot clear the caller's pointer, so that is done by hand. m_info and the error
// stay readable.
void MovieReader::close() {
  sws_freeContext(m_sws);
  m_sws = nullptr;
  avcodec_free_context(&m_ctx);
  avformat_close_input(&m_fmt);
  av_packet_free(&m_pkt);
  av_frame_free(&m_frame);
  av_frame_free(&m_held);
  m_stream = -1;
}

// May be called again on the same reader, since it closes first. Call decodeAt only after this
// returned true; after a failure, info() may still describe the picture.
bool MovieReader::open(const std::string& path, int threads) {
  close();
  auto failWith = [&](PictureError code, std::string text) {
    m_errorCode = code;
    m_error = std::move(text);
    return false;
  };
  if (int e = detail::openLocalInput(&m_fmt, path); e < 0)
    return failWith(PictureError::NotSupported,
                    "Cannot open this file as a movie: " + avErrorText(e));
  if (int e = avformat_find_stream_info(m_fmt, nullptr); e < 0)
    return failWith(PictureError::NotSupported,
                    "Cannot read the movie's streams: " + avErrorText(e));
  const AVCodec* codec = nullptr;
  // m_stream receives either a stream index or a negative error code, which the checks below tell
  // apart.
  m_stream = av_find_best_stream(m_fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (m_stream == AVERROR_DECODER_NOT_FOUND) {
    // Describe what is there even though it cannot be shown.
    for (unsigned i = 0; i < m_fmt->nb_streams; ++i)
      if (m_fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        m_info = describePicture(m_fmt, int(i), nullptr);
        break;
      }
    return failWith(PictureError::NotSupported, "No decoder for this picture's codec");
  }
  if (m_stream < 0 || !codec)
    return failWith(PictureError::NotSupported, "No picture in this file");
  AVStream* st = m_fmt->streams[m_stream];
  m_info = describePicture(m_fmt, m_stream, codec);
  m_tb = av_q2d(st->time_base);
  m_startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  // One frame in stream ticks: at 25 fps with a tick of 1/12800 s this is 512. The minimum of 1
  // keeps it from rounding to zero when ticks are coarser than frames.
  m_nominalDur = std::max<std::int64_t>(
      1, av_rescale_q(1, AVRational{m_info.rateDen, m_info.rateNum}, st->time_base));
  m_ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(m_ctx, st->codecpar);
  // The thread count has to be set before avcodec_open2, which starts the decoder's threads.
  m_ctx->thread_count = threads;
  m_ctx->pkt_timebase = st->time_base;
  if (int e = avcodec_open2(m_ctx, codec, nullptr); e < 0)
    return failWith(
        PictureError::NotSupported,
        "Cannot open the decoder for " + std::string(codec->name) + ": " + avErrorText(e));
  m_pkt = av_packet_alloc();
  m_frame = av_frame_alloc();
  m_held = av_frame_alloc();
  m_flushed = false;
  return true;
}

// Has no effect before open(), and must be repeated after each one, because open() creates a new
// decoder context.
void MovieReader::setFastDecode(bool on) {
  if (m_ctx) m_ctx->skip_loop_filter = on ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
}

// Returns 1 with a frame in m_frame, 0 at the end, -1 on failure and -2 when cancelled. The
// decoder is drained first and gets a new packet only when it asks for more.
int MovieReader::nextFrame(std::int64_t skipBefore, const std::atomic<bool>* cancel) {
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return -2;
    int e = avcodec_receive_frame(m_ctx, m_frame);
    if (e == 0) return 1;
    if (e == AVERROR_EOF) return 0;
    if (e != AVERROR(EAGAIN)) return -1;
    if (m_flushed) return 0;
    e = av_read_frame(m_fmt, m_pkt);
    // Any read error counts as the end of the stream. The null packet makes the decoder release
    // the frames it still holds for reordering.
    if (e < 0) {
      m_flushed = true;
      avcodec_send_packet(m_ctx, nullptr);
      continue;
    }
    if (m_pkt->stream_index != m_stream) {
      av_packet_unref(m_pkt);
      continue;
    }
    // With skipBefore at 5120, a packet at 4096 lasting 512 ends at 4608, so it is decoded only if
    // other frames refer to it. Packets without a timestamp are decoded in full.
    const bool before = m_pkt->pts != AV_NOPTS_VALUE &&
                        m_pkt->pts + std::max<std::int64_t>(1, m_pkt->duration) <= skipBefore;
    m_ctx->skip_frame = before ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    e = avcodec_send_packet(m_ctx, m_pkt);
    av_packet_unref(m_pkt);
    // A damaged packet is passed over so that decoding can go on with the next one.
    if (e < 0 && e != AVERROR(EAGAIN) && e != AVERROR_INVALIDDATA) return -1;
  }
}

bool MovieReader::decodeAt(double seconds, const std::atomic<bool>* cancel) {
  if (!m_ctx) return false;
  // Negative, infinite and NaN times all become 0.
  const double t = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
  const std::int64_t targetTs = m_startPts + ticksOf(t, m_tb);
  std::int64_t seekTs = targetTs;
  for (int attempt = 0; attempt <= kMaxSeekRetries; ++attempt) {
    const bool fromTop = attempt == kMaxSeekRetries || seekTs <= m_startPts;
    if (fromTop || av_seek_frame(m_fmt, m_stream, seekTs, AVSEEK_FLAG_BACKWARD) < 0)
      avformat_seek_file(m_fmt, m_stream, std::numeric_limits<std::int64_t>::min(), m_startPts,
                         m_startPts, 0);
    // Without the flush, frames from before the seek would still come out, and a decoder drained
    // at the end would accept no more packets.
    avcodec_flush_buffers(m_ctx);
    m_flushed = false;
    av_frame_unref(m_held);
    bool first = true;
    for (;;) {
      const int r = nextFrame(targetTs - m_nominalDur, cancel);
      if (r < 0) return false;
      if (r == 0) {
        // Past the last frame: the last one decoded stands.
        if (!m_held->data[0]) return false;
        av_frame_unref(m_frame);
        av_frame_move_ref(m_frame, m_held);
        return true;
      }
      std::int64_t pts = m_frame->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) pts = m_frame->pts;
      const std::int64_t dur = m_frame->pkt_duration > 0 ? m_frame->pkt_duration : m_nominalDur;
      // Only the first frame after a seek shows where it landed. For a target of 5120, a landing
      // at 6144 and frames of 512, the next seek goes to 6144 - 2560 = 3584, before the target by
      // the overshoot plus one frame.
      if (first && !fromTop && pts > targetTs) {
        // The demuxer landed after the target: start one key frame earlier.
        seekTs = pts - std::max<std::int64_t>(m_nominalDur, (pts - targetTs) * 2 + m_nominalDur);
        break;
      }
      first = false;
      // A frame covers its start but not its end: one at 5120 lasting 512 serves 5631, while 5632
      // belongs to the next. If there is a gap at the target, the first frame after it is taken.
      if (pts + dur > targetTs) {
        // Stores the timestamp used for the choice, so frameTime() reports the same one.
        m_frame->pts = pts;
        return true;
      }
      // av_frame_move_ref overwrites its destination without releasing it, so the older held frame
      // is dropped first.
      av_frame_unref(m_held);
      av_frame_move_ref(m_held, m_frame);
    }
  }
  return false;
}

double MovieReader::frameTime() const {
  if (!m_frame) return 0;
  std::int64_t pts = m_frame->pts;
  if (pts == AV_NOPTS_VALUE) pts = m_frame->best_effort_timestamp;
  return pts == AV_NOPTS_VALUE ? 0 : double(pts - m_startPts) * m_tb;
}

std::vector<std::uint8_t> MovieReader::frameToRgb24(int width, int height) {
  const AVFrame* f = m_frame;
  if (!f || !f->data[0] || width <= 0 || height <= 0) return {};
  // The context is reused while sizes and pixel format stay the same, as they usually do across a
  // filmstrip.
  m_sws = sws_getCachedContext(m_sws, f->width, f->height, AVPixelFormat(f->format), width, height,
                               AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
  if (!m_sws) return {};
  const int cs = colourSpaceOf(f);
  const bool full = f->color_range == AVCOL_RANGE_JPEG;
  // A new context already converts limited-range BT.601, which is what SWS_CS_DEFAULT stands for;
  // other matrices and full-range pictures need their details set.
  if (cs != SWS_CS_DEFAULT || full)
    sws_setColorspaceDetails(m_sws, sws_getCoefficients(cs), full ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  std::vector<std::uint8_t> rgb(std::size_t(width) * std::size_t(height) * 3);
  std::uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
  // Rows are packed without padding, which is the layout encodeJpeg steps through.
  int dstStride[4] = {width * 3, 0, 0, 0};
  sws_scale(m_sws, f->data, f->linesize, 0, f->height, dst, dstStride);
  return rgb;
}

}  // namespace tf::media::detail
