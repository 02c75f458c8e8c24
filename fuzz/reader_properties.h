#pragma once
// What every reader of outside bytes promises, whatever the input: each
// function answers an empty text when the promise holds, else what broke.
// The fuzz targets abort on a broken promise; the regression tests run the
// inputs that once broke one through the same checks.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/follow_server.h"
#include "document/project_file.h"
#include "files/spotting.h"
#include "host/file_services.h"
#include "timing/timecode.h"

namespace tf::fuzz {

#define TF_PROMISE(cond) \
  if (!(cond)) return std::string("broken: ") + #cond

// The project reader, as a project file: what it reads is written out and
// read again, and the second read equals the first (and writes the same text).
inline std::string projectFileFault(std::string_view text) {
  const ProjectReadResult first = tryDeserializeProjectFile(text);
  if (!first.ok()) {
    TF_PROMISE(!first.error.empty());
    return {};
  }
  const ProjectFile& a = *first.file;
  TF_PROMISE(!a.cues.empty());
  TF_PROMISE(a.activeCue >= 0 && a.activeCue < static_cast<int>(a.cues.size()));
  const std::string written = serializeProjectFile(a.cues, a.activeCue, a.meta, a.versions);
  const ProjectReadResult second = tryDeserializeProjectFile(written);
  TF_PROMISE(second.ok());
  const ProjectFile& b = *second.file;
  for (std::size_t i = 0; i < a.cues.size() && i < b.cues.size(); ++i) {
    if (!(a.cues[i] == b.cues[i]))
      return "cue " + std::to_string(i) + " reads differently after a save:\n" +
             serializeProject(a.cues[i]) + "\nthen\n" + serializeProject(b.cues[i]);
  }
  TF_PROMISE(b.cues.size() == a.cues.size());
  TF_PROMISE(b.activeCue == a.activeCue);
  TF_PROMISE(b.meta == a.meta);
  TF_PROMISE(b.versions == a.versions);
  TF_PROMISE(b.loadWarnings.empty());  // nothing kept by the first read is dropped
  TF_PROMISE(serializeProjectFile(b.cues, b.activeCue, b.meta, b.versions) == written);
  return {};
}

// The project reader, as a single-cue document (the undo snapshot shape).
inline std::string singleCueFault(std::string_view text) {
  Cue first;
  try {
    first = deserializeProject(text);
  } catch (const ProjectParseError& e) {
    TF_PROMISE(*e.what() != '\0');
    return {};
  }
  const std::string written = serializeProject(first);
  std::vector<std::string> warnings;
  Cue second;
  try {
    second = deserializeProject(written, &warnings);
  } catch (const ProjectParseError& e) {
    return std::string("a written cue does not read back: ") + e.what();
  }
  if (!(second == first)) return "the cue reads differently after a save:\n" + written;
  TF_PROMISE(warnings.empty());
  TF_PROMISE(serializeProject(second) == written);
  return {};
}

// Spotting lists at every rate: every mark has a timecode valid at that rate.
// What a read counts as skipped is a timecode that the rate does not have.
inline std::string spottingFault(std::string_view text) {
  for (RateKey rate : RATE_KEYS) {
    const files::SpottingRead read = files::readSpottingText(text, rate);
    for (const files::SpottedHit& hit : read.hits) TF_PROMISE(validateTimecode(hit.tc, rate).ok);
    for (const Timecode& tc : read.skipped) TF_PROMISE(!validateTimecode(tc, rate).ok);
    TF_PROMISE(files::parseSpottingText(text, rate) == read.hits);
  }
  return {};
}

// Strict Base64: accepted text is canonical (encodes back to itself), and any
// bytes encode to text that decodes back to them.
inline std::string base64Fault(std::string_view text) {
  try {
    const host::Bytes decoded = host::base64Decode(text);
    const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    TF_PROMISE(decoded.size() == text.size() / 4 * 3 - pad);
    TF_PROMISE(host::base64Encode(decoded) == text);
  } catch (const std::runtime_error& e) {
    TF_PROMISE(std::string_view(e.what()).starts_with("invalid Base64: "));
  }
  const host::Bytes raw(text.begin(), text.end());
  TF_PROMISE(host::base64Decode(host::base64Encode(raw)) == raw);
  return {};
}

// Timecode text at every rate: parsed fields are non-negative; a validated
// timecode formats and parses back to itself and maps to frames and back; a
// refusal says why. Field entry gives a label that exists or a reason.
inline std::string timecodeFault(std::string_view text) {
  const std::optional<Timecode> parsed = parseTC(text);
  if (parsed) TF_PROMISE(parsed->hh >= 0 && parsed->mm >= 0 && parsed->ss >= 0 && parsed->ff >= 0);
  for (RateKey rate : RATE_KEYS) {
    const TCParseResult r = parseAndValidateTC(text, rate);
    TF_PROMISE(r.ok() == (parsed && validateTimecode(*parsed, rate).ok));
    if (!r.ok()) {
      TF_PROMISE(!r.error.empty());
      continue;
    }
    TF_PROMISE(*r.tc == *parsed);
    const TCParseResult again = parseAndValidateTC(formatTC(*r.tc, rate), rate);
    TF_PROMISE(again.ok() && *again.tc == *r.tc);
    TF_PROMISE(framesToTC(static_cast<double>(tcToFrames(*r.tc, rate)), rate) == *r.tc);
  }
  // Typed into a field (digits, offsets): a label that exists, or a reason.
  for (RateKey rate : RATE_KEYS) {
    const TCParseResult typed = parseTCEntry(text, Timecode{1, 0, 0, 0}, rate);
    if (typed.ok()) {
      TF_PROMISE(validateTimecode(*typed.tc, rate).ok);
    } else {
      TF_PROMISE(!typed.error.empty());
    }
  }
  return {};
}

// One read of a follow request (at most FOLLOW_READ_MAX bytes): a request that
// is not the plugin's stores nothing and takes nothing from the queue; the
// plugin's gets the queued command, and its report is always usable.
inline std::string followRequestFault(std::string_view raw) {
  if (raw.size() > bridge::FOLLOW_READ_MAX) raw = raw.substr(0, bridge::FOLLOW_READ_MAX);
  const bridge::FollowRequest req = bridge::parseFollowRequest(raw);
  if (req.report) TF_PROMISE(std::isfinite(req.report->seconds) && req.report->seconds >= 0);
  if (!req.marked) TF_PROMISE(!req.report);

  bridge::FollowServer server(
      bridge::FollowClock{[] { return std::uint64_t{5000}; }, [] { return std::uint64_t{100}; }});
  const std::string queued = R"({"command":"apply","edits":[]})";
  TF_PROMISE(!server.command(queued));
  const std::string answer = server.serve(raw);
  const std::optional<bridge::FollowReport> polled = server.poll();
  if (!req.fromPlugin()) {
    TF_PROMISE(answer == "{}");
    TF_PROMISE(!polled);
    TF_PROMISE(server.queued() == 1);
    return {};
  }
  TF_PROMISE(answer == queued);
  TF_PROMISE(server.queued() == 0);
  TF_PROMISE(polled.has_value() == req.report.has_value());
  if (polled) {
    TF_PROMISE(polled->seq == 1 && polled->received_ms == 5000);
    TF_PROMISE(polled->seconds == req.report->seconds && polled->playing == req.report->playing);
  }
  return {};
}

#undef TF_PROMISE

}  // namespace tf::fuzz
