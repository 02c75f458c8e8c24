/*
 * Turns a cue's beats into a mono 16-bit WAV file of clicks. cueClickTrack gathers the count-off
 * and the beat events, cuts those past the cue's end and hands them to renderClickWav. There
 * prepareClicks shifts everything so that the count-off starts at zero and builds the audio graph,
 * which is then rendered in slices behind a finished header. renderClicks takes the same path but
 * returns the samples, and encodeWav16 wraps samples already rendered. The length of the count-off
 * shapes both the click times and the time stamp, so the two must use the same pre-roll.
 */
#include "files/click_track.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/click_events.h"
#include "audio/graph.h"
#include "files/file_names.h"
#include "timing/rounding.h"

namespace tf::files {

namespace {

// Low byte first, as RIFF requires, whatever the byte order of the machine.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

void putTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

std::vector<uint8_t> wavHeader(size_t frames, int sampleRate,
                               std::optional<uint64_t> timeReference);
void appendPcm16(std::vector<uint8_t>& out, const float* samples, size_t n);

}  // namespace

int clickSampleRateFromSetting(const std::optional<std::string>& stored) {
  return stored && *stored == "44100" ? 44100 : DEFAULT_CLICK_RATE;
}

std::string clickRateLabel(int sampleRate) { return sampleRate == 44100 ? "44.1" : "48"; }

std::string clickExportDetail(int sampleRate) {
  return clickRateLabel(sampleRate) +
         " kHz, 2-bar count-off, timestamped to the cue (spot to TC in your DAW)";
}

std::string clickExportMessage(int sampleRate) {
  return "Exported click track: " + clickExportDetail(sampleRate);
}

// The sample count since midnight of the file's first sample, which lies preRollSeconds before the
// cue. A start at 1 s with 4 s of pre-roll at 48000 gives -144000, which wraps to 4147056000, late
// on the day before.
uint64_t bwfTimeReference(double startSecondsOfDay, double preRollSeconds, int sampleRate) {
  // Widened before multiplying: a day at 48000 is 4147200000 samples, too many for 32 bits.
  const auto day = static_cast<int64_t>(86400) * sampleRate;
  auto ref = static_cast<int64_t>(roundHalfUp((startSecondsOfDay - preRollSeconds) * sampleRate));
  ref %= day;
  // The remainder of a negative number is negative or zero in C++, so one added day brings it into
  // range.
  if (ref < 0) ref += day;
  return static_cast<uint64_t>(ref);
}

namespace {

// The click graph of a file, ready to render from frame 0.
struct ClickRender {
  std::unique_ptr<audio::AudioGraph> graph;
  int64_t length = 0;
  std::optional<uint64_t> timeReference;
};

ClickRender prepareClicks(const std::vector<audio::ClickEvent>& events, double tailSec,
                          const ClickWavOpts& opts) {
  const double rate = opts.sampleRate;
  double preRoll = 0;
  if (!opts.countOff.empty()) {
    double earliest = 0;
    // Count-off times are negative, counted back from the cue's start. With the earliest at -4,
    // preRoll is 4 and a beat at 0 sounds 4 s into the file.
    for (const auto& e : opts.countOff) earliest = std::min(earliest, e.time);
    preRoll = std::max(0.0, -earliest);
  }
  std::vector<audio::ClickEvent> clicks;
  for (const auto& e : opts.countOff) clicks.push_back({e.time + preRoll, e.kind});
  for (const auto& e : events) {
    // Before the cue's start only the count-off may sound.
    if (e.time >= 0) clicks.push_back({e.time + preRoll, e.kind});
  }
  double latest = 0;
  for (const auto& c : clicks) latest = std::max(latest, c.time);

  ClickRender r;
  // At least one second long, even without clicks. Taking off 1e-7 keeps floating-point residue
  // from adding a frame: 96000.00000001 stays 96000.
  r.length = std::max<int64_t>(opts.sampleRate,
                               static_cast<int64_t>(std::ceil((latest + tailSec) * rate - 1e-7)));
  r.graph = std::make_unique<audio::AudioGraph>(rate);
  auto master = r.graph->createGain(CLICK_MASTER_LEVEL);
  master->connect(r.graph->destination());
  // Built once and shared by all the clicks of the file.
  const auto punch = audio::buildPunchBuffer(*r.graph, opts.noiseSeed);
  for (const auto& c : clicks) audio::synthClick(*r.graph, master, punch, c.time, c.kind);
  if (opts.bwfStartSeconds) {
    r.timeReference = bwfTimeReference(*opts.bwfStartSeconds, preRoll, opts.sampleRate);
  }
  return r;
}

}  // namespace

RenderedClicks renderClicks(const std::vector<audio::ClickEvent>& events, double tailSec,
                            const ClickWavOpts& opts) {
  ClickRender r = prepareClicks(events, tailSec, opts);
  return {audio::renderOffline(*r.graph, r.length), r.timeReference};
}

std::vector<uint8_t> renderClickWav(const std::vector<audio::ClickEvent>& events, double tailSec,
                                    const ClickWavOpts& opts) {
  ClickRender r = prepareClicks(events, tailSec, opts);
  const auto frames = static_cast<size_t>(r.length);
  // The length is known before rendering, so the sizes in the header are final and need no
  // patching afterwards.
  std::vector<uint8_t> out = wavHeader(frames, opts.sampleRate, r.timeReference);
  out.reserve(out.size() + 2 * frames);
  // Rendered a slice at a time straight into the file's bytes.
  std::vector<float> slice(16384);
  // The last slice may be short: 48000 frames take two of 16384 and one of 15232.
  for (size_t done = 0; done < frames; done += slice.size()) {
    const size_t n = std::min(slice.size(), frames - done);
    r.graph->renderBlock(slice.data(), static_cast<int64_t>(n));
    appendPcm16(out, slice.data(), n);
  }
  return out;
}

namespace {

std::vector<uint8_t> wavHeader(size_t frames, int sampleRate,
                               std::optional<uint64_t> timeReference) {
  const uint32_t bext = timeReference ? 8 + BEXT_BODY_SIZE : 0;
  const auto dataBytes = static_cast<uint32_t>(frames * 2);
  std::vector<uint8_t> out;
  putTag(out, "RIFF");
  // The RIFF size leaves out its own eight bytes. The 36 is "WAVE" (4), the fmt chunk (24) and the
  // data chunk's tag and size (8); 1000 frames without a time stamp give 2036.
  put32(out, 36 + bext + dataBytes);
  putTag(out, "WAVE");
  if (timeReference) {
    putTag(out, "bext");
    put32(out, BEXT_BODY_SIZE);
    const size_t body = out.size();
    out.resize(body + BEXT_BODY_SIZE, 0);
    const char* description = "Tallyframe click";
    // Copies the 16 characters without a terminator; the zero-filled body supplies it.
    std::copy(description, description + 16, out.begin() + body);
    std::vector<uint8_t> ref;
    put32(ref, static_cast<uint32_t>(*timeReference & 0xFFFFFFFFu));
    put32(ref, static_cast<uint32_t>(*timeReference >> 32));
    // The time reference follows the fixed-width text fields of the bext body (256 + 32 + 32 + 10
    // + 8 = 338), low word first.
    std::copy(ref.begin(), ref.end(), out.begin() + body + 338);
  }
  putTag(out, "fmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, static_cast<uint32_t>(sampleRate));
  // Bytes per second: one channel of two bytes a frame, matching the block size and bit depth
  // below.
  put32(out, static_cast<uint32_t>(sampleRate) * 2);
  put16(out, 2);
  put16(out, 16);
  putTag(out, "data");
  put32(out, dataBytes);
  return out;
}

// Clamped to −1..1; negatives × 32768, the rest × 32767, truncated toward zero.
void appendPcm16(std::vector<uint8_t>& out, const float* samples, size_t n) {
  const size_t at = out.size();
  out.resize(at + 2 * n);
  uint8_t* p = out.data() + at;
  for (size_t i = 0; i < n; ++i) {
    // Clamping must come first, since converting a value outside the int16_t range is undefined.
    const double v = std::clamp(static_cast<double>(samples[i]), -1.0, 1.0);
    // Signed first, then unsigned, so the shifts below see the two's complement bits: -0.5 becomes
    // -16384, written 00 C0.
    const auto q = static_cast<uint16_t>(static_cast<int16_t>(v < 0 ? v * 32768 : v * 32767));
    *p++ = static_cast<uint8_t>(q);
    *p++ = static_cast<uint8_t>(q >> 8);
  }
}

}  // namespace

std::vector<uint8_t> encodeWav16(const std::vector<float>& samples, int sampleRate,
                                 std::optional<uint64_t> timeReference) {
  std::vector<uint8_t> out = wavHeader(samples.size(), sampleRate, timeReference);
  out.reserve(out.size() + 2 * samples.size());
  appendPcm16(out, samples.data(), samples.size());
  return out;
}

std::vector<uint8_t> cueClickTrack(const Cue& cue, const CueReport& report, int sampleRate,
                                   std::optional<uint64_t> noiseSeed) {
  ClickWavOpts opts;
  opts.sampleRate = sampleRate;
  // Kept apart from the beat events, so the trimming below never touches it.
  opts.countOff = audio::countOffEvents(cue, report);
  opts.bwfStartSeconds = tcToSeconds(cue.startTC, cue.rate);
  // A fixed noise by default: the same cue always writes the same file.
  opts.noiseSeed = noiseSeed.value_or(CLICK_FILE_NOISE_SEED);
  // The track ends with the cue, at its out point or its last sync point: bars
  // a long hold or a slow wide meter push past that end are not rendered, so
  // the file's length never follows such a number alone.
  std::vector<audio::ClickEvent> events = audio::buildClickEvents(cue, report, true);
  double cueEnd = 0;
  // The later of the last sync point and the out point wins: a hit at 45 s with an out point at 42
  // s keeps clicks up to 45 s.
  for (const HitReport& h : report.reports) cueEnd = std::max(cueEnd, h.relSeconds);
  if (cue.endTC)
    cueEnd =
        std::max(cueEnd, tcToSeconds(*cue.endTC, cue.rate) - tcToSeconds(cue.startTC, cue.rate));
  // Without an end after the start there is nothing to trim against, and all the beats stay.
  if (cueEnd > 0)
    std::erase_if(events, [&](const audio::ClickEvent& e) {
      return e.time > cueEnd + CLICK_PAST_END_SECONDS;
    });
  return renderClickWav(events, CLICK_TAIL_SECONDS, opts);
}

std::string clickTrackFileName(const Cue& cue) { return cueBaseName(cue) + "-click.wav"; }

}  // namespace tf::files
