// Decoding text files written elsewhere.
#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

#include "files/text_decode.h"

namespace tf::files {
namespace {

TEST(TextDecode, ByteOrderMarksAndFallbacks) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain"s, "plain"},
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9"s,
       "café"},
      {"\xFF\xFE"
       "c\0a\0f\0\xE9\0"s,
       "café"},
      {"\xFE\xFF"
       "\0c\0a\0f\0\xE9"s,
       "café"},
      {"\xFF\xFE"
       "\x3D\xD8\x00\xDE"s,
       "\xF0\x9F\x98\x80"},  // a surrogate pair
      {"\xFF\xFE"
       "\x3D\xD8"
       "a\0"s,
       "\xEF\xBF\xBD"
       "a"},  // an unpaired high surrogate
      {"\xFF\xFE"
       "a\0b"s,
       "a"},                                                // a stray last byte
      {"caf\xE9 \x93quoted\x94 \x80"s, "café “quoted” €"},  // Windows-1252
      {"\xEF\xBB\xBF"
       "ok\xFF"s,
       "ok\xEF\xBF\xBD"},  // bad byte after a UTF-8 mark
      {""s, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeTextBytes(c.bytes), c.text);
    EXPECT_TRUE(isValidUtf8(decodeTextBytes(c.bytes)));
  }
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_TRUE(isValidUtf8("\xF4\x8F\xBF\xBF"));
}

// Pro Tools on macOS writes its session texts in Mac Roman unless asked for
// UTF-8; on Windows (CR LF line ends) and everywhere else, Windows-1252 stays.
TEST(TextDecode, MacSessionTextsAreMacRoman) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"SESSION NAME:\tCaf\x8E\n1\t01:00:00:00\tNo\x91l \xD2Schu\xA7\xD3 \xDB\n"s,
       "SESSION NAME:\tCafé\n1\t01:00:00:00\tNoël “Schuß” €\n"},
      {"SESSION NAME:\tCaf\x8E\r"s, "SESSION NAME:\tCafé\r"},  // an old Mac text
      {"SESSION NAME:\tCaf\x8E\r\n"s, "SESSION NAME:\tCafŽ\r\n"},
      {"01:00:00:00 Caf\x8E\n"s, "01:00:00:00 CafŽ\n"},
      {"SESSION NAME:\tCaf\xC3\xA9\n"s, "SESSION NAME:\tCafé\n"},  // UTF-8 stays UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(decodeTextBytes(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tf::files
