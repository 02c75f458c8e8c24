// The files layer's logic bound into the cue store.

#include <gtest/gtest.h>

#include "document/write_in.h"
#include "files/store_logic.h"
#include "timing/timecode.h"

namespace tf {
namespace {

using namespace files;

// Counts up from n1, so a test can foretell ids: the two hits from the text take n1 and n2, and
// the one added later is n3.
struct SequentialIds : IdSource {
  std::string newId() override { return "n" + std::to_string(++n); }
  int n = 0;
};

TEST(StoreLogic, SpottingWriteInAndRippleReachTheStore) {
  ManualScheduler clock;
  SequentialIds ids;
  CueStore store(clock, ids, files::spottingParser());
  EXPECT_EQ(store.addHitsFromText("01:00:04:12  door slam\n01:00:09:00  glass\n"), 2);
  EXPECT_EQ(store.cue().hits[1].label, "glass");
  EXPECT_TRUE(store.writeInItems()->empty());  // no score read yet

  // The edit lies between the two hits, so the ripple leaves 01:00:04:12 alone and pulls
  // 01:00:09:00 back 12 frames to 01:00:08:12.
  const double edit = static_cast<double>(tcToFrames(*parseTC("01:00:05:00"), RateKey::Fps24));
  EXPECT_EQ(store.recutRipple(edit, -12, false),
            "1 sync point moved -12 frames. Check their landings");
  EXPECT_EQ(formatTC(store.cue().hits[1].tc, RateKey::Fps24), "01:00:08:12");

  RespotDiff diff;
  diff.added.push_back(SpottedHit{*parseTC("01:00:12:00"), "impact"});
  const RespotCounts counts =
      store.applyRespotDiff(respotApplier(diff, RespotOptions{true, false}));
  EXPECT_EQ(counts.added, 1);
  EXPECT_EQ(store.cue().hits.back().id, "n3");

  std::vector<ChangeShift> shifts{ChangeShift{0, 2.0, "A"}};
  // The count covers the three hits now in the store; the cue's start moves by the same 2.0
  // seconds but is not counted.
  EXPECT_EQ(store.applyChangeList(shiftAtTime(shifts)), 3);
  EXPECT_EQ(formatTC(store.cue().startTC, RateKey::Fps24), "01:00:02:00");
}

}  // namespace
}  // namespace tf
