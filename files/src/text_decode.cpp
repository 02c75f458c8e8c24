/*
 * Turns text bytes of unknown encoding into UTF-8. The entry point looks for a byte order mark,
 * then tests for valid UTF-8, and only then falls back to a single-byte table, Mac Roman or
 * Windows-1252. One sequence checker serves both validation and repair, and the decoders build
 * non-ASCII characters through one encoder. Malformed input yields replacement characters rather
 * than an error. The functions share no mutable state, only constant tables.
 */
#include "files/text_decode.h"

#include <cstdint>

namespace tf::files {

namespace {

void appendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values past the Unicode limit have no valid UTF-8 form, so they become U+FFFD
  // and the output stays well formed.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at i, or 0 when it is malformed.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) return 1;
  size_t len = 0;
  // Only the second byte's range depends on the lead byte. The narrower limits reject overlong
  // forms and values above U+10FFFF: E0 80 80 fails because 80 is below A0. Leads C0 and C1 could
  // only start overlong forms, so they return 0.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // This must come before the reads below, which would otherwise run past the end on a truncated
  // sequence.
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return len;
}

std::string sanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8SequenceLength(s, i);
    if (n == 0) {
      appendUtf8(out, 0xFFFD);
      // Skip one byte only, so a good character after a broken lead survives: E2 41 gives U+FFFD
      // and then "A".
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string decodeUtf16(std::string_view s, bool bigEndian) {
  std::string out;
  out.reserve(s.size());
  const auto unit = [&](size_t i) -> char32_t {
    const auto a = static_cast<uint8_t>(s[i]), b = static_cast<uint8_t>(s[i + 1]);
    return bigEndian ? (char32_t(a) << 8 | b) : (char32_t(b) << 8 | a);
  };
  const size_t n = s.size() / 2 * 2;  // a stray last byte is dropped
  for (size_t i = 0; i < n; i += 2) {
    const char32_t u = unit(i);
    // The bound on i + 2 keeps a high surrogate at the very end from reading a missing partner.
    if (u >= 0xD800 && u <= 0xDBFF && i + 2 < n) {
      const char32_t v = unit(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // Each half carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    // An unpaired surrogate uses up just its own unit, so the unit after it is still decoded
    // normally.
    appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

// Windows-1252 code points for the bytes 0x80 to 0x9F; the five unassigned
// bytes keep their C1 control code point.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decodeWindows1252(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  for (char ch : s) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x80) {
      out += ch;
    } else if (c < 0xA0) {
      appendUtf8(out, CP1252_HIGH[c - 0x80]);
    } else {
      // From 0xA0 up, the byte equals its code point: E9 is U+00E9, written as C3 A9.
      appendUtf8(out, c);
    }
  }
  return out;
}

// Mac OS Roman code points for the bytes 0x80 to 0xFF (0xDB is the euro sign,
// as macOS has had it since 1998).
constexpr char16_t MAC_ROMAN_HIGH[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

std::string decodeMacRoman(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  for (char ch : s) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x80)
      out += ch;
    else
      appendUtf8(out, MAC_ROMAN_HIGH[c - 0x80]);
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool isMacSessionText(std::string_view bytes) {
  // Pro Tools writes the header block first; on Windows its lines end in CR LF.
  if (!startsWith(bytes, "SESSION NAME:")) return false;
  // A single CR LF anywhere rules out Mac text; a matching header with no line break at all still
  // counts as Mac.
  return bytes.find("\r\n") == std::string_view::npos;
}

bool isValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8SequenceLength(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The order matters. The single-byte decoders accept any input, so they must come after the UTF-8
// test, which also takes plain ASCII and empty input.
std::string decodeTextBytes(std::string_view bytes) {
  // The mark declares UTF-8, so bad bytes are replaced one by one instead of sending the whole
  // text to a single-byte decoder.
  if (startsWith(bytes, "\xEF\xBB\xBF")) return sanitizeUtf8(bytes.substr(3));
  if (startsWith(bytes, "\xFF\xFE")) return decodeUtf16(bytes.substr(2), false);
  if (startsWith(bytes, "\xFE\xFF")) return decodeUtf16(bytes.substr(2), true);
  if (isValidUtf8(bytes)) return std::string(bytes);
  if (isMacSessionText(bytes)) return decodeMacRoman(bytes);
  return decodeWindows1252(bytes);
}

}  // namespace tf::files
