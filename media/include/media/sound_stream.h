#pragma once
// The picture's own sound, streamed: a decoder thread reads the file's first
// sound stream, converts it to two float channels at the output's rate and
// keeps about a second and a half decoded ahead in a lock-free ring; the
// audio device's thread pulls from the ring.
//
// Three threads meet here. The owner (the user interface) opens, seeks, plays
// and pauses; the decoder thread fills the ring; the device thread calls
// pull(), which never locks, allocates, frees or logs. Every open and every
// seek starts a new generation: the decoder flushes and refills from the new
// position, and pull() drops whatever an older generation left in the ring.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tf::media {

class SoundStream {
 public:
  static constexpr int BLOCK_FRAMES = 512;
  static constexpr int RING_BLOCKS = 128;  // 65536 frames: 1.4 s at 48 kHz

  explicit SoundStream(double outputRate);
  ~SoundStream();
  SoundStream(const SoundStream&) = delete;
  SoundStream& operator=(const SoundStream&) = delete;

  // ---- owner thread ----

  // Starts decoding the file's sound from 0, paused. False when there is no
  // file at the path; a file without decodable sound sets failed() later.
  bool open(const std::string& path);
  void close();
  bool isOpen() const { return m_open; }
  // Flushes what is decoded and refills from `seconds` into the sound.
  void seek(double seconds);
  void setPlaying(bool playing) { m_playing.store(playing, std::memory_order_release); }
  bool playing() const { return m_playing.load(std::memory_order_acquire); }
  void setMuted(bool muted);
  void setVolume(double volume);
  // Seconds into the sound of the next frame pull() hands out.
  double position() const { return m_position.load(std::memory_order_acquire); }
  // True when the file has no sound the decoder can read.
  bool failed() const { return m_failed.load(std::memory_order_acquire); }
  // Frames pull() wanted while playing and found nothing decoded.
  std::int64_t starvedFrames() const { return m_starved.load(std::memory_order_relaxed); }
  double outputRate() const { return m_rate; }

  // ---- device thread ----

  // Adds the next `frames` frames (times the gain) into `left` and `right`;
  // paused, it hands out and consumes nothing.
  void pull(float* left, float* right, int frames) noexcept;

 private:
  struct Block {
    std::uint32_t generation = 0;
    int frames = 0;
    double start = 0;  // seconds into the sound of the block's first frame
    float left[BLOCK_FRAMES];
    float right[BLOCK_FRAMES];
  };
  struct Decoder;

  void run();
  void applyGain();
  bool push(const Block& b);

  const double m_rate;
  bool m_open = false;
  std::thread m_thread;

  // Owner and decoder thread.
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::string m_path;
  double m_seekTo = 0;
  bool m_quit = false;
  bool m_muted = false;
  double m_volume = 1;

  // Shared with the device thread.
  std::atomic<std::uint32_t> m_generation{0};
  std::atomic<bool> m_playing{false};
  std::atomic<float> m_gain{1};
  std::atomic<double> m_position{0};
  std::atomic<bool> m_failed{false};
  std::atomic<std::int64_t> m_starved{0};

  // The ring: the decoder thread writes at the tail, the device thread reads
  // at the head.
  std::unique_ptr<Block[]> m_ring;
  alignas(64) std::atomic<std::size_t> m_head{0};
  alignas(64) std::atomic<std::size_t> m_tail{0};

  // Device thread only.
  Block m_current;
  int m_read = 0;
};

}  // namespace tf::media
