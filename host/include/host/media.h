#pragma once
// Decoding the first audio track of a media file into the PCM transfer block
// for the audio engine and into the normalised peak strip for the waveform.
// Failures throw std::runtime_error carrying the command's failure text.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/command_table.h"

namespace tf::host {

inline constexpr std::uint64_t PCM_LIMIT_SECONDS = 1500;
inline constexpr std::uint64_t MIN_PCM_FRAMES = 16;
inline constexpr std::uint64_t PEAK_BLOCK_FRAMES = 1024;
inline constexpr std::uint64_t BUCKETS_PER_SECOND = 20;
inline constexpr std::uint64_t MIN_BUCKETS = 16;
inline constexpr std::size_t PCM_HEADER_BYTES = 16;

// The PCM transfer block: "TFPC", rate, channels K (1 or 2), frames F (u32 LE),
// then F × K signed 16-bit LE samples. Sample 0 is the track's time 0.
// Fails "too long for the audio engine: {n} s, the limit is 1500 s" past the limit.
Bytes mediaPcm(const std::string& path);

struct PeakStrip {
  std::vector<float> peaks;
  double duration = 0;
};
PeakStrip mediaPeaks(const std::string& path, std::uint64_t buckets);

// The number of buckets for a sound of duration seconds when the caller asks for buckets.
std::uint64_t peakBucketCount(double duration, std::uint64_t buckets);
// Folds block values into n buckets (largest value per bucket) and normalises the loudest to 1.
std::vector<float> foldPeaks(const std::vector<float>& blocks, std::uint64_t n);

// The full-scale float sample as a 16-bit PCM value (clamped, truncated, not-a-number as 0).
std::int16_t pcmSample(float v);

// The whole first audio track of a media file held in memory, every channel
// as full-scale floats at the track's rate. Fails with the texts of media_pcm.
struct DecodedSound {
  int sampleRate = 0;
  std::vector<std::vector<float>> channels;
};
DecodedSound decodeSoundBytes(std::span<const std::uint8_t> bytes);

// Converts float channels of equal length from one rate to another
// (libswresample); every input frame comes out: the result is
// ceil(frames × toRate / fromRate) frames long.
std::vector<std::vector<float>> resampleChannels(
    const std::vector<const std::vector<float>*>& channels, int fromRate, int toRate);

// Registers media_pcm and media_peaks (background commands).
void registerMediaCommands(CommandTable& table);

}  // namespace tf::host
