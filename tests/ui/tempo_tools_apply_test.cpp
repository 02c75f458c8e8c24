// "Use this" in the tempo tools panel: the previewed cue is the applied one,
// and the landing the card promised is the landing the report then shows.

#include <gtest/gtest.h>

#include <QLabel>

#include "tempo_tools_env.h"
#include "timing/format.h"
#include "ui/panels/tempo_tools_panel.h"

namespace tf {
namespace {

using tooltest::findNamed;
using tooltest::reportOf;
using tooltest::ToolEnv;
using ui::TempoToolsPanel;

struct Case {
  const char* name;
  bool example;  // the built-in chase, catching glass; else a fermata case
};

// The chase: glass from he turns inside the accelerando. The fermata case: a
// 2-second fermata on bar 3 lies before door (pinned to bar 3) now and after
// bar 3's downbeat once applied, so the solve must count it where it will be.
TEST(TempoToolsApply, UseThisAppliesThePreviewAndLandsAsTheCardSays) {
  for (const Case& c : {Case{"glass", true}, Case{"door", false}}) {
    SCOPED_TRACE(c.name);
    ToolEnv env;
    CueStore& store = env.store;
    std::string id;
    if (c.example) {
      store.loadExample();
      for (const auto& h : store.cue().hits) {
        if (h.label == "glass") id = h.id;
      }
    } else {
      store.addHold(3, 1, 2);
      id = store.addHit(*parseTC("01:00:07:00"), "door");
      store.setHitLock(id, HitLock{3, 1});
    }
    TempoToolsPanel panel(env.ctx);
    store.selectHit(id);
    auto* line = findNamed<QLabel>(panel, QStringLiteral("suggestionLine"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("catches “%1” spot-on").arg(c.name)))
        << line->text().toStdString();
    ASSERT_TRUE(store.previewCue().has_value());
    const Cue preview = *store.previewCue();

    findNamed(panel, QStringLiteral("useThis"))->click();
    EXPECT_EQ(store.cue(), preview);
    EXPECT_EQ(landingPhrase(reportOf(store, id)->target.framesOff), "spot-on");
    ASSERT_TRUE(store.notice().has_value());
    EXPECT_NE(store.notice()->find(std::string("“") + c.name + "” spot-on · pinned ⌖"),
              std::string::npos)
        << *store.notice();
  }
}

}  // namespace
}  // namespace tf
