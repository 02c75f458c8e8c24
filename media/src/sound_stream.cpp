/*
 * Plays the sound of a local file through a decoder thread and a ring of float blocks. The thread
 * opens the file, decodes and resamples it, and pushes filled blocks; pull() takes them out and
 * mixes them into the caller's buffers. Every seek, open and close of an open stream raises a
 * generation number, and blocks stamped with an older number are thrown away rather than played.
 * The mutex guards the path, seek target and quit flag, while the ring indices, gain, position and
 * flags are atomics, so pull() takes no lock.
 */
#include "media/sound_stream.h"

#include "local_input.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace tf::media {

// The file's sound as the decoder thread reads it: one format context, one
// decoder and one converter to float at the output's rate.
struct SoundStream::Decoder {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int outChannels = 2;
  double timeBase = 0;
  std::int64_t startPts = 0;
  std::vector<float> outLeft, outRight;

  ~Decoder() { release(); }

  // Works on a half-opened decoder too, since each pointer is either null or owned here. The free
  // calls also null the pointers, so a second release does nothing.
  void release() {
    swr_free(&swr);
    avcodec_free_context(&dec);
    if (fmt) avformat_close_input(&fmt);
    av_packet_free(&packet);
    av_frame_free(&frame);
    stream = -1;
  }

  bool open(const std::string& path, double rate) {
    release();
    if (detail::openLocalInput(&fmt, path) < 0) return false;
    if (avformat_find_stream_info(fmt, nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return false;
    // Packets of the other streams are not wanted, so the demuxer is told to drop them; run()
    // still checks the stream index of what arrives.
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (static_cast<int>(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;
    AVStream* st = fmt->streams[stream];
    dec = avcodec_alloc_context3(codec);
    if (!dec || avcodec_parameters_to_context(dec, st->codecpar) < 0) return false;
    dec->pkt_timebase = st->time_base;
    if (avcodec_open2(dec, codec, nullptr) < 0) return false;
    timeBase = av_q2d(st->time_base);
    // Some files don't start at timestamp zero. Seconds are counted from this value, both when
    // seeking and when a frame's time is computed.
    startPts = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    // Mono goes to both channels at full level, as the engine's copy does.
    outChannels = dec->ch_layout.nb_channels == 1 ? 1 : 2;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, outChannels);
    const int r = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLTP,
                                      static_cast<int>(std::lround(rate)), &dec->ch_layout,
                                      dec->sample_fmt, dec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (r < 0 || swr_init(swr) < 0) return false;
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    return packet && frame;
  }

  // Lands at or before the requested time; run() drops the surplus samples. With a time base of
  // 1/1000 and startPts 100, 2.5 s becomes timestamp 2600.
  void seek(double seconds) {
    const auto target = startPts + static_cast<std::int64_t>(std::floor(seconds / timeBase));
    av_seek_frame(fmt, stream, std::max(startPts, target), AVSEEK_FLAG_BACKWARD);
    // Clears frames from the old place, and also lets the decoder accept packets again after it
    // was drained at the end of the file.
    avcodec_flush_buffers(dec);
    // Closing and initialising again drops the samples buffered in the resampler but keeps its
    // settings.
    swr_close(swr);
    swr_init(swr);
  }

  // Converts `count` input samples from `skip` on; the output lands in outLeft/outRight.
  int convert(const AVFrame* f, int skip, int count) {
    const uint8_t* in[AV_NUM_DATA_POINTERS] = {};
    const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format));
    const int channels = f->ch_layout.nb_channels;
    if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format))) {
      for (int c = 0; c < channels && c < AV_NUM_DATA_POINTERS; ++c)
        in[c] = f->extended_data[c] + static_cast<std::ptrdiff_t>(skip) * bytes;
    } else {
      // Interleaved samples share one plane, so the offset spans all channels: skipping 480 stereo
      // 16-bit samples moves 480 * 2 * 2 = 1920 bytes.
      in[0] = f->extended_data[0] + static_cast<std::ptrdiff_t>(skip) * bytes * channels;
    }
    return run(in, count);
  }

  // A null input with count 0 flushes the resampler's tail. Returns the frames written, or 0 on
  // failure.
  int run(const uint8_t** in, int count) {
    // An upper bound that includes samples still held in the resampler, so the output may exceed
    // what `count` alone suggests.
    const int capacity = swr_get_out_samples(swr, count);
    if (capacity <= 0) return 0;
    outLeft.resize(static_cast<std::size_t>(capacity));
    outRight.resize(static_cast<std::size_t>(capacity));
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(outLeft.data()),
                       reinterpret_cast<uint8_t*>(outRight.data())};
    const int n = swr_convert(swr, out, capacity, in, count);
    if (n > 0 && outChannels == 1) std::copy_n(outLeft.begin(), n, outRight.begin());
    return std::max(n, 0);
  }
};

SoundStream::SoundStream(double outputRate)
    : m_rate(outputRate), m_ring(std::make_unique<Block[]>(RING_BLOCKS)) {}

SoundStream::~SoundStream() { close(); }

// True means only that the path is a regular file and the thread has started; a failure to decode
// shows up later in m_failed.
bool SoundStream::open(const std::string& path) {
  close();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  {
    std::lock_guard lock(m_mutex);
    m_path = path;
    m_seekTo = 0;
    m_quit = false;
  }
  m_failed.store(false, std::memory_order_release);
  m_position.store(0, std::memory_order_release);
  // The thread begins with served at 0, so the raised generation makes its first pass set up the
  // target and the block.
  m_generation.fetch_add(1, std::memory_order_acq_rel);
  m_open = true;
  m_thread = std::thread([this] { run(); });
  return true;
}

void SoundStream::close() {
  if (!m_open) return;
  {
    std::lock_guard lock(m_mutex);
    // Set under the mutex so the thread can't miss it between testing its wait condition and going
    // to sleep.
    m_quit = true;
  }
  m_wake.notify_all();
  m_thread.join();
  m_open = false;
  m_playing.store(false, std::memory_order_release);
  // What the ring still holds belongs to no generation the device will play.
  m_generation.fetch_add(1, std::memory_order_acq_rel);
}

void SoundStream::seek(double seconds) {
  seconds = std::max(0.0, seconds);
  {
    std::lock_guard lock(m_mutex);
    // Target and generation change under one lock, so the thread never pairs a new generation with
    // an older target.
    m_seekTo = seconds;
    m_generation.fetch_add(1, std::memory_order_acq_rel);
  }
  m_position.store(seconds, std::memory_order_release);
  m_wake.notify_all();
}

void SoundStream::setMuted(bool muted) {
  m_muted = muted;
  applyGain();
}

void SoundStream::setVolume(double volume) {
  m_volume = std::clamp(volume, 0.0, 1.0);
  applyGain();
}

void SoundStream::applyGain() {
  m_gain.store(m_muted ? 0.0f : static_cast<float>(m_volume), std::memory_order_release);
}

// Called from the decoder thread only. One slot stays empty so that equal indices mean an empty
// ring, which leaves room for RING_BLOCKS - 1 blocks.
bool SoundStream::push(const Block& b) {
  const std::size_t tail = m_tail.load(std::memory_order_relaxed);
  const std::size_t next = (tail + 1) % RING_BLOCKS;
  if (next == m_head.load(std::memory_order_acquire)) return false;
  m_ring[tail] = b;
  // The release store comes after the copy, so a reader that sees the new tail also sees the whole
  // block.
  m_tail.store(next, std::memory_order_release);
  return true;
}

void SoundStream::run() {
  Decoder d;
  std::string path;
  {
    std::lock_guard lock(m_mutex);
    path = m_path;
  }
  const bool opened = d.open(path, m_rate);
  if (!opened) m_failed.store(true, std::memory_order_release);

  auto block = std::make_unique<Block>();
  std::uint32_t served = 0;
  double target = 0;     // the first second of the generation
  bool trimmed = false;  // the samples before the target are dropped
  bool ended = false;
  auto waitFor = [this](std::uint32_t gen, std::chrono::milliseconds ms) {
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, ms,
                    [&] { return m_quit || m_generation.load(std::memory_order_acquire) != gen; });
  };
  // Queues converted frames into blocks of the generation; false when asked to stop.
  auto emit = [&](int n) -> bool {
    int done = 0;
    while (done < n) {
      if (block->frames == BLOCK_FRAMES) {
        while (!push(*block)) {
          // pull() doesn't signal m_wake when it frees a slot, so a full ring is retried every 5
          // ms; a quit or new generation ends the wait early.
          waitFor(served, std::chrono::milliseconds(5));
          std::lock_guard lock(m_mutex);
          if (m_quit || m_generation.load(std::memory_order_acquire) != served) return false;
        }
        // The next block starts where this one ended: 960 frames at 48000 Hz move start by 0.02 s.
        block->start += static_cast<double>(block->frames) / m_rate;
        block->frames = 0;
      }
      const int take = std::min(n - done, BLOCK_FRAMES - block->frames);
      std::copy_n(d.outLeft.data() + done, take, block->left + block->frames);
      std::copy_n(d.outRight.data() + done, take, block->right + block->frames);
      block->frames += take;
      done += take;
    }
    return true;
  };

  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_quit) break;
      const std::uint32_t gen = m_generation.load(std::memory_order_acquire);
      if (gen != served) {
        served = gen;
        target = m_seekTo;
        trimmed = false;
        ended = false;
        block->generation = served;
        block->frames = 0;
        block->start = target;
        if (opened) d.seek(target);
      }
    }
    // After the end or a failed open the thread stays alive and idle; a later seek clears `ended`
    // and decoding resumes.
    if (!opened || ended) {
      waitFor(served, std::chrono::milliseconds(50));
      continue;
    }
    int r = av_read_frame(d.fmt, d.packet);
    if (r >= 0 && d.packet->stream_index != d.stream) {
      av_packet_unref(d.packet);
      continue;
    }
    // A null packet puts the decoder into draining, so the frames it still holds come out in the
    // loop below.
    r = r >= 0 ? avcodec_send_packet(d.dec, d.packet) : avcodec_send_packet(d.dec, nullptr);
    av_packet_unref(d.packet);
    bool stop = false;
    while (!stop && avcodec_receive_frame(d.dec, d.frame) >= 0) {
      int skip = 0;
      const int count = d.frame->nb_samples;
      if (!trimmed) {
        const std::int64_t pts = d.frame->best_effort_timestamp;
        // A frame without a timestamp is taken to start at the target, so nothing is cut from it.
        const double t = pts == AV_NOPTS_VALUE ? target : (pts - d.startPts) * d.timeBase;
        const auto before =
            static_cast<std::int64_t>(std::llround((target - t) * d.frame->sample_rate));
        // With a target of 10 s at 48000 Hz and 1024-sample frames, one starting at 9.97 s has
        // 1440 samples before the target and is dropped whole; one at 9.99 s has 480, so 544 are
        // kept.
        if (before >= count) {
          av_frame_unref(d.frame);
          continue;
        }
        skip = static_cast<int>(std::max<std::int64_t>(0, before));
        trimmed = true;
      }
      const int n = d.convert(d.frame, skip, count - skip);
      av_frame_unref(d.frame);
      if (!emit(n)) stop = true;
    }
    if (stop) continue;
    if (r < 0) {
      // The end: the converter's tail, then what is left of the last block.
      const int n = d.run(nullptr, 0);
      if (emit(n) && block->frames > 0) {
        while (!push(*block)) {
          waitFor(served, std::chrono::milliseconds(5));
          std::lock_guard lock(m_mutex);
          if (m_quit || m_generation.load(std::memory_order_acquire) != served) break;
        }
        block->frames = 0;
      }
      ended = true;
    }
  }
}

// Adds to the buffers instead of overwriting them, so the caller provides their starting content;
// frames that can't be served are left untouched.
void SoundStream::pull(float* left, float* right, int frames) noexcept {
  const std::uint32_t gen = m_generation.load(std::memory_order_acquire);
  const bool playing = m_playing.load(std::memory_order_acquire);
  const float gain = m_gain.load(std::memory_order_acquire);
  int done = 0;
  while (done < frames) {
    if (m_current.generation == gen && m_read < m_current.frames) {
      // Paused, the block waits where it is.
      if (!playing) return;
      const int take = std::min(frames - done, m_current.frames - m_read);
      for (int i = 0; i < take; ++i) {
        left[done + i] += m_current.left[m_read + i] * gain;
        right[done + i] += m_current.right[m_read + i] * gain;
      }
      m_read += take;
      done += take;
      m_position.store(m_current.start + m_read / m_rate, std::memory_order_release);
      continue;
    }
    // The next block; those of an older generation are dropped, even when paused.
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    if (head == m_tail.load(std::memory_order_acquire)) break;
    // The block is copied out before the head moves, because from then on the decoder thread may
    // overwrite the slot.
    m_current = m_ring[head];
    m_read = 0;
    m_head.store((head + 1) % RING_BLOCKS, std::memory_order_release);
  }
  // Counts the frames missing when the ring runs dry during playback: 512 requested and 200
  // delivered adds 312. Paused calls don't count.
  if (playing && done < frames) m_starved.fetch_add(frames - done, std::memory_order_relaxed);
}

}  // namespace tf::media
