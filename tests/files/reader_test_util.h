#pragma once
// Small helpers of the reader tests: whole files as bytes, corpus paths.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "timing/cue.h"

namespace tf::files::testing {

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string corpus(const std::string& relative) {
  return std::string(TF_CORPUS_DIR) + "/" + relative;
}
inline std::string fixture(const std::string& name) {
  return std::string(TF_SOURCE_DIR) + "/tests/data/files/" + name;
}

// "4/4@1 1/4@1 4/4@2": meters with their start bars.
inline std::string meterText(const ImportedStructure& s) {
  std::string out;
  for (const TimeSignature& t : s.timeSignatures)
    out += (out.empty() ? "" : " ") + std::to_string(t.numerator) + "/" +
           std::to_string(t.denominator) + "@" + std::to_string(t.startBar);
  return out;
}

// "90@1 90~@3 60@5": tempi (six significant digits) with start bars, "~" marking a ramp.
inline std::string tempoText(const ImportedStructure& s) {
  std::string out;
  for (const TempoEvent& e : s.tempoEvents) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", e.tempo);
    out += (out.empty() ? "" : " ") + std::string(buf) + (e.ramp ? "~" : "") + "@" +
           std::to_string(e.startBar);
  }
  return out;
}

inline std::string markText(const ImportedStructure& s) {
  std::string out;
  for (const ScoreMark& m : s.marks)
    out += (out.empty() ? "" : " ") + m.text + "@" + std::to_string(m.bar);
  return out;
}

// What a real score is known to hold, worked out by reading the file.
struct StructurePin {
  const char* file;
  std::string meters;
  std::string tempi;
  int beatUnit;
  int measures;
  std::string marks;
  std::vector<int> fermataBars;
  int notes;  // -1: not pinned
};

inline void expectPinned(const ImportResult& r, const StructurePin& p) {
  SCOPED_TRACE(p.file);
  ASSERT_TRUE(r.ok()) << r.error;
  const ImportedStructure& s = *r.structure;
  EXPECT_EQ(meterText(s), p.meters);
  EXPECT_EQ(tempoText(s), p.tempi);
  EXPECT_EQ(s.beatUnit, p.beatUnit);
  EXPECT_EQ(s.measureCount, p.measures);
  EXPECT_EQ(markText(s), p.marks);
  EXPECT_EQ(s.fermataBars, p.fermataBars);
  if (p.notes >= 0) {
    EXPECT_EQ(static_cast<int>(s.notes.size()), p.notes);
  }
}

}  // namespace tf::files::testing
