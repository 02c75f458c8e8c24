// The engraver client with the real helper process: corpus scores engraved
// in chunks, superseded requests, broken input, and the fallback when Node or
// the helper is missing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engraver/engraver.h"
#include "files/score_readers.h"

namespace tf::engraver {
namespace {

// One application object serves all tests and is built on the first call; Qt's event loops and
// timers need it to exist. The arguments are static because QCoreApplication keeps referring to
// them for as long as it lives.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "tf_engraver_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

// Binary mode keeps the bytes as they are on disk, which a zipped .mxl needs. A file that cannot
// be opened gives an empty string.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Why the real helper cannot run here, or empty.
std::string helperMissing() {
  // Both checks only look for files and run nothing. Node is tested first, so its message wins
  // when both are missing.
  if (!QFileInfo(QStringLiteral("/usr/bin/node")).isExecutable()) return "/usr/bin/node is missing";
  const QString dir = defaultHelperDir();
  if (!QFileInfo::exists(dir + "/node_modules/verovio/package.json"))
    return "the engraver is not installed in " + dir.toStdString() +
           " (scripts/install-deps installs it with npm ci; offline it is skipped)";
  return {};
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave only the helper and the test would carry on.
#define SKIP_WITHOUT_HELPER()                                             \
  do {                                                                    \
    const std::string why = helperMissing();                              \
    if (!why.empty()) GTEST_SKIP() << "engraving tests skipped: " << why; \
  } while (0)

// Everything one request signalled, in order.
struct Collected {
  std::vector<ScoreOutline> outlines;
  std::vector<EngravedChunk> chunks;
  std::vector<QString> failures;
  // Stays false when the request failed or the guard timer ran out, so tests check it before they
  // trust the chunks.
  bool finished = false;
};

// Runs the event loop until the request with generation g ends (or a long
// time passes, which fails the test rather than hanging it).
void waitFor(Engraver& engraver, std::uint64_t g, Collected& out) {
  QEventLoop loop;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  // The loop is the context object of these connections. When it goes out of scope they are
  // dropped, so no later signal can reach the captured references.
  QObject::connect(&engraver, &Engraver::outlined, &loop,
                   [&](std::uint64_t gen, const ScoreOutline& o) {
                     // Signals of other generations are ignored here and below, so a superseded
                     // request can neither add results nor end the wait.
                     if (gen == g) out.outlines.push_back(o);
                   });
  QObject::connect(&engraver, &Engraver::chunkReady, &loop,
                   [&](std::uint64_t gen, const EngravedChunk& c) {
                     if (gen == g) out.chunks.push_back(c);
                   });
  QObject::connect(&engraver, &Engraver::finished, &loop, [&](std::uint64_t gen) {
    if (gen != g) return;
    out.finished = true;
    loop.quit();
  });
  // A failure ends the wait just as completion does, but leaves the finished flag unset.
  QObject::connect(&engraver, &Engraver::failed, &loop, [&](std::uint64_t gen, const QString& why) {
    if (gen != g) return;
    out.failures.push_back(why);
    loop.quit();
  });
  guard.start(300000);
  loop.exec();
  // A single-shot timer is inactive once it has fired. If it is still active, the loop was ended
  // by an answer and not by the time limit.
  EXPECT_TRUE(guard.isActive()) << "no answer from the engraver within 300 s";
}

Collected engrave(Engraver& engraver, const std::string& xml, const EngraveOptions& options = {}) {
  Collected out;
  // The handlers are connected only after this call has returned the generation, so an answer
  // signalled inside the call itself would be missed. The tests count on answers arriving through
  // the event loop.
  const std::uint64_t g = engraver.engrave(QString::fromStdString(xml), options);
  waitFor(engraver, g, out);
  return out;
}

std::string corpusDir() { return std::string(TF_CORPUS_DIR) + "/musicxml"; }

std::vector<std::string> corpusScores() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(corpusDir()))
    names.push_back(e.path().filename().string());
  // Directory iteration has no defined order; sorting keeps the generated tests in the same order
  // on every run.
  std::sort(names.begin(), names.end());
  return names;
}

// The MusicXML text of a corpus file and the reader's bar count.
std::pair<std::string, int> readCorpusScore(const std::string& name) {
  // Plain files are passed on as text, while .mxl archives are unpacked first; a failed unpacking
  // becomes empty text. If the reader rejects the text the count is -1, which the corpus test
  // catches by requiring more than zero bars.
  const std::string bytes = readBytes(corpusDir() + "/" + name);
  std::string text = bytes;
  if (name.ends_with(".mxl")) {
    const files::MxlText unpacked = files::unpackMxl(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    text = unpacked.text.value_or("");
  }
  const ImportResult read = files::parseMusicXmlStructure(text);
  return {text, read.ok() ? read.structure->measureCount : -1};
}

// The slack absorbs rounding in the coordinates: an inner edge at 9.995 still counts as inside an
// outer edge at 10.
bool inside(const Rect& inner, const Rect& outer) {
  constexpr double slack = 0.01;
  return inner.x >= outer.x - slack && inner.y >= outer.y - slack &&
         inner.x + inner.w <= outer.x + outer.w + slack &&
         inner.y + inner.h <= outer.y + outer.h + slack;
}

class EngraverCorpus : public ::testing::TestWithParam<std::string> {};

// One column per bar the reader counts: multi-measure rests are expanded,
// pickups and movements that restart their numbering keep their own columns.
TEST_P(EngraverCorpus, MeasureColumnsMatchTheReadersBars) {
  SKIP_WITHOUT_HELPER();
  app();
  const auto [xml, bars] = readCorpusScore(GetParam());
  ASSERT_GT(bars, 0);
  Engraver engraver;
  const Collected got = engrave(engraver, xml);
  ASSERT_TRUE(got.failures.empty()) << got.failures.front().toStdString();
  ASSERT_TRUE(got.finished);
  ASSERT_EQ(got.outlines.size(), 1u);
  EXPECT_EQ(got.outlines[0].measureCount, bars);
  EXPECT_EQ(got.outlines[0].labels.size(), static_cast<std::size_t>(bars));

  // A multiset keeps duplicates, so a bar drawn in two chunks fails the comparison with 1 to bars
  // just as a missing bar does. A plain set would hide the repeat.
  std::multiset<int> columns;
  for (const EngravedChunk& c : got.chunks) {
    EXPECT_FALSE(c.staffLines.empty());
    EXPECT_TRUE(std::is_sorted(c.staffLines.begin(), c.staffLines.end()));
    EXPECT_EQ(c.svg.count("bounding-box"), 0);
    for (const EngravedMeasure& m : c.measures) {
      columns.insert(m.index);
      EXPECT_GE(m.index, c.first);
      EXPECT_LE(m.index, c.last);
      EXPECT_GT(m.box.w, 0) << "bar " << m.index;
      EXPECT_TRUE(inside(m.box, m.content)) << "bar " << m.index;
      // The id ties the measured box to its element in the drawing, so it must occur in the same
      // chunk's SVG.
      EXPECT_TRUE(c.svg.contains(("id=\"" + m.elementId + "\"").c_str()));
    }
  }
  std::multiset<int> want;
  for (int b = 1; b <= bars; ++b) want.insert(b);
  EXPECT_EQ(columns, want);
}

// The corpus is listed while tests are being registered, before any of them can skip. The
// directory must therefore exist even where the helper is not installed, because iterating a
// missing one throws.
INSTANTIATE_TEST_SUITE_P(AllMusicXml, EngraverCorpus, ::testing::ValuesIn(corpusScores()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "excerpt.musicxml" becomes "excerpt_musicxml". Names must also stay
                           // unique: two files that differ only in punctuation would collide.
                           std::string n = info.param;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

const char* MOZART = "osmd_Mozart_String_Quartet_K387_excerpt.musicxml";  // 13 bars, 4 parts

TEST(Engraver, ChunksStartAtTheFirstBarInViewAndSupersededRequestsSayNothing) {
  SKIP_WITHOUT_HELPER();
  app();
  const std::string xml = readCorpusScore(MOZART).first;
  Engraver engraver;
  // The other tests leave this call out, so a request has to work without it too.
  engraver.start();
  EngraveOptions options;
  options.firstMeasure = 6;
  options.firstChunkMeasures = 2;
  options.chunkMeasures = 4;
  // The first request is superseded at once; only the second one answers.
  Collected stale;
  const std::uint64_t first = engraver.engrave(QString::fromStdString(xml), {});
  // The collecting helper filters by generation and would hide chunks of the first request, so
  // this separate connection watches for them. It is made before the event loop runs, early enough
  // to see anything that arrives.
  QObject::connect(&engraver, &Engraver::chunkReady, [&](std::uint64_t g, const EngravedChunk& c) {
    if (g == first) stale.chunks.push_back(c);
  });
  const Collected got = engrave(engraver, xml, options);
  EXPECT_TRUE(stale.chunks.empty());
  ASSERT_TRUE(got.finished);
  std::vector<std::pair<int, int>> order;
  for (const EngravedChunk& c : got.chunks) order.emplace_back(c.first, c.last);
  // With 13 bars, the first chunk takes two bars from bar 6, giving 6-7. Chunks of four follow,
  // 8-11 and then 12-13, cut short at the last bar. The bars before the view come last: 1-4, then
  // 5 alone, since 6 is already drawn.
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{6, 7}, {8, 11}, {12, 13}, {1, 4}, {5, 5}}));
  ASSERT_EQ(got.outlines.size(), 1u);
  ASSERT_EQ(got.outlines[0].parts.size(), 4u);
  EXPECT_EQ(got.outlines[0].parts[2].name, "Viola");
  EXPECT_EQ(got.outlines[0].labels.front(), "0");  // the pickup's printed number
}

TEST(Engraver, SystemHidesNamesAndNumbersAndColoursTheMusicPageShowsNames) {
  SKIP_WITHOUT_HELPER();
  app();
  const std::string xml = readCorpusScore(MOZART).first;
  Engraver engraver;
  // Only colour and chunk size are set, so the missing part names and bar numbers checked below
  // are what the default options give.
  EngraveOptions system;
  system.color = "#123456";
  system.firstChunkMeasures = 13;  // the whole excerpt in one drawing
  const Collected line = engrave(engraver, xml, system);
  ASSERT_TRUE(line.finished);
  ASSERT_EQ(line.chunks.size(), 1u);
  const QByteArray& svg = line.chunks[0].svg;
  EXPECT_FALSE(svg.contains("Violoncello"));
  EXPECT_FALSE(svg.contains("class=\"mNum\""));
  EXPECT_TRUE(svg.contains("fill=\"#123456\""));
  EXPECT_FALSE(svg.contains("background"));
  // One system: every bar on one line of staves (four staves of five lines).
  EXPECT_EQ(line.chunks[0].staffLines.size(), 20u);

  EngraveOptions page;
  page.layout = EngraveOptions::Layout::Page;
  page.partNames = true;
  page.pageWidth = 700;
  const Collected pages = engrave(engraver, xml, page);
  ASSERT_TRUE(pages.finished);
  ASSERT_FALSE(pages.chunks.empty());
  EXPECT_TRUE(pages.chunks[0].svg.contains("Violoncello"));
  EXPECT_EQ(pages.chunks[0].page, 1);
  // Narrower than the one-line system: the bars wrap onto several systems.
  EXPECT_GT(pages.chunks[0].staffLines.size(), 20u);
  // A set is enough here: it shows that all 13 bars appear somewhere on the pages, not that each
  // appears once.
  std::set<int> bars;
  for (const EngravedChunk& c : pages.chunks)
    for (const EngravedMeasure& m : c.measures) bars.insert(m.index);
  EXPECT_EQ(bars.size(), 13u);
}

TEST(Engraver, ABrokenScoreFailsAndTheHelperCarriesOn) {
  SKIP_WITHOUT_HELPER();
  app();
  Engraver engraver;
  const Collected broken = engrave(engraver, "this is not a score");
  ASSERT_EQ(broken.failures.size(), 1u);
  EXPECT_EQ(broken.failures[0], "The engraver could not read this score");
  // A score that cannot be read is the fault of that one request. The engraver must not count
  // itself as unavailable, or the good score after it would be refused.
  EXPECT_TRUE(engraver.unavailableReason().isEmpty());
  const Collected good = engrave(engraver, readCorpusScore(MOZART).first);
  EXPECT_TRUE(good.finished);
  // With no helper running the figure is 0, as the missing-helper test expects, so a positive one
  // shows a live process.
  EXPECT_GT(engraver.helperMemoryBytes(), 0);
}

// Without Node or without the installed engraver every request fails with
// the reason, which is logged once however often the view asks.
TEST(Engraver, MissingNodeOrEngraverFailsAtOnceAndLogsOnce) {
  app();
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  struct Case {
    Engraver::Config config;
    QString reason;
  };
  // The first case fails on the Node path. The second names a real Node but an empty helper
  // directory, so it gets past that check and fails on the helper script.
  Case cases[] = {
      {{.node = "/nonexistent/node",
        .helperDir = empty.path(),
        .log = {},
        .requestTimeoutMs = 30000},
       "Node.js is not installed (/nonexistent/node not found)"},
      {{.node = "/usr/bin/node", .helperDir = empty.path(), .log = {}, .requestTimeoutMs = 30000},
       "the engraving helper is missing (" + empty.path() + "/helper.mjs)"},
  };
  for (Case& c : cases) {
    // Without Node the second case would report Node as missing instead of the helper, so it is
    // left out.
    if (c.config.node == "/usr/bin/node" && !QFileInfo(c.config.node).isExecutable()) continue;
    std::vector<QString> logged;
    // The log list is declared before the engraver and so outlives it, which the captured
    // reference needs.
    c.config.log = [&](const QString& line) { logged.push_back(line); };
    Engraver engraver(c.config);
    // Three requests must give three failures but a single log line.
    for (int i = 0; i < 3; ++i) {
      const Collected got = engrave(engraver, "<score-partwise/>");
      ASSERT_EQ(got.failures.size(), 1u);
      EXPECT_EQ(got.failures[0], c.reason);
    }
    EXPECT_EQ(engraver.unavailableReason(), c.reason);
    ASSERT_EQ(logged.size(), 1u);
    // Only the end is compared, which leaves room for a prefix in the log line.
    EXPECT_TRUE(logged[0].endsWith(c.reason));
    EXPECT_EQ(engraver.helperMemoryBytes(100), 0);
  }
}

// A helper that never answers is ended when its time is up; the score fails
// with a message, and the next score starts a fresh helper.
TEST(Engraver, AHelperThatDoesNotAnswerInTimeIsEndedAndTheScoreFails) {
  app();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString helper = dir.path() + "/helper";
  QDir().mkpath(helper + "/node_modules/verovio");
  // These files only have to exist for the installation to look complete, so that the request gets
  // as far as starting the process. Each temporary stream closes its file at the end of the
  // statement.
  std::ofstream((helper + "/node_modules/verovio/package.json").toStdString()) << "{}";
  std::ofstream((helper + "/helper.mjs").toStdString()) << "";
  // Stands in for Node.js: reads its requests and says nothing.
  const QString node = dir.path() + "/node";
  // Reading the input keeps the writer from blocking on a full pipe. With exec, cat replaces the
  // shell, so ending the process leaves no child behind.
  std::ofstream(node.toStdString()) << "#!/bin/sh\nexec cat >/dev/null\n";
  // A newly written file is not executable, and the script could not be started without this
  // permission.
  QFile::setPermissions(node, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The 300 ms limit is what the message below reports as 0.3 s.
  Engraver engraver({.node = node, .helperDir = helper, .log = {}, .requestTimeoutMs = 300});
  // The second round shows that a timeout ends only its own request: the engraver stays available
  // and the next score is tried again, with the same result.
  for (int i = 0; i < 2; ++i) {
    const Collected got = engrave(engraver, "<score-partwise/>");
    ASSERT_EQ(got.failures.size(), 1u);
    EXPECT_EQ(got.failures[0], "this score took longer than 0.3 s to engrave and was stopped");
    EXPECT_TRUE(engraver.unavailableReason().isEmpty());
  }
}

}  // namespace
}  // namespace tf::engraver
