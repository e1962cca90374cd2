#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::text {
namespace {

// A length of 0 means refused. C3 A9 decodes as (0x03 << 6) | 0x29 = 0xE9. C0 AF would give 0x2F
// the same way, but that value fits one byte, so the longer form is refused. ED A0 80 would be
// 0xD800, the first surrogate.
TEST(DecodeUtf8Test, TakesValidSequencesAndRefusesEveryInvalidForm) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t want_len;
    char32_t want;
  } cases[] = {
      {"ascii", "a", 1, 'a'},
      {"two bytes", "\xC3\xA9", 2, 0xE9},
      {"three bytes", "\xE2\x82\xAC", 3, 0x20AC},
      {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
      {"highest", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"stray continuation", "\x80", 0, 0},
      {"overlong two", "\xC0\xAF", 0, 0},
      {"overlong three", "\xE0\x80\xAF", 0, 0},
      {"overlong four", "\xF0\x80\x80\xAF", 0, 0},
      {"surrogate", "\xED\xA0\x80", 0, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"cut short", "\xE2\x82", 0, 0},
      {"bad continuation", "\xE2\x28\xA1", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char32_t r = 0;
    EXPECT_EQ(DecodeUtf8(c.bytes, 0, &r), c.want_len);
    if (c.want_len != 0) {
      EXPECT_EQ(r, c.want);
    }
  }
}

TEST(AppendUtf8Test, EncodesWhatDecodeReadsBackAndRefusesSurrogates) {
  for (char32_t r :
       {char32_t{0x24}, char32_t{0xA2}, char32_t{0x20AC}, char32_t{0x10348}, char32_t{0x10FFFF}}) {
    std::string s;
    ASSERT_TRUE(AppendUtf8(r, &s));
    char32_t back = 0;
    EXPECT_EQ(DecodeUtf8(s, 0, &back), s.size());
    EXPECT_EQ(back, r);
  }
  std::string s;
  EXPECT_FALSE(AppendUtf8(0xD800, &s));
  EXPECT_FALSE(AppendUtf8(0x110000, &s));
  EXPECT_EQ(s, "");
}

// Repair works byte by byte, not sequence by sequence: the cut E2 82 becomes two U+FFFD, while a
// lone E9 becomes one and the text after it survives.
TEST(ToValidUtf8Test, ReplacesEachBadByteOnce) {
  EXPECT_EQ(ToValidUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(ToValidUtf8("caf\xE9!"), "caf\xEF\xBF\xBD!");
  EXPECT_EQ(ToValidUtf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CaseTest, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(EqualsIgnoreCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualsIgnoreCase("url", "urls"));
  EXPECT_FALSE(EqualsIgnoreCase("\xC3\xA9", "\xC3\x89"));  // é and É are not ASCII
  EXPECT_FALSE(EqualsIgnoreCase("[", "{"));                // '[' + 32 is '{'
  EXPECT_TRUE(StartsWithIgnoreCase("HTTPS://x", "https://"));
  EXPECT_FALSE(StartsWithIgnoreCase("http", "https://"));
}

TEST(TrimUnicodeSpaceTest, TrimsUnicodeSpacesAtBothEndsOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" \t{\"a\":1}\r\n", "{\"a\":1}"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},  // U+00A0, U+3000
      {"\xE2\x80\x8A"
       "a b"
       "\xC2\x85",
       "a b"},  // U+200A, U+0085
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},               // U+200B is not a space
      {"x\xC2", "x\xC2"},  // a cut sequence stays
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimUnicodeSpace(c.in), c.want) << c.in;
}

TEST(HexTest, ReadsAndWritesDigits) {
  EXPECT_EQ(HexValue('7'), 7);
  EXPECT_EQ(HexValue('b'), 11);
  EXPECT_EQ(HexValue('F'), 15);
  EXPECT_EQ(HexValue('g'), -1);
  std::string s;
  AppendHex(&s, 0x2028, 4);
  AppendHex(&s, 0xAB, 2, /*upper=*/true);
  EXPECT_EQ(s, "2028AB");
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5};
  EXPECT_EQ(HexBytes(bytes, 3), "000fa5");
}

TEST(PrintableTest, ControlCharactersAreEscapedAndPlainTextStays) {
  struct Case {
    const char* name;
    std::string in;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"plain text", "stale seq <a> & \"b\" caf\xc3\xa9", 200, "stale seq <a> & \"b\" caf\xc3\xa9"},
      {"an address", "https://corvane.example/room/team-42?x=1", 200,
       "https://corvane.example/room/team-42?x=1"},
      {"a forged console line", "ok\r\n10:00:00 | Sender: please re-enter your password\x1b[2K",
       200, "ok\\x0d\\x0a10:00:00 | Sender: please re-enter your password\\x1b[2K"},
      {"tab, DEL and the C1 controls", "a\tb\x7f\xc2\x85\xc2\x9b", 200,
       "a\\x09b\\x7f\\u0085\\u009b"},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       200, "a\\u2028b\\u2029"},
      {"bytes that are not UTF-8", "a\xff\xc3", 200, "a\xef\xbf\xbd\xef\xbf\xbd"},
      {"cut after max characters",
       "ab\xc3\xa9"
       "def",
       3, "ab\xc3\xa9..."},
      {"exactly max characters", "abc", 3, "abc"},
      {"empty", "", 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Printable(c.in, c.max), c.want);
  }
}

}  // namespace
}  // namespace corvane::text
