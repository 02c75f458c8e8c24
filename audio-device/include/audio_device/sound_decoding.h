#pragma once
// Sound for the tracks from the host's FFmpeg decoder: conversion to the
// output's rate, and the peak strip of a whole media file held in memory.

#include <cstdint>
#include <optional>
#include <span>

#include "audio/track.h"

namespace tf::audio_device {

// libswresample, for AudioOutput::setResampler.
audio::Resampler swrResampler();

// Decodes a complete media file's sound and folds it into `buckets` peaks
// (the track's folding rule, over every channel); none when it has no
// decodable sound.
std::optional<audio::WaveData> decodePeaks(std::span<const uint8_t> bytes,
                                           int buckets = audio::DEFAULT_PEAK_BUCKETS);

}  // namespace tf::audio_device
