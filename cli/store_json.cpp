/*
 * Turns timing results into JSON objects and pads text into columns. Keys keep the order in which
 * they are assigned, so moving an assignment changes the output. Segment and region suggestions
 * start from one shared set of fields, and each then appends its own.
 */
#include "store_json.h"

namespace tf::cli {

Json framesOffJson(const FramesOff& f) {
  Json j = Json::object();
  j["exact"] = jsonNumber(f.exact);
  j["rounded"] = f.rounded;
  j["withinTolerance"] = f.withinTolerance;
  return j;
}

Json targetJson(const BeatHitTarget& t) {
  Json j = Json::object();
  j["bar"] = t.bar;
  j["beat"] = t.beat;
  j["beatIndex"] = jsonNumber(t.beatIndex);
  j["timeSec"] = jsonNumber(t.timeSec);
  j["framesOff"] = framesOffJson(t.framesOff);
  return j;
}

namespace {

// The fields segment and region suggestions share.
template <class S>
Json suggestionHead(const S& s, const std::string& kind) {
  Json j = Json::object();
  j["label"] = s.label;
  j["numerator"] = s.numerator;
  j["denominator"] = s.denominator;
  j["kind"] = kind;
  j["tempo"] = jsonNumber(s.denominatorTempo);
  j["tempoBU"] = jsonNumber(s.beatUnitTempo);
  // The end tempos are written only when set, so a reader must test for the key and not expect a
  // null.
  if (s.endDenominatorTempo) j["endTempo"] = jsonNumber(*s.endDenominatorTempo);
  if (s.endBeatUnitTempo) j["endTempoBU"] = jsonNumber(*s.endBeatUnitTempo);
  return j;
}

}  // namespace

Json suggestionJson(const Suggestion& s) {
  Json j = suggestionHead(s, std::string(suggestionKindText(s.kind)));
  j["bars"] = s.bars;
  j["landsBar"] = s.landsBar;
  j["framesOff"] = s.framesOff;
  j["exactFramesOff"] = jsonNumber(s.exactFramesOff);
  j["isWhole"] = s.isWhole;
  j["withinTolerance"] = s.withinTolerance;
  return j;
}

Json regionSuggestionJson(const RegionSuggestion& s) {
  // The kind follows from the end tempo, so "ramp" here comes with an endTempo key.
  Json j = suggestionHead(s, s.endDenominatorTempo ? "ramp" : "constant");
  j["isWhole"] = s.isWhole;
  j["worstFramesOff"] = s.worstFramesOff;
  j["totalFramesOff"] = s.totalFramesOff;
  j["allWithinTolerance"] = s.allWithinTolerance;
  Json per = Json::array();
  for (const auto& h : s.perHit) {
    Json p = Json::object();
    p["bar"] = h.bar;
    p["beat"] = h.beat;
    p["framesOff"] = h.framesOff;
    p["exactFramesOff"] = jsonNumber(h.exactFramesOff);
    p["withinTolerance"] = h.withinTolerance;
    per.push_back(std::move(p));
  }
  j["perHit"] = std::move(per);
  return j;
}

std::size_t textWidth(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the top bits 10 and are skipped: "é" is C3 A9, where C3 counts
    // and A9 does not, giving 1.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string padded(const std::string& text, std::size_t width) {
  const std::size_t w = textWidth(text);
  // Text already at or over the width is returned whole, which also keeps the unsigned width - w
  // from wrapping round to a huge count.
  return w >= width ? text : text + std::string(width - w, ' ');
}

}  // namespace tf::cli
