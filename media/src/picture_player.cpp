#include "media/picture_player.h"

#include "local_input.h"
#include "movie_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tf::media {

namespace {

// Frames kept decoded around the playhead, and how many of them the decoder
// fills ahead of it (more while playing, to ride out a slow frame).
constexpr std::size_t kCacheFrames = 16;
constexpr std::size_t kAheadPaused = 4;
constexpr std::size_t kAheadPlaying = 8;
// Frames before a seek target decoded in full (the rest of the run skips
// non-reference frames), so stepping back from a seek is instant.
constexpr std::int64_t kKeepBefore = 6;
// Playing on a clock it must keep, a decoder this many frames behind the
// clock jumps ahead instead of decoding its way there.
constexpr std::int64_t kJumpBehind = 12;
constexpr int kMaxSeekRetries = 4;

double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Seconds as whole stream ticks; a time that is a frame boundary up to
// rounding belongs to the later frame.
std::int64_t ticksOf(double seconds, double tb) {
  const double x = seconds / tb;
  const double r = std::nearbyint(x);
  return static_cast<std::int64_t>(std::abs(x - r) < 1e-4 ? r : std::floor(x));
}

struct CachedFrame {
  std::int64_t pts = 0;  // stream time base
  std::int64_t dur = 1;
  std::shared_ptr<PictureFrame> pic;
};

}  // namespace

// State both threads read and write, guarded by `m`.
struct PicturePlayer::Shared {
  std::mutex m;
  std::condition_variable wake;  // to the decoder
  std::condition_variable idle;  // to waitIdle
  bool quit = false;

  // Requests. `gen` changes with every load and every seek that the cache
  // cannot answer; `genNow` mirrors it for the decoder's cancel checks.
  std::uint64_t gen = 0;
  std::atomic<std::uint64_t> genNow{0};
  bool loadPending = false;
  std::string loadPath;
  bool seekPending = false;
  double seekTarget = 0;
  bool busy = false;
  int outW = 0, outH = 0;

  // The file, once open.
  bool open = false;
  PictureError error = PictureError::None;
  std::string errorText;
  std::optional<PictureInfo> info;
  double tb = 0;  // seconds per stream tick
  std::int64_t startPts = 0;
  std::int64_t nominalDur = 1;
  bool endKnown = false;  // the decoder has seen the end of the stream
  std::int64_t endPts = 0;
  bool runEnded = false;  // the current run of decoding reached the end

  // Transport. While playing, the time is anchorPos + (clock - anchorClock);
  // it stands still while a seek decodes, unless the play is locked to the
  // clock (playAt): then it never waits for the decoder.
  bool playing = false;
  bool locked = false;
  std::uint64_t lateFrames = 0;  // decoded too late to be seen, while playing
  std::uint64_t jumps = 0;       // jumps ahead of a decoder fallen behind
  double seekCost = 0.2;         // seconds the last seek took to decode
  bool ended = false;
  double pos = 0;
  double anchorPos = 0;
  double anchorClock = 0;
  bool seeking = false;
  bool positioned = false;  // the decoder continues the run at the playhead

  std::vector<CachedFrame> cache;  // sorted by pts
  std::shared_ptr<PictureFrame> shown;

  double secondsOf(std::int64_t ts) const { return double(ts - startPts) * tb; }
  std::int64_t tsOf(double seconds) const { return startPts + ticksOf(seconds, tb); }
  double durationSec() const {
    if (endKnown) return secondsOf(endPts);
    return info && info->duration > 0 ? info->duration : std::numeric_limits<double>::infinity();
  }
  bool frozen() const { return !playing || (seeking && !locked); }
  double timeAt(double now) const {
    if (frozen()) return pos;
    return std::min(anchorPos + std::max(0.0, now - anchorClock), durationSec());
  }
  // Ends playback when the clock has passed the end.
  void refresh(double now) {
    if (frozen()) return;
    const double t = timeAt(now);
    if (t >= durationSec()) {
      pos = durationSec();
      playing = locked = false;
      ended = true;
    }
  }
  const CachedFrame* containing(std::int64_t ts) const {
    for (const auto& c : cache)
      if (c.pts <= ts && ts < c.pts + c.dur) return &c;
    return nullptr;
  }
  const CachedFrame* latestAtOrBefore(std::int64_t ts) const {
    const CachedFrame* best = nullptr;
    for (const auto& c : cache)
      if (c.pts <= ts) best = &c;
    return best;
  }
  const CachedFrame* nearest(std::int64_t ts) const {
    const CachedFrame* best = nullptr;
    for (const auto& c : cache)
      if (!best || std::llabs(c.pts - ts) < std::llabs(best->pts - ts)) best = &c;
    return best;
  }
  std::size_t aheadOf(std::int64_t ts) const {
    return std::size_t(std::count_if(cache.begin(), cache.end(),
                                     [&](const CachedFrame& c) { return c.pts > ts; }));
  }
  void insert(CachedFrame f, std::int64_t playheadTs) {
    auto it = std::lower_bound(cache.begin(), cache.end(), f.pts,
                               [](const CachedFrame& c, std::int64_t p) { return c.pts < p; });
    if (it != cache.end() && it->pts == f.pts)
      *it = std::move(f);
    else
      cache.insert(it, std::move(f));
    while (cache.size() > kCacheFrames) {
      auto far = std::max_element(
          cache.begin(), cache.end(), [&](const CachedFrame& a, const CachedFrame& b) {
            return std::llabs(a.pts - playheadTs) < std::llabs(b.pts - playheadTs);
          });
      cache.erase(far);
    }
  }
  void bump() {
    ++gen;
    genNow.store(gen, std::memory_order_relaxed);
  }
};

// The FFmpeg side, touched only by the decoder thread.
struct PicturePlayer::Decoder {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* ctx = nullptr;
  SwsContext* sws = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int threads = 0;
  bool flushed = false;  // the end of the stream was sent to the decoder
  std::thread thread;

  ~Decoder() { close(); }
  void close() {
    sws_freeContext(sws);
    sws = nullptr;
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    stream = -1;
  }
};

PicturePlayer::PicturePlayer(std::function<double()> clock, int decoderThreads)
    : clock_(clock ? std::move(clock) : std::function<double()>(steadySeconds)),
      shared_(std::make_shared<Shared>()),
      decoder_(std::make_unique<Decoder>()) {
  decoder_->threads = decoderThreads;
  decoder_->thread = std::thread([this] { decoderLoop(); });
}

PicturePlayer::~PicturePlayer() {
  {
    std::lock_guard lk(shared_->m);
    shared_->quit = true;
    shared_->bump();
  }
  shared_->wake.notify_all();
  decoder_->thread.join();
}

double PicturePlayer::clockNow() const { return clock_(); }

bool PicturePlayer::load(const std::string& path) {
  const bool exists = fileExists(path);
  {
    std::lock_guard lk(shared_->m);
    Shared& s = *shared_;
    s.bump();
    s.loadPending = exists;
    s.loadPath = path;
    s.seekPending = false;
    s.open = false;
    s.info.reset();
    s.error = exists ? PictureError::None : PictureError::Missing;
    s.errorText = exists ? "" : "No file at " + path;
    s.endKnown = false;
    s.playing = false;
    s.ended = false;
    s.pos = 0;
    s.seeking = exists;
    s.positioned = false;
    s.cache.clear();
    s.shown.reset();
  }
  path_ = exists ? path : std::string();
  shared_->wake.notify_all();
  return exists;
}

void PicturePlayer::unload() {
  {
    std::lock_guard lk(shared_->m);
    Shared& s = *shared_;
    s.bump();
    s.loadPending = true;
    s.loadPath.clear();
    s.seekPending = false;
    s.open = false;
    s.info.reset();
    s.error = PictureError::None;
    s.errorText.clear();
    s.playing = s.ended = s.seeking = s.positioned = false;
    s.pos = 0;
    s.cache.clear();
    s.shown.reset();
  }
  path_.clear();
  shared_->wake.notify_all();
}

bool PicturePlayer::play() {
  std::lock_guard lk(shared_->m);
  Shared& s = *shared_;
  const double now = clockNow();
  s.refresh(now);
  if (!s.open || s.error != PictureError::None) return false;
  if (s.playing) return true;
  if (s.ended) {
    s.ended = false;
    s.pos = 0;
    if (const CachedFrame* hit = s.containing(s.tsOf(0))) {
      s.shown = hit->pic;
    } else {
      s.bump();
      s.seekPending = true;
      s.seekTarget = 0;
      s.seeking = true;
      s.positioned = false;
    }
  }
  s.playing = true;
  s.locked = false;
  s.anchorPos = s.pos;
  s.anchorClock = now;
  shared_->wake.notify_all();
  return true;
}

bool PicturePlayer::playAt(double seconds, double clockTime) {
  {
    std::lock_guard lk(shared_->m);
    Shared& s = *shared_;
    // A file still opening (a reload at the same frame) plays as soon as it is open.
    if (s.error != PictureError::None || (!s.open && !s.loadPending && !s.seeking)) return false;
    s.playing = false;  // positioned below while still
  }
  setCurrentTime(seconds);
  std::lock_guard lk(shared_->m);
  Shared& s = *shared_;
  s.ended = false;
  s.playing = s.locked = true;
  s.anchorPos = s.pos;
  s.anchorClock = clockTime;
  shared_->wake.notify_all();
  return true;
}

PlaybackStats PicturePlayer::stats() const {
  std::lock_guard lk(shared_->m);
  return {shared_->lateFrames, shared_->jumps};
}

void PicturePlayer::pause() {
  std::lock_guard lk(shared_->m);
  Shared& s = *shared_;
  const double now = clockNow();
  s.refresh(now);
  if (!s.playing) return;
  s.pos = s.timeAt(now);
  s.playing = s.locked = false;
}

bool PicturePlayer::paused() const {
  std::lock_guard lk(shared_->m);
  shared_->refresh(clockNow());
  return !shared_->playing;
}

bool PicturePlayer::ended() const {
  std::lock_guard lk(shared_->m);
  shared_->refresh(clockNow());
  return shared_->ended;
}

bool PicturePlayer::seeking() const {
  std::lock_guard lk(shared_->m);
  return shared_->seeking;
}

Readiness PicturePlayer::readiness() const {
  std::lock_guard lk(shared_->m);
  const Shared& s = *shared_;
  if (!s.open) return Readiness::Nothing;
  if (s.seeking) return Readiness::Metadata;
  const std::int64_t ts = s.tsOf(s.timeAt(clockNow()));
  const CachedFrame* at = s.containing(ts);
  if (!at) return s.endKnown && ts >= s.endPts ? Readiness::EnoughData : Readiness::Metadata;
  const std::size_t ahead = s.aheadOf(ts);
  if (ahead >= 3 || s.endKnown) return Readiness::EnoughData;
  return ahead >= 1 ? Readiness::FutureData : Readiness::CurrentData;
}

double PicturePlayer::currentTime() const {
  std::lock_guard lk(shared_->m);
  shared_->refresh(clockNow());
  return shared_->timeAt(clockNow());
}

void PicturePlayer::setCurrentTime(double seconds) {
  {
    std::lock_guard lk(shared_->m);
    Shared& s = *shared_;
    if (!s.open) {
      s.pos = std::max(0.0, seconds);
      return;
    }
    const double now = clockNow();
    double t = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    t = std::min(t, s.durationSec());
    s.pos = t;
    s.anchorPos = t;
    s.anchorClock = now;
    s.ended = false;
    const std::int64_t ts = s.tsOf(t);
    if (const CachedFrame* hit = s.containing(ts)) {
      s.shown = hit->pic;
      s.seeking = false;
      if (s.busy || s.seekPending || !s.positioned) {
        // Whatever the decoder was seeking to is no longer wanted; let it
        // rebuild its run from here without hiding the frame shown.
        s.bump();
        s.seekPending = true;
        s.seekTarget = t;
        s.positioned = false;
      }
    } else {
      s.bump();
      s.seekPending = true;
      s.seekTarget = t;
      s.seeking = true;
      s.positioned = false;
      if (const CachedFrame* near = s.nearest(ts)) {
        auto preview = std::make_shared<PictureFrame>(*near->pic);
        preview->exact = false;
        s.shown = std::move(preview);
      }
    }
  }
  shared_->wake.notify_all();
}

void PicturePlayer::stepFrames(int count) {
  double target = 0;
  {
    std::lock_guard lk(shared_->m);
    Shared& s = *shared_;
    const double now = clockNow();
    s.refresh(now);
    if (!s.open) return;
    if (s.playing) {
      s.pos = s.timeAt(now);
      s.playing = false;
    }
    // From the start of the frame the time lies in, by whole nominal frames.
    const std::int64_t ts = s.tsOf(s.pos);
    const CachedFrame* at = s.containing(ts);
    const std::int64_t base = at ? at->pts : ts;
    std::int64_t next = base + std::int64_t(count) * s.nominalDur;
    if (at && count != 0) {
      // Prefer the neighbour actually held, so a variable frame rate steps by frames.
      auto it = std::find_if(s.cache.begin(), s.cache.end(),
                             [&](const CachedFrame& c) { return c.pts == at->pts; });
      const auto idx = std::distance(s.cache.begin(), it) + count;
      if (idx >= 0 && idx < std::ptrdiff_t(s.cache.size())) {
        const CachedFrame& n = s.cache[std::size_t(idx)];
        if (std::llabs(n.pts - next) < s.nominalDur) next = n.pts;
      }
    }
    next = std::max(next, s.startPts);
    target = s.secondsOf(next);
  }
  setCurrentTime(target);
}

void PicturePlayer::setVolume(double volume) {
  volume_ = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 1.0;
}

PictureError PicturePlayer::error() const {
  std::lock_guard lk(shared_->m);
  return shared_->error;
}

std::string PicturePlayer::errorText() const {
  std::lock_guard lk(shared_->m);
  return shared_->errorText;
}

std::optional<PictureInfo> PicturePlayer::info() const {
  std::lock_guard lk(shared_->m);
  return shared_->info;
}

void PicturePlayer::setOutputSize(int width, int height) {
  {
    std::lock_guard lk(shared_->m);
    Shared& s = *shared_;
    width = std::max(0, width);
    height = std::max(0, height);
    if (width == s.outW && height == s.outH) return;
    s.outW = width;
    s.outH = height;
    s.cache.clear();
    if (s.open) {
      // Redraw the frame at the playhead at the new size; the old one stays
      // on screen meanwhile.
      s.bump();
      s.seekPending = true;
      s.seekTarget = s.timeAt(clockNow());
      s.positioned = false;
    }
  }
  shared_->wake.notify_all();
}

std::shared_ptr<const PictureFrame> PicturePlayer::frame() const {
  std::lock_guard lk(shared_->m);
  Shared& s = *shared_;
  const double now = clockNow();
  s.refresh(now);
  if (s.seeking || !s.open) return s.shown;
  const std::int64_t ts = s.tsOf(s.timeAt(now));
  if (const CachedFrame* at = s.containing(ts)) {
    s.shown = at->pic;
  } else if (const CachedFrame* before = s.latestAtOrBefore(ts)) {
    if (!s.shown || before->pic->time > s.shown->time || !s.shown->exact) s.shown = before->pic;
  }
  return s.shown;
}

bool PicturePlayer::waitIdle(double timeoutSeconds) const {
  std::unique_lock lk(shared_->m);
  return shared_->idle.wait_for(lk, std::chrono::duration<double>(timeoutSeconds), [&] {
    const Shared& s = *shared_;
    return !s.loadPending && !s.seekPending && !s.busy;
  });
}

// ---- decoder thread -------------------------------------------------------

namespace {

struct OpenResult {
  PictureError error = PictureError::None;
  std::string text;
  PictureInfo info;
  double tb = 0;
  std::int64_t startPts = 0;
  std::int64_t nominalDur = 1;
};

}  // namespace

void PicturePlayer::decoderLoop() {
  Shared& s = *shared_;
  Decoder& d = *decoder_;

  auto openFile = [&](const std::string& path) {
    OpenResult r;
    d.close();
    if (path.empty()) return r;
    if (int e = detail::openLocalInput(&d.fmt, path); e < 0) {
      r.error = PictureError::NotSupported;
      r.text = "Cannot open this file as a movie: " + detail::avErrorText(e);
      return r;
    }
    if (int e = avformat_find_stream_info(d.fmt, nullptr); e < 0) {
      r.error = PictureError::NotSupported;
      r.text = "Cannot read the movie's streams: " + detail::avErrorText(e);
      return r;
    }
    const AVCodec* codec = nullptr;
    d.stream = av_find_best_stream(d.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (d.stream < 0 || !codec) {
      r.error = PictureError::NotSupported;
      r.text = d.stream == AVERROR_DECODER_NOT_FOUND ? "No decoder for this picture's codec"
                                                     : "No picture in this file";
      return r;
    }
    AVStream* st = d.fmt->streams[d.stream];
    d.ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(d.ctx, st->codecpar);
    d.ctx->thread_count = d.threads;
    d.ctx->pkt_timebase = st->time_base;
    if (int e = avcodec_open2(d.ctx, codec, nullptr); e < 0) {
      r.error = PictureError::NotSupported;
      r.text =
          "Cannot open the decoder for " + std::string(codec->name) + ": " + detail::avErrorText(e);
      return r;
    }
    d.pkt = av_packet_alloc();
    d.frame = av_frame_alloc();
    d.flushed = false;

    r.tb = av_q2d(st->time_base);
    r.startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
    r.nominalDur = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), st->time_base));
    r.info = detail::describePicture(d.fmt, d.stream, codec);
    return r;
  };

  // Converts a decoded frame to the output size.
  auto convert = [&](const AVFrame* f, int outW, int outH) -> std::shared_ptr<PictureFrame> {
    const int w = outW > 0 ? outW : f->width;
    const int h = outH > 0 ? outH : f->height;
    d.sws = sws_getCachedContext(d.sws, f->width, f->height, AVPixelFormat(f->format), w, h,
                                 AV_PIX_FMT_RGB32, SWS_AREA, nullptr, nullptr, nullptr);
    if (!d.sws) return nullptr;
    const int cs = detail::colourSpaceOf(f);
    const bool full = f->color_range == AVCOL_RANGE_JPEG;
    if (cs != SWS_CS_DEFAULT || full) {
      const int* coeffs = sws_getCoefficients(cs);
      sws_setColorspaceDetails(d.sws, coeffs, full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                               0, 1 << 16, 1 << 16);
    }
    auto pic = std::make_shared<PictureFrame>();
    pic->width = w;
    pic->height = h;
    pic->pixels.assign(std::size_t(w) * std::size_t(h), 0);
    std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(pic->pixels.data()), nullptr, nullptr,
                            nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    sws_scale(d.sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    return pic;
  };

  // One decoded frame into d.frame: 1, the end of the stream: 0, failure or
  // cancel: negative. `skipBefore` lets non-reference packets that end before
  // it go undecoded.
  enum { kFrame = 1, kEnd = 0, kFailed = -1, kCancelled = -2 };
  auto nextFrame = [&](std::uint64_t gen, std::int64_t skipBefore) -> int {
    for (;;) {
      if (s.genNow.load(std::memory_order_relaxed) != gen) return kCancelled;
      int e = avcodec_receive_frame(d.ctx, d.frame);
      if (e == 0) return kFrame;
      if (e == AVERROR_EOF) return kEnd;
      if (e != AVERROR(EAGAIN)) return kFailed;
      if (d.flushed) return kEnd;
      e = av_read_frame(d.fmt, d.pkt);
      if (e < 0) {
        d.flushed = true;
        avcodec_send_packet(d.ctx, nullptr);
        continue;
      }
      if (d.pkt->stream_index != d.stream) {
        av_packet_unref(d.pkt);
        continue;
      }
      const bool before = d.pkt->pts != AV_NOPTS_VALUE &&
                          d.pkt->pts + std::max<std::int64_t>(1, d.pkt->duration) <= skipBefore;
      d.ctx->skip_frame = before ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      e = avcodec_send_packet(d.ctx, d.pkt);
      av_packet_unref(d.pkt);
      if (e < 0 && e != AVERROR(EAGAIN) && e != AVERROR_INVALIDDATA) return kFailed;
    }
  };

  auto frameTiming = [&](std::int64_t nominal) {
    std::int64_t pts = d.frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = d.frame->pts;
    const std::int64_t dur = d.frame->pkt_duration > 0 ? d.frame->pkt_duration : nominal;
    return std::pair{pts, dur};
  };

  auto fail = [&](std::uint64_t gen, const std::string& text) {
    std::lock_guard lk(s.m);
    if (s.gen != gen) return;
    s.error = PictureError::Decode;
    s.errorText = text;
    s.seeking = false;
    s.playing = false;
  };

  // Seeks to the frame that contains `target` seconds and publishes it.
  auto seekTo = [&](std::uint64_t gen, double target, double tb, std::int64_t startPts,
                    std::int64_t nominal, int outW, int outH) {
    const std::int64_t targetTs = std::max(startPts, startPts + ticksOf(target, tb));
    std::int64_t seekTs = targetTs;
    for (int attempt = 0; attempt <= kMaxSeekRetries; ++attempt) {
      // The last attempt decodes from the top of the file.
      const bool fromTop = attempt == kMaxSeekRetries || seekTs <= startPts;
      if (fromTop || av_seek_frame(d.fmt, d.stream, seekTs, AVSEEK_FLAG_BACKWARD) < 0)
        avformat_seek_file(d.fmt, d.stream, std::numeric_limits<std::int64_t>::min(), startPts,
                           startPts, 0);
      avcodec_flush_buffers(d.ctx);
      d.flushed = false;
      const std::int64_t skipBefore = targetTs - kKeepBefore * nominal;
      bool first = true, previewSent = false;
      std::shared_ptr<PictureFrame> last;
      std::int64_t lastPts = 0, lastDur = nominal;
      for (;;) {
        const int r = nextFrame(gen, skipBefore);
        if (r == kCancelled) return;
        if (r == kFailed)
          return fail(gen, "This picture failed to decode near " + std::to_string(target) + " s");
        if (r == kEnd) {
          // The target lies past the last frame: show the last one.
          std::lock_guard lk(s.m);
          if (s.gen != gen) return;
          s.endKnown = s.runEnded = true;
          s.endPts = last ? lastPts + lastDur : startPts;
          if (last) {
            s.insert({lastPts, lastDur, last}, lastPts);
            s.shown = last;
          }
          s.seeking = false;
          s.positioned = true;
          if (!s.locked) s.anchorClock = clockNow();
          if (!last)
            s.error = PictureError::Decode,
            s.errorText = "No picture could be decoded from this file";
          return;
        }
        auto [pts, dur] = frameTiming(nominal);
        if (first && !fromTop && pts > targetTs) {
          // The demuxer landed after the target: start one key frame earlier.
          seekTs = pts - std::max<std::int64_t>(nominal, (pts - targetTs) * 2 + nominal);
          break;
        }
        first = false;
        const bool contains = pts + dur > targetTs;
        if (!contains && pts < skipBefore) {
          if (!previewSent) {
            // A key frame on the way: something near to look at while decoding.
            previewSent = true;
            auto pic = convert(d.frame, outW, outH);
            std::lock_guard lk(s.m);
            if (s.gen != gen) return;
            const double t = s.secondsOf(pts);
            if (pic && (!s.shown || !s.shown->exact ||
                        std::abs(t - target) < std::abs(s.shown->time - target))) {
              pic->time = t;
              pic->duration = double(dur) * tb;
              pic->exact = false;
              s.shown = pic;
            }
          }
          continue;
        }
        auto pic = convert(d.frame, outW, outH);
        if (!pic) return fail(gen, "Cannot convert this picture's pixel format");
        pic->time = double(pts - startPts) * tb;
        pic->duration = double(dur) * tb;
        std::lock_guard lk(s.m);
        if (s.gen != gen) return;
        s.insert({pts, dur, pic}, targetTs);
        if (contains) {
          s.shown = pic;
          s.seeking = false;
          s.positioned = true;
          if (!s.locked) {
            s.anchorClock = clockNow();
            s.anchorPos = s.pos;
          }
          return;
        }
        last = pic;
        lastPts = pts;
        lastDur = dur;
      }
    }
  };

  // Decodes the next frame of the run into the cache.
  auto decodeAhead = [&](std::uint64_t gen, std::int64_t nominal, int outW, int outH) {
    // Playing, frames that end before the clock's position are never seen:
    // the non-reference ones among them go undecoded.
    std::int64_t skipBefore = std::numeric_limits<std::int64_t>::min();
    {
      std::lock_guard lk(s.m);
      if (s.playing && !s.seeking) skipBefore = s.tsOf(s.timeAt(clockNow()));
    }
    const int r = nextFrame(gen, skipBefore);
    if (r == kCancelled) return;
    if (r == kFailed) return fail(gen, "This picture failed to decode");
    std::unique_lock lk(s.m);
    if (s.gen != gen) return;
    if (r == kEnd) {
      s.endKnown = s.runEnded = true;
      s.endPts = s.cache.empty() ? s.startPts
                                 : std::max(s.endPts, s.cache.back().pts + s.cache.back().dur);
      return;
    }
    auto [pts, dur] = frameTiming(nominal);
    const std::int64_t playTs = s.tsOf(s.timeAt(clockNow()));
    if (s.playing && pts + dur <= playTs) {
      // Too late to be seen: dropped unconverted. A decoder far behind a
      // clock it must keep jumps to where the clock will be once it has
      // sought there, rather than showing every frame late.
      if (s.playing) ++s.lateFrames;
      if (s.locked && playTs - pts > kJumpBehind * nominal) {
        ++s.jumps;
        s.bump();
        s.seekPending = true;
        s.seekTarget = s.timeAt(clockNow()) + std::clamp(s.seekCost * 1.5, 0.1, 3.0);
        s.positioned = false;
      }
      return;
    }
    lk.unlock();
    auto pic = convert(d.frame, outW, outH);
    lk.lock();
    if (s.gen != gen || !pic) return;
    pic->time = s.secondsOf(pts);
    pic->duration = double(dur) * s.tb;
    s.insert({pts, dur, pic}, s.tsOf(s.timeAt(clockNow())));
  };

  std::unique_lock lk(s.m);
  for (;;) {
    const auto hasWork = [&] {
      if (s.quit || s.loadPending || s.seekPending) return true;
      if (!s.open || !s.positioned || s.runEnded || s.error != PictureError::None) return false;
      const std::size_t want = s.playing ? kAheadPlaying : kAheadPaused;
      return s.aheadOf(s.tsOf(s.timeAt(clockNow()))) < want;
    };
    // While playing, the playhead moves on by itself: look again every few ms.
    while (!hasWork()) s.wake.wait_for(lk, std::chrono::milliseconds(s.playing ? 4 : 250));
    if (s.quit) break;
    const std::uint64_t gen = s.gen;
    if (s.loadPending) {
      const std::string path = s.loadPath;
      s.loadPending = false;
      s.busy = true;
      lk.unlock();
      OpenResult r = openFile(path);
      lk.lock();
      s.busy = false;
      if (s.gen == gen && !path.empty()) {
        s.tb = r.tb;
        s.startPts = r.startPts;
        s.nominalDur = r.nominalDur;
        if (r.error == PictureError::None) {
          s.open = true;
          s.info = r.info;
          s.seekPending = true;
          s.seekTarget = s.pos;
        } else {
          s.error = r.error;
          s.errorText = r.text;
          s.seeking = false;
        }
      }
      s.idle.notify_all();
      continue;
    }
    const int outW = s.outW, outH = s.outH;
    const std::int64_t nominal = s.nominalDur;
    if (s.seekPending) {
      const double target = s.seekTarget;
      const double tb = s.tb;
      const std::int64_t startPts = s.startPts;
      s.seekPending = false;
      s.runEnded = false;
      s.busy = true;
      lk.unlock();
      const double began = steadySeconds();
      seekTo(gen, target, tb, startPts, nominal, outW, outH);
      lk.lock();
      if (s.gen == gen) s.seekCost = steadySeconds() - began;
      s.busy = false;
      s.idle.notify_all();
      continue;
    }
    lk.unlock();
    decodeAhead(gen, nominal, outW, outH);
    lk.lock();
  }
  lk.unlock();
  d.close();
}

}  // namespace tf::media
