// Pulling a score's structure into the open cue: meters, beat unit, tempo
// events (through the ramp-preserving merge), the synced baseline, and the
// rehearsal marks that pin named sync points.

#include <algorithm>
#include <cctype>
#include <cmath>

#include "cue_store_internal.h"
#include "timing/meter.h"
#include "timing/report.h"

namespace tf {

using namespace store_detail;

namespace {

// Composers round when they type a tempo text into the score.
constexpr double MERGE_TOLERANCE_BPM = 0.75;

std::string trimmed(const std::string& s) {
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Merges the score's stepwise tempo events with the cue's map: a solved ramp
// whose ends the score states (within the tolerance, with no step typed
// between) survives with its exact tempos and bend, and an event the cue keeps
// on a later beat keeps that beat when the score states its tempo at its bar.
std::vector<TempoEvent> mergeTempo(const std::vector<TempoEvent>& current,
                                   const std::vector<TempoEvent>& incoming) {
  std::vector<TempoEvent> out = incoming;
  for (auto& e : out) e.beat.reset();
  auto close = [](double a, double b) { return std::abs(a - b) <= MERGE_TOLERANCE_BPM; };

  for (const auto& cur : current) {
    if (!cur.beat || *cur.beat <= 1) continue;
    for (auto& in : out) {
      if (in.startBar == cur.startBar && !in.beat && close(in.tempo, cur.tempo)) {
        in.beat = cur.beat;
        break;
      }
    }
  }

  for (std::size_t i = 0; i + 1 < current.size(); ++i) {
    const TempoEvent& cur = current[i];
    const TempoEvent& next = current[i + 1];
    if (!cur.ramp) continue;
    const int s = eventIndexAtBar(out, cur.startBar);
    const int t = eventIndexAtBar(out, next.startBar);
    if (s < 0 || t < 0 || s == t) continue;
    auto& in0 = out[static_cast<std::size_t>(s)];
    auto& in1 = out[static_cast<std::size_t>(t)];
    if (!close(in0.tempo, cur.tempo) || !close(in1.tempo, next.tempo)) continue;
    const bool between = std::any_of(out.begin(), out.end(), [&](const TempoEvent& e) {
      return e.startBar > cur.startBar && e.startBar < next.startBar;
    });
    if (between) continue;
    in0.ramp = true;
    in0.tempo = cur.tempo;
    in0.bend = cur.bend;
    in1.tempo = next.tempo;
  }
  sortEvents(out);
  return out;
}

bool sameEvents(const std::vector<TempoEvent>& a, const std::vector<TempoEvent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].startBar != b[i].startBar || a[i].tempo != b[i].tempo || a[i].ramp != b[i].ramp ||
        a[i].bend != b[i].bend) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> CueStore::importStructure(const ImportedStructure& s) {
  Op op(*this);
  const Cue& cur = cue();
  Cue next = cur;

  // When the score's timing equals the baseline of the last read, nothing was
  // changed in it since: the cue's map and meters stay (a solved tempo not yet
  // typed into the score must survive the next save) and only the baseline's
  // fermata bars are refreshed.
  const bool unchanged = cur.lastSynced && cur.lastSynced->beatUnit == s.beatUnit &&
                         normalizeTimeSignatures(cur.lastSynced->timeSignatures) ==
                             normalizeTimeSignatures(s.timeSignatures) &&
                         sameEvents(cur.lastSynced->tempoEvents, s.tempoEvents);

  if (!unchanged) {
    if (!s.timeSignatures.empty()) next.timeSignatures = s.timeSignatures;
    next.beatUnit = s.beatUnit;
    if (!s.tempoEvents.empty()) {
      next.tempo.events = mergeTempo(sortedTempoEvents(cur.tempo), s.tempoEvents);
    }
    SyncedStructure synced;
    synced.timeSignatures = s.timeSignatures;
    synced.tempoEvents = s.tempoEvents;
    synced.beatUnit = s.beatUnit;
    next.lastSynced = std::move(synced);
    clampEventBeats(next);
  }
  if (s.fermataBars.empty()) {
    next.lastSynced->fermataBars.reset();
  } else {
    next.lastSynced->fermataBars = s.fermataBars;
  }

  // Rehearsal marks pin the one sync point of the same name to the mark's bar,
  // unless it already lands in that bar unpinned.
  std::vector<std::string> pinned;
  const CueReport landed = reportCue(next);
  for (const auto& mark : s.marks) {
    const std::string text = lower(trimmed(mark.text));
    if (text.empty()) continue;
    int match = -1;
    int count = 0;
    for (std::size_t i = 0; i < next.hits.size(); ++i) {
      const std::string label = lower(trimmed(next.hits[i].label));
      if (!label.empty() && label == text) {
        match = static_cast<int>(i);
        ++count;
      }
    }
    if (count != 1) continue;
    HitPoint& h = next.hits[static_cast<std::size_t>(match)];
    if (h.lock && h.lock->bar == mark.bar) continue;
    if (!h.lock && landed.reports[static_cast<std::size_t>(match)].target.bar == mark.bar) continue;
    h.lock = HitLock{mark.bar, 1};
    pinned.push_back("\u201c" + h.label + "\u201d \u2192 bar " +
                     std::to_string(displayBar(mark.bar)));
  }

  update([&](Cue& c) { c = std::move(next); });
  previewCue_.reset();
  selectedSegmentIndex_.reset();
  selectionChanged();
  return pinned;
}

}  // namespace tf
