/*
 * Exercises the list of differences between a solved cue and the score structure it last synced
 * with. Both tests load the same cue into the store of a ToolEnv, then drive the panel through its
 * buttons and read the outcome from button labels, the store's notice and the item count. The
 * apply sender is replaced by a lambda, so the tests choose whether a send succeeds.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <vector>

#include "document/write_in.h"
#include "tempo_tools_env.h"
#include "ui/panels/tempo_tools_panel.h"
#include "ui/panels/write_in_panel.h"

namespace tf {
namespace {

using tooltest::ToolEnv;
using ui::WriteInPanel;

// A score that says 4/4 and ♩=120 with ♩=90 at bar 3; the cue solved 3/4 at
// bar 5, ♩=100 on beat 3 of bar 9 and a fermata in bar 7.
Cue syncedCue() {
  Cue cue = defaultCue();
  cue.timeSignatures = {{1, 4, 4}, {5, 3, 4}};
  cue.tempo.events = {TempoEvent{1, 120, false, std::nullopt, std::nullopt},
                      TempoEvent{9, 100, false, 3, std::nullopt}};
  cue.holds = {Hold{7, 1, 1.5, std::nullopt}};
  // This is the score's side of the comparison. The bar 1 meter and tempo match the cue's and so
  // produce no item, while the 90 at bar 3 has no counterpart in the cue and becomes a removal.
  SyncedStructure synced;
  synced.timeSignatures = {{1, 4, 4}};
  synced.tempoEvents = {TempoEvent{1, 120, false, std::nullopt, std::nullopt},
                        TempoEvent{3, 90, false, std::nullopt, std::nullopt}};
  cue.lastSynced = synced;
  return cue;
}

TEST(WriteInPanel, ListsTheItemsAndOffersApplyOnlyWhereThePluginCanPlaceIt) {
  ToolEnv env;
  CueStore& store = env.store;
  store.loadCue(syncedCue(), std::nullopt);
  const auto items = store.writeInItems();
  ASSERT_TRUE(items);
  std::vector<std::string> keys;
  for (const auto& it : *items) keys.push_back(it.key);
  // The items come in bar order whatever their kind: 3, 5, 7, 9. The minus in "tempo-@3" marks the
  // removal.
  ASSERT_EQ(keys, (std::vector<std::string>{"tempo-@3", "meter@5", "hold@7:1", "tempo@9"}));

  WriteInPanel panel(env.ctx);
  std::vector<Json> sent;
  panel.setApplySender([&](const WriteInApply& a) {
    sent.push_back(writeInApplyJson(a));
    return true;
  });
  EXPECT_EQ(panel.rowCount(), 4);
  EXPECT_EQ(panel.applyButton("meter@5"), nullptr);  // not following yet
  env.session.setFollowing(true);

  ASSERT_NE(panel.applyButton("meter@5"), nullptr);
  EXPECT_EQ(panel.applyButton("tempo@9"), nullptr);   // beat 3: typed by hand
  EXPECT_EQ(panel.applyButton("hold@7:1"), nullptr);  // no payload
  EXPECT_EQ(panel.applyButton("tempo-@3"), nullptr);
  EXPECT_EQ(panel.copyButton("tempo-@3"), nullptr);  // a removal has nothing to copy
  ASSERT_NE(panel.copyButton("tempo@9"), nullptr);

  panel.applyButton("meter@5")->click();
  ASSERT_EQ(sent.size(), 1u);
  // The comparison is on the dumped text, so the order of the members counts as well as their
  // values.
  EXPECT_EQ(sent[0].dump(), R"({"kind":"meter","bar":5,"numerator":3,"denominator":4})");
  EXPECT_EQ(panel.applyButton("meter@5")->text(), QStringLiteral("sent…"));
  EXPECT_EQ(*store.notice(),
            "Sent to MuseScore. It applies as one undo step there, then saves; the checklist "
            "clears when the score comes back matching.");

  // Ticks survive a recomputation and leave with their item.
  panel.tickButton("hold@7:1")->click();
  panel.tickButton("meter@5")->click();
  EXPECT_EQ(panel.tickButton("meter@5")->text(), QStringLiteral("☑"));
  EXPECT_EQ(panel.tickButton("meter@5")->toolTip(), QStringLiteral("Not typed in yet"));
  // Adding the 90 to the cue makes both sides agree at bar 3, so the removal drops out and four
  // rows become three.
  store.setTempoEventAtBar(3, 90, false);  // the score's bar-3 marking is now solved too
  EXPECT_EQ(panel.rowCount(), 3);
  EXPECT_TRUE(panel.ticked("meter@5"));
  store.removeHold(7, 1);
  EXPECT_EQ(panel.rowCount(), 2);
  EXPECT_FALSE(panel.ticked("hold@7:1"));
}

TEST(WriteInPanel, RefusedSendSaysSoAndTheTabCarriesTheCount) {
  ToolEnv env;
  CueStore& store = env.store;
  store.loadCue(syncedCue(), std::nullopt);
  env.session.setFollowing(true);
  ui::TempoToolsPanel tools(env.ctx);
  WriteInPanel& panel = *tools.writeInPanel();
  panel.setApplySender([](const WriteInApply&) { return false; });
  panel.applyButton("meter@5")->click();
  EXPECT_EQ(*store.notice(), "Couldn't reach the follow channel. Is follow switched on?");
  // A refused send must leave the button ready for another try instead of showing it as sent.
  EXPECT_EQ(panel.applyButton("meter@5")->text(), QStringLiteral("→ apply"));
  auto* badge = tools.findChild<QLabel*>(QStringLiteral("writeInBadge"));
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->text(), QStringLiteral("4"));
}

}  // namespace
}  // namespace tf
