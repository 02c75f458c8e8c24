#include "files/spotting.h"

#include <algorithm>
#include <array>
#include <optional>

#include "plain_text.h"

namespace tf {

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

std::vector<SpottedHit> readEdl(const std::vector<std::string_view>& lines, RateKey rate) {
  std::vector<SpottedHit> locators;
  for (std::string_view line : lines) {
    auto body = locatorBody(line);
    if (!body) continue;
    std::string_view rest = *body;
    const auto tc = validTimecodeCell(takeWord(rest), rate);
    if (!tc) continue;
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
  if (!locators.empty()) return locators;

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
                                  RateKey rate) {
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
    size_t tcColumn = 0;
    for (size_t i = 0; i < cells.size() && !tc; ++i) {
      if (i < durationColumn.size() && durationColumn[i]) continue;
      // A decimal number ("0.000" frames per second, "12.5" seconds) is a
      // quantity in a table, though "s.f" would parse as a timecode.
      if (isBareNumber(cells[i])) continue;
      tc = validTimecodeCell(cells[i], rate);
      tcColumn = i;
    }
    if (!tc) continue;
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

std::vector<SpottedHit> readPlainLines(const std::vector<std::string_view>& lines, RateKey rate) {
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
    }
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

std::optional<Timecode> validTimecodeCell(std::string_view cell, RateKey rate) {
  cell = trim(cell);
  auto tc = parseTC(cell);
  if (!tc || !validateTimecode(*tc, rate).ok) return std::nullopt;
  return tc;
}

std::vector<SpottedHit> parseSpottingText(std::string_view text, RateKey rate) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a stray byte-order mark
  std::vector<std::string_view> lines;
  for (auto line : plain::splitLines(text)) {
    line = trim(line);
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) return {};

  bool edl = plain::startsWithNoCase(lines.front(), "TITLE:") ||
             plain::startsWithNoCase(lines.front(), "FCM:");
  for (size_t i = 0; i < lines.size() && !edl; ++i) edl = locatorBody(lines[i]).has_value();
  if (edl) return readEdl(lines, rate);

  char delimiter = 0;
  if (lines.front().find('\t') != std::string_view::npos) {
    delimiter = '\t';
  } else {
    size_t withComma = 0;
    for (auto line : lines) withComma += line.find(',') != std::string_view::npos;
    if (withComma * 2 > lines.size()) delimiter = ',';
  }
  if (delimiter != 0) {
    auto table = readTable(lines, delimiter, rate);
    if (!table.empty()) return table;
  }
  return readPlainLines(lines, rate);
}

}  // namespace tf
