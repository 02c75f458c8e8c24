// Edits of the open cue's settings, sync points, selection, picture and music
// anchors and click passages, and the operations that carry a recut into the
// hits.

#include <algorithm>
#include <cmath>

#include "cue_store_internal.h"
#include "document/ripple.h"
#include "timing/meter.h"
#include "timing/tempo.h"

namespace tf {

using namespace store_detail;

namespace {

HitPoint* findHit(Cue& cue, const std::string& id) {
  for (auto& h : cue.hits) {
    if (h.id == id) return &h;
  }
  return nullptr;
}

const HitPoint* findHit(const Cue& cue, const std::string& id) {
  for (const auto& h : cue.hits) {
    if (h.id == id) return &h;
  }
  return nullptr;
}

// The nearest label that exists at the rate: each field clamped to its range
// (frames to the last frame of the second) and a label that drop-frame skips
// moved on to the first that exists (;02 at 29.97, ;04 at 59.94).
Timecode nearestValidTC(Timecode tc, RateKey rate) {
  const auto& info = rateInfo(rate);
  tc.hh = std::clamp(tc.hh, 0, 23);
  tc.mm = std::clamp(tc.mm, 0, 59);
  tc.ss = std::clamp(tc.ss, 0, 59);
  tc.ff = std::clamp(tc.ff, 0, info.nominal - 1);
  const int dropped = info.dropPerMinute();
  if (info.drop && tc.ss == 0 && tc.mm % 10 != 0 && tc.ff < dropped) tc.ff = dropped;
  return tc;
}

// Moves a label that does not exist at the rate; counts the moves.
void keepValid(Timecode& tc, RateKey rate, int& moved) {
  if (validateTimecode(tc, rate).ok) return;
  tc = nearestValidTC(tc, rate);
  ++moved;
}

std::string framesText(long n) {
  return std::string(n > 0 ? "+" : "") + std::to_string(n) + " frame" +
         (n == 1 || n == -1 ? "" : "s");
}

std::string sIf(long n) { return n == 1 ? "" : "s"; }

}  // namespace

// ---- cue settings ----

void CueStore::setName(const std::string& name) {
  live([&](Cue& c) { c.name = name; });
}

void CueStore::setNotes(const std::string& notes) {
  live([&](Cue& c) { c.notes = notes; });
}

void CueStore::setCueNumber(const std::string& text) {
  live([&](Cue& c) { c.cueNumber = text; });
}

// Hit timecodes keep their labels. A label that does not exist at the new rate
// (frame 27 at 24 fps, a dropped ;00) would be reset or dropped by the next
// read of the cue, so it moves to the nearest valid label and the notice says
// how many moved.
void CueStore::setRate(RateKey rate) {
  Op op(*this);
  int moved = 0;
  update([&](Cue& c) {
    c.rate = rate;
    keepValid(c.startTC, rate, moved);
    if (c.endTC) keepValid(*c.endTC, rate, moved);
    if (c.videoTC) keepValid(*c.videoTC, rate, moved);
    for (auto& h : c.hits) keepValid(h.tc, rate, moved);
  });
  if (moved > 0) {
    flash(plural(moved, "timecode") + " moved to the nearest frame that exists at " +
          std::string(rateKeyText(rate)) + " fps");
  }
}

void CueStore::setStartTC(const Timecode& tc) {
  update([&](Cue& c) { c.startTC = tc; });
}

void CueStore::setBeatUnit(int unit) {
  if (unit < MIN_BEAT_UNIT || unit > MAX_BEAT_UNIT) return;
  update([&](Cue& c) {
    c.beatUnit = unit;
    clampEventBeats(c);
  });
}

void CueStore::setToleranceFrames(double n) {
  if (!finite(n)) return;
  update([&](Cue& c) { c.toleranceFrames = std::max(0.0, n); });
}

void CueStore::setEndTC(std::optional<Timecode> tc) {
  update([&](Cue& c) { c.endTC = tc; });
}

void CueStore::setVideoTC(std::optional<Timecode> tc) {
  update([&](Cue& c) { c.videoTC = tc; });
}

void CueStore::setVideoPath(std::optional<std::string> path) {
  live([&](Cue& c) { c.videoPath = std::move(path); });
}

// ---- sync points ----

std::string CueStore::addHit(const Timecode& tc, const std::string& label, bool important) {
  std::string id = ids_.newId();
  update([&](Cue& c) { c.hits.push_back(makeHit(id, tc, label, important)); });
  return id;
}

int CueStore::addHitsFromText(const std::string& text) {
  if (!parseSpotting_) return 0;
  const auto entries = parseSpotting_(text, cue().rate);
  if (entries.empty()) return 0;
  std::vector<std::string> idList;
  idList.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) idList.push_back(ids_.newId());
  update([&](Cue& c) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      c.hits.push_back(makeHit(idList[i], entries[i].first, entries[i].second));
    }
  });
  return static_cast<int>(entries.size());
}

std::string CueStore::addHitAtSec(double sec, const std::string& label) {
  if (!finite(sec)) return {};
  Op op(*this);
  const double frames =
      static_cast<double>(cueStartFrames(cue())) + secondsToFrames(sec, cue().rate);
  std::string id = addHit(framesToTC(std::max(0.0, frames), cue().rate), label);
  selectHit(id);
  return id;
}

void CueStore::updateHit(const std::string& id, const HitFields& f) {
  if (!findHit(cue(), id)) return;
  update([&](Cue& c) {
    HitPoint& h = *findHit(c, id);
    if (f.tc) h.tc = *f.tc;
    if (f.label) h.label = *f.label;
    if (f.important) h.important = *f.important;
    if (f.lock) h.lock = *f.lock;
    if (f.note) h.note = *f.note && !(*f.note)->empty() ? *f.note : std::nullopt;
    if (f.streamerFeet) h.streamerFeet = *f.streamerFeet;
    if (f.streamerColor) h.streamerColor = *f.streamerColor;
  });
}

void CueStore::setHitTC(const std::string& id, const Timecode& tc) {
  HitFields f;
  f.tc = tc;
  updateHit(id, f);
}

void CueStore::setHitLock(const std::string& id, std::optional<HitLock> lock) {
  HitFields f;
  f.lock = lock;
  updateHit(id, f);
}

void CueStore::toggleImportant(const std::string& id) {
  const HitPoint* h = findHit(cue(), id);
  if (!h) return;
  HitFields f;
  f.important = !h->important;
  updateHit(id, f);
}

void CueStore::togglePin(const std::string& id) {
  const HitPoint* h = findHit(cue(), id);
  if (!h) return;
  if (h->lock) {
    setHitLock(id, std::nullopt);
    return;
  }
  for (const auto& r : report().reports) {
    if (r.hitId == id) {
      setHitLock(id, HitLock{r.nearestDownbeat.bar, 1});
      return;
    }
  }
}

void CueStore::setHitStreamer(const std::string& id, std::optional<std::optional<int>> feet,
                              std::optional<std::string> color) {
  if (!findHit(cue(), id)) return;
  update([&](Cue& c) {
    HitPoint& h = *findHit(c, id);
    if (feet) {
      const auto v = *feet;
      h.streamerFeet = v && *v >= 3 && *v <= 5 ? v : std::nullopt;
    }
    if (color) {
      const auto parsed = parseStreamerColor(*color);
      h.streamerColor =
          parsed && *parsed != StreamerColor::White ? parsed : std::optional<StreamerColor>();
    }
  });
}

void CueStore::setHitNote(const std::string& id, const std::string& note) {
  if (!findHit(cue(), id)) return;
  live([&](Cue& c) {
    HitPoint& h = *findHit(c, id);
    h.note = note.empty() ? std::nullopt : std::optional<std::string>(note);
  });
}

void CueStore::setHitLabel(const std::string& id, const std::string& label) {
  if (!findHit(cue(), id)) return;
  live([&](Cue& c) { findHit(c, id)->label = label; });
}

void CueStore::liveSetHitTC(const std::string& id, const Timecode& tc) {
  if (!findHit(cue(), id)) return;
  live([&](Cue& c) { findHit(c, id)->tc = tc; });
}

void CueStore::removeHit(const std::string& id) {
  if (!findHit(cue(), id)) return;
  Op op(*this);
  update([&](Cue& c) { std::erase_if(c.hits, [&](const HitPoint& h) { return h.id == id; }); });
  if (selectedHitId_ == id) selectedHitId_.reset();
  std::erase(selectedHitIds_, id);
  selectionChanged();
}

// ---- selection and preview ----

void CueStore::selectSegment(std::optional<int> index) {
  Op op(*this);
  selectedSegmentIndex_ = index;
  selectionChanged();
}

void CueStore::selectHit(const std::string& id) {
  Op op(*this);
  selectedHitIds_.clear();
  selectedHitId_ = id;
  for (const auto& s : segments()) {
    if (s.toHitId == id) {
      selectedSegmentIndex_ = s.index;
      break;
    }
  }
  selectionChanged();
}

void CueStore::toggleHitSelection(const std::string& id) {
  Op op(*this);
  auto it = std::find(selectedHitIds_.begin(), selectedHitIds_.end(), id);
  if (it == selectedHitIds_.end()) {
    selectedHitIds_.push_back(id);
  } else {
    selectedHitIds_.erase(it);
  }
  selectedHitId_ = id;
  if (selectedHitIds_.size() >= 2) selectedSegmentIndex_.reset();
  selectionChanged();
}

void CueStore::clearHitSelection() {
  Op op(*this);
  selectedHitIds_.clear();
  selectionChanged();
}

void CueStore::setPreviewCue(std::optional<Cue> c) {
  Op op(*this);
  previewCue_ = std::move(c);
  changed(StoreChange::Selection);
}

// ---- picture and music anchors ----

// Hits are picture events: when the picture moves against the bars they slide
// with it. A cue whose picture is placed by its own timecode (videoTC) keeps
// the picture, and so the hits, where they are.
void CueStore::setVideoStartBar(double bar) {
  if (!finite(bar)) return;
  const int b = barOf(bar);
  const Cue& c0 = cue();
  const double shift = timeAtBar(b) - timeAtBar(c0.videoStartBar);
  const bool slide = !c0.videoTC && std::abs(shift) > 0.0001;
  std::vector<double> rel;
  if (slide) {
    for (const auto& r : report().reports) rel.push_back(r.relSeconds);
  }
  update([&](Cue& c) {
    if (slide) {
      const double start = static_cast<double>(cueStartFrames(c));
      for (std::size_t i = 0; i < c.hits.size() && i < rel.size(); ++i) {
        const double frames = start + secondsToFrames(rel[i] + shift, c.rate);
        c.hits[i].tc = framesToTC(std::max(0.0, frames), c.rate);
      }
    }
    c.videoStartBar = b;
  });
}

void CueStore::setMusicPath(std::optional<std::string> path) {
  update([&](Cue& c) {
    c.musicPath = std::move(path);
    if (!c.musicPath) c.musicStartBar = 1;
  });
}

void CueStore::setMusicStartBar(double bar) {
  if (!finite(bar)) return;
  update([&](Cue& c) {
    c.musicStartBar = barOf(bar);
    c.musicOffsetSec = 0;
  });
}

void CueStore::liveSetMusicStart(double totalSec) {
  if (!finite(totalSec)) return;
  const double offset = totalSec - timeAtBar(cue().musicStartBar);
  live([&](Cue& c) { c.musicOffsetSec = offset; });
}

void CueStore::liveReanchorMusic() {
  if (!cue().musicLocked) return;
  const double abs = timeAtBar(cue().musicStartBar) + cue().musicOffsetSec;
  const int bar = std::max(1, barAtTime(std::max(0.0, abs)));
  const double offset = abs - timeAtBar(bar);
  live([&](Cue& c) {
    c.musicStartBar = bar;
    c.musicOffsetSec = offset;
  });
}

void CueStore::toggleMusicLock() {
  const double abs = timeAtBar(cue().musicStartBar) + cue().musicOffsetSec;
  if (cue().musicLocked) {
    const double offset = abs - timeAtBar(1);
    update([&](Cue& c) {
      c.musicLocked = false;
      c.musicStartBar = 1;
      c.musicOffsetSec = offset;
    });
  } else {
    const int bar = std::max(1, barAtTime(std::max(0.0, abs)));
    const double offset = abs - timeAtBar(bar);
    update([&](Cue& c) {
      c.musicLocked = true;
      c.musicStartBar = bar;
      c.musicOffsetSec = offset;
    });
  }
}

void CueStore::setClickFromBar(double bar, bool on) {
  if (!finite(bar)) return;
  const int b = barOf(bar);
  Op op(*this);
  update([&](Cue& c) {
    std::vector<ClickSwitch> list = c.clickSwitches.value_or(std::vector<ClickSwitch>{});
    std::erase_if(list, [b](const ClickSwitch& s) { return s.bar == b; });
    list.push_back(ClickSwitch{b, on});
    std::stable_sort(list.begin(), list.end(),
                     [](const ClickSwitch& x, const ClickSwitch& y) { return x.bar < y.bar; });
    std::vector<ClickSwitch> kept;
    bool state = true;
    for (const auto& s : list) {
      if (s.on != state) {
        kept.push_back(s);
        state = s.on;
      }
    }
    if (kept.empty()) {
      c.clickSwitches.reset();
    } else {
      c.clickSwitches = std::move(kept);
    }
  });
  const int n = displayBar(b);
  flash(on ? "Click returns at bar " + std::to_string(n) + ". Warning clicks the bar before"
           : "Free (conducted) from bar " + std::to_string(n) + ". Click off");
}

// ---- recut ----

std::string CueStore::recutRipple(double fromFrames, double deltaFrames, bool allCues) {
  if (!finite(fromFrames) || !finite(deltaFrames)) return {};
  const long delta = roundToInt(deltaFrames);
  Op op(*this);
  if (!allCues) {
    RippleResult res;
    update([&](Cue& c) { res = rippleCue(c, std::llround(fromFrames), delta); });
    if (res.wholeCue)
      return "Whole cue slid " + framesText(delta) + ". Timing intact, nothing to re-solve";
    return std::to_string(res.shifted) + " sync point" + sIf(res.shifted) + " moved " +
           framesText(delta) + ". Check their landings";
  }
  // The edit point and the change are frames of the open cue's rate; another
  // cue counts its frames at its own rate, so both go through real seconds.
  const RateKey openRate = cue().rate;
  const double fromSec = framesToSeconds(fromFrames, openRate);
  const double deltaSec = framesToSeconds(static_cast<double>(delta), openRate);
  keepAutoVersion("before recut (" + std::to_string(versions_.size() + 1) + ")");
  long hits = 0;
  long touched = 0;
  long whole = 0;
  for (auto& c : cues_) {
    const double from = roundHalfUp(secondsToFrames(fromSec, c.rate));
    const double d = roundHalfUp(secondsToFrames(deltaSec, c.rate));
    const auto [shifted, slid] = rippleCue(c, std::llround(from), std::llround(d));
    hits += shifted;
    if (shifted > 0 || slid) ++touched;
    if (slid) ++whole;
  }
  clearHistory();
  touchDocument(false);
  cueChanged();
  return "Recut applied: " + std::to_string(hits) + " sync point" + sIf(hits) + " in " +
         std::to_string(touched) + " cue" + sIf(touched) + " moved " + framesText(delta) + " (" +
         std::to_string(whole) + " slid whole, timing intact)";
}

RespotCounts CueStore::applyRespotDiff(const RespotApplier& apply) {
  RespotCounts counts;
  if (!apply) return counts;
  update([&](Cue& c) { counts = apply(c, [this] { return ids_.newId(); }); });
  return counts;
}

// Every hit of every cue moves by the shift of the picture region it lies in;
// each cue's start and out point move by the shift at their own times, so a
// cue the edit does not cut through keeps its bars on its hits. The project as
// it stood is kept as a version and the history emptied (a snapshot of the
// open cue cannot undo a change to every cue).
int CueStore::applyChangeList(const ShiftAtTime& shiftAt) {
  if (!shiftAt) return 0;
  Op op(*this);
  keepAutoVersion("before recut (" + std::to_string(versions_.size() + 1) + ")");
  int moved = 0;
  for (auto& c : cues_) {
    const double f = fps(c);
    auto shifted = [&](Timecode& tc) {
      const double abs = tcToSeconds(tc, c.rate);
      const double d = shiftAt(abs);
      if (!finite(d) || std::abs(d) < 1e-6) return false;
      tc = framesToTC(std::max(0.0, roundHalfUp((abs + d) * f)), c.rate);
      return true;
    };
    shifted(c.startTC);
    if (c.endTC) shifted(*c.endTC);
    for (auto& h : c.hits) {
      if (shifted(h.tc)) ++moved;
    }
  }
  clearHistory();
  touchDocument(false);
  cueChanged();
  return moved;
}

}  // namespace tf
