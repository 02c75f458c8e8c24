#pragma once
// What a recut or a ripple did to the project, per cue: which sync points
// moved and by how many frames, and which landings changed verdict.

#include <iostream>
#include <string>
#include <vector>

#include "document/cue_store.h"
#include "timing/format.h"
#include "timing/report.h"

namespace tf::cli {

// The sync points and landings of every cue, taken before a change.
struct ProjectLandings {
  std::vector<Cue> cues;
  std::vector<CueReport> reports;
};

inline ProjectLandings landingsOf(const CueStore& store) {
  ProjectLandings out;
  out.cues = store.cues();
  for (const Cue& c : out.cues) out.reports.push_back(reportCue(c));
  return out;
}

inline std::string framesText(long long n) {
  return (n > 0 ? "+" : "") + std::to_string(n) + (n == 1 || n == -1 ? " frame" : " frames");
}

// Prints, for every cue with a moved sync point or a changed start, its moves
// ("door  01:00:09:23 → 01:00:10:23  +24 frames") and the landings whose
// verdict changed ("spot-on → 4 frames late"). Cues are matched by position,
// sync points by id. Answers the number of sync points moved.
inline int printChanges(const ProjectLandings& before, const CueStore& store) {
  int movedTotal = 0;
  const auto& after = store.cues();
  for (std::size_t ci = 0; ci < after.size() && ci < before.cues.size(); ++ci) {
    const Cue& was = before.cues[ci];
    const Cue& now = after[ci];
    const CueReport& wasReport = before.reports[ci];
    const CueReport nowReport = reportCue(now);
    std::vector<std::string> lines;
    const long long startDelta =
        tcToFrames(now.startTC, now.rate) - tcToFrames(was.startTC, was.rate);
    if (startDelta != 0) {
      lines.push_back("  start  " + formatTC(was.startTC, was.rate) + " \u2192 " +
                      formatTC(now.startTC, now.rate) + "  " + framesText(startDelta));
    }
    int moved = 0;
    for (std::size_t hi = 0; hi < now.hits.size(); ++hi) {
      const HitPoint& h = now.hits[hi];
      for (std::size_t k = 0; k < was.hits.size(); ++k) {
        if (was.hits[k].id != h.id) continue;
        const long long d = tcToFrames(h.tc, now.rate) - tcToFrames(was.hits[k].tc, was.rate);
        const std::string name = h.label.empty() ? "(unnamed)" : h.label;
        if (d != 0) {
          ++moved;
          lines.push_back("  " + name + "  " + formatTC(was.hits[k].tc, was.rate) + " \u2192 " +
                          formatTC(h.tc, now.rate) + "  " + framesText(d));
        }
        if (k < wasReport.reports.size() && hi < nowReport.reports.size()) {
          const FramesOff& a = wasReport.reports[k].target.framesOff;
          const FramesOff& b = nowReport.reports[hi].target.framesOff;
          if (a.withinTolerance != b.withinTolerance) {
            lines.push_back("  " + name + " landing: " + landingPhrase(a) + " \u2192 " +
                            landingPhrase(b));
          }
        }
        break;
      }
    }
    movedTotal += moved;
    if (lines.empty()) continue;
    std::cout << "Cue " << ci + 1 << " \u201c" << now.name << "\u201d: " << moved
              << (moved == 1 ? " sync point moved" : " sync points moved") << "\n";
    for (const auto& l : lines) std::cout << l << "\n";
  }
  return movedTotal;
}

}  // namespace tf::cli
