#include "files/click_track.h"

#include <algorithm>
#include <cmath>

#include "audio/click_events.h"
#include "audio/graph.h"
#include "files/file_names.h"
#include "timing/rounding.h"

namespace tf::files {

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

void putTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

int clickSampleRateFromSetting(const std::optional<std::string>& stored) {
  return stored && *stored == "44100" ? 44100 : DEFAULT_CLICK_RATE;
}

std::string clickRateLabel(int sampleRate) { return sampleRate == 44100 ? "44.1" : "48"; }

std::string clickExportMessage(int sampleRate) {
  return "Exported click track: " + clickRateLabel(sampleRate) +
         " kHz, 2-bar count-off, timestamped to the cue (spot to TC in your DAW)";
}

uint64_t bwfTimeReference(double startSecondsOfDay, double preRollSeconds, int sampleRate) {
  const auto day = static_cast<int64_t>(86400) * sampleRate;
  auto ref = static_cast<int64_t>(roundHalfUp((startSecondsOfDay - preRollSeconds) * sampleRate));
  ref %= day;
  if (ref < 0) ref += day;
  return static_cast<uint64_t>(ref);
}

RenderedClicks renderClicks(const std::vector<audio::ClickEvent>& events, double tailSec,
                            const ClickWavOpts& opts) {
  const double rate = opts.sampleRate;
  double preRoll = 0;
  if (!opts.countOff.empty()) {
    double earliest = 0;
    for (const auto& e : opts.countOff) earliest = std::min(earliest, e.time);
    preRoll = std::max(0.0, -earliest);
  }
  std::vector<audio::ClickEvent> clicks;
  for (const auto& e : opts.countOff) clicks.push_back({e.time + preRoll, e.kind});
  for (const auto& e : events) {
    if (e.time >= 0) clicks.push_back({e.time + preRoll, e.kind});
  }
  double latest = 0;
  for (const auto& c : clicks) latest = std::max(latest, c.time);
  const auto length = std::max<int64_t>(
      opts.sampleRate, static_cast<int64_t>(std::ceil((latest + tailSec) * rate - 1e-7)));

  audio::AudioGraph graph(rate);
  auto master = graph.createGain(CLICK_MASTER_LEVEL);
  master->connect(graph.destination());
  const auto punch = audio::buildPunchBuffer(graph, opts.noiseSeed);
  for (const auto& c : clicks) audio::synthClick(graph, master, punch, c.time, c.kind);

  RenderedClicks out;
  out.samples = audio::renderOffline(graph, length);
  if (opts.bwfStartSeconds) {
    out.timeReference = bwfTimeReference(*opts.bwfStartSeconds, preRoll, opts.sampleRate);
  }
  return out;
}

std::vector<uint8_t> renderClickWav(const std::vector<audio::ClickEvent>& events, double tailSec,
                                    const ClickWavOpts& opts) {
  const RenderedClicks r = renderClicks(events, tailSec, opts);
  return encodeWav16(r.samples, opts.sampleRate, r.timeReference);
}

std::vector<uint8_t> encodeWav16(const std::vector<float>& samples, int sampleRate,
                                 std::optional<uint64_t> timeReference) {
  const uint32_t bext = timeReference ? 8 + BEXT_BODY_SIZE : 0;
  const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> out;
  out.reserve(44 + bext + dataBytes);
  putTag(out, "RIFF");
  put32(out, 36 + bext + dataBytes);
  putTag(out, "WAVE");
  if (timeReference) {
    putTag(out, "bext");
    put32(out, BEXT_BODY_SIZE);
    const size_t body = out.size();
    out.resize(body + BEXT_BODY_SIZE, 0);
    const char* description = "Tallyframe click";
    std::copy(description, description + 16, out.begin() + body);
    std::vector<uint8_t> ref;
    put32(ref, static_cast<uint32_t>(*timeReference & 0xFFFFFFFFu));
    put32(ref, static_cast<uint32_t>(*timeReference >> 32));
    std::copy(ref.begin(), ref.end(), out.begin() + body + 338);
  }
  putTag(out, "fmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, static_cast<uint32_t>(sampleRate));
  put32(out, static_cast<uint32_t>(sampleRate) * 2);
  put16(out, 2);
  put16(out, 16);
  putTag(out, "data");
  put32(out, dataBytes);
  for (float s : samples) {
    const double v = std::clamp(static_cast<double>(s), -1.0, 1.0);
    const auto q = static_cast<int16_t>(v < 0 ? v * 32768 : v * 32767);  // truncates toward zero
    put16(out, static_cast<uint16_t>(q));
  }
  return out;
}

std::vector<uint8_t> cueClickTrack(const Cue& cue, const CueReport& report, int sampleRate,
                                   std::optional<uint64_t> noiseSeed) {
  ClickWavOpts opts;
  opts.sampleRate = sampleRate;
  opts.countOff = audio::countOffEvents(cue, report);
  opts.bwfStartSeconds = tcToSeconds(cue.startTC, cue.rate);
  opts.noiseSeed = noiseSeed;
  return renderClickWav(audio::buildClickEvents(cue, report, true), CLICK_TAIL_SECONDS, opts);
}

std::string clickTrackFileName(const Cue& cue) { return cueBaseName(cue) + "-click.wav"; }

}  // namespace tf::files
