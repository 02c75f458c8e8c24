#pragma once
// The picture's own sound when the engine holds no copy of it: streamed from
// the file onto the picture bus. It starts on an engine frame, so the stream
// lines up with the clicks and the picture to the sample, like a voice.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/live_engine.h"
#include "audio/output_device.h"
#include "media/sound_stream.h"

namespace tf::playback {

class OwnSound : public audio::StreamSource {
 public:
  ~OwnSound() override { stop(); }

  bool active() const { return m_engine != nullptr; }
  audio::LiveEngine* engine() const { return m_engine; }

  bool start(audio::AudioOutput& output, const std::string& path) {
    stop();
    if (!output.ensure() || !output.engine()) return false;
    audio::LiveEngine& e = *output.engine();
    if (!m_stream || m_stream->outputRate() != e.sampleRate())
      m_stream = std::make_unique<media::SoundStream>(e.sampleRate());
    if (!m_stream->open(path)) return false;
    m_engine = &e;
    m_engine->attachStream(audio::Bus::Picture, this);
    return true;
  }
  void stop() {
    if (m_engine) m_engine->detachStream(this);
    m_engine = nullptr;
    if (m_stream) m_stream->close();
  }
  void setMuted(bool muted) {
    if (m_stream) m_stream->setMuted(muted);
  }

  // Plays from `seconds` into the sound, its first frame on engine time `at`
  // (a negative `seconds` starts the sound that much later).
  void playFrom(double seconds, double at) {
    if (!active()) return;
    if (seconds < 0) {
      at -= seconds;
      seconds = 0;
    }
    m_stream->setPlaying(false);
    m_startFrame.store(audio::frameAtOrAfter(at, m_engine->sampleRate()),
                       std::memory_order_release);
    m_stream->seek(seconds);
    m_stream->setPlaying(true);
  }
  // Holds at `seconds`, silent.
  void hold(double seconds) {
    if (!active()) return;
    m_stream->setPlaying(false);
    m_startFrame.store(INT64_MAX, std::memory_order_release);
    if (std::abs(m_stream->position() - seconds) > 1e-6) m_stream->seek(seconds);
  }
  // Seconds into the sound of the frame the engine renders next, while
  // playing past its start; negative while holding or waiting.
  double nextFramePosition() const {
    if (!active() || !m_stream->playing()) return -1;
    if (m_engine->renderedFrames() < m_startFrame.load(std::memory_order_acquire)) return -1;
    return m_stream->position();
  }

  void pull(float* left, float* right, int frames, int64_t firstFrame) noexcept override {
    // Silent until the start frame, then the stream from its first frame on.
    const int64_t start = m_startFrame.load(std::memory_order_acquire);
    if (firstFrame + frames <= start) return;
    const int skip = firstFrame < start ? static_cast<int>(start - firstFrame) : 0;
    m_stream->pull(left + skip, right + skip, frames - skip);
  }

 private:
  std::unique_ptr<media::SoundStream> m_stream;
  audio::LiveEngine* m_engine = nullptr;
  std::atomic<int64_t> m_startFrame{INT64_MAX};
};

}  // namespace tf::playback
