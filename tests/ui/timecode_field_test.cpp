/*
 * Drives a timecode entry field through focus changes and key presses and checks what it reports,
 * shows and keeps. A fixture puts the field, set to 01:00:04:12 at 24 fps, beside a second line
 * edit in an active dialog, and a signal spy records commits. The tests follow one path: focus
 * opens a draft, typing replaces its text, and Enter, blur, Escape or cancel() ends it. A commit
 * is expected when the draft parses to a value other than the one held; otherwise the field falls
 * back to its held value or, on Enter, stays open with an error.
 */
#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "hit_list_env.h"
#include "ui/common/timecode_field.h"

namespace {

using tf::RateKey;
using tf::Timecode;
using tf::ui::TimecodeField;

// A field beside a second line edit (somewhere for focus to go) in a dialog.
struct FieldFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the spy goes first, then the dialog with the field
  // and line edit it owns, and env last, after the field built from its ctx.
  tf::uitest::PanelEnv env;
  QDialog dialog;
  TimecodeField* field = nullptr;
  QLineEdit* other = nullptr;
  std::unique_ptr<QSignalSpy> commits;

  void SetUp() override {
    auto* lay = new QVBoxLayout(&dialog);
    field = new TimecodeField(env.ctx, &dialog);
    other = new QLineEdit(&dialog);
    lay->addWidget(field);
    lay->addWidget(other);
    field->setValue(Timecode{1, 0, 4, 12}, RateKey::Fps24);
    // The spy is created after the initial setValue, so its counts cover just what a test does
    // afterwards.
    commits = std::make_unique<QSignalSpy>(field, &TimecodeField::committed);
    tf::uitest::showActive(dialog);
  }

  // Starts a draft and replaces its text without ending it; the test then picks Enter, blur or
  // Escape. Selecting all first makes the typed keys overwrite the old value instead of being
  // inserted into it. A failed ASSERT here leaves this helper but not the test that called it.
  void typeDraft(const QString& text) {
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    ASSERT_TRUE(field->isEditing());
    field->selectAll();
    QTest::keyClicks(field, text);
  }

  Timecode committedValue(int i) const { return (*commits)[i][0].value<Timecode>(); }
};

TEST_F(FieldFixture, ShowsTheFormattedValueAndCommitsAChangedOneOnEnter) {
  EXPECT_EQ(field->text(), QStringLiteral("01:00:04:12"));
  typeDraft(QStringLiteral("01:00:05:03"));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(commits->count(), 1);
  EXPECT_EQ(committedValue(0), (Timecode{1, 0, 5, 3}));
  EXPECT_FALSE(field->isEditing());
  EXPECT_FALSE(field->hasFocus());
  EXPECT_EQ(field->text(), QStringLiteral("01:00:05:03"));
}

TEST_F(FieldFixture, LeavingOrConfirmingTheShownValueReportsNothing) {
  // Focus and blur without typing: the field must not write its value back.
  field->setFocus();
  other->setFocus();
  EXPECT_FALSE(field->isEditing());
  // Enter on the untouched draft, and a retyped identical value.
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Return);
  // The missing leading zero makes this text differ from the shown one while the value is equal,
  // so the field has to compare parsed values and not strings.
  typeDraft(QStringLiteral("1:00:04:12"));
  other->setFocus();
  EXPECT_EQ(commits->count(), 0);
  EXPECT_EQ(field->text(), QStringLiteral("01:00:04:12"));
}

TEST_F(FieldFixture, BlurCommitsAChangedValue) {
  typeDraft(QStringLiteral("01:00:10:00"));
  other->setFocus();
  ASSERT_EQ(commits->count(), 1);
  EXPECT_EQ(committedValue(0), (Timecode{1, 0, 10, 0}));
}

// Typed as editors accept it: digits only, and offsets from the value shown.
TEST_F(FieldFixture, DigitsAndOffsetsCommitOnEnter) {
  typeDraft(QStringLiteral("01000000"));
  QTest::keyClick(field, Qt::Key_Return);
  typeDraft(QStringLiteral("+10"));
  QTest::keyClick(field, Qt::Key_Return);
  // Offsets build on the previous commit: 01:00:00:00 plus 10 frames is 01:00:00:10, and one
  // second and no frames back from there is 00:59:59:10.
  typeDraft(QStringLiteral("-1:00"));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(commits->count(), 3);
  EXPECT_EQ(committedValue(0), (Timecode{1, 0, 0, 0}));
  EXPECT_EQ(committedValue(1), (Timecode{1, 0, 0, 10}));
  EXPECT_EQ(committedValue(2), (Timecode{0, 59, 59, 10}));
  EXPECT_EQ(field->text(), QStringLiteral("00:59:59:10"));
  EXPECT_FALSE(field->property("invalid").toBool());
}

TEST_F(FieldFixture, EnterOnARefusedDraftKeepsEditingWithTheReason) {
  typeDraft(QStringLiteral("01:00:04:30"));  // frame 30 does not exist at 24 fps
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(field->isEditing());
  EXPECT_TRUE(field->hasFocus());
  EXPECT_FALSE(field->errorText().isEmpty());
  EXPECT_EQ(field->toolTip(), field->errorText());
  EXPECT_TRUE(field->property("invalid").toBool());
  EXPECT_EQ(field->text(), QStringLiteral("01:00:04:30"));

  // Leaving the refused draft reverts silently.
  other->setFocus();
  EXPECT_EQ(commits->count(), 0);
  EXPECT_FALSE(field->isEditing());
  EXPECT_EQ(field->text(), QStringLiteral("01:00:04:12"));
  EXPECT_TRUE(field->toolTip().isEmpty());
  EXPECT_FALSE(field->property("invalid").toBool());
}

TEST_F(FieldFixture, GarbageOnBlurRevertsWithoutAnError) {
  typeDraft(QStringLiteral("door slam"));
  other->setFocus();
  EXPECT_EQ(commits->count(), 0);
  EXPECT_EQ(field->text(), QStringLiteral("01:00:04:12"));
  EXPECT_TRUE(field->errorText().isEmpty());
}

TEST_F(FieldFixture, EscapeCancelsThisFieldOnlyAndTheDialogStaysOpen) {
  QSignalSpy rejected(&dialog, &QDialog::rejected);
  typeDraft(QStringLiteral("01:00:09:09"));
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(rejected.count(), 0);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(field->isEditing());
  EXPECT_FALSE(field->hasFocus());
  EXPECT_EQ(field->text(), QStringLiteral("01:00:04:12"));
  EXPECT_EQ(commits->count(), 0);
  // With the field no longer focused, Escape reaches the dialog as usual.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_EQ(rejected.count(), 1);
}

TEST_F(FieldFixture, ModelUpdatesWaitWhileEditingAndFollowTheRate) {
  typeDraft(QStringLiteral("01:00:07"));
  // The new value must not overwrite the draft, yet it must not be lost either: cancel() then
  // shows 01:00:00:00 and not the 01:00:04:12 held when typing began.
  field->setValue(Timecode{1, 0, 0, 0}, RateKey::Fps24);
  EXPECT_EQ(field->text(), QStringLiteral("01:00:07"));
  field->cancel();
  EXPECT_EQ(field->text(), QStringLiteral("01:00:00:00"));
  field->setValue(Timecode{1, 0, 0, 2}, RateKey::Fps2997df);
  EXPECT_EQ(field->text(), QStringLiteral("01:00:00;02"));
}

}  // namespace
