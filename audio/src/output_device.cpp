/*
 * Opens and reopens the sound device around one LiveEngine, so the timeline goes on when the
 * device or latency changes. AudioOutput creates the engine at the first successful open, and from
 * then on asks devices for that engine's rate. When the chosen device fails, it falls back to the
 * default, which an empty id stands for. FakeOutputDevice renders when its pull is called, which
 * lets a caller step the engine by hand.
 */
#include "audio/output_device.h"

#include <cmath>

namespace tf::audio {

// An empty id is accepted without a match in the list. The engine must already run at the device's
// rate, or the open fails with the reason in m_error.
std::optional<OpenedOutput> FakeOutputDevice::open(const OutputRequest& request,
                                                   LiveEngine& engine) {
  if (refuse) {
    m_error = "device refused";
    return std::nullopt;
  }
  bool known = request.deviceId.empty();
  for (const auto& d : list) known = known || d.id == request.deviceId;
  if (!known) {
    m_error = "no such device: " + request.deviceId;
    return std::nullopt;
  }
  if (engine.sampleRate() != rate) {
    m_error = "rate mismatch";
    return std::nullopt;
  }
  m_openedId = request.deviceId;
  m_engine = &engine;
  engine.setLatencyFrames(latencyFrames);
  return OpenedOutput{rate, static_cast<double>(latencyFrames) / rate};
}

std::vector<float> FakeOutputDevice::pull(int frames, const DeviceTiming* timing) {
  if (!m_engine) return {};
  std::vector<float> out(static_cast<size_t>(frames) * 2);
  m_engine->render(out.data(), frames, timing);
  return out;
}

std::vector<float> FakeOutputDevice::pullLeft(int64_t frames, int period) {
  std::vector<float> left;
  left.reserve(static_cast<size_t>(std::max<int64_t>(0, frames)));
  while (frames > 0 && m_engine) {
    // The last period may be short: 1000 frames with a period of 480 are pulled as 480, 480 and
    // 40.
    const int n = static_cast<int>(std::min<int64_t>(period, frames));
    const auto out = pull(n);
    for (int i = 0; i < n; ++i) left.push_back(out[2 * static_cast<size_t>(i)]);
    frames -= n;
  }
  return left;
}

// Speaks at most once until m_told is cleared, and counts from the start of the run: 5 then and 8
// now reports 3 dropouts.
std::optional<std::string> UnderrunWatch::notice(uint64_t count) {
  if (m_told || count <= m_atRunStart) return std::nullopt;
  m_told = true;
  const uint64_t lost = count - m_atRunStart;
  return "audio output underrun: " + std::to_string(lost) + (lost == 1 ? " dropout" : " dropouts") +
         " in this playback run; time ran on and the sound rejoined (a longer output latency in "
         "Preferences may help)";
}

AudioOutput::AudioOutput(OutputDevice& device, OutputRequest request)
    : m_device(device), m_request(std::move(request)) {}

AudioOutput::~AudioOutput() { close(); }

void AudioOutput::close() { m_device.close(); }

bool AudioOutput::openOn(const std::string& id) {
  OutputRequest r = m_request;
  r.deviceId = id;
  // An existing engine fixes the rate, because its frame positions and the buffers prepared for it
  // count at that rate.
  if (m_engine) r.sampleRate = m_engine->sampleRate();
  if (!m_engine) {
    // The engine takes the rate the device opens at; a device that opens at
    // another rate than asked is opened again at its own.
    auto probe = std::make_unique<LiveEngine>(r.sampleRate);
    auto opened = m_device.open(r, *probe);
    if (!opened) return false;
    if (opened->sampleRate != r.sampleRate) {
      m_device.close();
      r.sampleRate = opened->sampleRate;
      probe = std::make_unique<LiveEngine>(r.sampleRate);
      if (!m_device.open(r, *probe)) return false;
    }
    // Kept after a successful open, so a failed first attempt leaves no engine behind.
    m_engine = std::move(probe);
    return true;
  }
  return m_device.open(r, *m_engine).has_value();
}

// The fallback leaves the requested id as it is, so a later call with the device closed tries the
// chosen one first.
bool AudioOutput::ensure() {
  if (m_device.isOpen()) return true;
  if (openOn(m_request.deviceId)) return true;
  return !m_request.deviceId.empty() && openOn("");
}

std::optional<double> AudioOutput::now() const {
  if (!m_engine || !m_device.isOpen()) return std::nullopt;
  return m_engine->now();
}

// Stalls that the engine found from timing are added to those the device counted itself.
uint64_t AudioOutput::underruns() const {
  return m_device.underruns() + (m_engine ? m_engine->stalls() : 0);
}

void AudioOutput::setLatency(double seconds) {
  if (seconds == m_request.latencySeconds) return;
  m_request.latencySeconds = seconds;
  // A running output reopens at once on the same engine, so its timeline goes on.
  if (m_device.isOpen() && !openOn(m_request.deviceId)) openOn("");
}

// False means the chosen device did not open, even if the default now plays in its place. The id
// stays in the request either way.
bool AudioOutput::selectDevice(const std::string& id) {
  m_request.deviceId = id;
  if (!m_device.isOpen() && !m_engine) return true;  // applied when first opened
  m_device.close();
  if (openOn(id)) return true;
  openOn("");
  return false;
}

// Returns the same object when the rates agree. Null covers a missing engine, no resampler and a
// conversion that came back at another rate, so the output should have been opened first.
std::shared_ptr<const DecodedAudio> AudioOutput::atEngineRate(
    std::shared_ptr<const DecodedAudio> audio) {
  if (!audio || !m_engine) return nullptr;
  if (audio->sampleRate == m_engine->sampleRate()) return audio;
  if (!m_resampler) return nullptr;
  auto converted = m_resampler(*audio, m_engine->sampleRate());
  if (!converted || converted->sampleRate != m_engine->sampleRate()) return nullptr;
  return converted;
}

}  // namespace tf::audio
