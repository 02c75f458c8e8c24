/*
 * Checks the text of the exported sheets against exact strings: the CSV and HTML exports, the
 * names their files are saved under, and a browser's PDF of the timing sheet. Each test builds
 * cues in memory, passes them to an exporter and searches or compares the returned string; just
 * the last test writes a page to disk. Most expected numbers follow from the default cue's grid of
 * 4/4 at 120 and 24 fps, where a beat lasts 12 frames and a bar 48. A change to that default
 * therefore shifts timecodes, landings and row counts throughout.
 */
#include "files/sheets.h"

#include <gtest/gtest.h>

#include "export_fixtures.h"
#include "files/file_names.h"

namespace tf::files {
namespace {

using namespace test;

// Splits at every newline, so a quoted CSV field holding a newline would come back as two lines;
// the caller here uses labels without one. A newline at the very end adds no empty last line,
// which keeps row counts exact.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t b = 0;
  for (size_t e; (e = s.find('\n', b)) != std::string::npos; b = e + 1)
    out.push_back(s.substr(b, e - b));
  // Text after the last newline still counts as a line, so a file without a final newline loses
  // nothing.
  if (b < s.size()) out.push_back(s.substr(b));
  return out;
}

bool has(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

TEST(FileNames, SafeBasesAndCueBases) {
  // A run of replaced characters becomes a single underscore, and underscores at either end are
  // dropped: the é, space, slash and space in the first case give one "_". When nothing is left,
  // as with "___", the base falls back to "cue".
  const std::pair<std::string, std::string> cases[] = {{"Café / Scene 1", "Caf_Scene_1"},
                                                       {"", "cue"},
                                                       {"___", "cue"},
                                                       {"Reel 3: Chase", "Reel_3_Chase"},
                                                       {"a.b-c_d", "a.b-c_d"},
                                                       {"  ♩♩ x ♩ ", "x"},
                                                       {"master-cue-list", "master-cue-list"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(safeFileBase(in), out) << in;
  // Number and name are joined by an underscore, and an empty part takes its underscore with it.
  // "cue" appears just when both are empty.
  Cue cue = defaultCue();
  cue.cueNumber = "1m01";
  cue.name = "Door slam";
  EXPECT_EQ(cueBaseName(cue), "1m01_Door_slam");
  cue.name = "";
  EXPECT_EQ(cueBaseName(cue), "1m01");
  cue.cueNumber = "";
  EXPECT_EQ(cueBaseName(cue), "cue");
  // One name for the master cue list, whichever export writes it, and never
  // "master-cue-list cue list.html".
  EXPECT_EQ(masterCueListFileName({"", ""}, false), "master cue list.html");
  EXPECT_EQ(masterCueListFileName({"", ""}, true), "master cue list.csv");
  EXPECT_EQ(masterCueListFileName({"Reel 3: Chase", ""}, true), "Reel_3_Chase cue list.csv");
}

// Rows come in time order whatever order the sync points were marked in.
TEST(Sheets, HitsCsvQuotesOnlyWhenNeeded) {
  Cue cue = defaultCue();
  cue.toleranceFrames = 0;
  // Frame 13 is 13 past downbeat 1:1 but only 1 past beat 1:2 at frame 12, so the two "Frames off"
  // columns differ. Frame 45 is 3 short of bar 2 at frame 48, which is both its nearest downbeat
  // and its nearest beat.
  cue.hits = {hitAtFrames(cue, 48, "plain"), hitAtFrames(cue, 13, "Door, \"slam\""),
              hitAtFrames(cue, 45, "two\nlines")};
  // Marks "plain", first in the list but last in the output, so the test also shows that the flag
  // moves with its sync point when rows are sorted.
  cue.hits[0].important = true;
  EXPECT_EQ(exportHitsCSV(cue),
            "Timecode,Label,Important,Nearest downbeat,Frames off,Nearest beat,Frames off (beat)\n"
            "01:00:00:13,\"Door, \"\"slam\"\"\",,1:1,+13,1:2,+1\n"
            "01:00:01:21,\"two\nlines\",,2:1,-3,2:1,-3\n"
            "01:00:02:00,plain,yes,2:1,0,2:1,0\n");
  EXPECT_EQ(hitsCsvFileName(cue), "Untitled_cue-hits.csv");
}

// The timing sheet's sync points too, each with its own landing.
TEST(Sheets, TimingSheetListsSyncPointsInTimeOrder) {
  Cue cue = defaultCue();
  cue.toleranceFrames = 0;
  cue.hits = {hitAtFrames(cue, 96, "third"), hitAtFrames(cue, 13, "first"),
              hitAtFrames(cue, 48, "second")};
  const std::string html = exportTimingSheetHtml(cue);
  const size_t first = html.find(">first<"), second = html.find(">second<"),
               third = html.find(">third<");
  // Checking the last position is enough: npos is the largest size_t, so a missing "first" or
  // "second" would fail one of the two comparisons below.
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // "first" sits 13 frames after bar 1: its row carries its own grade.
  const size_t row = html.rfind("<tr", first);
  EXPECT_TRUE(has(html.substr(row, html.find("</tr>", first) - row), "01:00:00:13"));
}

TEST(Sheets, MeasuresCsvPicksTheClosestHitPerBar) {
  Cue cue = defaultCue();
  cue.videoStartBar = 3;  // CSV files keep the internal bar numbers
  // Two sync points compete for each of two downbeats. At bar 2 (frame 48) "near" is 1 frame off
  // and beats "far" at 2; at bar 3 (frame 96) "a" is exact and beats "b". Bar 1 stays empty, since
  // frame 47 is closer to bar 2.
  cue.hits = {hitAtFrames(cue, 50, "far"), hitAtFrames(cue, 47, "near"), hitAtFrames(cue, 96, "a"),
              hitAtFrames(cue, 97, "b")};
  const auto l = lines(exportMeasuresCSV(cue));
  ASSERT_EQ(l.size(), 1u + 8);
  EXPECT_EQ(l[0], "Bar,Downbeat TC,Seconds,Nearest hit,Frames off");
  EXPECT_EQ(l[1], "1,01:00:00:00,0.000,,");
  EXPECT_EQ(l[2], "2,01:00:02:00,2.000,near,-1");
  EXPECT_EQ(l[3], "3,01:00:04:00,4.000,a,0");
  EXPECT_EQ(l[8], "8,01:00:14:00,14.000,,");
}

TEST(Sheets, TimingSheetContents) {
  // The ramp from 88 at bar 1 runs to the next tempo event, 120 at bar 9, and its row names both
  // ends. The event at bar 10 starts on beat 3, which puts the beat in its bar cell.
  Cue cue =
      cueWith({{1, 4, 4}, {5, 3, 4}}, 4, {ev(1, 88, true), ev(9, 120), ev(10, 100, false, 3)});
  cue.name = "Door <slam> & 'co'";
  cue.notes = "Keep it \"light\"";
  cue.rate = RateKey::Fps2997df;
  cue.toleranceFrames = 1;
  cue.holds = {{3, 2, 1.5, std::nullopt}, {4, 1, 2, HoldKind::Caesura}};
  cue.hits = {hitAtFrames(cue, 0, "Start"), hitAtFrames(cue, 10, "")};
  cue.hits[0].important = true;
  cue.hits[0].note = "from the spotting";
  const std::string h = exportTimingSheetHtml(cue);
  EXPECT_TRUE(
      h.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<title>Door &lt;slam&gt; &amp; &apos;co&apos; · timing sheet</title>"));
  EXPECT_TRUE(has(h, "<h1>Door &lt;slam&gt; &amp; &apos;co&apos;</h1>"));
  EXPECT_TRUE(has(h, "<p class=\"sub\">Timing sheet · made with Tallyframe</p>"));
  EXPECT_TRUE(has(h, "<dt>Frame rate</dt><dd>29.97df fps</dd>"));
  EXPECT_TRUE(has(h, "<dt>Bar 1 at</dt><dd>01:00:00;00</dd>"));
  EXPECT_TRUE(has(h, "<dt>Tolerance</dt><dd>&plusmn;1 frame</dd>"));
  EXPECT_TRUE(has(h, "<p class=\"notes\">Keep it &quot;light&quot;</p>"));
  EXPECT_TRUE(has(h, "<h2>Tempo &amp; meter roadmap</h2>"));
  // Meters, then tempos, then holds.
  const auto meter = h.find("<td>meter</td><td>3/4</td>"), tempo = h.find("<td>tempo</td>"),
             fermata = h.find("<td>fermata</td>");
  EXPECT_LT(meter, tempo);
  EXPECT_LT(tempo, fermata);
  EXPECT_TRUE(has(h, "<td>tempo</td><td>♩=88<em> accel. → ♩=120 at bar 9</em></td>"));
  EXPECT_TRUE(has(h, "<td class=\"num\">10, beat 3</td><td>tempo</td><td>♩=100</td>"));
  EXPECT_TRUE(has(h, "<td>fermata</td><td>𝄐 beat 2 · hold &approx;1.5s</td>"));
  EXPECT_TRUE(has(h, "<td>fermata</td><td>𝄐 beat 1 · hold &approx;2s</td>"));
  EXPECT_TRUE(has(h,
                  "<td>★ Start<br><small style=\"color:#777;font-style:italic\">from the "
                  "spotting</small></td><td>bar 1</td><td class=\"good\">spot-on</td>"));
  // At ♩=88 and 29.97 fps a beat lasts about 20 frames, so frame 10 is just nearer to bar 1 than
  // to beat 2 and reads as late, not early. Ten frames exceed the tolerance of 1, hence the "out"
  // row; the empty label prints as a dash.
  EXPECT_TRUE(has(h,
                  "<tr class=\"out\"><td class=\"mono\">01:00:00;10</td><td>—</td><td>bar 1</td>"
                  "<td class=\"warn\">10 frames late</td>"));
  EXPECT_TRUE(has(h, "<h2>Every downbeat</h2>"));
  // The last cell is the tempo, left empty because no tempo event falls on bar 5. The downbeat
  // table fills meter and tempo where they change.
  EXPECT_TRUE(has(h, "<td class=\"num\">5</td><td>3/4</td><td></td>"));
  EXPECT_TRUE(has(h,
#ifdef __APPLE__
                  "<footer>Print this page (⌘P) to get a PDF. Bar numbers match Tallyframe's "
#else
                  "<footer>Print this page (Ctrl+P) to get a PDF. Bar numbers match Tallyframe's "
#endif
                  "composer-facing numbering.</footer>"));
  EXPECT_EQ(timingSheetFileName(cue), "Door_slam_co-timing.html");
}

TEST(Sheets, TimingSheetGradesAgainstTheTargetAndShowsComposerBars) {
  Cue cue = defaultCue();
  // With zero tolerance a single frame off is already graded "warn", as the "late" row shows.
  cue.toleranceFrames = 0;
  // Internal bar 3 is shown as bar 1, so shown numbers are the internal ones minus 2, running
  // through 0 and below: internal bars 1, 2 and 5 read -1, 0 and 3. Pins are still given in
  // internal bars.
  cue.videoStartBar = 3;
  cue.hits = {hitAtFrames(cue, 48 * 4, "on its pin", HitLock{5, 1}),
              // On a beat (bar 5, beat 1) but pinned a second later: 24 frames early.
              hitAtFrames(cue, 48 * 4, "off its pin", HitLock{5, 3}), hitAtFrames(cue, 25, "late"),
              hitAtFrames(cue, 45, "early")};
  const std::string h = exportTimingSheetHtml(cue);
  EXPECT_TRUE(has(h, "<td>on its pin</td><td>bar 3</td><td class=\"good\">spot-on</td>"));
  EXPECT_TRUE(has(h,
                  "<tr class=\"out\"><td class=\"mono\">01:00:08:00</td><td>off its pin</td>"
                  "<td>bar 3, beat 3</td><td class=\"warn\">24 frames early</td>"));
  // Frame 25 is 1 past beat 3 of internal bar 1 (frame 24); frame 45 is 3 short of internal bar 2
  // (frame 48).
  EXPECT_TRUE(has(h, "<td>late</td><td>bar -1, beat 3</td><td class=\"warn\">1 frame late</td>"));
  EXPECT_TRUE(has(h, "<td>early</td><td>bar 0</td><td class=\"warn\">3 frames early</td>"));
  EXPECT_TRUE(has(h, "<tr><td class=\"num\">-1</td><td>4/4</td><td>♩=120</td>"));
  EXPECT_TRUE(
      has(h, "<tr><td class=\"num\">1</td><td></td><td></td><td class=\"mono\">01:00:04:00"));
}

// Both tables of downbeats show a sync point against the downbeat nearest it;
// the sync points table names the beat it lands on. Tempos read in the unit of
// the meter in force.
TEST(Sheets, DownbeatTablesAgreeAndTemposReadInTheMetersUnit) {
  Cue cue = defaultCue();                              // 4/4 at 120, "24": bar 4's downbeat at 6 s
  // This is frame 132, 36 frames after bar 3's downbeat and 12 before bar 4's. The downbeat tables
  // therefore list it at bar 4 and leave bar 3 empty, although it lands on a beat of bar 3.
  cue.hits = {hitAtFrames(cue, 6 * 24 - 12, "door")};  // bar 3, beat 4
  EXPECT_TRUE(has(exportMeasuresCSV(cue), "\n4,01:00:06:00,6.000,door,-12\n"));
  const std::string h = exportTimingSheetHtml(cue);
  EXPECT_TRUE(has(h, "<th>Sec</th><th>Nearest hit</th>"));
  EXPECT_TRUE(has(h, "01:00:06:00</td><td class=\"mono\">6.00</td><td>door</td>"));
  EXPECT_TRUE(has(h, "01:00:04:00</td><td class=\"mono\">4.00</td><td></td>"));
  EXPECT_TRUE(has(h, "<td>door</td><td>bar 3, beat 4</td>"));

  cue.timeSignatures = {{1, 4, 4}, {5, 3, 8}};
  // Tempos are stored in quarter notes. In 3/8 the unit is the eighth, so 207.5 reads as ♪=415 in
  // its own row, while the ramp that starts in 4/4 names the same target as ♩=207.5.
  cue.tempo.events = {TempoEvent{1, 120, true, std::nullopt, std::nullopt},
                      TempoEvent{5, 207.5, false, std::nullopt, std::nullopt}};
  const std::string mixed = exportTimingSheetHtml(cue);
  EXPECT_TRUE(has(mixed, "<td>tempo</td><td>♪=415</td>"));
  EXPECT_TRUE(has(mixed, "<td>tempo</td><td>♩=120<em> accel. → ♩=207.5 at bar 5</em></td>"));
  EXPECT_EQ(describeTempoMap(cue), "accel. ♩=120→207.5 (bars 1–5), ♪=415 (bar 5+)");
}

TEST(Sheets, MasterCueList) {
  Cue a = defaultCue();
  a.cueNumber = "1m01";
  a.name = "Door & slam";
  // The cue starts at 01:00:00:00, and 6 frames at 24 fps are 0.25 s, which makes 65.25 s; the
  // half tenth rounds up to 1:05.3.
  a.endTC = Timecode{1, 1, 5, 6};  // 65.25 s
  a.notes = "He says \"no\"";
  a.hits = {hitAtFrames(a, 10)};
  Cue b = defaultCue();
  b.name = "";
  b.startTC = {2, 0, 0, 0};
  const auto rows = masterCueRows({a, b});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (MasterCueRow{"1m01", "Door & slam", "01:00:00:00", "01:01:05:06", "1:05.3", 1,
                                   "He says \"no\""}));
  EXPECT_EQ(rows[1].endTC, "");           // no out point
  // Eight bars of 2 s put the last downbeat at 7 × 2 = 14 s.
  EXPECT_EQ(rows[1].duration, "0:14.0");  // to the report grid's last downbeat
  // Rounding to tenths has to come before the split into minutes and seconds: 119.96 becomes 120.0
  // and carries to "2:00.0", where splitting first would give "1:60.0".
  const std::pair<double, std::string> durations[] = {
      {65.25, "1:05.3"}, {5, "0:05.0"}, {119.96, "2:00.0"}, {0, "0:00.0"}, {600.04, "10:00.0"}};
  for (const auto& [s, text] : durations) EXPECT_EQ(fmtCueDuration(s), text) << s;

  // Cue, title and notes are quoted even when empty, unlike the hits CSV, and the last row ends
  // without a newline.
  EXPECT_EQ(exportMasterCueListCsv(rows),
            "cue,title,in,out,duration,sync_points,notes\n"
            "\"1m01\",\"Door & slam\",01:00:00:00,01:01:05:06,1:05.3,1,\"He says \"\"no\"\"\"\n"
            "\"\",\"\",02:00:00:00,,0:14.0,0,\"\"");  // an empty Out cell
  const std::string h = exportMasterCueListHtml(rows, {"Reel <3>", "A & B"});
  EXPECT_TRUE(has(h, "<title>Reel &lt;3&gt;</title>"));
  EXPECT_TRUE(has(h,
                  "<h1>Reel &lt;3&gt;</h1>\n<p class=\"sub\">music by A &amp; B · 2 cues · "
                  "master cue list</p>"));
  // Quotation marks in the notes stay as they are on this page, whereas the timing sheet writes
  // them as &quot;.
  EXPECT_TRUE(has(h,
                  "<tr><td class=\"mono\">1m01</td><td>Door &amp; slam</td><td class=\"mono\">"
                  "01:00:00:00</td><td class=\"mono\">01:01:05:06</td><td class=\"mono\">1:05.3"
                  "</td><td class=\"num\">1</td><td class=\"notes\">He says \"no\"</td></tr>"));
  EXPECT_TRUE(has(h,
                  "<tr><td class=\"mono\">—</td><td>untitled</td><td class=\"mono\">02:00:00:00"
                  "</td><td class=\"mono\">—</td>"));  // the page marks the missing out point
  // With no project title the heading falls back to a fixed one, an empty composer drops the
  // "music by" part, and a single row uses the singular "cue".
  const std::string one = exportMasterCueListHtml({rows[0]}, {"", ""});
  EXPECT_TRUE(has(one, "<title>Master cue list</title>"));
  EXPECT_TRUE(has(one, "<p class=\"sub\">1 cue · master cue list</p>"));
}

// The sheet as a director gets it: printed to PDF by a browser.
TEST(Sheets, TimingSheetPrintsToPdf) {
  // The first browser found is used. Without a browser or pdftotext the test is skipped, not
  // failed, so a machine lacking them still passes.
  std::string browser;
  for (const char* b : {"chromium", "chromium-browser", "google-chrome"}) {
    if (haveProgram(b)) {
      browser = b;
      break;
    }
  }
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed";
  if (!haveProgram("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  Cue cue = defaultCue();
  cue.name = "Door slam reel 2";
  cue.hits = {hitAtFrames(cue, 48, "Door opens"), hitAtFrames(cue, 101, "Glass breaks")};
  const auto html = writeTemp("sheet.html", exportTimingSheetHtml(cue));
  const auto pdf = tempPath("sheet.pdf");
  // A profile directory of its own keeps the run apart from the user's browser profile and from a
  // browser already open on it.
  const auto profile = tempPath("chromium-profile");
  const auto r = run(browser +
                     " --headless --no-sandbox --disable-gpu --no-first-run "
                     "--disable-background-networking --disable-component-update --disable-sync "
                     "--user-data-dir=" +
                     profile.string() + " --no-pdf-header-footer --print-to-pdf=" + pdf.string() +
                     " file://" + html.string() + " >/dev/null 2>&1");
  // The PDF's existence decides whether the test goes on; the exit status is just reported. The
  // browser's own output is discarded by the redirect.
  ASSERT_TRUE(std::filesystem::exists(pdf)) << "status " << r.status;
  // The final "-" makes pdftotext write to standard output, where the text can be captured.
  const auto text = run("pdftotext -layout " + pdf.string() + " -");
  ASSERT_EQ(text.status, 0);
  EXPECT_TRUE(has(text.out, "Door slam reel 2")) << text.out;
  EXPECT_TRUE(has(text.out, "01:00:02:00")) << text.out;
  EXPECT_TRUE(has(text.out, "Door opens")) << text.out;
  EXPECT_TRUE(has(text.out, "Glass breaks")) << text.out;
  EXPECT_TRUE(has(text.out, "spot-on")) << text.out;
  // "Glass breaks" at frame 101 is 5 past bar 3's downbeat at 96 and 7 before the next beat at
  // 108. "Door opens" at 48 sits exactly on bar 2.
  EXPECT_TRUE(has(text.out, "5 frames late")) << text.out;
}

}  // namespace
}  // namespace tf::files
