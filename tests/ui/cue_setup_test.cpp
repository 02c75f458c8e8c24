/*
 * Drives a CueSetupStrip and its settings sheet with key presses, clicks and emitted signals, then
 * checks both the store and the widgets' texts. The fixture builds the strip on env.ctx, shows it
 * and opens the sheet before each test. Edits travel from widget to store, while undo, newProject
 * and other direct store calls must travel back to the widgets. The confirm hook takes the place
 * of a dialog: it records each question and returns the fixture's answer flag.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

#include "hit_list_env.h"
#include "ui/common/timecode_field.h"
#include "ui/panels/cue_setup_strip.h"

namespace {

using tf::ui::CueSetupStrip;

struct CueSetupFixture : ::testing::Test {
  // Declared before strip, so it is destroyed after the strip that was built on its context.
  tf::uitest::PanelEnv env;
  std::unique_ptr<CueSetupStrip> strip;
  std::vector<QString> questions;
  bool answer = true;

  void SetUp() override {
    // Reads answer at the time of the call, so a test can refuse first and agree later without
    // setting the hook again.
    env.ctx.confirm = [this](const QString& q) {
      questions.push_back(q);
      return answer;
    };
    strip = std::make_unique<CueSetupStrip>(env.ctx, nullptr);
    strip->resize(1100, 600);
    tf::uitest::showActive(*strip);
    strip->setSheetOpen(true);
  }

  tf::ui::CueSettingsSheet& sheet() { return *strip->sheet(); }

  // Selecting everything makes the keys replace the old text instead of adding to it; Return then
  // commits the field.
  void typeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  }

  // A button inside a hidden menu does not count as visible, so the menu has to be open for this
  // to return its texts.
  std::vector<QString> menuTexts() const {
    std::vector<QString> out;
    for (auto* b : strip->menu()->findChildren<QToolButton*>())
      if (b->isVisible()) out.push_back(b->text());
    return out;
  }
};

TEST_F(CueSetupFixture, TheSummaryFollowsARateChangeMadeInTheSheet) {
  EXPECT_EQ(strip->switcherButton()->text(), QStringLiteral("≣ cue 1/1 ▾"));
  const QString summary = strip->summaryButton()->findChildren<QLabel*>()[0]->text();
  EXPECT_EQ(summary, QString::fromStdString(tf::rateDescription(tf::RateKey::Fps24).label)
                         .section(QStringLiteral(" · "), 0, 0));

  QComboBox* rate = sheet().rateChoice();
  const int df = 4;  // the drop-frame 29.97 key in the rate order
  ASSERT_EQ(tf::RATE_KEYS[df], tf::RateKey::Fps2997df);
  // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so
  // the test emits it itself.
  rate->setCurrentIndex(df);
  emit rate->activated(df);

  EXPECT_EQ(env.store.cue().rate, tf::RateKey::Fps2997df);
  EXPECT_EQ(sheet().rateHint()->text().toStdString(),
            tf::rateDescription(tf::RateKey::Fps2997df).hint);
  std::vector<QString> cells;
  for (auto* l : strip->summaryButton()->findChildren<QLabel*>()) cells.push_back(l->text());
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0], QString::fromStdString(tf::rateDescription(tf::RateKey::Fps2997df).label)
                          .section(QStringLiteral(" · "), 0, 0));
  EXPECT_EQ(cells[1], QStringLiteral("4/4"));
  EXPECT_EQ(cells[2], QStringLiteral("01:00:00;00"));
  EXPECT_EQ(cells[3], QStringLiteral("⚙ close"));
  env.store.undo();
  EXPECT_EQ(env.store.cue().rate, tf::RateKey::Fps24);
  EXPECT_EQ(rate->currentIndex(), 0);
}

TEST_F(CueSetupFixture, MeterFieldsRoundAndRaiseToOne) {
  struct Case {
    const char* numerator;
    const char* denominator;
    int wantNumerator;
    int wantDenominator;
  };
  // Zero and negative input rise to 1, and 3.6 rounds to 4. The cases share one cue: "-3" starts
  // with 1/4 already stored, so the field must return to 1 even though the stored meter does not
  // change.
  const Case cases[] = {{"0", "4", 1, 4}, {"-3", "4", 1, 4}, {"3.6", "8", 4, 8}, {"7", "2", 7, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.numerator) + "/" + c.denominator);
    typeInto(sheet().numeratorField(), QString::fromLatin1(c.numerator));
    typeInto(sheet().denominatorField(), QString::fromLatin1(c.denominator));
    const tf::TimeSignature& sig = env.store.cue().timeSignatures.front();
    EXPECT_EQ(sig.numerator, c.wantNumerator);
    EXPECT_EQ(sig.denominator, c.wantDenominator);
    EXPECT_EQ(sheet().numeratorField()->text(), QString::number(c.wantNumerator));
  }
}

TEST_F(CueSetupFixture, AnEndTimecodeOverridesAndAutoFollowsTheLastBarAgain) {
  const QString fromLastBar = QStringLiteral(" · from the last bar (set an out-point to override)");
  // isHidden looks at the button's own state, whereas isVisible would also depend on its parents
  // being shown.
  EXPECT_TRUE(sheet().autoEndButton()->isHidden());
  EXPECT_TRUE(sheet().durationHint()->text().endsWith(fromLastBar));
  const QString derived = sheet().endField()->text();
  EXPECT_EQ(derived.toStdString(),
            tf::formatTC(env.store.tcAtSec(env.store.cueDurationSec()), tf::RateKey::Fps24));

  // Focusing and leaving the end field does not pin the derived end.
  sheet().endField()->setFocus();
  strip->nameField()->setFocus();
  EXPECT_FALSE(env.store.cue().endTC);

  // One minute and five seconds after the cue's 01:00:00:00 start, hence the duration of 1:05.0
  // below.
  typeInto(sheet().endField(), QStringLiteral("01:01:05:00"));
  ASSERT_TRUE(env.store.cue().endTC);
  EXPECT_EQ(*env.store.cue().endTC, env.tc("01:01:05:00"));
  EXPECT_FALSE(sheet().autoEndButton()->isHidden());
  EXPECT_EQ(sheet().durationHint()->text(), QStringLiteral("Duration 1:05.0"));

  sheet().autoEndButton()->click();
  EXPECT_FALSE(env.store.cue().endTC);
  EXPECT_TRUE(sheet().durationHint()->text().endsWith(fromLastBar));
  EXPECT_EQ(sheet().endField()->text(), derived);
}

TEST_F(CueSetupFixture, TheCueMenuAsksBeforeDeletingAndOnlyWithSeveralCues) {
  // The menu stays open while cues are added, so the second menuTexts() call also checks that an
  // open menu refreshes its rows.
  strip->setMenuOpen(true);
  EXPECT_TRUE(strip->menuOpen());
  auto texts = menuTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), QStringLiteral("✕")), 0);

  env.store.addCue();  // opens the new cue
  env.store.addHit(env.tc("01:00:02:00"), "a");
  env.store.setName("Chase");
  texts = menuTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), QStringLiteral("✕")), 2);

  answer = false;
  // Index 1 is the cue just added; its name and single hit must appear in the question. Refusing
  // keeps both cues.
  strip->menu()->askRemove(1);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0],
            QStringLiteral("Delete the cue “Chase” (1 sync point)? This can't be undone."));
  EXPECT_EQ(env.store.cues().size(), 2u);

  answer = true;
  strip->menu()->askRemove(1);
  EXPECT_EQ(env.store.cues().size(), 1u);
  EXPECT_EQ(strip->switcherButton()->text(), QStringLiteral("≣ cue 1/1 ▾"));
}

TEST_F(CueSetupFixture, PickingACueSwitchesAndClosesTheMenu) {
  env.store.addCue();
  env.store.setName("Second");
  // Goes back to the first cue so that the click below has a real switch to make.
  env.store.switchCue(0);
  strip->setMenuOpen(true);
  // Row texts hold the name, a line break and the details, so matching up to the break finds the
  // whole name and not just a prefix.
  QToolButton* second = nullptr;
  for (auto* b : strip->menu()->findChildren<QToolButton*>())
    if (b->text().startsWith(QStringLiteral("Second\n"))) second = b;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->text(), QStringLiteral("Second\n01:00:00:00 · 0 sync points"));
  second->click();
  EXPECT_EQ(env.store.activeIndex(), 1);
  EXPECT_FALSE(strip->menuOpen());
  EXPECT_EQ(strip->nameField()->text(), QStringLiteral("Second"));
}

TEST_F(CueSetupFixture, TypingTheNameOrNotesIsOneUndoStepEach) {
  const std::string before = env.store.cue().name;
  strip->nameField()->setFocus();
  strip->nameField()->selectAll();
  // No Return is sent: the store has to follow the typing itself, yet all ten characters must form
  // a single undo step.
  QTest::keyClicks(strip->nameField(), QStringLiteral("Door chase"));
  EXPECT_EQ(env.store.cue().name, "Door chase");

  QPlainTextEdit* notes = sheet().notesField();
  notes->setFocus();
  QTest::keyClicks(notes, QStringLiteral("quiet"));
  EXPECT_EQ(env.store.cue().notes, "quiet");

  // Undo runs newest first: this one removes the whole notes text and leaves the name, and the
  // next restores the name.
  env.store.undo();
  EXPECT_EQ(env.store.cue().notes, "");
  EXPECT_EQ(env.store.cue().name, "Door chase");
  env.store.undo();
  EXPECT_EQ(env.store.cue().name, before);
}

TEST_F(CueSetupFixture, ProductionFieldsWriteTheProjectMeta) {
  typeInto(sheet().titleField(), QStringLiteral("Night Train"));
  typeInto(sheet().composerField(), QStringLiteral("A. Writer"));
  EXPECT_EQ(env.store.projectMeta().title, "Night Train");
  EXPECT_EQ(env.store.projectMeta().composer, "A. Writer");
  typeInto(sheet().toleranceField(), QStringLiteral("3"));
  EXPECT_EQ(env.store.cue().toleranceFrames, 3);
  typeInto(sheet().cueNumberField(), QStringLiteral("2m03"));
  EXPECT_EQ(env.store.cue().cueNumber, "2m03");
  // Tempo marks in tenths: a project setting the as-printed checks follow.
  EXPECT_FALSE(sheet().printTenthsBox()->isChecked());
  sheet().printTenthsBox()->click();
  EXPECT_TRUE(env.store.projectMeta().printTempoTenths);
  EXPECT_EQ(env.store.printedPrecision(), tf::PrintedPrecision::Tenths);
  // The tenths flag belongs to the project, so a new project clears it and the open sheet's box
  // must follow.
  env.store.newProject();
  EXPECT_FALSE(sheet().printTenthsBox()->isChecked());
}

}  // namespace
