#pragma once
// The sound card behind the live engine, through a small interface: list the
// outputs, open one (it then pulls frames from a LiveEngine on its own thread
// until closed), and count underruns. AudioOutput is the output of the
// process: it opens the device on first need, keeps it open for the life of
// the engine, and moves it to another device on request.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/live_engine.h"

namespace tf::audio {

struct OutputDeviceInfo {
  std::string id;  // stable within a run; "" is never an id
  std::string name;
  bool isDefault = false;
  bool operator==(const OutputDeviceInfo&) const = default;
};

struct OutputRequest {
  std::string deviceId;  // "" for the system's default output
  double sampleRate = 48000;
  double latencySeconds = DEFAULT_OUTPUT_LATENCY;
  static constexpr double DEFAULT_OUTPUT_LATENCY = 0.08;
};

struct OpenedOutput {
  double sampleRate = 0;
  double latencySeconds = 0;  // the output latency the device reports
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  virtual std::vector<OutputDeviceInfo> devices() = 0;
  // Opens the output and starts pulling from `engine` (which must be at the
  // opened rate and outlive the stream); sets the engine's latency. Fails
  // (nullopt, lastError() says why) when the device cannot be opened.
  virtual std::optional<OpenedOutput> open(const OutputRequest& request, LiveEngine& engine) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // Periods the device reported it could not fill in time, since it was made.
  virtual uint64_t underruns() const = 0;
  virtual std::string lastError() const = 0;
  // Whether the device's callback thread got real-time scheduling; none
  // until the device has said (or when it cannot tell).
  virtual std::optional<bool> realtime() const { return std::nullopt; }
};

// A device pulled by hand, for tests: nothing plays until pull().
class FakeOutputDevice : public OutputDevice {
 public:
  std::vector<OutputDeviceInfo> list = {{"fake:0", "Fake Output", true},
                                        {"fake:1", "Fake Two", false}};
  double rate = 48000;
  int64_t latencyFrames = 0;
  bool refuse = false;  // open() fails

  std::vector<OutputDeviceInfo> devices() override { return list; }
  std::optional<OpenedOutput> open(const OutputRequest& request, LiveEngine& engine) override;
  void close() override { m_engine = nullptr; }
  bool isOpen() const override { return m_engine != nullptr; }
  uint64_t underruns() const override { return m_underruns; }
  std::string lastError() const override { return m_error; }

  // Renders `frames` frames (interleaved stereo); empty when closed. With
  // `timing` the device says when the buffer is heard, as a sound card does.
  std::vector<float> pull(int frames, const DeviceTiming* timing = nullptr);
  // Pulls `frames` in periods of `period` and answers the left channel.
  std::vector<float> pullLeft(int64_t frames, int period = 256);
  void underrun() { ++m_underruns; }
  std::string openedId() const { return m_openedId; }

 private:
  LiveEngine* m_engine = nullptr;
  uint64_t m_underruns = 0;
  std::string m_error;
  std::string m_openedId;
};

// Counts underruns per playback run: one notice per run, however many periods
// were lost, read on the interface thread.
class UnderrunWatch {
 public:
  uint64_t atRunStart() const { return m_atRunStart; }
  void beginRun(uint64_t count) {
    m_atRunStart = count;
    m_told = false;
  }
  // The line to log, once per run, when the device lost periods since the run began.
  std::optional<std::string> notice(uint64_t count);

 private:
  uint64_t m_atRunStart = 0;
  bool m_told = false;
};

// Converts decoded sound to another rate (libswresample in the application).
using Resampler =
    std::function<std::shared_ptr<const DecodedAudio>(const DecodedAudio&, double rate)>;

class AudioOutput {
 public:
  // `device` must outlive the output.
  AudioOutput(OutputDevice& device, OutputRequest request = {});
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Opens the device when it is not yet open; false without an output.
  bool ensure();
  bool running() const { return m_device.isOpen(); }
  // The engine, once the device has been opened (it outlives a closed device).
  LiveEngine* engine() { return m_engine.get(); }
  // The engine clock, when the output runs.
  std::optional<double> now() const;

  // Moves the output to the device with that id ("" the default); a device
  // that cannot be opened leaves the output on the default one. Answers
  // whether the chosen device is the one playing.
  bool selectDevice(const std::string& id);
  std::string selectedDevice() const { return m_request.deviceId; }
  std::vector<OutputDeviceInfo> devices() { return m_device.devices(); }
  void close();

  void setResampler(Resampler r) { m_resampler = std::move(r); }
  // `audio` at the engine's rate: itself, or converted; none without a
  // resampler or an engine, or when conversion fails.
  std::shared_ptr<const DecodedAudio> atEngineRate(std::shared_ptr<const DecodedAudio> audio);

  // Underruns: the periods the device reported lost plus the stalls the
  // engine skipped over. A run begins when playback starts; notice() gives
  // the line to log once per run.
  uint64_t underruns() const;
  void beginRun() { m_watch.beginRun(underruns()); }
  // Underruns since the run began.
  uint64_t runUnderruns() const { return underruns() - m_watch.atRunStart(); }
  std::optional<std::string> underrunNotice() { return m_watch.notice(underruns()); }
  // The output latency asked of the device (seconds); a running output
  // reopens with it.
  void setLatency(double seconds);
  std::string lastError() const { return m_device.lastError(); }
  std::optional<bool> realtime() const { return m_device.realtime(); }

 private:
  bool openOn(const std::string& id);

  OutputDevice& m_device;
  OutputRequest m_request;
  std::unique_ptr<LiveEngine> m_engine;
  Resampler m_resampler;
  UnderrunWatch m_watch;
};

}  // namespace tf::audio
