#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "core/json/json.h"

namespace corvane {
namespace {

constexpr std::size_t kAll = std::string::npos;

TEST(QuoteTextTest, EscapesLikeTheEncoderInAFormForReading) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  } cases[] = {
      // ASCII, and the escapes of the quote and the backslash.
      {"", kAll, R"("")"},
      {"bad batch", kAll, R"("bad batch")"},
      {"say \"hi\" \\o/", kAll, R"("say \"hi\" \\o/")"},
      {"<a href=\"x\">&amp;</a>", kAll, R"("<a href=\"x\">&amp;</a>")"},  // no \u003c
      // ASCII control characters: Go's letters, else \x.
      {"a\nb\tc\rd\a\b\f\v", kAll, R"("a\nb\tc\rd\a\b\f\v")"},
      {std::string("\x01\x1f\x7f", 3), kAll, R"("\x01\x1f\x7f")"},
      {std::string("nul\0", 4), kAll, R"("nul\x00")"},
      // C1 control characters and the two separators JavaScript cannot hold.
      {"\xC2\x80|\xC2\x85|\xC2\x9F", kAll, R"("\u0080|\u0085|\u009f")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", kAll, R"("\u2028\u2029")"},
      // Printable and other valid non-ASCII characters stay as they are.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80", kAll,
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80\""},
      {"\xC2\xA0|\xC2\xAD|\xC2\xA1", kAll, "\"\xC2\xA0|\xC2\xAD|\xC2\xA1\""},  // after C1
      {"\xE2\x80\x8B", kAll, "\"\xE2\x80\x8B\""},                              // format
      {"\xEE\x80\x80", kAll, "\"\xEE\x80\x80\""},                              // private use
      {"\xF3\xA0\x80\x81", kAll, "\"\xF3\xA0\x80\x81\""},                      // a tag character
      {"\xF4\x8F\xBF\xBF", kAll, "\"\xF4\x8F\xBF\xBF\""},                      // a non-character
      {"\xEF\xBF\xBD", kAll, "\"\xEF\xBF\xBD\""},                              // U+FFFD itself
      // Each byte that is not UTF-8 as its value.
      {"\xFF\xC3(\xED\xA0\x80", kAll, R"("\xff\xc3(\xed\xa0\x80")"},
      {"\xC0\xAF|\xF4\x90\x80\x80", kAll, R"("\xc0\xaf|\xf4\x90\x80\x80")"},  // overlong, too big
      // The cut counts characters, not bytes; a bad byte is one.
      {"abcdef", 3, R"("abc")"},
      {"ab", 0, R"("")"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\"\xC3\xA9\xC3\xA9\""},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 2, "\"\xE2\x82\xAC\xE2\x82\xAC\""},
      {"a\xF0\x9F\x9A\x80z", 2, "\"a\xF0\x9F\x9A\x80\""},
      {"\xFF\xFF"
       "abc",
       3, R"("\xff\xffa")"},
      {"ab\xE2\x82", 3, R"("ab\xe2")"},  // a sequence cut short is bytes
      {"\n\n\n", 2, R"("\n\n")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(QuoteText(c.in, c.max), c.want);
  }
}

TEST(QuoteTextTest, LongTextsAreCutAtTheirCharacters) {
  EXPECT_EQ(QuoteText(std::string(300, 'x'), 120), "\"" + std::string(120, 'x') + "\"");
  std::string e_acute;
  for (int i = 0; i < 300; ++i) e_acute += "\xC3\xA9";
  EXPECT_EQ(QuoteText(e_acute, 120), "\"" + e_acute.substr(0, 240) + "\"");
  // Escapes across the encoder's pieces of a long text.
  std::string controls(5000, '\x01');
  std::string want = "\"";
  for (int i = 0; i < 5000; ++i) want += "\\x01";
  EXPECT_EQ(QuoteText(controls), want + "\"");
  EXPECT_EQ(QuoteText(controls, 4097), want.substr(0, 1 + 4 * 4097) + "\"");
}

}  // namespace
}  // namespace corvane
