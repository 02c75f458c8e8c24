/*
 * Converts between frame counts, real seconds, timecode labels and feet-and-frames at a fixed set
 * of rates, and reads timecodes from typed text. The integer frame count is the meeting point:
 * labels become frames through tcToFrames and come back through framesToTC, which also undo and
 * redo the drop-frame numbering, while seconds are reached by dividing frames by the rate's real
 * fps. Typed text is split into fields first and checked against the rate afterwards, so a parsed
 * value is not yet a legal label. Nothing here keeps state between calls.
 */
#include "timing/timecode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "timing/rounding.h"

namespace tf {

namespace {

// Both tables are indexed by the numeric value of RateKey, so their order must follow the enum; a
// rate added or moved in one place must change in all.
constexpr std::array<std::string_view, 11> RATE_TEXT = {
    "24", "23.976", "25", "29.97nd", "29.97df", "30", "48", "50", "59.94nd", "59.94df", "60"};
constexpr std::array<std::string_view, 11> RATE_LABEL = {"24 fps · film",
                                                         "23.976 fps · 24p / pulldown",
                                                         "25 fps · PAL",
                                                         "29.97 fps · non-drop",
                                                         "29.97 fps · drop-frame",
                                                         "30 fps",
                                                         "48 fps · high frame rate film",
                                                         "50 fps · 50p",
                                                         "59.94 fps · non-drop",
                                                         "59.94 fps · drop-frame",
                                                         "60 fps"};

// C++ division truncates toward zero, which would misplace negative frames. Rounding down instead
// gives -1 / 30 = -1, and floorMod then gives 29, so frame -1 is the last frame of the second
// before zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

std::string twoDigits(std::int64_t v) {
  std::string s = std::to_string(v);
  // Only 0 to 9 gets padded; negative values and those of three or more digits pass through at
  // full width.
  if (v >= 0 && v < 10) s.insert(s.begin(), '0');
  return s;
}

// Frame index as an integer, rounded halves up; out-of-range input clamps.
std::int64_t roundFrames(double frames) {
  const double r = roundHalfUp(frames);
  // NaN has to be caught first: it fails both limit comparisons below, and converting it to an
  // integer is undefined.
  if (std::isnan(r)) return 0;
  // Below 2^53, so the limit is exact as a double, and far enough from the int64 range that the
  // drop-frame correction cannot overflow.
  constexpr double LIMIT = 9.0e15;
  if (r > LIMIT) return static_cast<std::int64_t>(LIMIT);
  if (r < -LIMIT) return -static_cast<std::int64_t>(LIMIT);
  return static_cast<std::int64_t>(r);
}

}  // namespace

const RateInfo& rateInfo(RateKey key) { return RATES[static_cast<std::size_t>(key)]; }

std::string_view rateKeyText(RateKey key) { return RATE_TEXT[static_cast<std::size_t>(key)]; }

// The match is exact: "29.97" alone finds nothing, because the table holds only its "nd" and "df"
// forms.
std::optional<RateKey> parseRateKey(std::string_view text) {
  for (RateKey k : RATE_KEYS)
    if (rateKeyText(k) == text) return k;
  return std::nullopt;
}

std::string_view tcSeparator(RateKey key) { return rateInfo(key).drop ? ";" : ":"; }

std::int64_t tcToFrames(const Timecode& tc, RateKey key) {
  const RateInfo& r = rateInfo(key);
  // Widening hours to 64 bits before multiplying matters because parseTC lets fields as large as
  // an int through.
  const std::int64_t naive = ((std::int64_t{tc.hh} * 60 + tc.mm) * 60 + tc.ss) * r.nominal + tc.ff;
  if (!r.drop) return naive;
  const std::int64_t totalMinutes = std::int64_t{tc.hh} * 60 + tc.mm;
  // Drop-frame skips labels at the start of every minute except each tenth one. With nominal 30
  // and 2 labels dropped, 01:00:00:00 is 108000 - 2 * (60 - 6) = 107892 frames.
  return naive - r.dropPerMinute() * (totalMinutes - floorDiv(totalMinutes, 10));
}

// Adds the skipped labels back to the frame count, then splits it as if no label were missing. The
// result wraps within 24 hours, so callers that must refuse an overrun have to test for it first.
Timecode framesToTC(double frames, RateKey key) {
  const RateInfo& r = rateInfo(key);
  std::int64_t f = roundFrames(frames);
  const std::int64_t nominal = r.nominal;
  if (r.drop) {
    const std::int64_t D = r.dropPerMinute();
    // Real frames in ten labelled minutes: one full minute and nine short ones, 18000 - 18 = 17982
    // at nominal 30 with 2 dropped.
    const std::int64_t per10 = nominal * 600 - 9 * D;
    const std::int64_t perMinute = nominal * 60 - D;
    const std::int64_t d = floorDiv(f, per10);
    const std::int64_t m = floorMod(f, per10);
    // The first minute of a block is D frames longer than the others, hence m - D. Frame 1799 adds
    // nothing and reads 00:00:59:29; frame 1800 adds 2 and reads 00:01:00:02. Without the test,
    // frames 0 and 1 of a block would divide to -1 and lose D labels.
    if (m > D)
      f += 9 * D * d + D * floorDiv(m - D, perMinute);
    else
      f += 9 * D * d;
  }
  Timecode tc;
  tc.ff = static_cast<int>(floorMod(f, nominal));
  const std::int64_t s = floorDiv(f, nominal);
  tc.hh = static_cast<int>(floorMod(floorDiv(s, 3600), 24));
  tc.mm = static_cast<int>(floorMod(floorDiv(s, 60), 60));
  tc.ss = static_cast<int>(floorMod(s, 60));
  return tc;
}

// Uses the real fps, not the nominal count that labels are built on; that difference is why a
// labelled hour need not last 3600 seconds.
double framesToSeconds(double frames, RateKey key) { return frames / rateInfo(key).fps; }

double secondsToFrames(double seconds, RateKey key) { return seconds * rateInfo(key).fps; }

double tcToSeconds(const Timecode& tc, RateKey key) {
  return framesToSeconds(static_cast<double>(tcToFrames(tc, key)), key);
}

Timecode secondsToTC(double seconds, RateKey key) {
  return framesToTC(secondsToFrames(seconds, key), key);
}

std::string formatTC(const Timecode& tc, RateKey key) {
  std::string out = twoDigits(tc.hh);
  out += ':';
  out += twoDigits(tc.mm);
  out += ':';
  out += twoDigits(tc.ss);
  out += tcSeparator(key);
  out += twoDigits(tc.ff);
  return out;
}

// Accepts two to four numbers separated by any of ":;.,", with spaces allowed around each. Ranges
// are not checked: "99:99:99:99" is returned as it stands, and parseTCEntry relies on that for
// offsets.
std::optional<Timecode> parseTC(std::string_view text) {
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  auto trim = [&](std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
  };
  text = trim(text);
  if (text.empty()) return std::nullopt;
  std::array<int, 4> fields{};
  int count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find_first_of(":;.,", start);
    std::string_view field =
        trim(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    // Refuses a fifth field before it could be written past the array, and empty fields such as
    // those in "1::2" or after a trailing separator.
    if (count == 4 || field.empty()) return std::nullopt;
    long long value = 0;
    for (char c : field) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
      // Testing after each digit keeps value small enough that the next multiplication cannot
      // overflow, however long the field.
      if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    fields[count++] = static_cast<int>(value);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (count < 2) return std::nullopt;
  // Read from the right: frames, seconds, minutes, hours.
  std::array<int, 4> tcFields{};
  // Right-aligns what was typed: "1:02" fills slots 2 and 3, giving 1 second and 2 frames with
  // zero hours and minutes.
  for (int i = 0; i < count; ++i) tcFields[4 - count + i] = fields[i];
  return Timecode{tcFields[0], tcFields[1], tcFields[2], tcFields[3]};
}

TCValidation validateTimecode(const Timecode& tc, RateKey key) {
  auto fail = [](std::string reason) { return TCValidation{false, std::move(reason)}; };
  const std::array<std::pair<const char*, int>, 4> named = {
      {{"hours", tc.hh}, {"minutes", tc.mm}, {"seconds", tc.ss}, {"frames", tc.ff}}};
  // Signs are tested first, so the checks below need only upper limits.
  for (const auto& [name, v] : named)
    if (v < 0) return fail(std::string(name) + " must be a non-negative integer");
  if (tc.hh > 23) return fail("hours must be 0–23");
  if (tc.mm > 59) return fail("minutes must be 0–59");
  if (tc.ss > 59) return fail("seconds must be 0–59");
  const RateInfo& r = rateInfo(key);
  if (tc.ff >= r.nominal)
    return fail("frames must be 0–" + std::to_string(r.nominal - 1) + " at " +
                std::string(rateKeyText(key)));
  const int dropped = r.dropPerMinute();
  // Refuses labels that drop-frame never shows. With 2 dropped, 00:01:00:00 and 00:01:00:01 fail,
  // while 00:10:00:00 passes because tenth minutes keep all their labels.
  if (r.drop && tc.ss == 0 && tc.mm % 10 != 0 && tc.ff < dropped)
    return fail("frame ;0" + std::to_string(tc.ff) + " is dropped at minute " +
                std::to_string(tc.mm) + " (drop-frame). First valid frame is ;0" +
                std::to_string(dropped));
  return TCValidation{true, std::nullopt};
}

TCParseResult parseAndValidateTC(std::string_view text, RateKey key) {
  std::optional<Timecode> tc = parseTC(text);
  if (!tc) return {std::nullopt, "Could not read a timecode"};
  TCValidation v = validateTimecode(*tc, key);
  if (!v.ok) return {std::nullopt, v.reason.value_or("Invalid timecode")};
  return {tc, {}};
}

namespace {

// Eight digits or fewer as the fields of a timecode, filled from the right.
std::optional<Timecode> digitsAsTC(std::string_view digits) {
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  // Left padding puts the last digits in the frames: "1234" becomes "00001234", or 12 seconds and
  // 34 frames.
  std::string padded(8 - digits.size(), '0');
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    padded += c;
  }
  auto pair = [&](int i) { return (padded[i] - '0') * 10 + (padded[i + 1] - '0'); };
  return Timecode{pair(0), pair(2), pair(4), pair(6)};
}

bool allDigits(std::string_view s) {
  // Empty text counts as not digits, which sends it on to parseTC and its refusal.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view trimmed(std::string_view s) {
  const auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// An entry without a sign is an absolute timecode and must be a valid label. A leading + or -
// makes it an offset from current, computed in frames and refused if it leaves the day.
TCParseResult parseTCEntry(std::string_view text, const Timecode& current, RateKey key) {
  text = trimmed(text);
  if (text.empty() || (text.front() != '+' && text.front() != '-')) {
    if (!allDigits(text)) return parseAndValidateTC(text, key);
    const std::optional<Timecode> tc = digitsAsTC(text);
    if (!tc) return {std::nullopt, "Type at most 8 digits (hhmmssff)"};
    const TCValidation v = validateTimecode(*tc, key);
    if (!v.ok) return {std::nullopt, v.reason.value_or("Invalid timecode")};
    return {tc, {}};
  }
  const bool back = text.front() == '-';
  const std::string_view amount = trimmed(text.substr(1));
  // The offset is deliberately left unvalidated, so large fields simply carry: "+90" at 25 fps
  // adds 90 frames, which is 3 seconds and 15 frames.
  const std::optional<Timecode> by = allDigits(amount) ? digitsAsTC(amount) : parseTC(amount);
  if (!by) return {std::nullopt, "Could not read the offset"};
  const RateInfo& r = rateInfo(key);
  // A length, not a label: every labelled second counts its nominal frames.
  const std::int64_t frames =
      ((std::int64_t{by->hh} * 60 + by->mm) * 60 + by->ss) * r.nominal + by->ff;
  // The start is a label, so it does get the drop-frame correction. At 29.97df, adding one minute
  // to 00:00:00:00 moves 1800 frames and lands on 00:01:00:02.
  const std::int64_t from = tcToFrames(current, key);
  const std::int64_t to = back ? from - frames : from + frames;
  // Both limits are tested before converting back, since framesToTC would silently wrap to the
  // other end of the day.
  if (to < 0) return {std::nullopt, "The offset goes before 00:00:00:00"};
  // Hour 24 is not a valid label, but tcToFrames does not check, so this yields the day's length
  // in frames at this rate.
  const std::int64_t day = tcToFrames(Timecode{24, 0, 0, 0}, key);
  if (to >= day) return {std::nullopt, "The offset goes past 24 hours"};
  return {framesToTC(static_cast<double>(to), key), {}};
}

// At 29.97 non-drop the label counts 108000 frames, which take about 3603.6 real seconds.
double realSecondsPerLabeledHour(RateKey key) { return tcToSeconds(Timecode{1, 0, 0, 0}, key); }

RateDescription rateDescription(RateKey key) {
  const double real = realSecondsPerLabeledHour(key);
  const double delta = real - 3600;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", roundOneDecimal(real));
  std::string hint = "1 hr TC = " + std::string(buf) + " s real";
  // The tolerance keeps the remark off rates whose labels nearly match real time, such as 29.97
  // drop-frame, which is only milliseconds away per hour.
  if (std::fabs(delta) >= 0.01) hint += delta > 0 ? " (label runs long)" : " (label runs short)";
  return RateDescription{key, std::string(RATE_LABEL[static_cast<std::size_t>(key)]),
                         std::move(hint), rateInfo(key).drop};
}

FeetFrames framesToFeetFrames(double frames, int framesPerFoot) {
  // Also keeps a zero from reaching the division below.
  if (framesPerFoot < 1) framesPerFoot = FRAMES_PER_FOOT_35MM;
  const std::int64_t f = roundFrames(frames);
  // Feet round down and frames stay non-negative: frame -1 at 16 per foot is foot -1, frame 15,
  // which formatFeetFrames writes as "-1+15".
  return FeetFrames{floorDiv(f, framesPerFoot), static_cast<int>(floorMod(f, framesPerFoot))};
}

std::string formatFeetFrames(double frames, int framesPerFoot) {
  const FeetFrames ff = framesToFeetFrames(frames, framesPerFoot);
  return std::to_string(ff.feet) + "+" + twoDigits(ff.frames);
}

}  // namespace tf
