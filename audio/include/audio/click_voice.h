#pragma once
// The click voice: one accented downbeat, beat or punch, scheduled on an
// audio graph. The live metronome and the offline click-track renderer both
// play exactly this voice.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "audio/graph.h"

namespace tf::audio {

enum class ClickKind { Down, Beat, Hit };

// "down", "beat" or "hit".
std::string_view clickKindName(ClickKind kind);

struct ClickEvent {
  double time = 0;  // real seconds from bar 1 (negative for a count-off)
  ClickKind kind = ClickKind::Beat;
  bool operator==(const ClickEvent&) const = default;
};

constexpr double PUNCH_SECONDS = 0.05;
constexpr double PUNCH_CENTRE_HZ = 2200;
constexpr double PUNCH_Q = 1.2;
constexpr double DOWN_HZ = 1500;
constexpr double BEAT_HZ = 1000;
constexpr double DOWN_PEAK = 0.5;
constexpr double BEAT_PEAK = 0.32;
constexpr double HIT_PEAK = 0.7;
constexpr double CLICK_FLOOR = 0.0001;

// The punch noise burst for a graph: 0.05 s at its rate, frame i of N a
// uniform value in −1..1 times (1 − i / N)². Without a seed the noise is
// drawn from the system's random device.
std::shared_ptr<const AudioBuffer> buildPunchBuffer(const AudioGraph& graph,
                                                    std::optional<uint64_t> seed = std::nullopt);

// Schedules one click of `kind` to start at graph time `at` into
// `destination` and answers its source, so that a scheduler can revoke it
// with stop(). A hit without a punch buffer sounds like a beat.
std::shared_ptr<ScheduledSourceNode> synthClick(AudioGraph& graph,
                                                const std::shared_ptr<AudioNode>& destination,
                                                const std::shared_ptr<const AudioBuffer>& punch,
                                                double at, ClickKind kind);

}  // namespace tf::audio
