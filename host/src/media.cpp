/*
 * Decodes the audio track of a media file, from a path or from memory, into interleaved 16-bit
 * PCM, a strip of normalised peaks, or float channels, and also resamples float channels. Opening
 * goes through I/O callbacks, container probing, track choice and decoder setup, and fails by
 * throwing. The decode loop then hands its caller any leading silence first and each decoded
 * buffer after it, already trimmed at time 0. A typed view hides the sample format from the
 * callers. Demuxer and decoder state moves forward only, so an opened track is good for one pass.
 */
#include "host/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>

#include "host/file_services.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace tf::host {

namespace {

// Containers the decoder accepts (demuxer names); nothing else is probed into.
constexpr const char* kContainers = "wav,aiff,caf,mov,mp4,m4a,matroska,webm,ogg,flac,mp3,aac";

// Half-open range tests rely on the order of FFmpeg's codec enumeration: each family ends just
// before the first id of the next one.
bool codecSupported(AVCodecID id) {
  // The PCM family (integer and floating point) and the ADPCM family occupy two id ranges.
  if (id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT) return true;
  if (id >= AV_CODEC_ID_ADPCM_IMA_QT && id < AV_CODEC_ID_AMR_NB) return true;
  switch (id) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_VORBIS:
      return true;
    default:
      return false;
  }
}

std::string avError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Follows FFmpeg's read callback contract: a positive byte count, or a negative error code. End of
// file must be AVERROR_EOF rather than 0, and a read interrupted by a signal is simply repeated.
int readFd(void* opaque, std::uint8_t* buf, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    ssize_t r = ::read(fd, buf, static_cast<std::size_t>(size));
    if (r > 0) return static_cast<int>(r);
    if (r == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seekFd(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // FFmpeg asks for the total size through the seek callback, and this request must not move the
  // position. Only a regular file has a size worth reporting.
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return AVERROR(ENOSYS);
    return st.st_size;
  }
  // AVSEEK_FORCE is FFmpeg's own flag, which lseek would not understand, so it is masked off
  // first.
  off_t r = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : r;
}

// A media file held in memory, read through the same I/O callbacks as a file.
struct MemorySource {
  // Borrowed bytes. The seek and read callbacks keep pos between 0 and size.
  const std::uint8_t* data = nullptr;
  std::int64_t size = 0;
  std::int64_t pos = 0;
};

int readMemory(void* opaque, std::uint8_t* buf, int size) {
  auto* m = static_cast<MemorySource*>(opaque);
  // The count is cut to what is left: with size 100, pos 90 and a request for 64, 10 bytes are
  // copied and the next call answers end of file.
  const std::int64_t n = std::min<std::int64_t>(size, m->size - m->pos);
  if (n <= 0) return AVERROR_EOF;
  std::memcpy(buf, m->data + m->pos, static_cast<std::size_t>(n));
  m->pos += n;
  return static_cast<int>(n);
}

std::int64_t seekMemory(void* opaque, std::int64_t offset, int whence) {
  auto* m = static_cast<MemorySource*>(opaque);
  if (whence & AVSEEK_SIZE) return m->size;
  std::int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = m->pos;
      break;
    case SEEK_END:
      base = m->size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  const std::int64_t to = base + offset;
  // A target equal to the size is allowed and makes the next read report end of file. A refused
  // seek leaves pos unchanged.
  if (to < 0 || to > m->size) return AVERROR(EINVAL);
  m->pos = to;
  return to;
}

// The probe hint: the path's extension, when there is one and it is valid text.
std::string extensionHint(const std::string& path) {
  // The directory part is cut first so that a dot in a folder name does not count: "/a.b/c" gives
  // no hint, while "/a.b/c.wav" gives "hint.wav". A name ending in a dot gives none either.
  auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return {};
  std::string ext = name.substr(dot + 1);
  return isValidUtf8(ext) ? "hint." + ext : std::string();
}

// One decoded buffer's samples as full-scale floats, whatever its sample format.
template <typename T>
float toFloat(T v);
template <>
float toFloat(std::uint8_t v) {
  // Unsigned 8-bit audio is centred on 128, so 0 becomes -1.0, 128 becomes 0 and 255 becomes about
  // 0.992.
  return (static_cast<int>(v) - 128) / 128.0f;
}
template <>
float toFloat(std::int16_t v) {
  return v / 32768.0f;
}
template <>
float toFloat(std::int32_t v) {
  // The division runs in double, which holds every 32-bit integer exactly, so rounding happens
  // once, on the way to float.
  return static_cast<float>(v / 2147483648.0);
}
template <>
float toFloat(std::int64_t v) {
  return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
}
template <>
float toFloat(float v) {
  return v;
}
template <>
float toFloat(double v) {
  return static_cast<float>(v);
}

// Planar formats keep one array per channel, the others interleave all channels in the first
// array. Choosing by template parameter keeps that test and the sample type out of the inner
// loops.
template <typename T, bool Planar>
struct Samples {
  // Borrowed from the decoder: the view is valid only until the frame is reused for the next
  // buffer.
  const AVFrame* f;
  int channels;
  float at(int ch, std::size_t i) const {
    if constexpr (Planar)
      return toFloat(reinterpret_cast<const T*>(f->extended_data[ch])[i]);
    else
      return toFloat(reinterpret_cast<const T*>(f->extended_data[0])[i * channels + ch]);
  }
  // Largest absolute sample over all channels of frames [i0, i1); not-a-number is ignored.
  float maxAbs(std::size_t i0, std::size_t i1) const {
    float m = 0;
    auto scan = [&m](const T* p, std::size_t n) {
      for (std::size_t k = 0; k < n; ++k) {
        const float v = std::fabs(toFloat(p[k]));
        // Every comparison with not-a-number is false, so such a sample leaves the maximum as it
        // was; std::max with swapped arguments could let it through.
        m = v > m ? v : m;
      }
    };
    if constexpr (Planar) {
      for (int c = 0; c < channels; ++c)
        scan(reinterpret_cast<const T*>(f->extended_data[c]) + i0, i1 - i0);
    } else {
      // Interleaved frames form one contiguous run, so the frame bounds are scaled by the channel
      // count. For stereo, frames [10, 20) are the 20 values starting at index 20.
      scan(reinterpret_cast<const T*>(f->extended_data[0]) + i0 * channels, (i1 - i0) * channels);
    }
    return m;
  }
};

// Calls fn with a typed view of the buffer; false for a sample format we cannot read.
template <typename Fn>
bool withSamples(const AVFrame* f, Fn&& fn) {
  // Format and channel count are read from each buffer, since both can change within a track. The
  // generic callback is instantiated once per case, and the switch runs once per buffer rather
  // than once per sample.
  const int c = f->ch_layout.nb_channels;
  switch (f->format) {
    case AV_SAMPLE_FMT_U8:
      fn(Samples<std::uint8_t, false>{f, c});
      return true;
    case AV_SAMPLE_FMT_U8P:
      fn(Samples<std::uint8_t, true>{f, c});
      return true;
    case AV_SAMPLE_FMT_S16:
      fn(Samples<std::int16_t, false>{f, c});
      return true;
    case AV_SAMPLE_FMT_S16P:
      fn(Samples<std::int16_t, true>{f, c});
      return true;
    case AV_SAMPLE_FMT_S32:
      fn(Samples<std::int32_t, false>{f, c});
      return true;
    case AV_SAMPLE_FMT_S32P:
      fn(Samples<std::int32_t, true>{f, c});
      return true;
    case AV_SAMPLE_FMT_S64:
      fn(Samples<std::int64_t, false>{f, c});
      return true;
    case AV_SAMPLE_FMT_S64P:
      fn(Samples<std::int64_t, true>{f, c});
      return true;
    case AV_SAMPLE_FMT_FLT:
      fn(Samples<float, false>{f, c});
      return true;
    case AV_SAMPLE_FMT_FLTP:
      fn(Samples<float, true>{f, c});
      return true;
    case AV_SAMPLE_FMT_DBL:
      fn(Samples<double, false>{f, c});
      return true;
    case AV_SAMPLE_FMT_DBLP:
      fn(Samples<double, true>{f, c});
      return true;
    default:
      return false;
  }
}

// The longest silence put before a track that starts late (a day of frames).
constexpr std::int64_t kMaxLeadSeconds = 86400;

// An opened file with its chosen audio track and decoder.
class AudioTrack {
 public:
  // A constructor that throws runs no destructor: what the opening acquired
  // before it failed (descriptor, I/O and format contexts) is released here.
  explicit AudioTrack(const std::string& path) {
    try {
      open(path);
    } catch (...) {
      release();
      throw;
    }
  }
  // A file held in memory; `bytes` must outlive the track.
  explicit AudioTrack(std::span<const std::uint8_t> bytes) {
    // Must be filled before openIo, because probing already reads through it. The callbacks keep
    // the address of this member, not a copy.
    memory_ = {bytes.data(), static_cast<std::int64_t>(bytes.size()), 0};
    try {
      openIo(&memory_, readMemory, seekMemory, true, "");
    } catch (...) {
      release();
      throw;
    }
  }
  ~AudioTrack() { release(); }

 private:
  void open(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from leaking into programs this process may start.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error(std::strerror(errno));
    struct stat info {};
    const bool seekable = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);  // not pipes, devices
    openIo(&fd_, readFd, seekFd, seekable, extensionHint(path));
  }

  void openIo(void* opaque, int (*read)(void*, std::uint8_t*, int),
              std::int64_t (*seek)(void*, std::int64_t, int), bool seekable,
              const std::string& hint) {
    // The log level is global to the process, so a static initialiser sets it once, on the first
    // opening.
    static const bool quiet = [] {
      av_log_set_level(AV_LOG_QUIET);  // failures travel as answers, not as console noise
      return true;
    }();
    (void)quiet;
    constexpr int kBuf = 1 << 16;
    auto* buf = static_cast<std::uint8_t*>(av_malloc(kBuf));
    io_ = avio_alloc_context(buf, kBuf, 0, opaque, read, nullptr, seek);
    // The context takes charge of the buffer only when its allocation succeeds; on failure the
    // buffer has to be freed by hand, as release would find no io_.
    if (!io_) {
      av_free(buf);
      throw std::runtime_error("out of memory");
    }
    if (!seekable) io_->seekable = 0;
    const AVInputFormat* format = nullptr;
    // Probing buffers what it reads and rewinds within that buffer, so it works on pipes too. The
    // hint only adds weight to the extension; the content is examined as well.
    int r = av_probe_input_buffer2(io_, &format, hint.c_str(), nullptr, 0, 0);
    if (r < 0) throw std::runtime_error("unrecognized container: " + avError(r));
    // Both sides are comma-separated lists and one shared name is enough, which matters for
    // demuxers with several names, such as FFmpeg's "mov,mp4,m4a,..." one.
    if (!av_match_list(format->name, kContainers, ','))
      throw std::runtime_error("unrecognized container: " + std::string(format->long_name) +
                               " is not a supported container");

    fmt_ = avformat_alloc_context();
    fmt_->pb = io_;
    // Tells FFmpeg that pb belongs to the caller, so closing the input leaves it alone and release
    // frees it separately.
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* opts = nullptr;
    // The whitelist is passed on as an option as well, so that the check also holds for a demuxer
    // opened from within another one.
    av_dict_set(&opts, "format_whitelist", kContainers, 0);
    // A media file never opens further resources (references, playlists).
    av_dict_set(&opts, "protocol_whitelist", "none", 0);
    // On failure this call frees the format context and sets fmt_ to null, which is why release
    // tests fmt_ before closing it.
    r = avformat_open_input(&fmt_, hint.c_str(), format, &opts);
    av_dict_free(&opts);
    if (r < 0) throw std::runtime_error("unrecognized container: " + avError(r));

    // Reading frames to find parameters costs time, so it is done only when the headers leave some
    // audio stream without a rate or codec.
    bool rateUnknown = false;
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
      const AVCodecParameters* p = fmt_->streams[i]->codecpar;
      if (p->codec_type == AVMEDIA_TYPE_AUDIO &&
          (p->sample_rate <= 0 || p->codec_id == AV_CODEC_ID_NONE))
        rateUnknown = true;
    }
    // Raw streams (ADTS) learn their rate from the first frames.
    if (rateUnknown) avformat_find_stream_info(fmt_, nullptr);

    // The first audio stream with a known codec and rate wins; the loop condition ends the search
    // as soon as stream_ is set.
    for (unsigned i = 0; i < fmt_->nb_streams && stream_ < 0; ++i) {
      const AVCodecParameters* p = fmt_->streams[i]->codecpar;
      if (p->codec_id != AV_CODEC_ID_NONE && p->sample_rate > 0 &&
          p->codec_type == AVMEDIA_TYPE_AUDIO)
        stream_ = static_cast<int>(i);
    }
    if (stream_ < 0) throw std::runtime_error("no audio track");
    // Lets the demuxer skip packets of other streams, such as video, instead of delivering them.
    // The packet loops still compare stream_index.
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
      if (static_cast<int>(i) != stream_) fmt_->streams[i]->discard = AVDISCARD_ALL;

    AVStream* st = fmt_->streams[stream_];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    // Having a decoder in the linked library is not enough: the codec must also be on the accepted
    // list, so the answer does not depend on how FFmpeg was built.
    if (!codec || !codecSupported(st->codecpar->codec_id))
      throw std::runtime_error(
          "unsupported audio codec: " + std::string(avcodec_get_name(st->codecpar->codec_id)) +
          " is not a supported codec");
    dec_ = avcodec_alloc_context3(codec);
    if (!dec_) throw std::runtime_error("out of memory");
    // The result is carried into the next step, so the decoder is opened only if its parameters
    // were copied, and one test below reports either failure.
    r = avcodec_parameters_to_context(dec_, st->codecpar);
    // Lets the decoder move timestamps past the priming it drops.
    dec_->pkt_timebase = st->time_base;
    if (r >= 0) r = avcodec_open2(dec_, codec, nullptr);
    if (r < 0) throw std::runtime_error("unsupported audio codec: " + avError(r));
    sampleRate_ = st->codecpar->sample_rate;
    // Decides whether startOffset trusts packet timestamps. For containers outside these families
    // the first packet counts as time 0.
    timeline_ = av_match_list(fmt_->iformat->name, "mov,matroska,ogg", ',');
  }

  // The order matters: the demuxer may still use io_ while closing, and io_ reads through fd_, so
  // each goes after its user. Handles are reset, so the call also works on a partly opened track.
  void release() {
    avcodec_free_context(&dec_);
    if (fmt_) avformat_close_input(&fmt_);
    if (io_) {
      // FFmpeg may have replaced the buffer during probing, so the context's current pointer is
      // freed, not the one first allocated.
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 public:
  // io_ holds the address of fd_ or memory_ inside this very object, so a copy would share handles
  // and point into the original. Declaring these also rules out moves.
  AudioTrack(const AudioTrack&) = delete;
  AudioTrack& operator=(const AudioTrack&) = delete;

  int sampleRate() const { return sampleRate_; }

  // The track's length in seconds as the container states it (0 when unknown).
  double statedSeconds() const {
    const AVStream* st = fmt_->streams[stream_];
    // The stream's own duration is preferred, in time base units: 441000 at 1/44100 is 10 seconds.
    // The container's duration, which may cover other tracks, is the fallback.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      return st->duration * av_q2d(st->time_base);
    if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0)
      return static_cast<double>(fmt_->duration) / AV_TIME_BASE;
    return 0;
  }

  // Reads the rest of the track's packets without decoding; answers the end time in seconds.
  double scanEndSeconds() {
    // Continues from wherever the demuxer stands and consumes it to the end, so nothing can be
    // decoded afterwards. The maximum is kept because packets need not arrive in presentation
    // order; those without a timestamp are passed over, and 0 means none had one.
    const AVStream* st = fmt_->streams[stream_];
    double end = 0;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt_, pkt) >= 0) {
      if (pkt->stream_index == stream_ && pkt->pts != AV_NOPTS_VALUE)
        end = std::max(end, (pkt->pts + pkt->duration) * av_q2d(st->time_base));
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return end;
  }

  // The packet loop. sink(frame, first, count) receives each decoded buffer's
  // frames [first, first+count) that lie at or after time 0; lead(frame, n)
  // receives, with the first buffer, the n frames of silence before a track
  // that starts late. Either answers false to stop.
  template <typename Lead, typename Sink>
  void decode(Lead&& lead, Sink&& sink) {
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool firstPacket = true, firstFrame = true, stop = false;
    std::int64_t silence = 0;  // frames of silence before the first decoded frame
    std::int64_t drop = 0;     // frames before time 0 still to drop
    // One packet can yield several frames or none, so the decoder is emptied after every send.
    // This also keeps it ready to accept the next packet.
    auto drain = [&] {
      while (!stop && avcodec_receive_frame(dec_, frame) >= 0) {
        if (frame->nb_samples <= 0 || frame->ch_layout.nb_channels <= 0) continue;
        // The lead is reported here rather than at the first packet because the caller needs a
        // decoded frame to learn the channel count.
        if (firstFrame) {
          firstFrame = false;
          if (silence > 0 && !lead(frame, silence)) stop = true;
        }
        std::size_t from = 0;
        const auto n = static_cast<std::size_t>(frame->nb_samples);
        if (drop > 0) {
          // The cut may span buffers: with 1500 frames to drop and buffers of 1024, the first is
          // dropped whole, leaving 476, and the second is delivered from frame 476 with a count of
          // 548.
          from = static_cast<std::size_t>(std::min<std::int64_t>(drop, frame->nb_samples));
          drop -= static_cast<std::int64_t>(from);
        }
        if (!stop && from < n && !sink(frame, from, n - from)) stop = true;
      }
    };
    // A read error ends the loop just like the end of the file, so whatever was decoded before it
    // is kept.
    while (!stop && av_read_frame(fmt_, pkt) >= 0) {
      if (pkt->stream_index == stream_) {
        if (firstPacket) {
          firstPacket = false;
          const std::int64_t start = startOffset(pkt);
          // At most one of the two is nonzero: a start of 44100 gives that many silent frames, a
          // start of -1024 gives 1024 frames to drop. The clamp bounds what a wild timestamp can
          // make callers allocate.
          silence = std::clamp<std::int64_t>(start, 0, kMaxLeadSeconds * sampleRate_);
          drop = start < 0 ? -start : 0;
        }
        // A packet the decoder refuses is passed over and decoding goes on with the next one.
        if (avcodec_send_packet(dec_, pkt) >= 0) drain();
      }
      av_packet_unref(pkt);
    }
    // A null packet puts the decoder into flushing, which releases the frames it was still holding
    // back. This is omitted when the caller asked to stop.
    if (!stop && avcodec_send_packet(dec_, nullptr) >= 0) drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }

 private:
  // Where the track's first packet sits on the presentation timeline, in
  // frames (negative: before time 0). Containers with a timeline (edit lists,
  // block times, granule positions) place it; the decoder drops the priming
  // that the packet's skip-samples data names, and that priming is already
  // counted here. Raw streams start at 0 and count their priming inside it.
  std::int64_t startOffset(const AVPacket* pkt) const {
    if (!timeline_ || pkt->pts == AV_NOPTS_VALUE) return 0;
    // Converts the timestamp from time base units to frames: 500 at 1/1000 with a rate of 48000
    // becomes 24000.
    std::int64_t start =
        av_rescale_q(pkt->pts, fmt_->streams[stream_]->time_base, AVRational{1, sampleRate_});
    std::size_t size = 0;
    // The first four bytes of this side data are the little-endian count of samples to skip at the
    // start. A packet at -1024 with 1024 to skip thus starts at 0, with neither silence nor a cut.
    // The top byte is widened before its shift so it cannot reach the sign bit of an int.
    if (const std::uint8_t* skip = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
        skip && size >= 4)
      start += skip[0] | (skip[1] << 8) | (skip[2] << 16) | (std::int64_t(skip[3]) << 24);
    return start;
  }

  bool timeline_ = false;
  // Stays -1 for a track read from memory, so release closes nothing.
  int fd_ = -1;
  MemorySource memory_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  // Index into fmt_->streams, negative until openIo has chosen a track.
  int stream_ = -1;
  int sampleRate_ = 0;
};

// Writes the low byte first whatever the machine's own byte order: 44100, or 0xAC44, becomes 44 AC
// 00 00.
void putU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

std::int16_t pcmSample(float v) {
  // Must come before the clamp, which passes not-a-number through, and converting that to an
  // integer is undefined.
  if (std::isnan(v)) return 0;
  // Scaling by 32767 keeps both ends in range: 1.0 gives 32767 and -1.0 gives -32767. The cast
  // cuts toward zero, so 0.5 gives 16383.
  const float s = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(s, -32768.0f, 32767.0f));
}

Bytes mediaPcm(const std::string& path) {
  AudioTrack track(path);
  const auto rate = static_cast<std::uint64_t>(track.sampleRate());
  const std::uint64_t limit = rate * PCM_LIMIT_SECONDS;
  // The header's space is set aside now and filled in last, once the channel and frame counts are
  // known.
  Bytes out(PCM_HEADER_BYTES, 0);
  std::uint64_t frames = 0;
  std::uint32_t k = 0;  // fixed by the first decoded buffer; later buffers are converted to it
  bool tooLong = false;

  // Takes up to want frames within the limit; past it the file is too long.
  auto room = [&](std::uint64_t want) {
    // Cannot wrap below zero, because frames grows only by amounts this function has granted.
    const std::uint64_t left = limit - frames;
    if (want > left) tooLong = true;
    return std::min(want, left);
  };
  auto fixChannels = [&](const AVFrame* f) {
    // Zero means not yet fixed. Both callbacks call this first, since a track without leading
    // silence never reaches the lead one.
    if (k) return;
    // Tracks with more than two channels keep their first two; nothing is mixed down.
    k = static_cast<std::uint32_t>(std::min(f->ch_layout.nb_channels, 2));
    if (const double stated = track.statedSeconds(); stated > 0) {
      // One second of slack covers a slightly understated length, and the limit caps the
      // reservation when the stated length is huge. It only saves reallocations; the vector still
      // grows as needed.
      const auto expect =
          std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(stated * rate) + rate);
      out.reserve(PCM_HEADER_BYTES + expect * k * 2);
    }
  };

  track.decode(
      [&](const AVFrame* f, std::int64_t silence) {
        fixChannels(f);
        const std::uint64_t n = room(static_cast<std::uint64_t>(silence));
        out.resize(out.size() + n * k * 2, 0);
        frames += n;
        return !tooLong;
      },
      [&](const AVFrame* f, std::size_t first, std::size_t count) {
        fixChannels(f);
        const std::size_t n = room(count);
        const std::size_t at = out.size();
        // The space is made before the samples are converted, and p is taken after the resize
        // because growing may move the storage.
        out.resize(at + n * k * 2);
        std::uint8_t* p = out.data() + at;
        const int channels = f->ch_layout.nb_channels;
        const bool known = withSamples(f, [&](const auto& s) {
          for (std::size_t i = first; i < first + n; ++i)
            for (std::uint32_t c = 0; c < k; ++c) {
              // A buffer with fewer channels than K repeats its last channel.
              const int src = std::min(static_cast<int>(c), channels - 1);
              const auto v = static_cast<std::uint16_t>(pcmSample(s.at(src, i)));
              *p++ = static_cast<std::uint8_t>(v);
              *p++ = static_cast<std::uint8_t>(v >> 8);
            }
        });
        if (!known)
          out.resize(at);  // an unreadable sample format: the buffer is skipped
        else
          frames += n;
        return !tooLong;
      });

  if (tooLong) {
    // Decoding stopped at the limit, so the rest is only scanned for its end time. The larger
    // figure is used, and at least one second over the limit, so the message never names a length
    // that would have fitted.
    double seconds = std::max(track.statedSeconds(), track.scanEndSeconds());
    const auto n = std::max<std::uint64_t>(PCM_LIMIT_SECONDS + 1,
                                           static_cast<std::uint64_t>(std::ceil(seconds)));
    throw std::runtime_error("too long for the audio engine: " + std::to_string(n) +
                             " s, the limit is " + std::to_string(PCM_LIMIT_SECONDS) + " s");
  }
  if (frames < MIN_PCM_FRAMES) throw std::runtime_error("no decodable audio");
  // The header holds the tag at byte 0, then the rate at 4, the channel count at 8 and the frame
  // count at 12, each 32 bits. The samples follow from PCM_HEADER_BYTES on.
  std::memcpy(out.data(), "TFPC", 4);
  putU32(out.data() + 4, static_cast<std::uint32_t>(rate));
  putU32(out.data() + 8, k);
  putU32(out.data() + 12, static_cast<std::uint32_t>(frames));
  return out;
}

std::uint64_t peakBucketCount(double duration, std::uint64_t buckets) {
  const double per = static_cast<double>(BUCKETS_PER_SECOND) * duration;
  std::uint64_t v;
  // Written as a negation so that not-a-number lands here along with negative lengths. The next
  // case is 2 to the power 64, from which a cast to 64 bits would be undefined.
  if (!(per >= 0))
    v = 0;
  else if (per >= 18446744073709551616.0)
    v = std::numeric_limits<std::uint64_t>::max();
  else
    v = static_cast<std::uint64_t>(std::floor(per));
  // The cap never falls below MIN_BUCKETS, so a request for 0 buckets gives exactly MIN_BUCKETS
  // whatever the duration.
  const std::uint64_t cap = buckets >= MIN_BUCKETS + 1 ? buckets : MIN_BUCKETS;
  return v < MIN_BUCKETS ? MIN_BUCKETS : std::min(v, cap);
}

std::vector<float> foldPeaks(const std::vector<float>& blocks, std::uint64_t n) {
  std::vector<float> out(n, 0.0f);
  // The 128-bit type keeps the product k * n from overflowing for any 64-bit bucket count.
  const auto b = static_cast<unsigned __int128>(blocks.size());
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    // Spreads blocks evenly and in order: 5 blocks over 2 buckets land in 0, 0, 0, 1, 1. With
    // fewer blocks than buckets some stay at zero: 2 blocks over 4 buckets fill only 0 and 2.
    auto i = static_cast<std::uint64_t>(static_cast<unsigned __int128>(k) * n / b);
    i = std::min<std::uint64_t>(i, n - 1);
    out[i] = std::max(out[i], blocks[k]);
  }
  const float m = out.empty() ? 0.0f : *std::max_element(out.begin(), out.end());
  // Scales the loudest bucket to 1. An all-silent strip is left at zeros, since dividing by 0
  // would give not-a-number.
  if (m > 0)
    for (auto& v : out) v /= m;
  return out;
}

PeakStrip mediaPeaks(const std::string& path, std::uint64_t buckets) {
  AudioTrack track(path);
  std::vector<float> blocks;
  // A stated length of a week or more is ignored, so that a bogus header cannot cause a huge
  // reservation. The 2 extra entries cover rounding and the last partial block.
  if (const double stated = track.statedSeconds(); stated > 0 && stated < 86400.0 * 7)
    blocks.reserve(static_cast<std::size_t>(stated * track.sampleRate() / PEAK_BLOCK_FRAMES) + 2);
  std::uint64_t frames = 0;
  float current = 0;
  std::uint64_t inBlock = 0;  // frames in the current block

  track.decode(
      [&](const AVFrame*, std::int64_t silence) {
        // Silence before a late track comes first, so no block is open yet.
        const auto n = static_cast<std::uint64_t>(silence);
        frames += n;
        blocks.insert(blocks.end(), n / PEAK_BLOCK_FRAMES, 0.0f);
        // The silent frames left over open a block that the first decoded samples go on to fill;
        // its peak so far is the initial 0.
        inBlock = n % PEAK_BLOCK_FRAMES;
        return true;
      },
      [&](const AVFrame* f, std::size_t first, std::size_t count) {
        withSamples(f, [&](const auto& s) {
          std::size_t i = first;
          const std::size_t end = first + count;
          while (i < end) {
            // Takes the rest of the buffer or of the block, whichever is shorter, so blocks run
            // across buffer borders and do not depend on the codec's frame size.
            const std::size_t take = std::min<std::size_t>(end - i, PEAK_BLOCK_FRAMES - inBlock);
            current = std::max(current, s.maxAbs(i, i + take));
            inBlock += take;
            i += take;
            frames += take;
            if (inBlock == PEAK_BLOCK_FRAMES) {
              blocks.push_back(current);
              current = 0;
              inBlock = 0;
            }
          }
        });
        return true;
      });
  // The last block may be short, but its peak still counts.
  if (inBlock > 0) blocks.push_back(current);
  if (blocks.size() < 2) throw std::runtime_error("no decodable audio");

  PeakStrip strip;
  // Measured from the frames counted, leading silence included, rather than from what the
  // container states.
  strip.duration = static_cast<double>(frames) / track.sampleRate();
  strip.peaks = foldPeaks(blocks, peakBucketCount(strip.duration, buckets));
  return strip;
}

DecodedSound decodeSoundBytes(std::span<const std::uint8_t> bytes) {
  AudioTrack track(bytes);
  DecodedSound out;
  out.sampleRate = track.sampleRate();
  // Keeps every channel the same length, which lets channel 0 stand for all of them below. The
  // channel count only ever grows.
  auto widen = [&](std::size_t channels) {
    if (out.channels.size() >= channels) return;
    // A buffer with more channels than the ones before: the new ones start silent.
    const std::size_t frames = out.channels.empty() ? 0 : out.channels[0].size();
    out.channels.resize(channels, std::vector<float>(frames, 0.0f));
  };
  track.decode(
      [&](const AVFrame* f, std::int64_t silence) {
        widen(static_cast<std::size_t>(f->ch_layout.nb_channels));
        for (auto& ch : out.channels)
          ch.resize(ch.size() + static_cast<std::size_t>(silence), 0.0f);
        return true;
      },
      [&](const AVFrame* f, std::size_t first, std::size_t count) {
        const auto channels = static_cast<std::size_t>(f->ch_layout.nb_channels);
        widen(channels);
        const std::size_t at = out.channels[0].size();
        // All channels grow, including those this buffer lacks, which stay silent for its length.
        // After a stereo buffer, a mono one leaves zeros in the second channel.
        for (auto& ch : out.channels) ch.resize(at + count, 0.0f);
        const bool known = withSamples(f, [&](const auto& s) {
          for (std::size_t c = 0; c < channels; ++c) {
            float* dst = out.channels[c].data() + at;
            for (std::size_t i = 0; i < count; ++i) dst[i] = s.at(static_cast<int>(c), first + i);
          }
        });
        if (!known) {
          for (auto& ch : out.channels) ch.resize(at);  // an unreadable sample format is skipped
        }
        return true;
      });
  if (out.channels.empty() || out.channels[0].size() < MIN_PCM_FRAMES) {
    throw std::runtime_error("no decodable audio");
  }
  return out;
}

std::vector<std::vector<float>> resampleChannels(
    const std::vector<const std::vector<float>*>& channels, int fromRate, int toRate) {
  if (channels.empty() || fromRate <= 0 || toRate <= 0) {
    throw std::runtime_error("cannot resample: no channels or no rate");
  }
  const auto n = static_cast<int>(channels.size());
  // The first channel's length is taken for all, so the other channels must hold at least as many
  // samples.
  const std::size_t frames = channels[0]->size();
  AVChannelLayout layout;
  // The same layout serves input and output, so only the rate changes and no channels are mixed.
  av_channel_layout_default(&layout, n);
  SwrContext* swr = nullptr;
  int r = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLTP, toRate, &layout,
                              AV_SAMPLE_FMT_FLTP, fromRate, 0, nullptr);
  if (r >= 0) r = swr_init(swr);
  // The resampler keeps its own copy of the layout, so this one can go before the result is
  // checked.
  av_channel_layout_uninit(&layout);
  if (r < 0) {
    swr_free(&swr);
    throw std::runtime_error("cannot resample: " + avError(r));
  }
  // Everything in one call, then the resampler's tail: every input frame comes out.
  const std::int64_t want =
      av_rescale_rnd(static_cast<std::int64_t>(frames), toRate, fromRate, AV_ROUND_UP);
  std::vector<std::vector<float>> out(static_cast<std::size_t>(n),
                                      std::vector<float>(static_cast<std::size_t>(want) + 256));
  std::vector<const std::uint8_t*> in(static_cast<std::size_t>(n));
  std::vector<std::uint8_t*> dst(static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c) {
    in[c] = reinterpret_cast<const std::uint8_t*>(channels[c]->data());
    dst[c] = reinterpret_cast<std::uint8_t*>(out[c].data());
  }
  std::int64_t done = 0;
  const auto capacity = static_cast<std::int64_t>(out[0].size());
  r = swr_convert(swr, dst.data(), static_cast<int>(capacity), in.data(), static_cast<int>(frames));
  if (r >= 0) done = r;
  while (r >= 0 && done < capacity) {
    // The output pointers move past what is already written, as each call writes from the pointers
    // it is given.
    for (int c = 0; c < n; ++c) dst[c] = reinterpret_cast<std::uint8_t*>(out[c].data() + done);
    // Null input asks for the samples still held in the filter. A result of 0 means it is empty,
    // while a negative one leaves the loop and is reported after the resampler is freed.
    r = swr_convert(swr, dst.data(), static_cast<int>(capacity - done), nullptr, 0);
    if (r <= 0) break;
    done += r;
  }
  swr_free(&swr);
  if (r < 0) throw std::runtime_error("cannot resample: " + avError(r));
  // The flush may pad past the exact length; the sound is want frames long.
  for (auto& ch : out) ch.resize(static_cast<std::size_t>(std::min<std::int64_t>(done, want)));
  return out;
}

void registerMediaCommands(CommandTable& table) {
  table.add({"media_pcm", {{"path", ArgType::Text}}, RunsOn::Background, [](const Args& a) {
               return Answer::bytes(mediaPcm(a.text("path")));
             }});
  table.add({"media_peaks",
             {{"path", ArgType::Text}, {"buckets", ArgType::Unsigned}},
             RunsOn::Background,
             [](const Args& a) {
               PeakStrip s = mediaPeaks(a.text("path"), a.unsignedInt("buckets"));
               Json peaks = Json::array();
               // The underlying array is taken by reference so it can be reserved once and filled
               // directly.
               auto& arr = peaks.get_ref<Json::array_t&>();
               arr.reserve(s.peaks.size());
               for (float v : s.peaks) arr.emplace_back(v);
               return Answer::json({{"peaks", std::move(peaks)}, {"duration", s.duration}});
             }});
}

}  // namespace tf::host
