#include "files/spotting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "plain_text.h"

namespace tf::files {

namespace {

using plain::isBlank;
using plain::isDigit;
using plain::trim;

constexpr std::array<std::string_view, 17> NOISE_WORDS = {
    "v",     "a",    "av",   "audio",  "video",   "none", "red",   "orange", "yellow",
    "green", "cyan", "blue", "purple", "magenta", "pink", "white", "black"};

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Splits off the first blank-separated word of `s` (leading blanks skipped).
std::string_view takeWord(std::string_view& s) {
  s = trim(s);
  size_t end = 0;
  while (end < s.size() && !isBlank(s[end])) ++end;
  std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  return word;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::string_view w = takeWord(s); !w.empty(); w = takeWord(s)) out.push_back(w);
  return out;
}

// "*", blanks, "LOC:" at the start of a line; answers the text after "LOC:".
std::optional<std::string_view> locatorBody(std::string_view line) {
  if (!line.empty() && line.front() == '*') line.remove_prefix(1);
  line = trim(line);
  if (!plain::startsWithNoCase(line, "LOC:")) return std::nullopt;
  return line.substr(4);
}

// One or two digits, a separator, one or two digits, a separator, one or
// two digits, a separator (":", ";", "." or ","), one to three digits.
bool isTimecodeToken(std::string_view w) {
  size_t i = 0;
  const auto digits = [&](size_t lo, size_t hi) {
    size_t n = 0;
    while (i < w.size() && isDigit(w[i]) && n < hi) ++i, ++n;
    return n >= lo;
  };
  const auto sep = [&](bool comma) {
    if (i < w.size() && (w[i] == ':' || w[i] == ';' || w[i] == '.' || (comma && w[i] == ','))) {
      ++i;
      return true;
    }
    return false;
  };
  return digits(1, 2) && sep(false) && digits(1, 2) && sep(false) && digits(1, 2) && sep(true) &&
         digits(1, 3) && i == w.size();
}

bool isEventLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && isDigit(line[i])) ++i;
  return i > 0 && i < line.size() && isBlank(line[i]);
}

// A timecode that the list holds but that does not exist at the rate.
void noteSkipped(std::string_view cell, std::vector<Timecode>& skipped) {
  if (auto tc = timecodeCell(cell)) skipped.push_back(*tc);
}

std::vector<SpottedHit> readEdl(const std::vector<std::string_view>& lines, RateKey rate,
                                std::vector<Timecode>& skipped) {
  std::vector<SpottedHit> locators;
  std::vector<Timecode> locatorsSkipped;
  for (std::string_view line : lines) {
    auto body = locatorBody(line);
    if (!body) continue;
    std::string_view rest = *body;
    const std::string_view word = takeWord(rest);
    const auto tc = validTimecodeCell(word, rate);
    if (!tc) {
      noteSkipped(word, locatorsSkipped);
      continue;
    }
    const std::string_view second = takeWord(rest);
    rest = trim(rest);
    std::string label;
    if (!isNoiseCell(second)) {
      label = std::string(second);
      if (!rest.empty()) label += " ";
    }
    label += rest;
    locators.push_back({*tc, std::string(trim(label))});
  }
  if (!locators.empty() || !locatorsSkipped.empty()) {
    skipped.insert(skipped.end(), locatorsSkipped.begin(), locatorsSkipped.end());
    return locators;
  }

  std::vector<SpottedHit> events;
  constexpr size_t NONE = static_cast<size_t>(-1);
  size_t current = NONE;  // the event that a clip-name comment labels
  for (std::string_view line : lines) {
    if (isEventLine(line)) {
      current = NONE;
      std::vector<std::string_view> tokens;
      for (auto w : words(line)) {
        if (isTimecodeToken(w)) tokens.push_back(w);
      }
      if (tokens.size() < 4) continue;
      if (auto tc = validTimecodeCell(tokens[tokens.size() - 2], rate)) {
        events.push_back({*tc, ""});
        current = events.size() - 1;
      } else {
        noteSkipped(tokens[tokens.size() - 2], skipped);
      }
      continue;
    }
    if (current == NONE || !events[current].label.empty()) continue;
    constexpr std::string_view kClipName = "FROM CLIP NAME:";
    const size_t at = plain::findNoCase(line, kClipName);
    if (at != std::string_view::npos) {
      events[current].label = std::string(trim(line.substr(at + kClipName.size())));
    }
  }
  return events;
}

std::vector<std::string> splitCells(std::string_view line, char delimiter) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == delimiter && !quoted) {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  for (auto& cell : cells) cell = std::string(trim(cell));
  return cells;
}

bool isLabelHeader(std::string_view cell) {
  const std::string h = plain::lower(cell);
  if (h == "name") return true;
  for (std::string_view word : {"comment", "label", "note", "description"}) {
    if (h.find(word) != std::string::npos) return true;
  }
  // "marker" and "name" with any blanks (or none) between them.
  for (size_t at = h.find("marker"); at != std::string::npos; at = h.find("marker", at + 1)) {
    size_t i = at + 6;
    while (i < h.size() && isBlank(h[i])) ++i;
    if (h.compare(i, 4, "name") == 0) return true;
  }
  return false;
}

// Digits, optionally with a decimal part.
bool isBareNumber(std::string_view cell) {
  const size_t dot = cell.find('.');
  return dot == std::string_view::npos
             ? allDigits(cell)
             : allDigits(cell.substr(0, dot)) && allDigits(cell.substr(dot + 1));
}

// A column of lengths, not moments: "0:00.000" in a Duration column reads as a
// valid 00:00:00:00 and would put every mark at zero.
bool isDurationHeader(std::string_view cell) {
  const std::string h = plain::lower(cell);
  return h.find("duration") != std::string::npos || h == "dur" || h == "length";
}

std::vector<SpottedHit> readTable(const std::vector<std::string_view>& lines, char delimiter,
                                  RateKey rate, std::vector<Timecode>& skipped) {
  std::vector<SpottedHit> out;
  size_t first = 0;
  // Label columns in header order; the first is the label column, the others
  // stand in when its cell is empty (an edit index's empty Name, then Notes).
  std::vector<size_t> labelColumns;
  std::vector<bool> durationColumn;
  auto takeHeader = [&](const std::vector<std::string>& header) {
    labelColumns.clear();
    durationColumn.clear();
    for (size_t i = 0; i < header.size(); ++i) {
      if (isLabelHeader(header[i])) labelColumns.push_back(i);
      durationColumn.push_back(isDurationHeader(header[i]));
    }
  };
  const auto header = splitCells(lines.front(), delimiter);
  bool isHeader = true;
  for (const auto& cell : header) {
    if (validTimecodeCell(cell, rate)) isHeader = false;
  }
  if (isHeader) {
    first = 1;
    takeHeader(header);
  }
  for (size_t li = first; li < lines.size(); ++li) {
    const auto cells = splitCells(lines[li], delimiter);
    // A header further down starts a new section with its own columns (a
    // session text's marker listing after its track listing): three or more
    // cells, none shaped like a timecode at any rate, one naming a label column.
    if (cells.size() >= 3 &&
        std::none_of(cells.begin(), cells.end(),
                     [](const std::string& c) { return parseTC(c).has_value(); }) &&
        std::any_of(cells.begin(), cells.end(),
                    [](const std::string& c) { return isLabelHeader(c); })) {
      takeHeader(cells);
      continue;
    }
    std::optional<Timecode> tc;
    std::optional<Timecode> invalid;  // the first timecode of the line, when none is valid
    size_t tcColumn = 0;
    for (size_t i = 0; i < cells.size() && !tc; ++i) {
      if (i < durationColumn.size() && durationColumn[i]) continue;
      // A decimal number ("0.000" frames per second, "12.5" seconds) is a
      // quantity in a table, though "s.f" would parse as a timecode.
      if (isBareNumber(cells[i])) continue;
      tc = validTimecodeCell(cells[i], rate);
      if (!invalid) invalid = timecodeCell(cells[i]);
      tcColumn = i;
    }
    if (!tc) {
      if (invalid) skipped.push_back(*invalid);
      continue;
    }
    std::string label;
    for (size_t column : labelColumns) {
      if (!label.empty()) break;
      if (column != tcColumn && column < cells.size()) label = cells[column];
    }
    for (size_t i = 0; i < cells.size() && label.empty(); ++i) {
      if (i == tcColumn || cells[i].empty() || isNoiseCell(cells[i])) continue;
      if (validTimecodeCell(cells[i], rate)) continue;
      label = cells[i];
    }
    out.push_back({*tc, std::move(label)});
  }
  return out;
}

std::vector<SpottedHit> readPlainLines(const std::vector<std::string_view>& lines, RateKey rate,
                                       std::vector<Timecode>& skipped) {
  std::vector<SpottedHit> out;
  for (std::string_view line : lines) {
    size_t end = 0;
    while (end < line.size() && (isDigit(line[end]) || line[end] == ':' || line[end] == ';' ||
                                 line[end] == '.' || line[end] == ',')) {
      ++end;
    }
    if (end == 0) continue;
    if (auto tc = validTimecodeCell(line.substr(0, end), rate)) {
      out.push_back({*tc, std::string(trim(line.substr(end)))});
    } else {
      noteSkipped(line.substr(0, end), skipped);
    }
  }
  return out;
}

// ---- Pro Tools "Export Session Info as Text" ----

// A section title written with spaced letters: "M A R K E R S  L I S T I N G",
// "P L U G - I N S  L I S T I N G". Answers the letters without the spaces.
std::optional<std::string> spacedTitle(std::string_view line) {
  line = trim(line);
  if (line.size() < 7) return std::nullopt;
  std::string letters;
  // Words are two blanks apart; inside a word, every other character is a blank.
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    const bool letter = (c >= 'A' && c <= 'Z') || c == '-' || c == '/' || (c >= '0' && c <= '9');
    if (!letter) return std::nullopt;
    letters += c;
    ++i;
    if (i == line.size()) break;
    if (line[i] != ' ') return std::nullopt;
    ++i;
    if (i < line.size() && line[i] == ' ') ++i;  // the gap between two words
  }
  if (letters.size() < 4) return std::nullopt;
  return letters;
}

// Recognised by its header block ("SESSION NAME:" … "TIMECODE FORMAT:") or by
// its spaced section titles.
bool isSessionText(const std::vector<std::string_view>& lines) {
  bool name = false, format = false;
  for (std::string_view line : lines) {
    line = trim(line);
    if (plain::startsWithNoCase(line, "SESSION NAME:")) name = true;
    if (plain::startsWithNoCase(line, "TIMECODE FORMAT:")) format = true;
    if (name && format) return true;
    if (auto t = spacedTitle(line); t && t->find("LISTING") != std::string::npos) return true;
  }
  return false;
}

// "25 Frame", "23.976 Frame", "29.97 Drop Frame", "30 Drop Frame".
std::optional<StatedRate> sessionRate(std::string_view format) {
  std::string_view rest = format;
  const std::string_view number = takeWord(rest);
  if (number.empty() || !isDigit(number.front())) return std::nullopt;
  const bool drop = plain::findNoCase(rest, "drop") != std::string_view::npos &&
                    plain::findNoCase(rest, "non") == std::string_view::npos;
  StatedRate stated;
  stated.drop = drop;
  stated.name = std::string(number) + " fps" + (drop ? " drop-frame" : "");
  const struct {
    std::string_view number;
    bool drop;
    RateKey key;
  } known[] = {{"23.976", false, RateKey::Fps23976}, {"24", false, RateKey::Fps24},
               {"25", false, RateKey::Fps25},        {"29.97", false, RateKey::Fps2997nd},
               {"29.97", true, RateKey::Fps2997df},  {"30", false, RateKey::Fps30},
               {"48", false, RateKey::Fps48},        {"50", false, RateKey::Fps50},
               {"59.94", false, RateKey::Fps5994nd}, {"59.94", true, RateKey::Fps5994df},
               {"60", false, RateKey::Fps60}};
  for (const auto& k : known) {
    if (k.number == number && k.drop == drop) {
      stated.key = k.key;
      stated.name = rateName(k.key);
    }
  }
  return stated;
}

// "48000.000000"; 0 when the text is not a positive number.
double positiveNumber(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.size() > 32 || !isDigit(text.front())) return 0;
  for (char c : text) {
    if (!isDigit(c) && c != '.') return 0;
  }
  const double value = std::strtod(std::string(text).c_str(), nullptr);
  return std::isfinite(value) && value > 0 ? value : 0;
}

std::vector<std::string> splitTabs(std::string_view line) {
  std::vector<std::string> cells(1);
  for (char c : line) {
    if (c == '\t')
      cells.emplace_back();
    else
      cells.back() += c;
  }
  return cells;
}

size_t columnNamed(const std::vector<std::string>& header, std::string_view name) {
  for (size_t i = 0; i < header.size(); ++i) {
    if (plain::lower(trim(header[i])) == plain::lower(name)) return i;
  }
  return std::string::npos;
}

// The markers of a session text, and nothing else: its header block, file
// lists, track listings and clip times are not spotting marks. The columns
// come from the listing's own header, so layouts with more columns (TRACK
// NAME, TRACK TYPE) read alike. A marker name may hold a tab or a line break:
// a line that does not begin a row (a number, then a location) continues the
// row before it, and a row with more cells than the header has the extra ones
// in its name.
void readSession(const std::vector<std::string_view>& rawLines, RateKey rate, SpottingRead& out) {
  struct Listing {
    std::vector<std::string> header;
    std::vector<std::string> rows;
  };
  std::vector<Listing> listings;
  bool inMarkers = false;
  std::optional<Timecode> sessionStart;
  double sampleRate = 0;
  for (std::string_view line : rawLines) {
    if (auto title = spacedTitle(line)) {
      inMarkers = title->find("MARKERS") != std::string::npos;
      if (inMarkers) listings.emplace_back();
      continue;
    }
    if (plain::startsWithNoCase(trim(line), "TIMECODE FORMAT:") && !out.statedRate) {
      out.statedRate = sessionRate(trim(trim(line).substr(16)));
      continue;
    }
    if (!inMarkers) {
      const std::string_view t = trim(line);
      if (plain::startsWithNoCase(t, "SESSION START TIMECODE:"))
        sessionStart = timecodeCell(t.substr(23));
      if (plain::startsWithNoCase(t, "SAMPLE RATE:")) sampleRate = positiveNumber(t.substr(12));
      continue;
    }
    Listing& listing = listings.back();
    auto cells = splitTabs(line);
    if (listing.header.empty()) {
      if (columnNamed(cells, "LOCATION") != std::string::npos &&
          columnNamed(cells, "NAME") != std::string::npos) {
        listing.header = std::move(cells);
      }
      continue;
    }
    const bool startsRow =
        cells.size() >= 3 && allDigits(trim(cells[0])) && !trim(cells[1]).empty();
    if (startsRow || listing.rows.empty()) {
      listing.rows.emplace_back(line);
    } else {
      listing.rows.back() += ' ';
      listing.rows.back() += line;
    }
  }

  for (const Listing& listing : listings) {
    const auto& header = listing.header;
    if (header.empty()) continue;
    const size_t location = columnNamed(header, "LOCATION");
    const size_t name = columnNamed(header, "NAME");
    const size_t comments = columnNamed(header, "COMMENTS");
    const size_t reference = columnNamed(header, "TIME REFERENCE");
    const size_t units = columnNamed(header, "UNITS");
    for (const std::string& row : listing.rows) {
      if (trim(row).empty()) continue;
      const auto cells = splitTabs(row);
      // Extra cells are tabs inside the name; the columns after it move along.
      const size_t extra = cells.size() > header.size() ? cells.size() - header.size() : 0;
      const auto cellAt = [&](size_t column) -> std::string {
        if (column == std::string::npos) return {};
        if (column == name) {
          std::string joined;
          for (size_t i = name; i <= name + extra && i < cells.size(); ++i) {
            if (!joined.empty()) joined += ' ';
            joined += trim(cells[i]);
          }
          return std::string(trim(joined));
        }
        const size_t at = column > name ? column + extra : column;
        return at < cells.size() ? std::string(trim(cells[at])) : std::string();
      };
      const std::string where = cellAt(location);
      auto tc = validTimecodeCell(where, rate);
      // A session whose main counter is bars and beats or minutes and seconds
      // writes its locations so; the time reference in samples from the
      // session's start still places the marker.
      if (!timecodeCell(where) && sessionStart && sampleRate > 0 &&
          plain::lower(cellAt(units)) == "samples") {
        const std::string samples = cellAt(reference);
        if (allDigits(samples) && samples.size() < 16) {
          const RateKey startRate =
              out.statedRate && out.statedRate->key ? *out.statedRate->key : rate;
          const double seconds =
              tcToSeconds(*sessionStart, startRate) + std::stod(samples) / sampleRate;
          tc = framesToTC(std::round(seconds * rateInfo(rate).fps), rate);
        }
      }
      if (!tc) {
        noteSkipped(where, out.skipped);
        continue;
      }
      std::string label = cellAt(name);
      const std::string comment = cellAt(comments);
      if (!comment.empty()) label = label.empty() ? comment : label + " \u2014 " + comment;
      out.hits.push_back({*tc, std::move(label)});
    }
  }
}

// "FCM: DROP FRAME" or "FCM: NON-DROP FRAME": drop-frame or not, no rate.
std::optional<StatedRate> edlRate(const std::vector<std::string_view>& lines) {
  for (std::string_view line : lines) {
    if (!plain::startsWithNoCase(line, "FCM:")) continue;
    const std::string mode = plain::lower(trim(line.substr(4)));
    StatedRate stated;
    stated.dropOnly = true;
    if (mode.find("non") != std::string::npos) {
      stated.name = "non-drop-frame";
    } else if (mode.find("drop") != std::string::npos) {
      stated.drop = true;
      stated.key = RateKey::Fps2997df;
      stated.name = rateName(RateKey::Fps2997df);
    } else {
      continue;
    }
    return stated;
  }
  return std::nullopt;
}

// Lines split at line feeds, or at carriage returns when the text has no line
// feed at all (an old Mac text).
std::vector<std::string_view> rawLinesOf(std::string_view text) {
  if (text.find('\n') != std::string_view::npos || text.find('\r') == std::string_view::npos)
    return plain::splitLines(text);
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\r', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Frames of a time with milliseconds ("1:34.813" reads as frame 813) are not
// frames at all.
constexpr int CLOCK_TIME_FRAMES = 100;

std::string framesList(const std::vector<int>& frames) {
  std::string out;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) out += i + 1 == frames.size() ? " and " : ", ";
    out += std::to_string(frames[i]);
  }
  return out;
}

}  // namespace

bool isNoiseCell(std::string_view cell) {
  cell = trim(cell);
  if (isBareNumber(cell)) return true;
  const std::string w = plain::lower(cell);
  for (auto noise : NOISE_WORDS) {
    if (w == noise) return true;
  }
  // Track names: "a" or "v" followed by digits.
  return w.size() > 1 && (w[0] == 'a' || w[0] == 'v') && allDigits(std::string_view(w).substr(1));
}

std::optional<Timecode> timecodeCell(std::string_view cell) {
  cell = trim(cell);
  if (auto tc = parseTC(cell)) return tc;
  // Subframes: four fields, a ".", then up to two digits ("01:00:07:12.37").
  const size_t dot = cell.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view sub = cell.substr(dot + 1);
  const std::string_view head = cell.substr(0, dot);
  if (sub.empty() || sub.size() > 2 || !allDigits(sub)) return std::nullopt;
  if (std::count_if(head.begin(), head.end(), [](char c) { return c == ':' || c == ';'; }) != 3 ||
      head.find_first_of(".,") != std::string_view::npos) {
    return std::nullopt;
  }
  return parseTC(head);
}

std::optional<Timecode> validTimecodeCell(std::string_view cell, RateKey rate) {
  auto tc = timecodeCell(cell);
  if (!tc || !validateTimecode(*tc, rate).ok) return std::nullopt;
  return tc;
}

std::string rateName(RateKey rate) {
  switch (rate) {
    case RateKey::Fps2997nd:
      return "29.97 fps non-drop";
    case RateKey::Fps2997df:
      return "29.97 fps drop-frame";
    case RateKey::Fps5994nd:
      return "59.94 fps non-drop";
    case RateKey::Fps5994df:
      return "59.94 fps drop-frame";
    default:
      return std::string(rateKeyText(rate)) + " fps";
  }
}

std::string skipReason(const Timecode& tc, RateKey rate) {
  const int nominal = rateInfo(rate).nominal;
  if (tc.ff >= CLOCK_TIME_FRAMES) return "times with milliseconds are not timecodes";
  if (tc.ff >= nominal)
    return "frame " + std::to_string(tc.ff) + " does not exist at " + rateName(rate);
  std::string reason = validateTimecode(tc, rate).reason.value_or("not a timecode");
  // "frame ;00 is dropped at minute 1 (drop-frame). First valid frame is ;02"
  if (const size_t stop = reason.find(". "); stop != std::string::npos) reason.resize(stop);
  return reason;
}

std::string skippedLinesNote(const SpottingRead& read, RateKey rate) {
  if (read.skipped.empty()) return {};
  const int nominal = rateInfo(rate).nominal;
  // Frames beyond the rate are named together; other reasons once each.
  std::vector<int> frames;
  std::vector<std::string> reasons;
  size_t framesAt = std::string::npos;
  for (const Timecode& tc : read.skipped) {
    if (tc.ff >= nominal && tc.ff < CLOCK_TIME_FRAMES) {
      if (std::find(frames.begin(), frames.end(), tc.ff) == frames.end()) frames.push_back(tc.ff);
      if (framesAt == std::string::npos) {
        framesAt = reasons.size();
        reasons.emplace_back();
      }
      continue;
    }
    std::string reason = skipReason(tc, rate);
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
      reasons.push_back(std::move(reason));
  }
  if (framesAt != std::string::npos) {
    std::sort(frames.begin(), frames.end());
    if (frames.size() > 4) frames = {frames.front(), frames.back()};
    reasons[framesAt] =
        frames.size() == 1
            ? "frame " + std::to_string(frames[0]) + " does not exist at " + rateName(rate)
            : "frames " + framesList(frames) + " do not exist at " + rateName(rate);
  }
  const size_t n = read.skipped.size();
  std::string note = std::to_string(n) + (n == 1 ? " line" : " lines") + " skipped: ";
  for (size_t i = 0; i < reasons.size(); ++i) note += (i > 0 ? "; " : "") + reasons[i];
  return note;
}

bool statedRateDiffers(const SpottingRead& read, RateKey rate) {
  if (!read.statedRate) return false;
  const StatedRate& s = *read.statedRate;
  if (s.dropOnly) return s.drop != rateInfo(rate).drop;
  return s.key != rate;
}

std::optional<RateKey> rateToReadAt(const SpottingRead& read, RateKey rate) {
  if (!statedRateDiffers(read, rate)) return std::nullopt;
  const StatedRate& s = *read.statedRate;
  if (s.dropOnly) {
    // A list that states only drop-frame or not is read at the cue's own
    // rate family: 59.94 beside a 59.94 cue, else 29.97.
    const bool sixty = rateInfo(rate).nominal == 60;
    if (s.drop) return sixty ? RateKey::Fps5994df : RateKey::Fps2997df;
    if (rate == RateKey::Fps2997df) return RateKey::Fps2997nd;
    if (rate == RateKey::Fps5994df) return RateKey::Fps5994nd;
    return std::nullopt;
  }
  if (s.key) return s.key;
  return std::nullopt;
}

std::string statedRateNote(const SpottingRead& read, RateKey rate) {
  if (!statedRateDiffers(read, rate)) return {};
  const size_t n = read.hits.size();
  // A list stating drop-frame alone is named by the rate it would be read at.
  const StatedRate& s = *read.statedRate;
  const std::optional<RateKey> at = rateToReadAt(read, rate);
  const std::string listName = s.dropOnly && s.drop && at ? rateName(*at) : s.name;
  return "This list is " + listName + "; the cue is " + rateName(rate) + ": " + std::to_string(n) +
         (n == 1 ? " mark" : " marks") + " read at " + rateName(rate);
}

std::optional<int> framesBeyondRate(const SpottingRead& read, RateKey rate) {
  if (read.statedRate && read.statedRate->key) return std::nullopt;  // compared by its rate
  const int nominal = rateInfo(rate).nominal;
  size_t beyond = 0;
  int highest = -1;
  for (const Timecode& tc : read.skipped) {
    if (tc.ff < nominal || tc.ff >= CLOCK_TIME_FRAMES) continue;
    ++beyond;
    highest = std::max(highest, tc.ff);
  }
  const size_t timecodes = read.hits.size() + read.skipped.size();
  if (beyond < 2 || beyond * 10 < timecodes) return std::nullopt;
  return highest;
}

SpottingRead readSpottingText(std::string_view text, RateKey rate) {
  SpottingRead out;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a stray byte-order mark
  const std::vector<std::string_view> rawLines = rawLinesOf(text);
  std::vector<std::string_view> lines;
  for (auto line : rawLines) {
    line = trim(line);
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) return out;

  if (isSessionText(lines)) {
    out.proToolsSession = true;
    readSession(rawLines, rate, out);
    return out;
  }

  bool edl = plain::startsWithNoCase(lines.front(), "TITLE:") ||
             plain::startsWithNoCase(lines.front(), "FCM:");
  for (size_t i = 0; i < lines.size() && !edl; ++i) edl = locatorBody(lines[i]).has_value();
  if (edl) {
    out.statedRate = edlRate(lines);
    out.hits = readEdl(lines, rate, out.skipped);
    return out;
  }

  char delimiter = 0;
  if (lines.front().find('\t') != std::string_view::npos) {
    delimiter = '\t';
  } else {
    size_t withComma = 0;
    for (auto line : lines) withComma += line.find(',') != std::string_view::npos;
    if (withComma * 2 > lines.size()) delimiter = ',';
  }
  std::vector<Timecode> tableSkipped;
  if (delimiter != 0) {
    out.hits = readTable(lines, delimiter, rate, tableSkipped);
    if (!out.hits.empty()) {
      out.skipped = std::move(tableSkipped);
      return out;
    }
  }
  out.hits = readPlainLines(lines, rate, out.skipped);
  if (out.hits.empty() && tableSkipped.size() > out.skipped.size())
    out.skipped = std::move(tableSkipped);
  return out;
}

std::vector<SpottedHit> parseSpottingText(std::string_view text, RateKey rate) {
  return readSpottingText(text, rate).hits;
}

}  // namespace tf::files
