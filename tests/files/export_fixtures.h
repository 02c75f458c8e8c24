/*
 * Builds small cues for the exporter tests and gives them a way to hand exported bytes to outside
 * programs. A test makes a cue, writes its export with writeTemp and passes the returned path to a
 * command started through run.
 */
#pragma once
// Cue builders and tool runners shared by the exporter tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "timing/cue.h"

namespace tf::files::test {

// A hit `frames` frames after bar 1 at the cue's rate.
inline HitPoint hitAtFrames(const Cue& cue, double frames, std::string label = "",
                            std::optional<HitLock> lock = std::nullopt) {
  // The counter runs on across all tests in the process, so ids are unique but depend on which
  // tests ran before.
  static int n = 0;
  return makeHit("h" + std::to_string(++n),
                 framesToTC(static_cast<double>(cueStartFrames(cue)) + frames, cue.rate),
                 std::move(label), false, lock);
}

inline TempoEvent ev(int bar, double tempo, bool ramp = false, std::optional<int> beat = {}) {
  return TempoEvent{bar, tempo, ramp, beat, std::nullopt};
}

inline Cue cueWith(std::vector<TimeSignature> sigs, int beatUnit, std::vector<TempoEvent> events) {
  Cue c = defaultCue();
  c.timeSignatures = std::move(sigs);
  c.beatUnit = beatUnit;
  c.tempo.events = std::move(events);
  return c;
}

inline std::filesystem::path tempPath(const std::string& name) {
  // The process id keeps test runs going on side by side out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("tf-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir / name;
}

template <typename Bytes>
inline std::filesystem::path writeTemp(const std::string& name, const Bytes& bytes) {
  const auto p = tempPath(name);
  // The stream is a temporary that closes at the end of this statement, so the bytes are written
  // out before another program opens the path.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return p;
}

struct Run {
  // Stays -1 if the command could not be started; otherwise it is the raw status from pclose,
  // where 0 means a normal exit with code 0.
  int status = -1;
  std::string out;
};

// Runs a shell command and captures its standard output.
inline Run run(const std::string& cmd) {
  Run r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

inline bool haveProgram(const std::string& name) {
  return run("command -v " + name + " >/dev/null 2>&1").status == 0;
}

}  // namespace tf::files::test
