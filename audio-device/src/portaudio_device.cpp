/*
 * Runs one PortAudio output stream whose callback has a LiveEngine fill each buffer. open()
 * resolves an id to a device index, opens the stream, tells the engine its latency and only then
 * starts the callbacks; close() stops them before the engine pointer is dropped. The callback
 * reads m_engine and m_stated as plain fields, so both are written before the stream starts, while
 * the counters it updates are atomics that other threads can read at any time.
 */
#include "audio_device/portaudio_device.h"

#include <pa_linux_alsa.h>
#include <portaudio.h>

#include <sched.h>

#include <cmath>
#include <cstring>

namespace tf::audio_device {

namespace {

// Frames per callback: one period of the output. A stall shorter than this is
// not seen; a longer one is skipped over by the engine's timeline.
constexpr unsigned long PERIOD_FRAMES = 256;

// Built from names because PortAudio's indices can change between runs. An index without device or
// host API information gives an empty string.
std::string deviceId(PaDeviceIndex i) {
  const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
  const PaHostApiInfo* api = d ? Pa_GetHostApiInfo(d->hostApi) : nullptr;
  if (!d || !api) return {};
  return std::string(api->name) + ":" + d->name;
}

// The device the empty id names: ALSA's "pulse" when present, else the default.
PaDeviceIndex defaultDevice() {
  for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
    const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
    const PaHostApiInfo* api = d ? Pa_GetHostApiInfo(d->hostApi) : nullptr;
    if (api && api->type == paALSA && d->maxOutputChannels > 0 &&
        std::strcmp(d->name, "pulse") == 0) {
      return i;
    }
  }
  return Pa_GetDefaultOutputDevice();
}

}  // namespace

PortAudioDevice::PortAudioDevice() {
  const PaError e = Pa_Initialize();
  m_initialised = e == paNoError;
  if (!m_initialised) m_error = Pa_GetErrorText(e);
}

PortAudioDevice::~PortAudioDevice() {
  close();
  // Pa_Terminate may only pair with a Pa_Initialize that succeeded, and the stream has to be
  // closed before it.
  if (m_initialised) Pa_Terminate();
}

std::vector<audio::OutputDeviceInfo> PortAudioDevice::devices() {
  std::vector<audio::OutputDeviceInfo> out;
  if (!m_initialised) return out;
  // Without a default this is paNoDevice, which is negative, so no entry gets marked as the
  // default.
  const PaDeviceIndex def = defaultDevice();
  for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
    const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
    if (!d || d->maxOutputChannels <= 0) continue;
    out.push_back({deviceId(i), d->name, i == def});
  }
  return out;
}

std::optional<audio::OpenedOutput> PortAudioDevice::open(const audio::OutputRequest& request,
                                                         audio::LiveEngine& engine) {
  // The old stream goes first, so a failed open leaves the device closed rather than on its
  // previous output.
  close();
  if (!m_initialised) return std::nullopt;
  PaDeviceIndex index = paNoDevice;
  if (request.deviceId.empty()) {
    index = defaultDevice();
  } else {
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
      // The search runs on after a match: if two devices share an id, the later one is opened.
      if (deviceId(i) == request.deviceId) index = i;
    }
  }
  if (index == paNoDevice) {
    m_error = request.deviceId.empty() ? "no output device" : "no such device: " + request.deviceId;
    return std::nullopt;
  }
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  PaStreamParameters params{};
  params.device = index;
  params.channelCount = 2;
  params.sampleFormat = paFloat32;
  params.suggestedLatency = request.latencySeconds;
  if (info->maxOutputChannels < 2) {
    m_error = "the device has fewer than two output channels";
    return std::nullopt;
  }
  // Set before the stream exists, since the callback uses the engine from its first run and takes
  // −1 as "scheduling not looked at yet".
  m_engine = &engine;
  m_realtime.store(-1);
  m_latencySum.store(0);
  m_callbacks.store(0);
  PaStream* stream = nullptr;
  PaError e = Pa_OpenStream(
      &stream, nullptr, &params, engine.sampleRate(), PERIOD_FRAMES, paNoFlag,
      [](const void* in, void* out, unsigned long frames, const PaStreamCallbackTimeInfo* time,
         PaStreamCallbackFlags flags,
         void* self) { return PortAudioDevice::callback(in, out, frames, time, flags, self); },
      this);
  if (e != paNoError) {
    m_error = Pa_GetErrorText(e);
    m_engine = nullptr;
    return std::nullopt;
  }
  // Takes effect when the audio thread is created, so it has to come before Pa_StartStream.
  if (Pa_GetHostApiInfo(info->hostApi)->type == paALSA) PaAlsa_EnableRealtimeScheduling(stream, 1);
  const PaStreamInfo* si = Pa_GetStreamInfo(stream);
  const double latency = si ? si->outputLatency : request.latencySeconds;
  // The engine counts latency in frames: 0.05 s at 48000 Hz becomes 2400.
  engine.setLatencyFrames(static_cast<int64_t>(std::llround(latency * engine.sampleRate())));
  m_period = static_cast<int>(PERIOD_FRAMES);
  m_stated = latency;
  m_stream = stream;
  e = Pa_StartStream(stream);
  if (e != paNoError) {
    m_error = Pa_GetErrorText(e);
    Pa_CloseStream(stream);
    m_stream = nullptr;
    m_engine = nullptr;
    return std::nullopt;
  }
  return audio::OpenedOutput{engine.sampleRate(), latency};
}

void PortAudioDevice::close() {
  if (!m_stream) return;
  // Waits until the callback has finished for good; clearing m_engine earlier would let a running
  // callback follow a null pointer.
  Pa_StopStream(m_stream);
  Pa_CloseStream(m_stream);
  m_stream = nullptr;
  m_engine = nullptr;
}

double PortAudioDevice::measuredLatency() const {
  const uint64_t n = callbacks();
  return n ? m_latencySum.load() / static_cast<double>(n) : 0;
}

int PortAudioDevice::callback(const void*, void* output, unsigned long frames, const void* timeInfo,
                              unsigned long flags, void* self) {
  auto* d = static_cast<PortAudioDevice*>(self);
  // Once per stream: did the thread get real-time scheduling? (One system
  // call, no lock.)
  if (d->m_realtime.load(std::memory_order_relaxed) < 0) {
    const int policy = sched_getscheduler(0);
    d->m_realtime.store(policy == SCHED_FIFO || policy == SCHED_RR ? 1 : 0,
                        std::memory_order_relaxed);
  }
  if (flags & paOutputUnderflow) d->m_underruns.fetch_add(1, std::memory_order_relaxed);
  const auto* t = static_cast<const PaStreamCallbackTimeInfo*>(timeInfo);
  // When this buffer is heard, on the steady clock: PortAudio's stream times
  // are wall-clock seconds, so only their difference is used.
  audio::DeviceTiming timing{audio::steadySeconds(), d->m_stated};
  if (t && t->outputBufferDacTime > 0 && t->currentTime > 0) {
    const double heardIn = t->outputBufferDacTime - t->currentTime;
    // A separate load and store is enough here, because the callback is the only writer while the
    // stream runs.
    d->m_latencySum.store(d->m_latencySum.load(std::memory_order_relaxed) + heardIn,
                          std::memory_order_relaxed);
    // Counts just the buffers that carried usable times, so that measuredLatency() divides the sum
    // by the number of its terms.
    d->m_callbacks.fetch_add(1, std::memory_order_relaxed);
    // A delay of 0.06 s is passed on, but −0.01 or 3 s leaves the stated latency in place for the
    // engine's clock.
    if (heardIn >= 0 && heardIn < 2) timing.heardIn = heardIn;
  }
  d->m_engine->render(static_cast<float*>(output), static_cast<int>(frames), &timing);
  return paContinue;
}

}  // namespace tf::audio_device
