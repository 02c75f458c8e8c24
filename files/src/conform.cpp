/*
 * Matches hits and change events by label, ignoring case and outer blanks, to carry a new list
 * over to existing work. One path compares a cue with a fresh spotting list and then edits the cue
 * by the result, so applyRespot needs a diff taken from that same cue, whose hit ids it looks up.
 * The other pairs the events of two lists into time shifts sorted by old time, then finds the
 * shift for a given moment.
 */
#include "files/conform.h"

#include <algorithm>
#include <map>
#include <set>

#include "plain_text.h"

namespace tf::files {

std::string normalizedLabel(std::string_view label) { return plain::lower(plain::trim(label)); }

// A label is compared only when it names one hit on each side. If both sides have it and either
// has it twice, it goes to ambiguous once, and its entries count as neither added nor missing.
RespotDiff respotDiff(const Cue& cue, const std::vector<SpottedHit>& incoming, RateKey rate) {
  RespotDiff diff;
  // The maps hold pointers into cue.hits and incoming, so neither list may change while they are
  // in use.
  std::map<std::string, std::vector<const HitPoint*>> current;
  for (const auto& hit : cue.hits) {
    std::string name = normalizedLabel(hit.label);
    if (!name.empty()) current[name].push_back(&hit);
  }
  // The map sorts by name, so the order of first appearance is kept apart to give results in the
  // order of the incoming list.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const SpottedHit*>> fresh;
  std::vector<SpottedHit> namedAdded;
  for (const auto& entry : incoming) {
    std::string name = normalizedLabel(entry.label);
    if (name.empty()) {
      diff.added.push_back(entry);
      continue;
    }
    auto& group = fresh[name];
    if (group.empty()) order.push_back(name);
    group.push_back(&entry);
  }
  std::set<std::string> usedUp;
  for (const auto& name : order) {
    const auto& entries = fresh[name];
    auto it = current.find(name);
    if (it == current.end()) {
      for (const auto* e : entries) namedAdded.push_back(*e);
      continue;
    }
    // Marked before the ambiguity test, so hits with an ambiguous name are not reported as missing
    // and applyRespot cannot remove them.
    usedUp.insert(name);
    if (entries.size() > 1 || it->second.size() > 1) {
      diff.ambiguous.push_back(entries.front()->label);
      continue;
    }
    const HitPoint& hit = *it->second.front();
    const std::int64_t delta = tcToFrames(entries.front()->tc, rate) - tcToFrames(hit.tc, rate);
    if (delta == 0) {
      ++diff.unchanged;
    } else {
      diff.moved.push_back({hit.id, hit.label, hit.tc, entries.front()->tc, delta});
    }
  }
  diff.added.insert(diff.added.end(), namedAdded.begin(), namedAdded.end());
  for (const auto& hit : cue.hits) {
    std::string name = normalizedLabel(hit.label);
    if (!name.empty() && !usedUp.count(name)) diff.missing.push_back({hit.id, hit.label, hit.tc});
  }
  return diff;
}

RespotCountsApplied applyRespot(Cue& cue, const RespotDiff& diff, const RespotOptions& options,
                                const std::function<std::string()>& makeHitId) {
  RespotCountsApplied counts;
  for (const auto& move : diff.moved) {
    auto it = std::find_if(cue.hits.begin(), cue.hits.end(),
                           [&](const HitPoint& h) { return h.id == move.id; });
    if (it == cue.hits.end()) continue;
    it->tc = move.newTC;
    ++counts.moved;
  }
  if (options.addNew) {
    for (const auto& entry : diff.added) {
      cue.hits.push_back(makeHit(makeHitId(), entry.tc, entry.label));
      ++counts.added;
    }
  }
  // Removal goes by id and runs after the adding, so makeHitId must not return an id listed in
  // diff.missing, or the new hit would go too.
  if (options.removeMissing) {
    std::set<std::string> gone;
    for (const auto& m : diff.missing) gone.insert(m.id);
    const size_t before = cue.hits.size();
    std::erase_if(cue.hits, [&](const HitPoint& h) { return gone.count(h.id) > 0; });
    counts.removed = static_cast<int>(before - cue.hits.size());
  }
  return counts;
}

std::vector<ChangeEvent> changeEventsOf(const std::vector<SpottedHit>& list, RateKey rate) {
  std::vector<ChangeEvent> events;
  events.reserve(list.size());
  for (const auto& entry : list) events.push_back({tcToSeconds(entry.tc, rate), entry.label});
  return events;
}

std::vector<ChangeShift> changeListShifts(const std::vector<ChangeEvent>& oldEvents,
                                          const std::vector<ChangeEvent>& newEvents) {
  const size_t none = newEvents.size();
  std::vector<size_t> partner(oldEvents.size(), none);
  std::vector<bool> used(newEvents.size(), false);
  // Every name match is paired before any position match, so a marker that
  // only one list has never takes the partner of a named event.
  for (size_t i = 0; i < oldEvents.size(); ++i) {
    const std::string name = normalizedLabel(oldEvents[i].label);
    if (name.empty()) continue;
    for (size_t j = 0; j < newEvents.size(); ++j) {
      // Repeated names pair in list order, as each old event takes the first new one of its name
      // still unused.
      if (!used[j] && normalizedLabel(newEvents[j].label) == name) {
        partner[i] = j;
        used[j] = true;
        break;
      }
    }
  }
  // Unnamed events pair by position, only with unnamed events.
  for (size_t i = 0; i < oldEvents.size() && i < newEvents.size(); ++i) {
    if (!normalizedLabel(oldEvents[i].label).empty()) continue;
    if (used[i] || !normalizedLabel(newEvents[i].label).empty()) continue;
    partner[i] = i;
    used[i] = true;
  }
  std::vector<ChangeShift> shifts;
  for (size_t i = 0; i < oldEvents.size(); ++i) {
    if (partner[i] == none) continue;
    const auto& before = oldEvents[i];
    const std::string trimmed(plain::trim(before.label));
    shifts.push_back({before.seconds, newEvents[partner[i]].seconds - before.seconds,
                      trimmed.empty() ? "event " + std::to_string(i + 1) : before.label});
  }
  std::stable_sort(shifts.begin(), shifts.end(),
                   [](const ChangeShift& a, const ChangeShift& b) { return a.atSec < b.atSec; });
  return shifts;
}

// Needs shifts sorted by atSec, as changeListShifts returns them. The last shift at or before the
// time wins, and earlier times take the first one. With +2 at 10 s and -1 at 30 s, both 5 s and 29
// s give +2, while 30 s gives -1.
double shiftForTime(const std::vector<ChangeShift>& shifts, double seconds) {
  if (shifts.empty()) return 0;
  double shift = shifts.front().deltaSec;
  for (const auto& s : shifts) {
    if (s.atSec > seconds) break;
    shift = s.deltaSec;
  }
  return shift;
}

}  // namespace tf::files
