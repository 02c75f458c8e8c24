#pragma once
// Media tracks: the picture's sound and the music, each a sample player glued
// to the transport on the always-running output, plus the PCM transfer block
// reader and the peak strip the timeline draws.
//
// Offsets are seconds into the track's sound; the engine clock is the heard
// position (AudioOutput::now). A track plays its sound converted to the
// output's rate; a sound it cannot play whole (no output, no conversion, or
// longer than MAX_TRACK_SECONDS) is refused by setBuffer, never cut short.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/output_device.h"

namespace tf::audio {

inline constexpr double MAX_TRACK_SECONDS = 1500;
inline constexpr double SYNC_TOLERANCE = 0.06;
inline constexpr double SYNC_LEAD_IN = -0.02;  // a wanted offset above this starts the track
inline constexpr double BLIP_MS = 140;
inline constexpr int DEFAULT_PEAK_BUCKETS = 2000;

// A peak strip: one normalised peak per bucket (the loudest is 1, silence all
// 0); bucket i of n covers i/n to (i+1)/n of the duration.
struct WaveData {
  std::vector<float> peaks;
  double duration = 0;
};

// The PCM transfer block ("TFPC", rate, channels, frames, then interleaved
// 16-bit samples, little-endian) as two-channel float sound; none when the
// block is malformed. Zero frames give one silent frame.
std::optional<DecodedAudio> parsePcm(std::span<const uint8_t> bytes);

// The number of buckets for a sound: about 20 a second, at least 16, at most `buckets`.
int peakBucketCount(double duration, int buckets);
// Folds sound into a peak strip, reading every fourth sample of each bucket.
// `channels` are the sound's channels, each of the same length.
WaveData foldPeaks(const std::vector<const std::vector<float>*>& channels, double sampleRate,
                   int buckets = DEFAULT_PEAK_BUCKETS);

class AudioTrack {
 public:
  AudioTrack(AudioOutput& output, Bus bus) : m_output(output), m_bus(bus) {}
  ~AudioTrack();
  AudioTrack(const AudioTrack&) = delete;
  AudioTrack& operator=(const AudioTrack&) = delete;

  // Stops the track, then replaces its sound (nullptr: none). False when
  // the sound cannot be played whole: the track then holds none.
  bool setBuffer(std::shared_ptr<const DecodedAudio> audio);
  bool hasBuffer() const { return m_audio != nullptr; }
  double duration() const { return m_audio ? m_audio->duration() : 0; }

  // Starts playback at that offset now.
  void playAt(double offset);
  // Plays from `offset` seconds into the sound, heard from engine time `at`
  // on (a negative offset starts the sound's first sample that much later);
  // a sound already playing hands over on the same frame.
  void playFrom(double offset, double at);
  void stop();
  // Keeps the track on the transport: called every display frame while it plays.
  void sync(double want, double tolerance = SYNC_TOLERANCE);
  void setMuted(bool muted);
  // A short taste of the sound at that offset; silent for offsets outside it.
  void blip(double offset, double ms = BLIP_MS);
  std::optional<WaveData> peaks(int buckets = DEFAULT_PEAK_BUCKETS) const;

  bool playing();
  bool muted() const { return m_muted; }
  // Seconds into the sound while playing, −1 otherwise.
  double position();

 private:
  void refresh();

  AudioOutput& m_output;
  Bus m_bus;
  std::shared_ptr<const DecodedAudio> m_audio;     // as given
  std::shared_ptr<const DecodedAudio> m_playable;  // at the engine's rate
  VoiceId m_source = 0;
  VoiceId m_blip = 0;
  double m_anchorTime = 0;
  double m_anchorOffset = 0;
  bool m_playing = false;
  bool m_muted = false;
};

// The media output of the process: the picture's sound and the music on one
// output that opens on first use and stays open, with the picture-track
// shorthands the stage calls.
class MediaEngine {
 public:
  explicit MediaEngine(OutputDevice& device, OutputRequest request = {})
      : output(device, std::move(request)) {}

  AudioOutput output;
  AudioTrack videoTrack{output, Bus::Picture};
  AudioTrack musicTrack{output, Bus::Music};

  // The engine clock when the output runs; none before it opened or without one.
  std::optional<double> engineNow() const { return output.now(); }
  // Reads a PCM transfer block, opening the output first (its rate is the one
  // the sound will be converted to).
  std::optional<DecodedAudio> parsePcm(std::span<const uint8_t> bytes);
  bool engineSetBuffer(std::shared_ptr<const DecodedAudio> audio) {
    return videoTrack.setBuffer(std::move(audio));
  }
  void engineSync(double want, double tolerance = SYNC_TOLERANCE) {
    videoTrack.sync(want, tolerance);
  }
  void engineStop() { videoTrack.stop(); }
  void engineSetMuted(bool muted) { videoTrack.setMuted(muted); }
  void engineBlip(double offset, double ms = BLIP_MS) { videoTrack.blip(offset, ms); }
  // The line to log once per playback run when the device lost periods.
  std::optional<std::string> underrunNotice() { return output.underrunNotice(); }
};

}  // namespace tf::audio
