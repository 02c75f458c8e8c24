/*
 * Lists what must be written into the score to bring it up to date with the cue, by comparing the
 * cue with its last synced structure. Meters and tempi are compared bar by bar, giving items to
 * set or to remove; holds and printed rounding warnings are then added, and the whole list is
 * ordered by bar. Items that can be applied automatically carry a WriteInApply, which has its own
 * JSON form. A separate pass looks for runs of stepped tempi that could become a single ramp.
 */
#include "document/write_in.h"

#include "timing/printed.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "timing/format.h"
#include "timing/report.h"
#include "timing/rounding.h"

namespace tf {

namespace {

// Tempi closer than this count as the same marking: 120 and 120.04 match, 120 and 120.06 do not.
constexpr double CLOSE_BPM = 0.05;
constexpr double STEP_EPS = 1e-6;

bool close(double a, double b) { return std::fabs(a - b) < CLOSE_BPM; }

// Whether the event at index i really ramps into the next one.
bool ramps(const std::vector<TempoEvent>& events, size_t i) {
  // A ramp flag on the last event, or between two equal tempi, changes nothing audible and so does
  // not count.
  return events[i].ramp && i + 1 < events.size() &&
         std::fabs(events[i + 1].tempo - events[i].tempo) > STEP_EPS;
}

std::string number(double seconds) { return formatJsonDouble(seconds); }

}  // namespace

Json writeInApplyJson(const WriteInApply& a) {
  Json out = Json::object();
  switch (a.kind) {
    case WriteInApply::Kind::Meter:
      out["kind"] = "meter";
      out["bar"] = a.bar;
      out["numerator"] = a.numerator;
      out["denominator"] = a.denominator;
      break;
    case WriteInApply::Kind::Tempo:
      out["kind"] = "tempo";
      out["bar"] = a.bar;
      // Written only for a later beat, so a missing beat means the downbeat.
      if (a.beat && *a.beat > 1) out["beat"] = *a.beat;
      out["bpm"] = jsonNumber(a.bpm);
      out["beatUnit"] = a.beatUnit;
      break;
    case WriteInApply::Kind::Ramp:
      out["kind"] = "ramp";
      out["bar"] = a.bar;
      out["endBar"] = a.endBar;
      out["bpm"] = jsonNumber(a.bpm);
      out["endBpm"] = jsonNumber(a.endBpm);
      out["beatUnit"] = a.beatUnit;
      break;
  }
  return out;
}

std::vector<WriteInItem> computeWriteIn(const Cue& cue) {
  return computeWriteIn(cue, PrintedPrecision::Whole);
}

std::vector<WriteInItem> computeWriteIn(const Cue& cue, PrintedPrecision precision) {
  std::vector<WriteInItem> items;
  // Without a synced structure there is nothing to compare with, so not even holds or warnings are
  // listed.
  if (!cue.lastSynced) return items;
  const SyncedStructure& synced = *cue.lastSynced;
  const int firstBar = std::max(1, roundToInt(cue.videoStartBar));
  // Printed bar numbers count from the video's first bar: if that is bar 5, bar 7 reads as 3. Keys
  // and apply data keep the cue's own bar numbers.
  const auto disp = [&](int bar) { return std::to_string(bar - firstBar + 1); };

  // Meters.
  const auto sigs = normalizeTimeSignatures(cue.timeSignatures);
  const auto syncedSigs = normalizeTimeSignatures(synced.timeSignatures);
  // Normalised lists are sorted by bar, one signature per bar.
  const auto sigAt = [](const std::vector<TimeSignature>& list, int bar) -> const TimeSignature* {
    auto it = std::lower_bound(list.begin(), list.end(), bar,
                               [](const TimeSignature& s, int b) { return s.startBar < b; });
    return it != list.end() && it->startBar == bar ? &*it : nullptr;
  };
  for (const auto& s : sigs) {
    const TimeSignature* other = sigAt(syncedSigs, s.startBar);
    if (other && other->numerator == s.numerator && other->denominator == s.denominator) continue;
    const std::string meter = std::to_string(s.numerator) + "/" + std::to_string(s.denominator);
    WriteInApply apply;
    apply.kind = WriteInApply::Kind::Meter;
    apply.bar = s.startBar;
    apply.numerator = s.numerator;
    apply.denominator = s.denominator;
    items.push_back({"meter@" + std::to_string(s.startBar), s.startBar,
                     "bar " + disp(s.startBar) + ": set meter " + meter, meter, apply});
  }
  for (const auto& s : syncedSigs) {
    if (sigAt(sigs, s.startBar)) continue;
    // Removals have no text to copy and nothing to apply. Their keys carry an extra hyphen, so
    // they never equal the key of a meter being set at the same bar.
    items.push_back({"meter-@" + std::to_string(s.startBar), s.startBar,
                     "bar " + disp(s.startBar) + ": remove the " + std::to_string(s.numerator) +
                         "/" + std::to_string(s.denominator) + " change",
                     "", std::nullopt});
  }

  // Tempi, with the score's tempi brought into the cue's beat unit.
  const double factor = synced.beatUnit == 0 ? 1.0 : double(cue.beatUnit) / double(synced.beatUnit);
  // Keyed by bar alone, so when the score has several tempi in one bar the last one stands for it.
  std::map<int, TempoEvent> syncedAt;
  for (TempoEvent e : synced.tempoEvents) {
    // The same speed counted in another unit: with the score in quarters (4) and the cue in
    // eighths (8) the factor is 2, and 120 becomes 240.
    e.tempo *= factor;
    syncedAt[e.startBar] = e;
  }
  const auto events = sortedTempoEvents(cue.tempo);
  // Two events in one bar would share "tempo@{bar}" and tick together in the
  // panel; only then does the key name the beat too.
  std::map<int, int> eventsInBar;
  for (const auto& e : events) ++eventsInBar[e.startBar];
  auto tempoKey = [&](const TempoEvent& e) {
    std::string key = "tempo@" + std::to_string(e.startBar);
    if (eventsInBar[e.startBar] > 1) key += ":" + std::to_string(e.beat.value_or(1));
    return key;
  };
  std::set<int> currentBars;
  for (size_t i = 0; i < events.size(); ++i) {
    const TempoEvent& e = events[i];
    currentBars.insert(e.startBar);
    const bool isRamp = ramps(events, i);
    const auto found = syncedAt.find(e.startBar);
    const TempoEvent* s = found == syncedAt.end() ? nullptr : &found->second;
    // Equal tempi are skipped only when neither side ramps. If the score still has a ramp here
    // that the cue has dropped, the tempo must be set again.
    if (s && close(s->tempo, e.tempo) && !s->ramp && !isRamp) continue;
    const TimeSignature meter = timeSignatureAtBar(sigs, e.startBar);
    const FeltTempo fs = feltTempo(e.tempo, meter, cue.beatUnit);
    if (isRamp) {
      const TempoEvent& n = events[i + 1];
      // The score already carries this ramp when it marks both ends and
      // nothing between them.
      const auto end = syncedAt.find(n.startBar);
      // upper_bound gives the first score tempo after the ramp's start, which must be the ramp's
      // end itself. For a ramp from bar 5 to 9, a score tempo at bar 7 is found first and counts
      // as lying between.
      const bool between = syncedAt.upper_bound(e.startBar) != end;
      if (s && close(s->tempo, e.tempo) && end != syncedAt.end() &&
          close(end->second.tempo, n.tempo) && !between) {
        continue;
      }
      // Uses the starting bar's meter for the end as well, so that both numbers of the marking
      // count the same note value.
      const FeltTempo fe = feltTempo(n.tempo, meter, cue.beatUnit);
      const std::string word = n.tempo > e.tempo ? "accel." : "rit.";
      const std::string marking = fs.glyph + "=" + fmtBpm(fs.tempo) + "→" + fmtBpm(fe.tempo);
      WriteInApply apply;
      apply.kind = WriteInApply::Kind::Ramp;
      apply.bar = e.startBar;
      apply.endBar = n.startBar;
      apply.bpm = e.tempo;
      apply.endBpm = n.tempo;
      apply.beatUnit = cue.beatUnit;
      items.push_back({tempoKey(e), e.startBar,
                       "bars " + disp(e.startBar) + "–" + disp(n.startBar) + ": " + word + " " +
                           marking + " (start " + fs.glyph + "=" + fmtBpm(fs.tempo) + " at bar " +
                           disp(e.startBar) + ", mark " + word + ")",
                       word + " " + marking, apply});
      continue;
    }
    // A return to the tempo of two events ago, as in 120, 90, 120. If that earlier event was
    // ramping, its tempo was only a starting point and there is no steady tempo to return to.
    const bool aTempo = i >= 2 && !ramps(events, i - 2) && close(events[i - 2].tempo, e.tempo);
    const bool onLaterBeat = e.beat && *e.beat > 1;
    const std::string where =
        "bar " + disp(e.startBar) + (onLaterBeat ? ", beat " + std::to_string(*e.beat) : "");
    const std::string tempo = fmtBpm(fs.tempo);
    WriteInApply apply;
    apply.kind = WriteInApply::Kind::Tempo;
    apply.bar = e.startBar;
    if (onLaterBeat) apply.beat = e.beat;
    apply.bpm = e.tempo;
    apply.beatUnit = cue.beatUnit;
    items.push_back({tempoKey(e), e.startBar,
                     aTempo ? where + ": a tempo (" + fs.glyph + "=" + tempo + ")"
                            : where + ": set " + fs.glyph + "=" + tempo,
                     aTempo ? "a tempo" : fs.glyph + " = " + tempo, apply});
  }
  for (const auto& [bar, s] : syncedAt) {
    // Bars where the cue still has a tempo were settled in the loop above. The tempo shown here
    // was already converted, which is why it is paired with the cue's beat unit.
    if (currentBars.count(bar)) continue;
    items.push_back({"tempo-@" + std::to_string(bar), bar,
                     "bar " + disp(bar) + ": remove the " + noteGlyph(cue.beatUnit) + "=" +
                         fmtBpm(s.tempo) + " marking",
                     "", std::nullopt});
  }

  // Holds: a score never says how long a hold lasts, so every hold is listed
  // except a fermata the score already shows.
  std::set<int> scoreFermatas;
  if (synced.fermataBars)
    scoreFermatas.insert(synced.fermataBars->begin(), synced.fermataBars->end());
  for (const auto& h : cue.holds) {
    const bool caesura = h.kind == HoldKind::Caesura;
    // A caesura is listed even where the score has a fermata in that bar.
    if (!caesura && scoreFermatas.count(h.bar)) continue;
    const std::string beat = std::to_string(h.beat);
    const std::string text = caesura ? "just before bar " + disp(h.bar) + ", beat " + beat +
                                           ": caesura \u200B//\u200B (≈" + number(h.seconds) +
                                           "s of silence, then in fresh)"
                                     : "bar " + disp(h.bar) + ", beat " + beat +
                                           ": fermata 𝄐 (hold ≈" + number(h.seconds) + "s)";
    items.push_back({"hold@" + std::to_string(h.bar) + ":" + beat, h.bar, text, "𝄐", std::nullopt});
  }

  // Tempos whose printed rounding pushes a must-land sync point out: the copy
  // text is the marking the fix prints.
  for (const PrintedWarning& w : reportPrinted(cue, precision).warnings) {
    WriteInItem item;
    item.key = "printed@" + std::to_string(w.bar);
    if (w.beat && *w.beat > 1) item.key += ":" + std::to_string(*w.beat);
    item.bar = w.bar;
    item.text = printedWarningText(cue, w);
    // Without a fix there is no marking to offer, and the copy text stays empty.
    if (w.fix) item.copyText = printedMarking(cue, w.bar, w.fix->tempo);
    item.warning = true;
    items.push_back(std::move(item));
  }

  // Stable, so items in one bar keep the order they were added in: meters, tempi, holds, then
  // warnings.
  std::stable_sort(items.begin(), items.end(),
                   [](const WriteInItem& a, const WriteInItem& b) { return a.bar < b.bar; });
  return items;
}

// Finds runs of three or more steady tempi that move the same way in small, close steps. Bars 1, 3
// and 5 at 100, 104 and 108 give one candidate from bar 1 to 5, 100 to 108, with a count of 3
// events.
std::vector<RampCandidate> detectStairsteps(const Cue& cue) {
  std::vector<RampCandidate> out;
  const auto events = sortedTempoEvents(cue.tempo);
  std::vector<const TempoEvent*> run;
  const auto closeRun = [&] {
    if (run.size() >= 3) {
      out.push_back({run.front()->startBar, run.back()->startBar, run.front()->tempo,
                     run.back()->tempo, static_cast<int>(run.size())});
    }
    run.clear();
  };
  const auto sign = [](double x) { return x > STEP_EPS ? 1 : (x < -STEP_EPS ? -1 : 0); };
  for (size_t i = 0; i < events.size(); ++i) {
    const TempoEvent& e = events[i];
    // A real ramp ends the run and does not join one.
    if (ramps(events, i)) {
      closeRun();
      continue;
    }
    if (run.empty()) {
      run.push_back(&e);
      continue;
    }
    const TempoEvent& last = *run.back();
    const double step = e.tempo - last.tempo;
    // The run's first step sets the direction; with only one event so far, any step sets it.
    const int direction = run.size() >= 2 ? sign(run[1]->tempo - run[0]->tempo) : sign(step);
    // At most 4 bars apart and at most 16 in tempo, with a real change the same way as the run.
    const bool joins = e.startBar - last.startBar <= 4 && std::fabs(step) > STEP_EPS &&
                       std::fabs(step) <= 16 && sign(step) == direction;
    if (!joins) closeRun();
    // An event that does not join starts the next run: after 100, 104, 108, a drop to 104 closes
    // the three and begins again from 104.
    run.push_back(&e);
  }
  // The last run has no later event to close it.
  closeRun();
  return out;
}

}  // namespace tf
