/*
 * Drives the hit list panel through its own widgets and entry points, then checks both what the
 * store holds and what the panel shows. Each test gets a new environment and a shown panel from
 * the fixture. Input enters as keystrokes, clicks, pasted text or files. The resulting hits are
 * read back from the cue in the store, and the texts from the rows, the drawer message and the
 * store's notice. Many tests finish with undo, to pin down how many steps one gesture takes.
 * Expected times and bars rest on the default cue unless a test sets another rate or loads a cue.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <fstream>
#include <functional>

#include "files/host_port.h"
#include "hit_list_env.h"
#include "ui/common/theme.h"
#include "ui/common/timecode_field.h"
#include "ui/panels/hit_list_panel.h"

namespace {

using tf::ui::HitListPanel;
using tf::ui::HitRow;

// The members' order matters: panel is declared after env, so it is destroyed first, while the
// store, session and context it was built on still exist.
struct HitListFixture : ::testing::Test {
  tf::uitest::PanelEnv env;
  std::unique_ptr<HitListPanel> panel;

  void SetUp() override {
    // With no parent the panel is a top-level window, which it has to be to become active and take
    // keyboard focus.
    panel = std::make_unique<HitListPanel>(env.ctx, nullptr);
    // The size is fixed before showing because it decides how many rows are in view; the row count
    // bounds in the ten-thousand-hit test depend on it.
    panel->resize(900, 500);
    // The wait for activation asserts inside the helper. A fatal failure there counts as one in
    // SetUp, so googletest skips the test body instead of running focus checks on an inactive
    // window.
    tf::uitest::showActive(*panel);
  }

  // Both fields are filled directly and only Return is a real key event, sent to the timecode
  // field. An omitted label clears whatever the label field held, so each call stands alone.
  void typeHit(const QString& tc, const QString& label = {}) {
    panel->addTimecodeField()->setText(tc);
    panel->addLabelField()->setText(label);
    QTest::keyClick(panel->addTimecodeField(), Qt::Key_Return);
  }

  // The caption is matched exactly, down to the ellipsis in “Choose a file…”, and the first match
  // wins. Callers click the result at once, so a caption changed in the panel has to change here
  // too.
  QPushButton* button(const QString& text) const {
    for (auto* b : panel->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }

  // A store without a notice reads as an empty string, so tests can compare or search the text
  // without unwrapping it first.
  std::string notice() const { return env.store.notice().value_or(""); }
};

// Quick entry: Enter in the label field adds the sync point and puts the
// caret back in the timecode field for the next one.
TEST_F(HitListFixture, EnterInTheLabelReturnsToTheTimecodeField) {
  // Setting the text does not move the focus, so the label field has to be focused explicitly
  // before its keys are sent.
  panel->addTimecodeField()->setText(QStringLiteral("01:00:02:00"));
  panel->addLabelField()->setFocus();
  QTest::keyClicks(panel->addLabelField(), QStringLiteral("door"));
  QTest::keyClick(panel->addLabelField(), Qt::Key_Return);
  ASSERT_EQ(env.store.cue().hits.size(), 1u);
  EXPECT_EQ(env.store.cue().hits[0].label, "door");
  EXPECT_TRUE(panel->addTimecodeField()->hasFocus());
  // A timecode that does not parse keeps the label and the caret where they are.
  panel->addTimecodeField()->setText(QStringLiteral("nonsense"));
  // The previous entry moved the focus to the timecode field. It is put back on the label so that
  // the check below can tell whether the refused entry left it there.
  panel->addLabelField()->setFocus();
  QTest::keyClicks(panel->addLabelField(), QStringLiteral("slam"));
  QTest::keyClick(panel->addLabelField(), Qt::Key_Return);
  EXPECT_EQ(env.store.cue().hits.size(), 1u);
  EXPECT_TRUE(panel->addLabelField()->hasFocus());
  EXPECT_EQ(panel->addLabelField()->text(), QStringLiteral("slam"));
}

// The default cue: 01:00:00:00 at 24 fps, 4/4 at 120, tolerance 2 frames, so a
// beat is half a second and bar 2 starts two seconds in.
TEST_F(HitListFixture, TypedHitsShowWhereAndHowCloseTheyLand) {
  struct Case {
    const char* tc;
    const char* lands;
    const char* close;
    const char* tone;
  };
  // At 24 fps a beat is 12 frames and a bar 48. So 01:00:13:12 is 13.5 s in: bar 7 starts at 12 s,
  // and 1.5 s more is three beats, hence beat 4. 01:00:15:21 is 3 frames short of bar 9 at 16 s,
  // so it counts as early for bar 9 and not as late for bar 8's last beat.
  const Case cases[] = {
      {"01:00:02:00", "bar 2", "spot-on", "good"},
      {"01:00:03:00", "bar 2, beat 3", "spot-on", "good"},
      {"01:00:06:01", "bar 4", "spot-on", "good"},        // 1 frame late, inside 2
      {"01:00:10:03", "bar 6", "3 frames late", "warn"},  // outside tolerance
      {"01:00:13:12", "bar 7, beat 4", "spot-on", "good"},
      {"01:00:15:21", "bar 9", "3 frames early", "warn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tc);
    typeHit(QString::fromLatin1(c.tc), QStringLiteral("door"));
    // A hit just typed becomes the selected one, which is how the loop finds its row without
    // knowing the generated id.
    ASSERT_TRUE(env.store.selectedHitId());
    HitRow* row = panel->rowFor(*env.store.selectedHitId());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->timeField()->text(), QString::fromLatin1(c.tc));
    EXPECT_EQ(row->landsOn()->text(), QString::fromUtf8(c.lands));
    EXPECT_EQ(row->howClose()->text(), QString::fromUtf8(c.close));
    EXPECT_EQ(row->howClose()->property("tone").toString(), QString::fromLatin1(c.tone));
    // The row's "off" property has to agree with the tone: set for the two hits outside the
    // tolerance, clear for 01:00:06:01, which is late but within it.
    EXPECT_EQ(row->property("off").toBool(), std::string(c.tone) == "warn");
    EXPECT_EQ(row->property("selected").toBool(), true);
    EXPECT_TRUE(panel->addTimecodeField()->text().isEmpty());
    EXPECT_TRUE(panel->addLabelField()->text().isEmpty());
  }
  // The hits pile up across the loop, one for each case, so the count ends at six.
  EXPECT_EQ(panel->countLabel()->text(), QStringLiteral("6"));
  EXPECT_TRUE(panel->emptyState()->isHidden());
}

TEST_F(HitListFixture, ARefusedTimecodeShowsTheReasonAndAddsNothing) {
  EXPECT_FALSE(panel->emptyState()->isHidden());
  typeHit(QStringLiteral("01:00:02:24"));  // no frame 24 at 24 fps
  EXPECT_TRUE(env.store.cue().hits.empty());
  EXPECT_FALSE(panel->addErrorLabel()->isHidden());
  // The expected message comes from the parser itself, so the label must show the parser's reason
  // word for word, and rewording it there does not break this test.
  const tf::TCParseResult expected = tf::parseAndValidateTC("01:00:02:24", tf::RateKey::Fps24);
  EXPECT_EQ(panel->addErrorLabel()->text().toStdString(), expected.error);
  // A good one clears the error.
  typeHit(QStringLiteral("01:00:02:00"));
  EXPECT_EQ(env.store.cue().hits.size(), 1u);
  EXPECT_TRUE(panel->addErrorLabel()->isHidden());
}

// The store keeps hits in the order they were added, while the panel lists them by time. Code that
// maps a row to a hit therefore has to go by id, not by index.
TEST_F(HitListFixture, RetimingInTheRowReordersTheListButNotTheStore) {
  typeHit(QStringLiteral("01:00:02:00"), QStringLiteral("a"));
  typeHit(QStringLiteral("01:00:04:00"), QStringLiteral("b"));
  const std::string a = env.store.cue().hits[0].id;

  tf::ui::TimecodeField* field = panel->rowFor(a)->timeField();
  field->setFocus();
  // Selecting the old text first makes the typed timecode replace it instead of being inserted
  // into it.
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("01:00:05:00"));
  QTest::keyClick(field, Qt::Key_Return);

  ASSERT_EQ(env.store.cue().hits[0].id, a);  // stored order unchanged
  EXPECT_EQ(env.store.cue().hits[0].tc, env.tc("01:00:05:00"));
  auto rows = panel->rows();
  ASSERT_EQ(rows.size(), 2u);
  // Hit a moves from 2 s to 5 s, past b at 4 s, so it is now the second row. Bar 3 starts at 4 s
  // and one second more is two beats, hence beat 3.
  EXPECT_EQ(rows[1]->hitId(), a);
  EXPECT_EQ(rows[1]->landsOn()->text(), QStringLiteral("bar 3, beat 3"));

  // One undo reverses the whole retiming, though it was typed key by key, and the rows sort
  // themselves again.
  env.store.undo();
  EXPECT_EQ(panel->rows()[0]->hitId(), a);
  EXPECT_EQ(panel->rows()[0]->timeField()->text(), QStringLiteral("01:00:02:00"));
}

TEST_F(HitListFixture, APastedListIsOneUndoStep) {
  typeHit(QStringLiteral("01:00:01:00"), QStringLiteral("first"));
  panel->setDrawerOpen(true);
  // The sample mixes separators on purpose: two spaces, a tab and one space. The line without a
  // timecode is dropped, and the exact notice below shows that it is not reported either.
  panel->drawerText()->setPlainText(QStringLiteral(
      "01:00:04:12  door slam\n01:00:08:00\tcar passes\nnot a line\n01:00:12:06 kiss\n"));
  button(QStringLiteral("Add sync points"))->click();

  EXPECT_EQ(env.store.cue().hits.size(), 4u);
  EXPECT_EQ(panel->rows().size(), 4u);
  EXPECT_EQ(notice(),
            "Added 3 sync points from the pasted list, 01:00:04:12 “door slam” to 01:00:12:06 "
            "“kiss”");
  EXPECT_FALSE(panel->drawerOpen());
  EXPECT_TRUE(panel->drawerText()->toPlainText().isEmpty());

  // The three pasted hits go together, while "first" stays because it was typed as a step of its
  // own.
  env.store.undo();
  ASSERT_EQ(env.store.cue().hits.size(), 1u);
  EXPECT_EQ(env.store.cue().hits[0].label, "first");
  EXPECT_EQ(panel->rows().size(), 1u);
}

// With nothing to add the drawer stays open and shows the reason there. The rate is named because
// whether a timecode is valid depends on it.
TEST_F(HitListFixture, AListWithoutTimecodesKeepsTheDrawerOpenNamingTheRate) {
  panel->setDrawerOpen(true);
  panel->drawerText()->setPlainText(QStringLiteral("door slam\ncar passes"));
  button(QStringLiteral("Add sync points"))->click();
  EXPECT_TRUE(env.store.cue().hits.empty());
  EXPECT_TRUE(panel->drawerOpen());
  EXPECT_EQ(panel->drawerMessage()->text(),
            QStringLiteral("No timecodes found in the pasted list (at 24 fps)"));
  EXPECT_FALSE(panel->drawerMessage()->isHidden());
}

// A marker export written as UTF-16 with a byte-order mark, chosen in the dialog.
class OneFileDialogs : public tf::files::Dialogs {
 public:
  // Stands in for the file dialog: opening yields this path at once, saving and folder picking act
  // as cancelled, and confirming says yes.
  explicit OneFileDialogs(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> openFile(const tf::files::FileFilter& filter) override {
    lastFilter = filter;
    return path_;
  }
  std::optional<std::string> saveFile(const std::string&, const tf::files::FileFilter&) override {
    return std::nullopt;
  }
  std::optional<std::string> pickFolder() override { return std::nullopt; }
  bool confirm(const std::string&) override { return true; }
  // The filter from the latest openFile call, kept so a test can check which file types the panel
  // offers.
  tf::files::FileFilter lastFilter;

 private:
  std::string path_;
};

TEST_F(HitListFixture, AChosenUtf16MarkerFileIsDecodedAndAdded) {
  const std::string text = "01:00:04:12,Türknall\r\n01:00:09:00,Café\r\n";
  std::string bytes = "\xFF\xFE";
  // Each UTF-16 unit is written low byte first, to match the FF FE mark at the front. For example
  // ü, U+00FC, becomes the bytes FC 00.
  for (char16_t ch : QString::fromUtf8(text).toStdU16String()) {
    bytes += static_cast<char>(ch & 0xFF);
    bytes += static_cast<char>(ch >> 8);
  }
  const auto path = env.dataDir / "markers.csv";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the panel opens the file. Binary mode keeps the bytes from being translated as line endings.
  std::ofstream(path, std::ios::binary) << bytes;

  OneFileDialogs dialogs(path.string());
  // The panel was already built in SetUp, so this works only because it looks at the shared
  // context when the button is clicked. The context holds a plain pointer to a local object, which
  // must stay alive for as long as the panel may open a dialog.
  env.ctx.dialogs = &dialogs;
  panel->setDrawerOpen(true);
  button(QStringLiteral("Choose a file…"))->click();

  EXPECT_EQ(dialogs.lastFilter.extensions, (std::vector<std::string>{"csv", "tsv", "txt", "edl"}));
  ASSERT_EQ(env.store.cue().hits.size(), 2u);
  EXPECT_EQ(env.store.cue().hits[0].label, "Türknall");
  EXPECT_EQ(env.store.cue().hits[1].label, "Café");
  EXPECT_EQ(notice(),
            "Added 2 sync points from markers.csv, 01:00:04:12 “Türknall” to "
            "01:00:09:00 “Café”");
  // Marks from a file are a single undo step too, as with a pasted list.
  env.store.undo();
  EXPECT_TRUE(env.store.cue().hits.empty());
}

std::string corpus(const char* relative) { return std::string(TF_CORPUS_DIR) + "/" + relative; }

// The questions the panel asks, answered in turn (yes when none is left).
struct Answers {
  // Answers still to give, taken from the front. Tests may refill the list between calls.
  std::vector<bool> answers;
  // Each question in the order it was asked, recorded before it is answered.
  std::vector<std::string> asked;
  // The returned function holds a pointer to this object, not a copy. So later changes to the
  // answers take effect at once, and the object must stay where it is for as long as the function
  // can be called.
  std::function<bool(const QString&)> confirm() {
    return [this](const QString& question) {
      asked.push_back(question.toStdString());
      if (answers.empty()) return true;
      const bool yes = answers.front();
      answers.erase(answers.begin());
      return yes;
    };
  }
};

// A composer's Pro Tools "Export Session Info as Text", chosen in the drawer:
// its three markers, named from their NAME and COMMENTS, and nothing from the
// header block or the 70 clips of its track listings.
TEST_F(HitListFixture, AProToolsSessionTextGivesItsMarkers) {
  // The file states 25 fps, so the cue is set to that rate first; a cue at 24 fps would bring up
  // the question about rates that the next test covers.
  env.store.setRate(tf::RateKey::Fps25);
  OneFileDialogs dialogs(corpus("markers/protools_session_charade_25fps.txt"));
  env.ctx.dialogs = &dialogs;
  panel->setDrawerOpen(true);
  button(QStringLiteral("Choose a file…"))->click();

  const auto& hits = env.store.cue().hits;
  ASSERT_EQ(hits.size(), 3u);
  // The first marker has two parts, joined by a dash in the label. The other two have a single
  // part and so no dash.
  const std::string first =
      "{Title=Charade} — {Client=Stanley Donen Films/Universal} {Supv=Allan Morrison} "
      "{Spot=2021-0520} $Reel=R1 [ADR]";
  EXPECT_EQ(hits[0].label, first);
  EXPECT_EQ(hits[1].label, "$Reel=R2");
  EXPECT_EQ(hits[2].label, "$Reel=R3");
  ASSERT_EQ(panel->rows().size(), 3u);
  const char* times[] = {"01:00:00:00", "01:18:50:20", "01:36:49:04"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(panel->rows()[i]->timeField()->text(), QString::fromLatin1(times[i]));
    EXPECT_EQ(panel->rows()[i]->labelField()->text().toStdString(), hits[i].label);
  }
  EXPECT_EQ(notice(), "Added 3 sync points from protools_session_charade_25fps.txt, 01:00:00:00 “" +
                          first + "” to 01:36:49:04 “$Reel=R3”");
  EXPECT_FALSE(panel->drawerOpen());
  env.store.undo();
  EXPECT_TRUE(env.store.cue().hits.empty());
}

// The session states 25 fps; the cue is at 24. Yes sets the cue's rate first,
// no reads the marks at 24 and says so.
TEST_F(HitListFixture, AListAtAnotherStatedRateOffersToSetTheCuesRate) {
  // The first import takes the yes and the second the no. Both read the same file, so only the
  // answer differs.
  Answers answers{{true, false}, {}};
  env.ctx.confirm = answers.confirm();
  panel->ingestFile(QString::fromStdString(corpus("markers/protools_session_charade_25fps.txt")));
  ASSERT_EQ(answers.asked.size(), 1u);
  EXPECT_EQ(answers.asked[0],
            "protools_session_charade_25fps.txt is 25 fps; the cue is 24 fps. Set the cue to 25 "
            "fps before adding its marks? Otherwise they are read at 24 fps.");
  EXPECT_EQ(env.store.cue().rate, tf::RateKey::Fps25);
  EXPECT_EQ(env.store.cue().hits.size(), 3u);
  EXPECT_NE(notice().find(". The cue is now 25 fps, the list's rate"), std::string::npos)
      << notice();
  EXPECT_FALSE(panel->drawerOpen());

  // Setting the rate and adding the marks are separate steps, undone in reverse order. Both have
  // to go so that the second import again meets an empty cue at 24 fps.
  env.store.undo();  // the marks
  env.store.undo();  // the rate
  ASSERT_EQ(env.store.cue().rate, tf::RateKey::Fps24);
  ASSERT_TRUE(env.store.cue().hits.empty());
  panel->ingestFile(QString::fromStdString(corpus("markers/protools_session_charade_25fps.txt")));
  EXPECT_EQ(env.store.cue().rate, tf::RateKey::Fps24);
  EXPECT_EQ(env.store.cue().hits.size(), 3u);
  // After a no the drawer is open with the warning in it, whereas the yes above left it closed:
  // the marks were read at a rate other than their own, and the composer has to see that.
  EXPECT_TRUE(panel->drawerOpen());
  EXPECT_NE(panel->drawerMessage()->text().toStdString().find(
                "This list is 25 fps; the cue is 24 fps: 3 marks read at 24 fps"),
            std::string::npos)
      << panel->drawerMessage()->text().toStdString();

  // An EDL states drop-frame.
  answers.asked.clear();
  // The earlier answers are used up and an empty list means yes, so the no has to be supplied
  // again.
  answers.answers = {false};
  panel->ingestText(
      "TITLE: x\nFCM: DROP FRAME\n"
      "001  AX V C 01:00:00;02 01:00:01;00 01:00:10;00 01:00:11;00\n",
      QStringLiteral("reel.edl"));
  ASSERT_EQ(answers.asked.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this checks how the
  // question begins and leaves its ending open.
  EXPECT_EQ(answers.asked[0].rfind("reel.edl is 29.97 fps drop-frame; the cue is 24 fps.", 0), 0u);
  EXPECT_NE(notice().find("This list is 29.97 fps drop-frame; the cue is 24 fps: 1 mark read at "
                          "24 fps"),
            std::string::npos)
      << notice();
}

// Two kinds of unusable line are told apart. Frame 30 is a timecode the rate cannot hold, since 25
// fps has frames 0 to 24, so it is counted and explained. The line with no timecode at all is not
// counted, hence "1 line skipped" and not 2.
TEST_F(HitListFixture, LinesThatTheRateCannotReadAreCountedWithWhy) {
  env.store.setRate(tf::RateKey::Fps25);
  panel->setDrawerOpen(true);
  panel->drawerText()->setPlainText(QStringLiteral(
      "01:00:01:00 a\n01:00:02:00 b\n01:00:58:30 bad frame\ngarbage line\n01:00:03:00 c\n"
      "01:00:04:00 d\n"));
  button(QStringLiteral("Add sync points"))->click();
  EXPECT_EQ(env.store.cue().hits.size(), 4u);
  const std::string said =
      "Added 4 sync points from the pasted list, 01:00:01:00 “a” to 01:00:04:00 “d”. 1 line "
      "skipped: frame 30 does not exist at 25 fps";
  EXPECT_EQ(notice(), said);
  // It stays in view until the composer moves on.
  EXPECT_TRUE(panel->drawerOpen());
  EXPECT_EQ(panel->drawerMessage()->text().toStdString(), said);
  // The pasted text is cleared although the drawer stays open, so pressing the button again does
  // not add the same marks twice.
  EXPECT_TRUE(panel->drawerText()->toPlainText().isEmpty());

  // With no usable line left, the message gives both the failure and the reason for the skipped
  // line.
  panel->drawerText()->setPlainText(QStringLiteral("01:00:05:27 late\n"));
  button(QStringLiteral("Add sync points"))->click();
  EXPECT_EQ(panel->drawerMessage()->text().toStdString(),
            "No timecodes found in the pasted list (at 25 fps). 1 line skipped: frame 27 does not "
            "exist at 25 fps");
}

// A Resolve index of a 60 fps timeline counts frames up to 51: its frame
// numbers are not read as 25 fps frames.
TEST_F(HitListFixture, AListMadeAtAHigherRateAddsNothingAndSaysSo) {
  env.store.setRate(tf::RateKey::Fps25);
  // The whole list is refused, not only the lines whose frame number is too high: a frame number
  // below 25 would parse, yet it would mean a different moment.
  panel->ingestFile(QString::fromStdString(corpus("markers/resolve_edit_index_markers.csv")));
  EXPECT_TRUE(env.store.cue().hits.empty());
  EXPECT_TRUE(panel->drawerOpen());
  EXPECT_EQ(panel->drawerMessage()->text().toStdString(),
            "resolve_edit_index_markers.csv counts frames up to 51, more than 25 fps has: it was "
            "made at a higher frame rate, so its frame numbers cannot be read at 25 fps and "
            "nothing was added. Export it at 25 fps, or set the cue to the list's rate.");
}

TEST_F(HitListFixture, AListOfMoreThanFiftyMarksAsksFirst) {
  std::string list;
  for (int i = 1; i <= 51; ++i) {
    // Minutes below ten get their leading zero here, so the marks run from 01:01:00:00 to
    // 01:51:00:00, one a minute.
    list += (i < 10 ? "01:0" : "01:") + std::to_string(i) + ":00:00 m" + std::to_string(i) + "\n";
  }
  Answers answers{{false, true}, {}};
  env.ctx.confirm = answers.confirm();
  // The return value is the number of marks added, so a declined question gives 0.
  EXPECT_EQ(panel->ingestText(list, QStringLiteral("the pasted list")), 0);
  ASSERT_EQ(answers.asked.size(), 1u);
  EXPECT_EQ(answers.asked[0],
            "Add 51 sync points from the pasted list, 01:01:00:00 “m1” to 01:51:00:00 “m51”?");
  EXPECT_TRUE(env.store.cue().hits.empty());
  EXPECT_EQ(panel->drawerMessage()->text(), QStringLiteral("Nothing added from the pasted list"));

  EXPECT_EQ(panel->ingestText(list, QStringLiteral("the pasted list")), 51);
  EXPECT_EQ(env.store.cue().hits.size(), 51u);
  env.store.undo();
  EXPECT_TRUE(env.store.cue().hits.empty());

  // Fifty are added without a question.
  answers.asked.clear();
  // Cuts the text at the start of its last line, 01:51:00:00, which leaves exactly fifty marks,
  // the largest list added without asking.
  list.resize(list.rfind("01:51"));
  EXPECT_EQ(panel->ingestText(list, QStringLiteral("the pasted list")), 50);
  // No answers are left, so a question would have been answered yes and the count would still be
  // 50. Only the record of questions shows that none was asked.
  EXPECT_TRUE(answers.asked.empty());
}

// The cue starts at 01:00:00:00: a sync point at 00:10:00:00 lands before bar 1.
TEST_F(HitListFixture, SyncPointsBeforeTheCueStartAreAddedWithAWarning) {
  // The hit is added all the same; the error label serves here for a warning and not a refusal.
  // From 00:10:00:00 to 01:00:00:00 is 50 minutes, given as a timecode, while the 4 frames of the
  // next entry are given in frames.
  typeHit(QStringLiteral("00:10:00:00"), QStringLiteral("too soon"));
  ASSERT_EQ(env.store.cue().hits.size(), 1u);
  EXPECT_FALSE(panel->addErrorLabel()->isHidden());
  EXPECT_EQ(panel->addErrorLabel()->text(),
            QStringLiteral("00:10:00:00 lies 00:50:00:00 before the cue's start (01:00:00:00)"));
  typeHit(QStringLiteral("00:59:59:20"));
  EXPECT_EQ(panel->addErrorLabel()->text(),
            QStringLiteral("00:59:59:20 lies 4 frames before the cue's start (01:00:00:00)"));
  // A hit exactly on the cue's start is not before it, so the warning goes away.
  typeHit(QStringLiteral("01:00:00:00"));
  EXPECT_TRUE(panel->addErrorLabel()->isHidden());

  // Retiming a row there says so too.
  tf::ui::TimecodeField* field = panel->rowFor(*env.store.selectedHitId())->timeField();
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("00:59:00:00"));
  QTest::keyClick(field, Qt::Key_Return);
  // The row has no error label of its own in this check: a retiming is reported through the
  // store's notice.
  EXPECT_EQ(notice(), "00:59:00:00 lies 00:01:00:00 before the cue's start (01:00:00:00)");

  // Only one of the two marks is early, by 12 frames, and the notice counts just that one. With
  // several early marks, as in the next list, it gives their number and the largest distance.
  panel->ingestText("00:59:59:12 early\n01:00:01:00 fine\n", QStringLiteral("the pasted list"));
  EXPECT_NE(notice().find(". 1 lies 12 frames before the cue's start (01:00:00:00)"),
            std::string::npos)
      << notice();
  panel->ingestText("00:59:00:00 a\n00:59:59:12 b\n", QStringLiteral("the pasted list"));
  EXPECT_NE(notice().find(". 2 lie before the cue's start (01:00:00:00), the earliest by "
                          "00:01:00:00"),
            std::string::npos)
      << notice();
}

TEST_F(HitListFixture, DeletingSaysHowToBringTheHitBack) {
  typeHit(QStringLiteral("01:00:02:00"));
  typeHit(QStringLiteral("01:00:04:00"), QStringLiteral("door"));
  // Both ids are taken before anything is deleted, because removing the first hit moves the second
  // to index 0.
  const std::string unnamed = env.store.cue().hits[0].id;
  const std::string door = env.store.cue().hits[1].id;

  panel->rowFor(unnamed)->deleteButton()->click();
  // A hit with an empty label is called “sync point” in the notice.
  EXPECT_EQ(notice(), "Removed “sync point”. Ctrl+Z brings it back");
  EXPECT_EQ(panel->rowFor(unnamed), nullptr);

  auto items = panel->rowMenu(door);
  ASSERT_EQ(items.size(), 6u);
  // Delete is the last of six entries; the divider before it counts as one of them.
  EXPECT_EQ(items[5].label, QStringLiteral("Delete “door”"));
  EXPECT_TRUE(items[5].danger);
  items[5].action();
  EXPECT_EQ(notice(), "Removed “door”. Undo brings it back");
  EXPECT_TRUE(env.store.cue().hits.empty());
  EXPECT_FALSE(panel->emptyState()->isHidden());

  // The two deletions are separate steps, so one undo brings back only the hit removed last.
  env.store.undo();
  ASSERT_EQ(env.store.cue().hits.size(), 1u);
  EXPECT_EQ(env.store.cue().hits[0].label, "door");
}

TEST_F(HitListFixture, RowMenuSelectsTheHitAndOffersItsActionsInOrder) {
  typeHit(QStringLiteral("01:00:02:12"), QStringLiteral("slam"));
  typeHit(QStringLiteral("01:00:06:00"));
  const std::string slam = env.store.cue().hits[0].id;

  auto items = panel->rowMenu(slam);
  // Typing had left the second hit selected, so building the menu for the first is what moved the
  // selection.
  EXPECT_EQ(env.store.selectedHitId(), slam);
  std::vector<QString> labels;
  for (const auto& i : items) labels.push_back(i.divider ? QStringLiteral("--") : i.label);
  EXPECT_EQ(labels,
            (std::vector<QString>{"Rehearse the approach", "Jump the playhead here", "Pin to bar 2",
                                  "Mark as must-land", "--", "Delete “slam”"}));

  // Both actions come from the same menu, so the second has to work after the first has already
  // changed the store.
  items[2].action();  // pin
  items[3].action();  // must-land
  HitRow* row = panel->rowFor(slam);
  EXPECT_TRUE(row->pinButton()->isChecked());
  EXPECT_EQ(row->pinButton()->toolTip(),
            QStringLiteral("Pinned to bar 2, so suggestions must land it there. Click to unpin."));
  EXPECT_EQ(row->starButton()->text(), QStringLiteral("★"));
  EXPECT_EQ(row->starButton()->toolTip(), QStringLiteral("Starred: it must land"));
  // The entries are fixed when the menu is built, so a new menu is needed to see the labels for
  // unpinning and unstarring.
  items = panel->rowMenu(slam);
  EXPECT_EQ(items[2].label, QStringLiteral("Unpin from bar 2"));
  EXPECT_EQ(items[3].label, QStringLiteral("Not a must-land"));

  // A hit on the last beat of bar 2 pins to bar 3's downbeat, and the menu says so.
  typeHit(QStringLiteral("01:00:03:12"), QStringLiteral("late"));
  // Returns a copy of the hit as it is now, so it is called again after the pin; a copy kept from
  // before would not show the new lock.
  auto lateHit = [&] {
    for (const auto& h : env.store.cue().hits)
      if (h.label == "late") return h;
    ADD_FAILURE() << "no hit named late";
    return tf::HitPoint{};
  };
  const std::string late = lateHit().id;
  // 01:00:03:12 is 3.5 s in, half a second before bar 3 at 4 s but 1.5 s after bar 2. The hit at
  // 2.5 s above is nearer to bar 2 and pins there.
  EXPECT_EQ(panel->rowMenu(late)[2].label, QStringLiteral("Pin to bar 3"));
  panel->rowMenu(late)[2].action();
  ASSERT_TRUE(lateHit().lock);
  EXPECT_EQ(lateHit().lock->bar, 3);

  // Playback is started first so that the check below can see the jump stop it.
  env.session.setPlaying(true);
  items[1].action();  // jump: stops and puts the playhead on the hit
  EXPECT_FALSE(env.session.playing());
  // The playhead counts seconds from the cue's start: 01:00:02:12 is 2 s plus 12 of 24 frames, so
  // 2.5.
  EXPECT_DOUBLE_EQ(env.session.playheadSec(), 2.5);
}

TEST_F(HitListFixture, ClicksSelectAndModifierClicksMark) {
  typeHit(QStringLiteral("01:00:02:00"));
  typeHit(QStringLiteral("01:00:04:00"));
  const auto rows = panel->rows();
  // The event goes to the row itself, at the place of a plain text label, and so is not taken by
  // one of its buttons or fields.
  QTest::mouseClick(rows[0], Qt::LeftButton, {}, rows[0]->landsOn()->geometry().center());
  EXPECT_EQ(env.store.selectedHitId(), rows[0]->hitId());
  QTest::mouseClick(rows[1], Qt::LeftButton, Qt::ControlModifier,
                    rows[1]->landsOn()->geometry().center());
  EXPECT_TRUE(rows[1]->property("marked").toBool());
  EXPECT_FALSE(rows[0]->property("marked").toBool());
  // The row's own buttons do not select it.
  QTest::mouseClick(rows[0], Qt::LeftButton, {}, rows[0]->landsOn()->geometry().center());
  // Row 0 is selected again first. The star must change the hit of row 1 while the selection stays
  // on row 0.
  QTest::mouseClick(rows[1]->starButton(), Qt::LeftButton);
  EXPECT_EQ(env.store.selectedHitId(), rows[0]->hitId());
  EXPECT_TRUE(env.store.cue().hits[1].important);
}

TEST_F(HitListFixture, TypingALabelIsOneUndoStep) {
  typeHit(QStringLiteral("01:00:02:00"), QStringLiteral("door"));
  QLineEdit* label = panel->rows()[0]->labelField();
  label->setFocus();
  label->selectAll();
  QTest::keyClicks(label, QStringLiteral("car horn"));
  // The text is in the store without Return or a change of focus, so the field writes while it is
  // being typed in. Undo still has to go back to "door" in one step and not letter by letter.
  EXPECT_EQ(env.store.cue().hits[0].label, "car horn");
  EXPECT_EQ(label->text(), QStringLiteral("car horn"));
  env.store.undo();
  EXPECT_EQ(env.store.cue().hits[0].label, "door");
}

}  // namespace

TEST_F(HitListFixture, TimeColumnFitsTheWholeTimecodeAtEveryScale) {
  typeHit(QStringLiteral("01:00:02:12"), QStringLiteral("slam"));
  HitRow* row = panel->rows().front();
  // The width the timecode needs at each scale, in the loop's order: normal, enlarged, reduced.
  // The comparisons after the loop rely on that order.
  std::vector<int> fits;
  for (double scale : {1.0, 1.6, 0.8}) {
    tf::ui::theme::apply(*qApp, scale);
    QApplication::processEvents();  // the panel measures again after the restyle
    SCOPED_TRACE(scale);
    auto* field = row->timeField();
    const QString shown = field->text();
    EXPECT_EQ(shown, QStringLiteral("01:00:02:12"));
    fits.push_back(
        tf::ui::TimecodeField::fittingWidth(panel.get(), tf::ui::TimecodeField::Variant::Compact));
    // Checked at every scale, so a width measured once and kept after a restyle would fail at 1.6.
    EXPECT_GE(field->width(), fits.back());
    EXPECT_EQ(field->parentWidget()->width(), panel->columns().time);
    // The header's "Time" cell has the row's width, so the columns line up.
    for (auto* l : panel->findChildren<QLabel*>()) {
      if (l->text() == QStringLiteral("Time")) {
        EXPECT_EQ(l->width(), panel->columns().time);
      }
    }
  }
  EXPECT_GT(fits[1], fits[0]);
  EXPECT_LT(fits[2], fits[0]);
  // The theme belongs to the whole application, which outlives this fixture, so the normal scale
  // is restored for the tests that follow.
  tf::ui::theme::apply(*qApp, 1.0);
  QApplication::processEvents();
}

// A cue of ten thousand sync points: only the rows in view exist, and a row
// handed to another sync point as the list scrolls behaves for that one.
TEST_F(HitListFixture, ThousandsOfSyncPointsMakeOnlyTheRowsInView) {
  tf::Cue cue = tf::defaultCue();
  // Hits lie 48 frames apart, 2 s at 24 fps, so the last is 9999 × 2 = 19998 s in, at 06:33:18:00,
  // still within one day. Times rise with the index, so hit i is also entry i of the list.
  for (int i = 0; i < 10000; ++i)
    cue.hits.push_back(tf::makeHit("h" + std::to_string(i),
                                   tf::framesToTC(tf::cueStartFrames(cue) + 48.0 * i, cue.rate),
                                   "hit " + std::to_string(i)));
  env.store.loadCue(cue, std::nullopt);
  QApplication::processEvents();
  const std::size_t inView = panel->rows().size();
  EXPECT_GT(inView, 3u);
  EXPECT_LT(inView, 60u);
  // This counts every row widget under the panel, not just those rows() returns, so its limit is a
  // little higher. It is repeated after scrolling to show that the widgets do not pile up.
  EXPECT_LT(panel->findChildren<HitRow*>().size(), 80u);
  EXPECT_EQ(panel->listedIds().size(), 10000u);
  EXPECT_EQ(panel->countLabel()->text(), QStringLiteral("10000"));
  EXPECT_EQ(panel->rows().front()->hitId(), "h0");

  // The end of the list, through rows that showed other sync points before.
  ASSERT_TRUE(panel->scrollToHit("h9999"));
  HitRow* last = panel->rowFor("h9999");
  ASSERT_NE(last, nullptr);
  // A hit scrolled out of view has no row, so rowFor gives null for it; callers have to scroll to
  // it first or check.
  EXPECT_EQ(panel->rowFor("h0"), nullptr);
  EXPECT_EQ(last->timeField()->text(),
            QString::fromStdString(tf::formatTC(env.store.cue().hits[9999].tc, cue.rate)));
  EXPECT_EQ(last->labelField()->text(), QStringLiteral("hit 9999"));
  EXPECT_LT(panel->findChildren<HitRow*>().size(), 80u);
  last->starButton()->click();
  EXPECT_TRUE(env.store.cue().hits[9999].important);
  // The first hit is checked as well because its row may have been handed on: a button still tied
  // to the former hit would star the wrong one.
  EXPECT_FALSE(env.store.cue().hits[0].important);
  panel->rowFor("h9999")->pinButton()->click();
  EXPECT_TRUE(env.store.cue().hits[9999].lock.has_value());
  HitRow* editing = panel->rowFor("h9998");
  ASSERT_NE(editing, nullptr);
  QLineEdit* label = editing->labelField();
  label->setFocus();
  label->selectAll();
  QTest::keyClicks(label, QStringLiteral("horn"));
  EXPECT_EQ(env.store.cue().hits[9998].label, "horn");

  // The wheel scrolls the list; the edit under way ends with its sync point.
  const int before = panel->scrollBar()->value();
  // A wheel notch is 120 units, so this is 50 notches. A positive value scrolls towards the top,
  // which makes the scroll bar's value fall.
  QWheelEvent wheel(QPointF(10, 10), QPointF(), QPoint(), QPoint(0, 120 * 50), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // (A wheel over a row reaches the list through the row's parent; a
  // synthesized one is not passed on, so it goes to the list directly.)
  QApplication::sendEvent(panel->rows().front()->parentWidget(), &wheel);
  EXPECT_LT(panel->scrollBar()->value(), before);
  EXPECT_EQ(panel->rowFor("h9998"), nullptr);
  // The widget may now serve another sync point, so it must not keep the focus, or further typing
  // would rename that one. The text typed before is kept.
  EXPECT_FALSE(label->hasFocus());
  EXPECT_EQ(env.store.cue().hits[9998].label, "horn");

  // A sync point selected elsewhere comes into view, marked as selected.
  env.store.selectHit("h5000");
  ASSERT_NE(panel->rowFor("h5000"), nullptr);
  EXPECT_TRUE(panel->rowFor("h5000")->property("selected").toBool());

  // Delete on a focused row: the next sync point's row takes the focus.
  panel->rowFor("h5000")->setFocus();
  QTest::keyClick(panel->rowFor("h5000"), Qt::Key_Delete);
  // The selection had scrolled h5000 into view, and the focused row took the key. Focus then
  // passes to h5001, so repeated presses delete one hit after another.
  EXPECT_EQ(env.store.cue().hits.size(), 9999u);
  EXPECT_EQ(panel->rowFor("h5000"), nullptr);
  ASSERT_NE(panel->rowFor("h5001"), nullptr);
  EXPECT_TRUE(panel->rowFor("h5001")->hasFocus());
  env.store.undo();
  EXPECT_EQ(env.store.cue().hits.size(), 10000u);

  // Back to the top: the first rows again, from the same few widgets.
  panel->scrollBar()->setValue(0);
  ASSERT_NE(panel->rowFor("h0"), nullptr);
  // The row widgets have shown other hits in between, so the text proves that they were filled
  // again for this one.
  EXPECT_EQ(panel->rowFor("h0")->labelField()->text(), QStringLiteral("hit 0"));
  EXPECT_EQ(panel->rowFor("h9999"), nullptr);
  EXPECT_LT(panel->findChildren<HitRow*>().size(), 80u);
}
