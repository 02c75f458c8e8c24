#pragma once
// The output device through PortAudio. Device ids are "<host API>:<device
// name>"; the empty id opens ALSA's "pulse" device when there is one (the
// sound server, which Debian's PortAudio reaches only through ALSA), else
// PortAudio's default output.
//
// The stream pulls from the engine on PortAudio's callback thread, asked for
// real-time scheduling; the callback only renders and counts: underruns from
// the status flags, and the output time PortAudio states for each buffer
// (outputBufferDacTime − currentTime), for the figures. The engine's latency
// is the stream's stated output latency: the per-callback figure moves while
// the buffer fills (it reads 60–70 ms over the first callbacks and about
// 97 ms later on the null sink), and a clock must not jump.

#include <atomic>
#include <memory>

#include "audio/output_device.h"

namespace tf::audio_device {

class PortAudioDevice : public audio::OutputDevice {
 public:
  PortAudioDevice();
  ~PortAudioDevice() override;
  PortAudioDevice(const PortAudioDevice&) = delete;
  PortAudioDevice& operator=(const PortAudioDevice&) = delete;

  // Whether PortAudio itself started (false: no device ever opens).
  bool available() const { return m_initialised; }

  std::vector<audio::OutputDeviceInfo> devices() override;
  std::optional<audio::OpenedOutput> open(const audio::OutputRequest& request,
                                          audio::LiveEngine& engine) override;
  void close() override;
  bool isOpen() const override { return m_stream != nullptr; }
  uint64_t underruns() const override { return m_underruns.load(std::memory_order_relaxed); }
  std::string lastError() const override { return m_error; }

  // Frames per callback the stream was opened with.
  int periodFrames() const { return m_period; }
  // The mean per-callback output time (seconds) since the stream opened, and
  // how many callbacks it covers.
  double statedLatency() const { return m_stated; }
  double measuredLatency() const;
  uint64_t callbacks() const { return m_callbacks.load(std::memory_order_relaxed); }
  std::optional<bool> realtime() const override {
    const int r = m_realtime.load(std::memory_order_relaxed);
    if (r < 0) return std::nullopt;
    return r == 1;
  }

 private:
  static int callback(const void* input, void* output, unsigned long frames, const void* timeInfo,
                      unsigned long flags, void* self);

  bool m_initialised = false;
  void* m_stream = nullptr;
  audio::LiveEngine* m_engine = nullptr;
  int m_period = 0;
  double m_stated = 0;
  std::string m_error;
  std::atomic<uint64_t> m_underruns{0};
  std::atomic<uint64_t> m_callbacks{0};
  std::atomic<double> m_latencySum{0};
  std::atomic<int> m_realtime{-1};  // the callback thread's policy, once seen
};

}  // namespace tf::audio_device
