// Long random sequences of edits with undo and redo: every undo must give back
// exactly the single-cue document the cue had before the undone step, and
// every redo the one after it.

#include <random>

#include "store_fixture.h"

namespace tf::test {
namespace {

// Draws random edits from a seeded generator and applies them to one store, which must outlive it.
// A given seed repeats its sequence within one build; across compilers it may differ, since the
// order in which call arguments draw their numbers is unspecified.
class RandomEdits {
 public:
  RandomEdits(CueStore& store, std::uint32_t seed) : s_(store), rng_(seed) {}

  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  // Both ends are included, unlike real, which leaves out hi.
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    // The vector must not be empty, or the range would run from 0 to -1. The result refers into v,
    // so a pick from a temporary has to be used within the same expression.
    return v[static_cast<std::size_t>(integer(0, static_cast<int>(v.size()) - 1))];
  }
  // Returns a copy of the id, because the edit it is passed to may change the hit list. With no
  // hits it gives an id that matches nothing, which tests the edit on an unknown hit.
  std::string anyHit() {
    const auto& hits = s_.cue().hits;
    return hits.empty() ? std::string("none") : pick(hits).id;
  }

  // One undoable operation (or one gesture bracketed by beginHistory); answers its name.
  std::string step() {
    // Cases 0 and 1 both add a hit, so additions come up twice as often as removals; 27 falls to
    // the default.
    switch (integer(0, 27)) {
      case 0:
      case 1:
        s_.addHitAtSec(real(0, 40), "h");
        return "addHitAtSec";
      case 2:
        s_.setHitTC(anyHit(), s_.tcAtSec(real(-2, 40)));
        return "setHitTC";
      case 3:
        s_.removeHit(anyHit());
        return "removeHit";
      case 4:
        s_.togglePin(anyHit());
        return "togglePin";
      case 5:
        s_.setTempoEventAtBar(integer(1, 16), real(40, 200), integer(0, 1) == 1, integer(1, 6));
        return "setTempoEventAtBar";
      case 6:
        // The end bar may fall at or before the start bar, such as 8 to 2, so unordered ranges are
        // tried as well.
        s_.setTempoRamp(integer(1, 8), real(60, 160), integer(2, 20), real(60, 160));
        return "setTempoRamp";
      case 7:
        s_.removeTempoEventAtBar(integer(1, 16));
        return "removeTempoEventAtBar";
      case 8:
        s_.setMeterAtBar(integer(1, 12), integer(1, 9), pick(std::vector<int>{2, 4, 8, 16}));
        return "setMeterAtBar";
      case 9:
        s_.addHold(integer(1, 12), integer(1, 4), real(0.2, 3),
                   integer(0, 1) ? "caesura" : "fermata");
        return "addHold";
      case 10: {
        const auto& segs = s_.segments();
        if (segs.empty()) return "none";
        // from refers into the store's segment list, so its bars are read before applySegment
        // changes the tempo map.
        const Segment& from = pick(segs);
        s_.selectSegment(from.index);
        ApplySegmentOpts o = seg(from.fromBar, from.fromBar + integer(1, 6), real(50, 180));
        if (integer(0, 1)) o.endTempo = real(50, 180);
        if (integer(0, 1)) {
          o.numerator = integer(2, 7);
          o.denominator = pick(std::vector<int>{4, 8});
        }
        s_.applySegment(o);
        return "applySegment";
      }
      case 11: {
        const int a = integer(1, 8);
        s_.applyRegion(a, a + integer(0, 5), real(60, 180), integer(2, 6),
                       pick(std::vector<int>{4, 8}),
                       integer(0, 1) ? std::optional<double>(real(60, 180)) : std::nullopt);
        return "applyRegion";
      }
      case 12:
        s_.editMeasure(integer(1, 10), real(40, 200), integer(1, 7), pick(std::vector<int>{4, 8}));
        return "editMeasure";
      case 13:
        s_.setRate(pick(std::vector<RateKey>(RATE_KEYS.begin(), RATE_KEYS.end())));
        return "setRate";
      case 14:
        s_.setVideoStartBar(integer(1, 4));
        return "setVideoStartBar";
      case 15:
        s_.setClickFromBar(integer(1, 12), integer(0, 1) == 1);
        return "setClickFromBar";
      case 16:
        s_.toggleMusicLock();
        return "toggleMusicLock";
      case 17: {
        // The live calls take no step of their own. The snapshot taken here makes the five moves
        // and the tempo change one undo step.
        s_.beginHistory();
        const auto id = anyHit();
        for (int i = 0; i < 5; ++i) s_.liveSetHitTC(id, s_.tcAtSec(real(0, 30)));
        s_.liveSetConstTempoAtBar(integer(1, 6), real(60, 140));
        return "drag";
      }
      case 18:
        s_.beginHistory();
        s_.solidifyTempo();
        return "solidify";
      case 19: {
        s_.beginHistory();
        const auto& ev = s_.cue().tempo.events;
        // Copies the bar out, because ev refers into the cue that the live edits below change.
        const int bar = ev.empty() ? 1 : pick(ev).startBar;
        s_.liveBendTempoEventAtBar(bar, real(-1.5, 2.5));
        s_.liveTuneTempoEventAtBar(bar, real(10, 450));
        return "bend";
      }
      case 20: {
        ImportedStructure st;
        st.timeSignatures = {TimeSignature{1, integer(2, 6), 4}};
        st.beatUnit = 4;
        // The second event starts at bar 2 or later, so it never shares bar 1 with the first.
        st.tempoEvents = {stepAt(1, real(80, 120)), stepAt(integer(2, 9), real(80, 160))};
        st.marks = {ScoreMark{integer(1, 9), "h"}};
        st.fermataBars = {integer(1, 5)};
        s_.importStructure(st);
        return "importStructure";
      }
      case 21:
        s_.setBeatUnit(pick(std::vector<int>{2, 4, 8}));
        return "setBeatUnit";
      case 22:
        s_.setStartTC(s_.tcAtSec(real(-30, 30)));
        return "setStartTC";
      case 23:
        s_.setHitStreamer(anyHit(), std::optional<int>(integer(2, 6)),
                          pick(std::vector<std::string>{"white", "red", "green"}));
        return "setHitStreamer";
      case 24:
        s_.removeHold(integer(1, 12), integer(1, 4));
        return "removeHold";
      case 25:
        s_.setEndTC(integer(0, 1) ? std::optional<Timecode>(s_.tcAtSec(real(10, 60)))
                                  : std::nullopt);
        return "setEndTC";
      case 26:
        s_.removeTimeSignature(integer(0, 3));
        return "removeTimeSignature";
      default:
        // Includes negative and fractional values.
        s_.setToleranceFrames(real(-1, 4));
        return "setToleranceFrames";
    }
  }

 private:
  CueStore& s_;
  std::mt19937 rng_;
};

TEST(CueStoreRandom, UndoRestoresExactlyTheEarlierDocument) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    ManualScheduler clock;
    CountingIdSource ids;
    CueStore store(clock, ids);
    // Even seeds start from the example cue, odd ones from a new store's default.
    if (seed % 2 == 0) store.loadExample();
    RandomEdits edits(store, seed);
    for (int i = 0; i < 400; ++i) {
      const std::string before = serializeProject(store.cue());
      const std::string name = edits.step();
      const std::string after = serializeProject(store.cue());
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(i) + " " + name);
      // A no-op may or may not take a step; only real changes are checked.
      if (after == before) continue;
      // A changed document must be exactly one step away, for the bracketed gestures too: two
      // steps would leave the undo short of before.
      ASSERT_TRUE(store.canUndo());
      store.undo();
      ASSERT_EQ(serializeProject(store.cue()), before);
      store.redo();
      ASSERT_EQ(serializeProject(store.cue()), after);
      // The document after a step reads back as itself.
      ASSERT_EQ(serializeProject(deserializeProject(after)), after);

      if (edits.integer(0, 9) == 0) {
        // Walk back several steps and forward again.
        const int k = edits.integer(1, 8);
        int walked = 0;
        // Counts the undos that really ran, since the history can end before k. With k = 6 and 4
        // steps left, walked is 4 and four redos lead back to after.
        for (; walked < k && store.canUndo(); ++walked) store.undo();
        for (int j = 0; j < walked; ++j) store.redo();
        ASSERT_EQ(serializeProject(store.cue()), after);
      }
    }
  }
}

}  // namespace
}  // namespace tf::test
