#pragma once
// The clocks of the live path, as types, so a value of one is never passed as
// another:
//   HeardTime      the sound output's heard clock: the moment a sample reaches
//                  the listener, in the engine's seconds (the steady clock
//                  while no output runs);
//   TransportTime  the playhead: seconds from bar 1's downbeat;
//   MediaTime      seconds into a file (the picture's first frame, the music's
//                  first sample).
// RunMap and Placement hold the only conversions between them.

#include <algorithm>

namespace tf::playback {

struct HeardTime {
  double s = 0;
  auto operator<=>(const HeardTime&) const = default;
};
struct TransportTime {
  double s = 0;
  auto operator<=>(const TransportTime&) const = default;
};
struct MediaTime {
  double s = 0;
  auto operator<=>(const MediaTime&) const = default;
};

// While the transport rolls: transport time t0 is heard at h0, and time runs
// at the heard clock's pace from there. Before h0 the transport holds at t0
// (the first sound of a run is heard at h0, never earlier).
class RunMap {
 public:
  RunMap() = default;
  RunMap(TransportTime t0, HeardTime h0) : m_t0(t0), m_h0(h0) {}
  TransportTime transportAt(HeardTime h) const { return {m_t0.s + std::max(0.0, h.s - m_h0.s)}; }
  HeardTime heardAt(TransportTime t) const { return {m_h0.s + (t.s - m_t0.s)}; }
  TransportTime origin() const { return m_t0; }
  HeardTime heardOrigin() const { return m_h0; }

 private:
  TransportTime m_t0;
  HeardTime m_h0;
};

// Where a file sits on the transport: its time 0 at transport time `start`.
struct Placement {
  double start = 0;
  MediaTime media(TransportTime t) const { return {t.s - start}; }
  TransportTime transport(MediaTime m) const { return {m.s + start}; }
};

}  // namespace tf::playback
