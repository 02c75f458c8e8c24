// Applying solved segments and region fits: what a suggestion promises is what
// the applied cue does, the map before the solved span keeps its time, and the
// preview is the applied cue.

#include <algorithm>
#include <cmath>
#include <random>

#include "document/suggestion_apply.h"
#include "store_fixture.h"
#include "timing/format.h"
#include "timing/report.h"
#include "timing/suggest.h"

namespace tf::test {
namespace {

// A cue with ramps (some bent, some starting mid-bar), meter changes, holds of
// both kinds and sync points, a few of them pinned where they land.
Cue randomCue(std::mt19937& rng, int index) {
  auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto real = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
  Cue c = defaultCue();
  c.rate = static_cast<RateKey>(index % static_cast<int>(RATES.size()));
  c.beatUnit = index % 2 == 0 ? 4 : 8;
  const double scale = c.beatUnit / 4.0;
  const std::vector<std::pair<int, int>> meters =
      c.beatUnit == 4
          ? std::vector<std::pair<int, int>>{{4, 4}, {3, 4}, {7, 8}, {2, 4}, {9, 8}, {5, 8}}
          : std::vector<std::pair<int, int>>{{6, 8}, {7, 8}, {9, 8}, {3, 8}, {5, 8}, {3, 4}};
  const auto first = meters[static_cast<std::size_t>(integer(0, 5))];
  c.timeSignatures = {TimeSignature{1, first.first, first.second}};
  for (int bar = integer(3, 9); bar < 24; bar += integer(4, 12)) {
    const auto m = integer(0, 4) == 0 ? std::pair<int, int>{2, c.beatUnit == 4 ? 8 : 4}
                                      : meters[static_cast<std::size_t>(integer(0, 5))];
    c.timeSignatures.push_back(TimeSignature{bar, m.first, m.second});
  }
  c.tempo.events = {
      TempoEvent{1, real(70, 150) * scale, integer(0, 2) > 0, std::nullopt, std::nullopt}};
  for (int bar = integer(3, 8); bar < 26; bar += integer(3, 9)) {
    TempoEvent e{bar, real(60, 170) * scale, integer(0, 1) == 1, std::nullopt, std::nullopt};
    // A beat after the downbeat, when the bar has one.
    const TimeSignature at = timeSignatureAtBar(c.timeSignatures, bar);
    if (integer(0, 4) == 0 && at.numerator * c.beatUnit > at.denominator) e.beat = 2;
    if (e.ramp && integer(0, 2) == 0) e.bend = real(0.2, 0.85);
    c.tempo.events.push_back(e);
  }
  if (integer(0, 2) > 0 && c.tempo.events[0].ramp) c.tempo.events[0].bend = real(0.25, 0.8);
  // Holds: on downbeats and on any beat, including the last half beat of an
  // odd eighth meter counted in quarters (its fermata ends right before the
  // next downbeat), a caesura on bar 1's downbeat, and two holds merged on one beat.
  auto lastBeat = [&](int bar) {
    const TimeSignature at = timeSignatureAtBar(c.timeSignatures, bar);
    return (at.numerator * c.beatUnit + at.denominator - 1) / at.denominator;
  };
  for (int n = integer(0, 4); n > 0; --n) {
    const int bar = integer(1, 20);
    const int pick = integer(0, 3);
    const int beat = pick == 0 ? 1 : pick == 1 ? lastBeat(bar) : integer(1, lastBeat(bar));
    Hold h{bar, beat, real(0.25, 2.0), std::nullopt};
    if (integer(0, 2) == 0) h.kind = HoldKind::Caesura;
    c.holds.push_back(h);
    if (integer(0, 4) == 0) c.holds.push_back(Hold{bar, beat, real(0.25, 1.0), h.kind});
  }
  if (integer(0, 3) == 0) c.holds.push_back(Hold{1, 1, real(0.25, 1.5), HoldKind::Caesura});
  const double start = static_cast<double>(cueStartFrames(c));
  const int hits = integer(3, 6);
  for (int i = 0; i < hits; ++i) {
    const double t = real(1.5, 45);
    c.hits.push_back(makeHit("h" + std::to_string(i),
                             framesToTC(start + std::round(t * rateInfo(c.rate).fps), c.rate),
                             "hit " + std::to_string(i)));
  }
  return c;
}

// Pins about a third of the sync points to the bar they land on now.
void pinSome(CueStore& store, std::mt19937& rng) {
  const auto reports = store.report().reports;
  for (const auto& r : reports) {
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0)
      store.setHitLock(r.hitId, HitLock{r.nearestDownbeat.bar, 1});
  }
}

double barTime(const Cue& c, const TempoSegments& segs, int bar) {
  return timeAtBeat(segs, downbeatBeatIndex(bar, c.timeSignatures, c.beatUnit));
}

const HitPoint& hitOf(const Cue& c, const std::string& id) {
  return *std::find_if(c.hits.begin(), c.hits.end(), [&](const HitPoint& h) { return h.id == id; });
}

// Every sync point graded at or before beat `upTo` keeps the time of the beats
// it was graded against.
void expectEarlierLandingsKept(const CueReport& before, const Cue& after, double upTo,
                               const std::string& what) {
  const TempoSegments segs = compileCueTempo(after);
  for (const auto& r : before.reports) {
    for (const BeatHitTarget* t : {&r.target, &r.nearestDownbeat}) {
      if (t->beatIndex > upTo + 1e-9) continue;
      EXPECT_NEAR(timeAtBeat(segs, t->beatIndex), t->timeSec, 1e-6)
          << what << ": " << r.label << " graded at bar " << t->bar << ":" << t->beat;
    }
  }
}

// A meter change equal to the meter before it is one the composer wrote, and
// so is a tempo equal to the one in force.
void expectNoAddedRepeats(const Cue& before, const Cue& after, const std::string& what) {
  for (std::size_t i = 1; i < after.timeSignatures.size(); ++i) {
    const auto& s = after.timeSignatures[i];
    const auto& p = after.timeSignatures[i - 1];
    if (s.numerator != p.numerator || s.denominator != p.denominator) continue;
    const bool written = std::any_of(before.timeSignatures.begin(), before.timeSignatures.end(),
                                     [&](const TimeSignature& o) { return o == s; });
    EXPECT_TRUE(written) << what << ": repeated " << s.numerator << "/" << s.denominator
                         << " at bar " << s.startBar;
  }
  // A constant tempo equal to the constant in force is one the composer wrote.
  const auto events = sortedTempoEvents(after.tempo);
  const auto wrote = sortedTempoEvents(before.tempo);
  for (std::size_t i = 1; i < events.size(); ++i) {
    const auto& e = events[i];
    const auto& p = events[i - 1];
    if (e.ramp || p.ramp || std::abs(e.tempo - p.tempo) > 1e-9 * e.tempo) continue;
    EXPECT_TRUE(std::find(wrote.begin(), wrote.end(), e) != wrote.end())
        << what << ": repeated tempo " << e.tempo << " at bar " << e.startBar;
  }
}

std::string describe(const Cue& c, int index) {
  return "cue " + std::to_string(index) + " (" + std::string(rateKeyText(c.rate)) + ", unit " +
         std::to_string(c.beatUnit) + ")";
}

using CueStoreApply = StoreFixture;

// Applies every suggestion the tempo tools panel offers for `seg` in turn
// (undoing each): each lands its sync point the advertised frames off its
// landing downbeat, keeps every landing up to the segment's first downbeat and
// repeats no meter or tempo. Answers how many were applied.
int applyEachOffered(CueStore& store, const Segment& seg, const std::string& where) {
  const Cue original = store.cue();
  const CueReport report = store.report();
  store.selectSegment(seg.index);
  const double fromBeat =
      downbeatBeatIndex(seg.fromBar, original.timeSignatures, original.beatUnit);
  int applied = 0;
  for (const Suggestion& s : offeredSegmentSuggestions(store, seg)) {
    const std::string what = where + " segment " + std::to_string(seg.index) + " " + s.label;
    const ApplySegmentOpts o = segmentApplyOpts(seg, s);
    const Cue preview = store.previewOf(o);
    store.applySegment(o);
    ++applied;
    EXPECT_EQ(store.cue(), preview) << what;
    const Cue& after = store.cue();
    const TempoSegments segs = compileCueTempo(after);
    const double landed = secondsToFrames(
        hitRelSeconds(after, hitOf(after, seg.toHitId)) - barTime(after, segs, s.landsBar),
        after.rate);
    EXPECT_NEAR(landed, s.exactFramesOff, 1e-3) << what;
    expectEarlierLandingsKept(report, after, fromBeat, what);
    expectNoAddedRepeats(original, after, what);
    store.undo();
    EXPECT_EQ(store.cue(), original) << what;
  }
  return applied;
}

// Applies every region fit offered for the selected sync points `ids` (in
// time order) in turn, with the checks of applyEachOffered for every one of
// them. Answers how many were applied.
int applyEachFit(CueStore& store, const std::vector<std::string>& ids, const std::string& where) {
  store.clearHitSelection();
  for (const auto& id : ids) store.toggleHitSelection(id);
  const auto rt = store.regionTarget();
  if (!rt) return 0;
  const Cue original = store.cue();
  const CueReport report = store.report();
  const double fromBeat =
      downbeatBeatIndex(rt->fromBar, original.timeSignatures, original.beatUnit);
  int applied = 0;
  for (const RegionSuggestion& fit : suggestRegion(original, *rt)) {
    const std::string what =
        where + " region from " + std::to_string(rt->fromBar) + " " + fit.label;
    const int through = regionFitThroughBar(*rt, fit);
    const Cue preview = store.previewRegionOf(rt->fromBar, through, fit.beatUnitTempo,
                                              fit.numerator, fit.denominator, fit.endBeatUnitTempo);
    store.applyRegion(rt->fromBar, through, fit.beatUnitTempo, fit.numerator, fit.denominator,
                      fit.endBeatUnitTempo);
    ++applied;
    EXPECT_EQ(store.cue(), preview) << what;
    const Cue& after = store.cue();
    const TempoSegments segs = compileCueTempo(after);
    for (std::size_t k = 0; k < ids.size() && k < fit.perHit.size(); ++k) {
      const double landed = secondsToFrames(
          hitRelSeconds(after, hitOf(after, ids[k])) - barTime(after, segs, fit.perHit[k].bar),
          after.rate);
      EXPECT_NEAR(landed, fit.perHit[k].exactFramesOff, 1e-3) << what << " hit " << k;
    }
    expectEarlierLandingsKept(report, after, fromBeat, what);
    expectNoAddedRepeats(original, after, what);
    store.undo();
    EXPECT_EQ(store.cue(), original) << what;
    for (const auto& id : ids) store.toggleHitSelection(id);
  }
  store.clearHitSelection();
  return applied;
}

TEST_F(CueStoreApply, EverySegmentSuggestionLandsWhatItAdvertises) {
  std::mt19937 rng(16);
  int applied = 0;
  for (int index = 0; index < 48; ++index) {
    store.loadCue(randomCue(rng, index), std::nullopt);
    pinSome(store, rng);
    const auto segments = store.segments();
    for (const Segment& seg : segments)
      applied += applyEachOffered(store, seg, describe(store.cue(), index));
  }
  EXPECT_GT(applied, 2000);
}

TEST_F(CueStoreApply, EveryRegionFitLandsWhatItAdvertises) {
  std::mt19937 rng(26);
  int applied = 0;
  for (int index = 0; index < 40; ++index) {
    store.loadCue(randomCue(rng, index), std::nullopt);
    pinSome(store, rng);
    auto byTime = store.report().reports;
    std::stable_sort(byTime.begin(), byTime.end(), [](const HitReport& a, const HitReport& b) {
      return a.relSeconds < b.relSeconds;
    });
    for (std::size_t first = 0; first + 1 < byTime.size(); ++first) {
      const std::size_t count = std::min<std::size_t>(2 + first % 2, byTime.size() - first);
      std::vector<std::string> ids;
      for (std::size_t k = first; k < first + count; ++k) ids.push_back(byTime[k].hitId);
      applied += applyEachFit(store, ids, describe(store.cue(), index));
    }
  }
  EXPECT_GT(applied, 500);
}

// The holds that broke a suggestion's promise: a caesura on bar 1's downbeat,
// a fermata on the last half beat of a bar just before the landing downbeat,
// and one on the last half beat just before the segment's first downbeat
// (where the apply writes a tempo change). Each offered suggestion
// and fit lands as advertised, and the one that restores the written timing
// is offered spot-on.
TEST_F(CueStoreApply, HoldsThatBrokeThePromiseLandAsAdvertised) {
  struct Case {
    const char* name;
    std::vector<TimeSignature> meters;
    std::vector<Hold> holds;
    std::vector<double> hitSecs;  // at "24", from bar 1
    bool region;                  // all sync points as one region, else the last segment
    std::string expected;         // a suggestion offered spot-on
  };
  const Case cases[] = {
      {"caesura on 1:1",
       {{1, 4, 4}},
       {Hold{1, 1, 1.0, HoldKind::Caesura}},
       {9.0},
       false,
       "4/4 · ♩=120 · 4 bars → 5:1 (0f)"},
      {"caesura on 1:1, region",
       {{1, 4, 4}},
       {Hold{1, 1, 0.25, HoldKind::Caesura}},
       {0.0, 4.25, 8.25},
       true,
       "4/4 · ♩=60"},
      {"fermata on the last half beat before the landing",
       {{1, 7, 8}},
       {Hold{2, 4, 1.0, std::nullopt}},
       {1.75, 6.25},
       false,
       "7/8 · ♪=120 · 1 bar → 3:1 (0f)"},
      {"fermata on the last half beat before the first downbeat",
       {{1, 9, 8}},
       {Hold{2, 5, 1.0, std::nullopt}},
       {5.5, 14.5},
       false,
       "9/8 · ♪=180 · 3 bars → 6:1 (0f)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Cue c = defaultCue();
    c.timeSignatures = k.meters;
    c.beatUnit = 4;
    c.holds = k.holds;
    for (std::size_t i = 0; i < k.hitSecs.size(); ++i) {
      c.hits.push_back(makeHit(
          "h" + std::to_string(i),
          framesToTC(static_cast<double>(cueStartFrames(c)) + secondsToFrames(k.hitSecs[i], c.rate),
                     c.rate),
          "hit " + std::to_string(i)));
    }
    store.loadCue(c, std::nullopt);
    std::vector<std::string> labels;
    if (k.region) {
      std::vector<std::string> ids;
      for (const auto& h : c.hits) ids.push_back(h.id);
      EXPECT_GT(applyEachFit(store, ids, k.name), 0);
      store.clearHitSelection();
      for (const auto& id : ids) store.toggleHitSelection(id);
      for (const auto& fit : suggestRegion(store.cue(), *store.regionTarget())) {
        if (fit.worstFramesOff == 0) labels.push_back(fit.label);
      }
    } else {
      const Segment seg = store.segments().back();
      EXPECT_GT(applyEachOffered(store, seg, k.name), 0);
      for (const auto& s : offeredSegmentSuggestions(store, seg)) labels.push_back(s.label);
    }
    std::string offered;
    for (const auto& l : labels) offered += "\n  " + l;
    EXPECT_TRUE(std::find(labels.begin(), labels.end(), k.expected) != labels.end())
        << k.expected << " not among" << offered;
  }
}

const HitReport& reportOf(const CueStore& s, const std::string& label) {
  const auto& r = s.report().reports;
  return *std::find_if(r.begin(), r.end(), [&](const HitReport& h) { return h.label == label; });
}

// The example chase: an accelerando over bars 1-17 with door (5), he turns (8),
// glass (13) and impact (17). Catching glass from he turns with the first
// suggestion lands it spot-on and leaves door and he turns where they were.
TEST_F(CueStoreApply, ExampleGlassLandsWithoutMovingTheBarsBeforeIt) {
  store.loadExample();
  const double door = reportOf(store, "door").target.framesOff.exact;
  const double turns = reportOf(store, "he turns").target.framesOff.exact;
  const Segment glass = store.segments()[2];
  ASSERT_EQ(glass.toLabel, "glass");
  ASSERT_EQ(glass.fromBar, 8);
  store.selectSegment(2);
  const auto suggestions = suggestSegment(store.cue(), segmentAsk(store, glass).target);
  ASSERT_FALSE(suggestions.empty());
  const Suggestion& s = suggestions[0];
  EXPECT_EQ(s.label, "4/4 · ♩=102 · 4 bars → 12:1 (0f)");
  const ApplySegmentOpts o = seg(8, s.landsBar, s.beatUnitTempo, std::nullopt, 4, 4);
  const Cue preview = store.previewOf(o);
  store.applySegment(o);
  EXPECT_EQ(store.cue(), preview);

  EXPECT_EQ(landingPhrase(reportOf(store, "glass").target.framesOff), "spot-on");
  EXPECT_EQ(reportOf(store, "glass").target.bar, 12);
  EXPECT_NEAR(reportOf(store, "door").target.framesOff.exact, door, 1e-6);
  EXPECT_NEAR(reportOf(store, "he turns").target.framesOff.exact, turns, 1e-6);
  // The accelerando up to bar 8 is now its stretches' constants, and the
  // cue stays in 4/4 without a second signature.
  const auto ev = sortedTempoEvents(store.cue().tempo);
  for (const auto& e : ev) EXPECT_FALSE(e.ramp);
  EXPECT_EQ(ev.front().startBar, 1);
  EXPECT_EQ(store.cue().timeSignatures.size(), 1u);
}

// A ramp suggestion continues the incoming accelerando from its tempo at the
// segment's bar: the straight line before that bar is kept as written.
TEST_F(CueStoreApply, ARampFromTheIncomingTempoKeepsTheAccelerandoBeforeIt) {
  store.setTempoRamp(1, 100, 9, 140);
  const double bar3 = store.timeAtBar(3);
  store.applySegment(seg(5, 7, 120, 150.0));  // 120 is the ramp's tempo at bar 5
  const auto ev = sortedTempoEvents(store.cue().tempo);
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_TRUE(ev[0].ramp);
  EXPECT_EQ(ev[0].tempo, 100);
  EXPECT_EQ(ev[1].startBar, 5);
  EXPECT_EQ(ev[2].startBar, 7);
  EXPECT_EQ(ev[3].startBar, 9);
  EXPECT_NEAR(store.timeAtBar(3), bar3, 1e-9);
}

// A constant solve cuts a ramp that crosses its bar: the stretch from the
// ramp's start becomes constants that keep each sync point's downbeat, and
// the events before the ramp stay.
TEST_F(CueStoreApply, AConstantSolveCutsTheRampItStartsIn) {
  store.setTempoEventAtBar(3, 90, false);
  store.setTempoRamp(5, 90, 13, 150);
  hitAt(store.timeAtBar(7) + 0.01, "a");
  const double bar7 = store.timeAtBar(7);
  const double bar9 = store.timeAtBar(9);
  store.applySegment(seg(9, 11, 130));
  const auto ev = sortedTempoEvents(store.cue().tempo);
  ASSERT_EQ(ev.size(), 6u);
  EXPECT_EQ(ev[0].tempo, 120);
  EXPECT_EQ(ev[1].startBar, 3);
  EXPECT_EQ(ev[2].startBar, 5);
  EXPECT_EQ(ev[3].startBar, 7);
  EXPECT_EQ(ev[4].startBar, 9);
  EXPECT_EQ(ev[4].tempo, 130);
  EXPECT_EQ(ev[5].startBar, 13);  // 130 runs on to the ramp's old arrival
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(ev[static_cast<std::size_t>(i)].ramp);
  EXPECT_NEAR(store.timeAtBar(7), bar7, 1e-9);
  EXPECT_NEAR(store.timeAtBar(9), bar9, 1e-9);
}

TEST_F(CueStoreApply, AppliesAddNoMeterChangeThatRepeatsTheMeterInForce) {
  store.setMeterAtBar(6, 3, 4);
  store.setMeterAtBar(9, 4, 4);
  // 4/4 from bar 3 to 8: the 3/4 at 6 goes, no 4/4 is written at 3, and the
  // composer's 4/4 at 9 stays.
  std::vector<int> bars;
  for (const auto& s : store.previewOf(seg(3, 9, 100, std::nullopt, 4, 4)).timeSignatures)
    bars.push_back(s.startBar);
  EXPECT_EQ(bars, (std::vector<int>{1, 9}));
  bars.clear();
  for (const auto& s : store.previewRegionOf(2, 7, 100, 4, 4).timeSignatures)
    bars.push_back(s.startBar);
  EXPECT_EQ(bars, (std::vector<int>{1, 9}));
  // A different meter is written, and the bar-1 signature always stays.
  bars.clear();
  for (const auto& s : store.previewOf(seg(3, 5, 100, std::nullopt, 3, 4)).timeSignatures)
    bars.push_back(s.startBar);
  EXPECT_EQ(bars, (std::vector<int>{1, 3, 6, 9}));
  EXPECT_EQ(store.previewOf(seg(1, 5, 100, std::nullopt, 4, 4)).timeSignatures.front(),
            (TimeSignature{1, 4, 4}));
  // A signature the composer wrote on the segment's bar is kept even when it repeats.
  store.setMeterAtBar(6, 4, 4);
  bars.clear();
  for (const auto& s : store.previewOf(seg(6, 8, 100, std::nullopt, 4, 4)).timeSignatures)
    bars.push_back(s.startBar);
  EXPECT_EQ(bars, (std::vector<int>{1, 6, 9}));
}

// Picking the tempo already in force writes no second marking of it, from a
// segment or a region fit; a repeat the composer wrote stays.
TEST_F(CueStoreApply, AppliesAddNoTempoThatRepeatsTheTempoInForce) {
  auto bars = [](const Cue& c) {
    std::vector<int> out;
    for (const auto& e : sortedTempoEvents(c.tempo)) out.push_back(e.startBar);
    return out;
  };
  // 4/4 at 120: bar n's downbeat at 2 (n - 1) s; sync points on bars 12, 16 and 20.
  for (const int bar : {12, 16, 20})
    store.addHit(framesToTC(static_cast<double>(cueStartFrames(store.cue())) + 48.0 * (bar - 1),
                            store.cue().rate),
                 "bar " + std::to_string(bar));
  EXPECT_EQ(bars(store.previewOf(seg(12, 16, 120, std::nullopt, 4, 4))), (std::vector<int>{1}));
  EXPECT_EQ(bars(store.previewOf(seg(12, 16, 126, std::nullopt, 4, 4))), (std::vector<int>{1, 12}));
  EXPECT_EQ(bars(store.previewRegionOf(12, 16, 120, 4, 4)), (std::vector<int>{1}));
  store.applyRegion(12, 16, 120, 4, 4);
  EXPECT_EQ(bars(store.cue()), (std::vector<int>{1}));
  store.undo();
  // A ramp still writes its start and its arrival.
  EXPECT_EQ(bars(store.previewOf(seg(12, 16, 120, 140.0, 4, 4))), (std::vector<int>{1, 12, 16}));
  store.setTempoEventAtBar(5, 120, false);
  EXPECT_EQ(bars(store.previewOf(seg(12, 16, 120, std::nullopt, 4, 4))), (std::vector<int>{1, 5}));
}

}  // namespace
}  // namespace tf::test
