#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/sender/rules.h"

namespace corvane::sender_internal {
namespace {

// ---------------------------------------------------------------------------
// Reading the service's answers

TEST(AnswerTest, LoginAnswer) {
  struct Case {
    const char* body;
    std::optional<std::string> want;  // nullopt: does not decode
  } cases[] = {
      {R"({"token":"abc"})", "abc"},
      {R"({"record":{"id":"x"},"token":"abc","extra":[1,{"a":null}]})", "abc"},
      {R"({"TOKEN":"abc"})", "abc"},
      {R"({"ToKeN":"abc"})", "abc"},
      // Only ASCII letters fold: the Kelvin sign is no "k".
      {"{\"to\xE2\x84\xAA"
       "en\":\"abc\"}",
       ""},
      {"{\"t\\u006fken\":\"abc\"}", "abc"},
      {R"({"token":"a","token":"b"})", "b"},
      {R"({"token":"a","Token":"b"})", "b"},
      {R"({"Token":"a","token":"b"})", "b"},
      {R"({"token":"a","Token":null})", "a"},
      {R"({"token":null})", ""},
      {R"({})", ""},
      {"null", ""},
      {" {\"token\":\"abc\"} \n", "abc"},
      {"{\"token\":\"a\xFF\"}", "a\xEF\xBF\xBD"},
      {"{\"token\":\"\xC3\x28\xE2\x82\"}", "\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"({"token":5})", std::nullopt},
      {R"({"token":true})", std::nullopt},
      {R"({"token":{"v":"abc"}})", std::nullopt},
      {R"({"token":["abc"]})", std::nullopt},
      {R"({"token":5,"Token":"abc"})", std::nullopt},  // one wrong kind spoils it all
      {R"({"token":"abc","TOKEN":5})", std::nullopt},
      // An exact repeat of a name replaces the earlier member, wrong kind or not.
      {R"({"token":5,"token":"abc"})", "abc"},
      {R"(["abc"])", std::nullopt},
      {R"("abc")", std::nullopt},
      {R"({"token":"abc"} x)", std::nullopt},
      {R"({"token":"abc")", std::nullopt},
      {"", std::nullopt},
      {"<html>502</html>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::optional<loginAnswer> got = decodeLoginAnswer(c.body);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->Token, *c.want);
    }
  }
}

std::string Describe(const std::optional<uploadAnswer>& a) {
  if (!a) return "fails";
  std::string s;
  for (const rejection& r : a->Rejected) s += "[" + std::to_string(r.Index) + ":" + r.Reason + "]";
  if (a->Room) s += "room(" + a->Room->ID + "," + a->Room->URL + ")";
  return s;
}

TEST(AnswerTest, UploadAnswer) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({})", ""},
      {"null", ""},
      {R"({"accepted":3})", ""},
      {R"({"rejected":[{"index":1,"reason":"bad seq"},{"index":0,"reason":"x"}]})",
       "[1:bad seq][0:x]"},
      {R"({"Rejected":[{"INDEX":2,"Reason":"r","other":{}}]})", "[2:r]"},
      // Only ASCII letters fold: dotless i and long s make other names.
      {"{\"rejected\":[{\"\xC4\xB1ndex\":4,\"rea\xC5\xBFon\":\"folded\"}]}", "[0:]"},
      {R"({"rejected":[{"index":-1,"reason":"neg"}]})", "[-1:neg]"},
      {R"({"rejected":[{"index":-0,"reason":"zero"}]})", "[0:zero]"},
      {R"({"rejected":[{"index":-9223372036854775808,"reason":"min"}]})",
       "[-9223372036854775808:min]"},
      {R"({"rejected":[{"index":null,"reason":null}]})", "[0:]"},
      {R"({"rejected":[null,{}]})", "[0:][0:]"},
      {R"({"rejected":[]})", ""},
      {R"({"rejected":null})", ""},
      {"{\"rejected\":[{\"index\":1,\"reason\":\"\xFF\"}]}", "[1:\xEF\xBF\xBD]"},
      // A second spelling decodes again into the same elements and room.
      {R"({"rejected":[{"index":1,"reason":"a"}],"Rejected":[{"index":2}]})", "[2:a]"},
      {R"({"rejected":[{"index":1,"reason":"a"},{"index":3}],"Rejected":[{"index":2}]})", "[2:a]"},
      {R"({"rejected":[{"index":1,"reason":"a"}],"Rejected":null})", ""},
      {R"({"room":{"id":"a","url":"u"},"ROOM":{"id":"b"}})", "room(b,u)"},
      // An exact repeat of a name replaces the earlier member as a whole.
      {R"({"rejected":[{"index":1,"reason":"a"}],"rejected":[{"index":2}]})", "[2:]"},
      {R"({"room":{"id":"a","url":"u"},"room":{"id":"b"}})", "room(b,)"},
      {R"({"room":{"id":"r1","url":"https://x/r1"}})", "room(r1,https://x/r1)"},
      {R"({"ROOM":{"ID":"r1"}})", "room(r1,)"},
      {R"({"room":null})", ""},
      {R"({"room":{"id":"a"},"room":null})", ""},
      {R"({"room":{}})", "room(,)"},
      {R"({"rejected":[{"index":1.0,"reason":"x"}]})", "fails"},
      {R"({"rejected":[{"index":1e2,"reason":"x"}]})", "fails"},
      {R"({"rejected":[{"index":"1","reason":"x"}]})", "fails"},
      {R"({"rejected":[{"index":9223372036854775808}]})", "fails"},
      {R"({"rejected":[{"index":-9223372036854775809}]})", "fails"},
      {R"({"rejected":[{"index":1,"reason":7}]})", "fails"},
      {R"({"rejected":{"index":1}})", "fails"},
      {R"({"rejected":"none"})", "fails"},
      {R"({"rejected":[1]})", "fails"},
      {R"({"rejected":[[]]})", "fails"},
      {R"({"room":"r1"})", "fails"},
      {R"({"room":{"id":1}})", "fails"},
      {R"({"room":{"id":"r1","url":false}})", "fails"},
      {R"({"rejected":[{"index":1,"reason":"x"}],"room":[]})", "fails"},
      {R"({"room":{"id":"r1"},"Room":7})", "fails"},
      {R"([])", "fails"},
      {R"(42)", "fails"},
      {"", "fails"},
      {"not json", "fails"},
      {R"({"room":{"id":"r1"}}{})", "fails"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Describe(decodeUploadAnswer(c.body)), c.want);
  }
}

TEST(AnswerTest, NestingIsReadUpToTheBoundAndFailsBeyondIt) {
  // Deep nesting inside an ignored member is read up to 512 levels; deeper
  // is a failed answer, never a crash.
  auto nested = [](std::size_t levels) {
    return R"({"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_EQ(Describe(decodeUploadAnswer(nested(100))), "");
  EXPECT_EQ(Describe(decodeUploadAnswer(nested(512))), "");
  EXPECT_EQ(Describe(decodeUploadAnswer(nested(513))), "fails");
  EXPECT_FALSE(decodeLoginAnswer(nested(513)).has_value());
  EXPECT_FALSE(decodeLoginAnswer(nested(100000)).has_value());
}

}  // namespace
}  // namespace corvane::sender_internal
