#include "core/sender/spool_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<std::string> Raws(const std::vector<queued>& q) {
  std::vector<std::string> out;
  for (const queued& e : q) out.push_back(e.raw);
  return out;
}

std::deque<queued> Queue(std::initializer_list<const char*> raws) {
  std::deque<queued> q;
  for (const char* r : raws) q.push_back(queued{eventType(*Decode(r)), r});
  return q;
}

TEST(ParseSpoolLinesTest, ReadsLinesInOrderAndSkipsWhatIsNotAnObject) {
  struct Case {
    const char* name;
    std::string contents;
    std::vector<std::string> want;
  } cases[] = {
      {"three good lines, a blank line and garbage",
       "{\"type\":\"a\"}\n\n{\"type\":\"b\"}\nnot json at all\n{\"type\":\"c\"}\n",
       {"{\"type\":\"a\"}", "{\"type\":\"b\"}", "{\"type\":\"c\"}"}},
      {"CR LF line ends", "{\"a\":1}\r\n{\"b\":2}\r\n", {"{\"a\":1}", "{\"b\":2}"}},
      {"last line without a line end", "{\"a\":1}\n{\"b\":2}", {"{\"a\":1}", "{\"b\":2}"}},
      {"last line cut short", "{\"a\":1}\n{\"type\":\"dra", {"{\"a\":1}"}},
      {"arrays, numbers, strings and null are skipped",
       "[1,2]\n42\n\"x\"\nnull\n{\"ok\":true}\n",
       {"{\"ok\":true}"}},
      {"white space around an object is trimmed",
       "  \t{\"a\":1}  \n\v{\"b\":2}\f\n",
       {"{\"a\":1}", "{\"b\":2}"}},
      {"Unicode spaces are trimmed too", "\xC2\xA0{\"a\":1}\xE3\x80\x80\n", {"{\"a\":1}"}},
      {"U+0085, the line separator and the Z spaces are trimmed",
       "\xC2\x85{\"a\":1}\xE2\x80\xA8\xE2\x80\x8A\n",
       {"{\"a\":1}"}},
      {"a zero width space is no white space", "\xE2\x80\x8B{\"a\":1}\n{\"b\":2}\n", {"{\"b\":2}"}},
      {"bytes that are not UTF-8 end the trimming", "\xFF{\"a\":1}\n{\"b\":2}\xC2\n", {}},
      {"a line with text after the object is skipped",
       "{\"a\":1}garbage\n{\"a\":1} {\"b\":2}\n{\"c\":3}\n",
       {"{\"c\":3}"}},
      {"a byte order mark at the start of a line is dropped like white space",
       "\xEF\xBB\xBF{\"a\":1}\n \xEF\xBB\xBF\t\xEF\xBB\xBF{\"b\":2}\r\n\xEF\xBB\xBF\n",
       {"{\"a\":1}", "{\"b\":2}"}},
      {"a byte order mark inside the object is its text",
       "{\"s\":\"\xEF\xBB\xBF\"}\n",
       {"{\"s\":\"\xEF\xBB\xBF\"}"}},
      {"only unusable lines", "\n\nxx\n[]\n", {}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Raws(ParseSpoolLines(c.contents)), ElementsAreArray(c.want));
  }
}

TEST(ParseSpoolLinesTest, OversizedLineIsSkippedAndTheLinesAfterItAreRead) {
  // The limit counts the line end: kSpoolMaxLine - 1 bytes plus "\n" fit.
  auto object_of = [](std::size_t size) {
    std::string prefix = "{\"pad\":\"";
    return prefix + std::string(size - prefix.size() - 2, 'x') + "\"}";
  };
  std::string fits = object_of(kSpoolMaxLine - 1);
  std::string too_long = object_of(kSpoolMaxLine);
  std::vector<queued> got = ParseSpoolLines("{\"a\":1}\n" + too_long + "\n{\"b\":2}\n" + fits +
                                            "\n{\"c\":3}\n" + too_long);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].raw, "{\"a\":1}");
  EXPECT_EQ(got[1].raw, "{\"b\":2}");
  EXPECT_EQ(got[2].raw, fits);
  EXPECT_EQ(got[3].raw, "{\"c\":3}");
}

TEST(ParseSpoolLinesTest, KeepsTheEventsTypeWithItsExactText) {
  const std::string line =
      R"({"client_ts":1700000000123,"n":1.50,"s":"a\u003cb","type":"draft_\u0073tate"})";
  std::vector<queued> got = ParseSpoolLines(" " + line + "\r\n" + R"({"type":3})" + "\n" +
                                            R"({"inner":{"type":"draft_end"}})");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].raw, line);
  EXPECT_EQ(got[0].type, "draft_state");
  // Without a text at the top level's "type", the type is empty.
  EXPECT_EQ(got[1].raw, R"({"type":3})");
  EXPECT_EQ(got[1].type, "");
  EXPECT_EQ(got[2].type, "");
}

TEST(ParseSpoolLinesTest, SaysWhereEachEventsLineStands) {
  // Each span is the whole line without its line feed: the padding, the
  // byte order mark and the CR are in it; skipped lines have none.
  const std::string text = "{\"a\":1}\n\ngarbage\n \xEF\xBB\xBF{\"b\":2}\r\n[]\n{\"c\":3}";
  std::vector<SpoolSpan> spans{SpoolSpan{9, 9}};
  std::vector<queued> got = ParseSpoolLines(text, &spans);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_EQ(spans.size(), 3u);
  const char* raws[] = {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"};
  const char* lines[] = {"{\"a\":1}", " \xEF\xBB\xBF{\"b\":2}\r", "{\"c\":3}"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].raw, raws[i]);
    EXPECT_EQ(text.substr(spans[i].offset, spans[i].length), lines[i]);
  }
  ParseSpoolLines("", &spans);
  EXPECT_TRUE(spans.empty());
}

TEST(SpoolLineTest, OneEventIsItsTextAndALineFeed) {
  EXPECT_EQ(SpoolLine("{\"a\":1}"), "{\"a\":1}\n");
  EXPECT_EQ(SpoolLine(""), "\n");
}

TEST(SpoolContentTest, TheQueueInOrderOneLineEach) {
  EXPECT_EQ(SpoolContent({}), "");
  EXPECT_EQ(SpoolContent(Queue({"{\"a\":1}", "{\"b\":[2, 3]}"})), "{\"a\":1}\n{\"b\":[2, 3]}\n");
  // What is written reads back as the same events, text for text.
  std::deque<queued> q = Queue({"{\"a\":1.50}", "{}", "{\"s\":\"\\u2028\"}"});
  EXPECT_THAT(Raws(ParseSpoolLines(SpoolContent(q))),
              ElementsAre("{\"a\":1.50}", "{}", "{\"s\":\"\\u2028\"}"));
}

}  // namespace
}  // namespace corvane
