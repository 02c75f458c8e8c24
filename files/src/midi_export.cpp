/*
 * Writes a cue's tempo map as a one-track MIDI file with meters, tempo changes and hit markers.
 * midiTempoSteps first walks the beats and gives each a tempo, spreading a beat too slow for MIDI
 * over extra ticks. exportMidiTempo then places its events on the ticks that result, widening the
 * meter of each stretched bar so that later bar lines still fall right. Events are gathered with
 * absolute ticks, sorted, and only then turned into delta times.
 */
#include "files/midi_export.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "files/file_names.h"
#include "timing/report.h"
#include "timing/rounding.h"
#include "utf8.h"

namespace tf::files {

namespace {

int64_t roundTick(double x) { return static_cast<int64_t>(roundHalfUp(x)); }

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

struct Meta {
  int64_t tick;
  int rank;  // time signatures first at equal ticks
  std::vector<uint8_t> bytes;
};

}  // namespace

// Seven bits go into each byte, highest group first, with the top bit set on all but the last. 480
// is 3 * 128 + 96, which gives 0x83 0x60. Negative values are written as 0.
std::vector<uint8_t> midiVarLen(int64_t value) {
  uint64_t v = value < 0 ? 0 : static_cast<uint64_t>(value);
  std::vector<uint8_t> groups{static_cast<uint8_t>(v & 0x7F)};
  while ((v >>= 7) > 0) groups.push_back(static_cast<uint8_t>((v & 0x7F) | 0x80));
  return {groups.rbegin(), groups.rend()};
}

// Each code point gives exactly one byte below 0x80, so maxChars also bounds the byte length.
std::string midiText(std::string_view utf8, size_t maxChars) {
  std::string out;
  for (char32_t cp : utf8CodePoints(utf8)) {
    if (out.size() >= maxChars) break;
    // Beyond the BMP the first UTF-16 unit is the high surrogate.
    const uint32_t unit = cp > 0xFFFF ? 0xD800 + ((cp - 0x10000) >> 10) : cp;
    out += static_cast<char>(unit & 0x7F);
  }
  return out;
}

namespace {

constexpr int64_t WHOLE_TICKS = PPQ * 4;

struct WrittenMeter {
  int numerator = 4;
  int denominatorPower = 2;
};

// A bar of `barTicks` in the fewest notes of `denominator` or a finer power of
// two; none when the numerator would not fit its byte.
std::optional<WrittenMeter> writtenMeter(int64_t barTicks, int denominator) {
  for (int d = std::max(1, denominator); d <= 256; d *= 2) {
    // With 1920 ticks to the whole note, a bar of 2040 ticks over 4 does not divide evenly at 4 or
    // 8, but at 16 it gives 17/16.
    if (barTicks * d % WHOLE_TICKS != 0) continue;
    const int64_t n = barTicks * d / WHOLE_TICKS;
    // A finer denominator would only make the numerator larger, so the search can stop here.
    if (n < 1 || n > 255) return std::nullopt;
    return WrittenMeter{static_cast<int>(n), roundToInt(std::log2(static_cast<double>(d)))};
  }
  return std::nullopt;
}

WrittenMeter ownMeter(const TimeSignature& ts) {
  return {ts.numerator, std::max(0, roundToInt(std::log2(static_cast<double>(ts.denominator))))};
}

int64_t barTicksOf(const TimeSignature& ts) {
  return WHOLE_TICKS * ts.numerator / std::max(1, ts.denominator);
}

// The denominator is stored as its power of two, so 6/8 is written as 6 and 3.
std::vector<uint8_t> timeSignatureBytes(const WrittenMeter& m) {
  return {
      0xFF, 0x58, 0x04, static_cast<uint8_t>(m.numerator), static_cast<uint8_t>(m.denominatorPower),
      0x18, 0x08};
}

// The file tick of a grid beat: its own tick plus the extra ticks of every
// stretched beat before it.
int64_t tickOfBeat(double beat, double ticksPerUnit, const std::vector<MidiStretch>& stretches) {
  // A stretch that starts on this very beat is not counted, since its extra ticks come after the
  // beat. The small tolerance keeps rounding noise from counting it.
  int64_t tick = roundTick(beat * ticksPerUnit);
  for (const MidiStretch& s : stretches)
    if (s.beat < beat - 1e-9) tick += s.extraTicks;
  return tick;
}

}  // namespace

MidiTempoSteps midiTempoSteps(const Cue& cue) {
  const auto sigs = normalizeTimeSignatures(cue.timeSignatures);
  const int unit = effectiveBeatUnit(cue.beatUnit, sigs);
  const double ticksPerUnit = PPQ * 4.0 / unit;
  const TempoSegments segments = compileCueTempo(cue);

  double lastHitSec = 0;
  for (const auto& h : cue.hits) lastHitSec = std::max(lastHitSec, hitRelSeconds(cue, h));
  const double lastHitBeat = lastHitSec > 0 ? beatAtTime(segments, lastHitSec) : 0;
  const auto events = sortedTempoEvents(cue.tempo);
  const double lastEventBeat = downbeatBeatIndex(events.back().startBar, sigs, unit);
  const double bpb = beatsPerBar(sigs.front(), unit);
  // The map runs at least four bars, then one bar more. In 4/4 with the last hit at beat 22.3 and
  // no later tempo event, it ends at 23 + 4 = 27.
  const double endBeat = std::ceil(std::max({lastHitBeat, lastEventBeat, 4 * bpb})) + bpb;

  const int endBar = beatIndexToBarBeat(endBeat, sigs, unit).bar;
  std::vector<double> points;
  for (const auto& b : enumerateBeats(std::max(2, endBar + 1), sigs, unit)) {
    if (b.beatIndex <= endBeat + 1e-9) points.push_back(b.beatIndex);
  }
  const std::vector<double> times = timesAtBeats(segments, points);

  MidiTempoSteps out;
  std::map<int, int64_t> barExtra;
  int64_t extraSoFar = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const double b = points[i];
    const double n = i + 1 < points.size() ? points[i + 1] : b + 1;
    const double tn = i + 1 < points.size() ? times[i + 1] : timeAtBeat(segments, n);
    const double span = std::max(n - b, 1e-9);
    const double seconds = tn - times[i];
    const int64_t tick = roundTick(b * ticksPerUnit) + extraSoFar;
    // Seconds per beat become microseconds per quarter note. With a beat unit of 8, a beat of 0.25
    // s gives 0.25 * 1e6 * 8 / 4 = 500000. Dividing by the span keeps this right where two points
    // are less than a beat apart.
    double mpqn = roundHalfUp(seconds / span * 1e6 * unit / 4);
    if (mpqn > MAX_MPQN && std::isfinite(mpqn)) {
      const int64_t ownTicks = roundTick(span * ticksPerUnit);
      // The smallest whole factor that brings the tempo within the limit. At 2.4 times MAX_MPQN it
      // is 3, so a beat of 480 ticks takes 1440, of which 960 are extra.
      const double k = std::ceil(mpqn / MAX_MPQN);
      const int bar = beatIndexToBarBeat(b, sigs, unit).bar;
      const TimeSignature ts = timeSignatureAtBar(sigs, bar);
      if (ownTicks > 0 && k < 1e6) {
        const int64_t ticks = ownTicks * static_cast<int64_t>(k);
        const int64_t extra = ticks - ownTicks;
        // A beat is stretched only if its bar, with the extra ticks it already has, can still be
        // written as a meter. Otherwise the clamp below limits the tempo.
        if (writtenMeter(barTicksOf(ts) + barExtra[bar] + extra, ts.denominator)) {
          out.stretches.push_back({b, bar, tick, ticks, extra, times[i], tn});
          barExtra[bar] += extra;
          extraSoFar += extra;
          // The same seconds now spread over more ticks, so the beat keeps its length in time.
          mpqn = roundHalfUp(seconds * 1e6 * PPQ / static_cast<double>(ticks));
        }
      }
    }
    const int64_t value = std::clamp<int64_t>(static_cast<int64_t>(mpqn), 1, MAX_MPQN);
    // A MIDI tempo holds until the next one, so a step is stored only when the value changes.
    if (out.steps.empty() || out.steps.back().mpqn != value) out.steps.push_back({tick, value});
  }
  out.endTick = roundTick(endBeat * ticksPerUnit) + extraSoFar;
  return out;
}

std::vector<uint8_t> exportMidiTempo(const Cue& cue) {
  const auto sigs = normalizeTimeSignatures(cue.timeSignatures);
  const int unit = effectiveBeatUnit(cue.beatUnit, sigs);
  const double ticksPerUnit = PPQ * 4.0 / unit;
  const MidiTempoSteps tempo = midiTempoSteps(cue);
  const auto& stretches = tempo.stretches;
  const auto barTick = [&](int bar) {
    return tickOfBeat(downbeatBeatIndex(bar, sigs, unit), ticksPerUnit, stretches);
  };

  std::vector<Meta> metas;
  std::map<int, int64_t> barExtra;
  for (const MidiStretch& s : stretches) barExtra[s.bar] += s.extraTicks;
  const auto startsMeter = [&](int bar) {
    return std::any_of(sigs.begin(), sigs.end(),
                       [&](const TimeSignature& s) { return s.startBar == bar; });
  };
  for (const auto& s : sigs) {
    // A stretched bar gets one meter event, from the loop below, even when a time signature starts
    // there.
    if (barExtra.count(s.startBar)) continue;  // written below, widened
    metas.push_back({barTick(s.startBar), 0, timeSignatureBytes(ownMeter(s))});
  }
  // A 4/4 bar with 960 extra ticks, at 480 to the quarter, holds 2880 and is written as 6/4. The
  // bar after it returns to 4/4 unless it is stretched too, has its own signature or starts past
  // the end.
  for (const auto& [bar, extra] : barExtra) {
    const TimeSignature ts = timeSignatureAtBar(sigs, bar);
    if (const auto wide = writtenMeter(barTicksOf(ts) + extra, ts.denominator))
      metas.push_back({barTick(bar), 0, timeSignatureBytes(*wide)});
    // The next bar goes back to the meter in force there.
    const int next = bar + 1;
    if (barExtra.count(next) || startsMeter(next) || barTick(next) > tempo.endTick) continue;
    metas.push_back(
        {barTick(next), 0, timeSignatureBytes(ownMeter(timeSignatureAtBar(sigs, next)))});
  }
  for (const auto& st : tempo.steps) {
    metas.push_back({st.tick,
                     1,
                     {0xFF, 0x51, 0x03, static_cast<uint8_t>(st.mpqn >> 16),
                      static_cast<uint8_t>(st.mpqn >> 8), static_cast<uint8_t>(st.mpqn)}});
  }
  const TempoSegments segments = compileCueTempo(cue);
  for (const HitReport& r : reportCue(cue).reports) {
    if (r.relSeconds < 0) continue;  // before bar 1
    int64_t tick = 0;
    // The start counts as inside and the end as outside. A hit exactly at the end takes the other
    // branch, which adds the stretch's extra ticks in full.
    const auto in = std::find_if(stretches.begin(), stretches.end(), [&](const MidiStretch& s) {
      return r.relSeconds >= s.startSec && r.relSeconds < s.endSec;
    });
    if (in != stretches.end()) {
      // Inside a stretched beat the file's tempo is constant: ticks follow time.
      tick = in->tick + roundTick((r.relSeconds - in->startSec) / (in->endSec - in->startSec) *
                                  static_cast<double>(in->ticks));
    } else {
      const double beat = beatAtTime(segments, r.relSeconds);
      if (!std::isfinite(beat) || beat < 0) continue;
      tick = roundTick(beat * ticksPerUnit);
      for (const MidiStretch& s : stretches)
        if (s.endSec <= r.relSeconds) tick += s.extraTicks;
    }
    const std::string text = midiText(r.label.empty() ? "sync point" : r.label, 60);
    Meta m{tick, 1, {0xFF, 0x06}};
    const auto len = midiVarLen(static_cast<int64_t>(text.size()));
    m.bytes.insert(m.bytes.end(), len.begin(), len.end());
    m.bytes.insert(m.bytes.end(), text.begin(), text.end());
    metas.push_back(std::move(m));
  }
  // Stable, so at equal ticks meters come first, then tempo changes, then markers, as they were
  // added.
  std::stable_sort(metas.begin(), metas.end(), [](const Meta& a, const Meta& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank;
  });

  std::vector<uint8_t> track{0x00, 0xFF, 0x03};
  const std::string name = midiText("Tallyframe tempo - " + cue.name, 120);
  const auto nameLen = midiVarLen(static_cast<int64_t>(name.size()));
  track.insert(track.end(), nameLen.begin(), nameLen.end());
  track.insert(track.end(), name.begin(), name.end());
  int64_t last = 0;
  for (const Meta& m : metas) {
    // Deltas need the sorted order, because midiVarLen would turn a negative one into 0 and shift
    // every later event.
    const auto delta = midiVarLen(m.tick - last);
    track.insert(track.end(), delta.begin(), delta.end());
    track.insert(track.end(), m.bytes.begin(), m.bytes.end());
    last = m.tick;
  }
  const auto endDelta = midiVarLen(std::max<int64_t>(0, tempo.endTick - last));
  track.insert(track.end(), endDelta.begin(), endDelta.end());
  track.insert(track.end(), {0xFF, 0x2F, 0x00});

  std::vector<uint8_t> file{'M', 'T', 'h', 'd'};
  put32(file, 6);
  // The division 0x01E0 is 480 written out by hand, and it must equal PPQ, on which every tick
  // above is based.
  file.insert(file.end(), {0x00, 0x00, 0x00, 0x01, 0x01, 0xE0, 'M', 'T', 'r', 'k'});
  put32(file, static_cast<uint32_t>(track.size()));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

std::string midiFileName(const Cue& cue) { return cueBaseName(cue) + "-tempo.mid"; }

}  // namespace tf::files
