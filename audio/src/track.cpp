/*
 * Parses PCM bytes, folds samples into waveform peaks and plays one track in step with an outside
 * clock. setBuffer must accept a sound before anything plays; playFrom then schedules a source and
 * notes an anchor, the pair of engine time and track offset from which position is derived. sync
 * compares that position with the wanted one and restarts the source when they differ too much.
 * Ends arrive through collectEnds, so state is refreshed before it is read.
 */
#include "audio/track.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tf::audio {

namespace {

// Built byte by byte, so neither host byte order nor alignment matters: 80 BB 00 00 in hex reads
// as 48000.
uint32_t readLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

constexpr double PEAKS_PER_SECOND = 20;
constexpr int MIN_PEAK_BUCKETS = 16;

}  // namespace

std::optional<DecodedAudio> parsePcm(std::span<const uint8_t> bytes) {
  if (bytes.size() < 16 || std::memcmp(bytes.data(), "TFPC", 4) != 0) return std::nullopt;
  const uint32_t rate = readLe32(bytes.data() + 4);
  const uint32_t channels = readLe32(bytes.data() + 8);
  const uint32_t frames = readLe32(bytes.data() + 12);
  if (rate < 8000 || rate > 384000 || channels < 1 || channels > 2) return std::nullopt;
  // Computed in 64 bits so a huge frame count cannot wrap. For 100 stereo frames it is 16 + 400 =
  // 416 bytes; extra bytes at the end are accepted.
  const uint64_t need = 16 + uint64_t{frames} * channels * 2;
  if (bytes.size() < need) return std::nullopt;
  DecodedAudio out;
  out.sampleRate = rate;
  out.sourceChannels = static_cast<int>(channels);
  // Zero frames still give one silent sample, so the channels are not empty.
  const size_t n = std::max<size_t>(1, frames);
  out.left.assign(n, 0.0f);
  out.right.assign(n, 0.0f);
  const uint8_t* p = bytes.data() + 16;
  for (size_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < 2; ++c) {
      // Mono fills both sides: for the right channel min(1, 0) selects channel 0 again.
      const uint32_t in = std::min(c, channels - 1);
      const uint8_t* s = p + (f * channels + in) * 2;
      // Going through 16 bits restores the sign: FF FF becomes -1. After the division samples run
      // from -1 to just below 1.
      const auto v = static_cast<int16_t>(static_cast<uint16_t>(s[0] | s[1] << 8));
      (c == 0 ? out.left : out.right)[f] = static_cast<float>(v) / 32768.0f;
    }
  }
  return out;
}

int peakBucketCount(double duration, int buckets) {
  const double perSecond = std::floor(duration * PEAKS_PER_SECOND);
  const double n = std::min<double>(buckets, std::isfinite(perSecond) ? perSecond : 0);
  // Three seconds with 500 buckets asked gives 60; half a second gives 10, raised to 16. A
  // duration that is not finite also ends at the minimum.
  return std::max(MIN_PEAK_BUCKETS, static_cast<int>(std::max(0.0, n)));
}

WaveData foldPeaks(const std::vector<const std::vector<float>*>& channels, double sampleRate,
                   int buckets) {
  WaveData w;
  const size_t count = channels.empty() ? 0 : channels[0]->size();
  w.duration = static_cast<double>(count) / sampleRate;
  const int n = peakBucketCount(w.duration, buckets);
  w.peaks.assign(static_cast<size_t>(n), 0.0f);
  size_t per = count / static_cast<size_t>(n);
  if (per == 0) per = 1;
  for (const auto* ch : channels) {
    const std::vector<float>& s = *ch;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      const size_t from = i * per;
      // With fewer samples than buckets, the later buckets start past the end; the loop then does
      // not run and they stay 0.
      const size_t to = std::min(s.size(), from + per);
      float peak = w.peaks[i];
      // Looks at one sample in four, which saves time at the price of an exact peak. Both channels
      // fold into the same bucket.
      for (size_t k = from; k < to; k += 4) peak = std::max(peak, std::abs(s[k]));
      w.peaks[i] = peak;
    }
  }
  const float top = *std::max_element(w.peaks.begin(), w.peaks.end());
  // Scales the loudest bucket to 1. Silence is left alone, as it would divide by zero.
  if (top > 0) {
    for (float& p : w.peaks) p /= top;
  }
  return w;
}

// The end callback captures this, so it has to be cleared before the object goes; the engine may
// still report the voice later.
AudioTrack::~AudioTrack() {
  if (LiveEngine* e = m_output.engine()) {
    for (VoiceId id : {m_source, m_blip}) {
      if (!id) continue;
      e->onEnd(id, {});
      e->stop(id);
    }
  }
}

void AudioTrack::refresh() {
  if (LiveEngine* e = m_output.engine()) e->collectEnds();
}

bool AudioTrack::setBuffer(std::shared_ptr<const DecodedAudio> audio) {
  stop();
  m_audio = nullptr;
  m_playable = nullptr;
  if (!audio) return true;
  // A sound that cannot be played whole is refused, never cut short.
  if (!(audio->duration() <= MAX_TRACK_SECONDS) || audio->frames() == 0) return false;
  if (!m_output.ensure()) return false;
  auto playable = m_output.atEngineRate(audio);
  if (!playable || playable->right.size() != playable->left.size()) return false;
  // Allows a millisecond for rounding in the conversion; a larger loss means the sound was cut.
  if (playable->duration() < audio->duration() - 0.001) return false;
  // The engine may have just been created, in which case an earlier setMuted had nothing to act
  // on.
  m_output.engine()->setGain(m_bus, m_muted ? 0.0f : 1.0f);
  m_audio = std::move(audio);
  m_playable = std::move(playable);
  return true;
}

void AudioTrack::stop() {
  if (m_source) {
    if (LiveEngine* e = m_output.engine()) {
      e->onEnd(m_source, {});
      e->stop(m_source);
    }
    m_source = 0;
  }
  m_playing = false;
}

void AudioTrack::playAt(double offset) {
  if (!m_playable || !m_output.ensure()) return;
  // The first sample goes out as soon as the device surely takes it, and is
  // heard when the engine clock reaches that frame's time: the anchor.
  playFrom(offset, m_output.engine()->safeStart());
}

void AudioTrack::playFrom(double offset, double at) {
  if (!m_playable || !m_output.ensure()) return;
  LiveEngine& e = *m_output.engine();
  e.collectEnds();
  const bool wasPlaying = m_playing;
  if (offset >= duration()) {  // past the end: silence, not playing
    stop();
    return;
  }
  if (offset < 0) {  // the sound begins later: its first sample at its own time
    // An offset of -0.5 at time 10 becomes offset 0 at time 10.5.
    at -= offset;
    offset = 0;
  }
  // Rounded to a whole frame first, so that the stop, the new start and the anchor all use the
  // same moment.
  at = static_cast<double>(frameAtOrAfter(at, e.sampleRate())) / e.sampleRate();
  // The old source hands over to the new one on the same frame.
  if (m_source) {
    e.onEnd(m_source, {});
    e.stop(m_source, at);
    m_source = 0;
  }
  m_playing = false;
  const auto first = static_cast<int64_t>(std::llround(offset * e.sampleRate()));
  const VoiceId id = e.playBuffer(m_bus, m_playable, at, first);
  if (!id) return;
  m_source = id;
  e.onEnd(id, [this, id] {
    if (m_source != id) return;  // a notice from a replaced source
    m_source = 0;
    m_playing = false;
  });
  m_anchorTime = at;
  // Uses the rounded sample index rather than the requested offset, so position matches what is
  // really played.
  m_anchorOffset = static_cast<double>(first) / e.sampleRate();
  m_playing = true;
  // A restart while already playing, as sync does, stays within the same run.
  if (!wasPlaying) m_output.beginRun();
}

bool AudioTrack::playing() {
  refresh();
  return m_playing;
}

// With anchor time 12 and offset 3, a clock of 12.5 gives 3.5 and one of 11.9 still gives 3.
// Returns -1 when nothing plays or the output has no clock.
double AudioTrack::position() {
  refresh();
  if (!m_playing) return -1;
  const auto now = m_output.now();
  if (!now) return -1;
  // Until its first sample is heard the track waits at its offset.
  return m_anchorOffset + std::max(0.0, *now - m_anchorTime);
}

void AudioTrack::sync(double want, double tolerance) {
  if (!m_playable) return;
  refresh();
  if (want < SYNC_LEAD_IN) {
    if (m_playing) stop();
    return;
  }
  if (!m_playing) {
    playAt(want);
    return;
  }
  // Small differences are left alone, since a restart could be heard: at 10.00 with 10.03 wanted
  // and a tolerance of 0.05, the source plays on.
  if (std::abs(position() - want) > tolerance) playAt(want);
}

// Works on the bus gain, so a muted track keeps running and its position stays right.
void AudioTrack::setMuted(bool muted) {
  m_muted = muted;
  if (LiveEngine* e = m_output.engine()) e->setGain(m_bus, muted ? 0.0f : 1.0f);
}

// Plays a short excerpt beside the main source without touching the anchor or the playing state.
// The previous blip is stopped first, so repeated calls do not pile up; 50 ms at 48000 Hz is 2400
// frames.
void AudioTrack::blip(double offset, double ms) {
  if (!m_output.ensure()) return;
  if (!m_playable || m_muted || !(offset >= 0) || offset >= duration()) return;
  LiveEngine& e = *m_output.engine();
  e.collectEnds();
  if (m_blip) e.stop(m_blip);
  const auto first = static_cast<int64_t>(std::llround(offset * e.sampleRate()));
  const auto length = static_cast<int64_t>(std::llround(ms / 1000 * e.sampleRate()));
  m_blip = e.playBuffer(m_bus, m_playable, e.safeStart(), first, length);
}

// Folds the sound as it was given, not the copy converted to the engine's rate.
std::optional<WaveData> AudioTrack::peaks(int buckets) const {
  if (!m_audio) return std::nullopt;
  return foldPeaks({&m_audio->left, &m_audio->right}, m_audio->sampleRate, buckets);
}

std::optional<DecodedAudio> MediaEngine::parsePcm(std::span<const uint8_t> bytes) {
  output.ensure();
  // The qualifier picks the free function; without it the member would call itself. Parsing goes
  // ahead even if the output did not open.
  return audio::parsePcm(bytes);
}

}  // namespace tf::audio
