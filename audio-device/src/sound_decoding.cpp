/*
 * Bridges the host's FFmpeg helpers to the audio module's types, for resampling a decoded sound
 * and for folding a whole file into peaks. Both turn exceptions into an empty result, so callers
 * test the value instead of catching.
 */
#include "audio_device/sound_decoding.h"

#include <cmath>
#include <stdexcept>

#include "host/media.h"

namespace tf::audio_device {

audio::Resampler swrResampler() {
  return
      [](const audio::DecodedAudio& in, double rate) -> std::shared_ptr<const audio::DecodedAudio> {
        // The resampler takes integer rates; truncating 44100.5 to 44100 would shift pitch and
        // length, so such a rate is refused.
        if (in.sampleRate != std::round(in.sampleRate) || rate != std::round(rate)) return nullptr;
        try {
          auto out = std::make_shared<audio::DecodedAudio>();
          auto channels = host::resampleChannels(
              {&in.left, &in.right}, static_cast<int>(in.sampleRate), static_cast<int>(rate));
          out->sampleRate = rate;
          out->sourceChannels = in.sourceChannels;
          out->left = std::move(channels[0]);
          out->right = std::move(channels[1]);
          return out;
        } catch (const std::exception&) {
          return nullptr;  // the track then refuses the sound
        }
      };
}

std::optional<audio::WaveData> decodePeaks(std::span<const uint8_t> bytes, int buckets) {
  try {
    const host::DecodedSound sound = host::decodeSoundBytes(bytes);
    std::vector<const std::vector<float>*> channels;
    // Only pointers are gathered, to avoid copying the samples; they hold as long as `sound`
    // lives.
    for (const auto& c : sound.channels) channels.push_back(&c);
    return audio::foldPeaks(channels, sound.sampleRate, buckets);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tf::audio_device
