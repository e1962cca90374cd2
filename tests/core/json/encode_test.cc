#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/json/json_test_helpers.h"

namespace corvane {
namespace {

TEST(EncodeTest, WritesTheServiceConvention) {
  struct Case {
    Value value;
    const char* want;
  } cases[] = {
      {Value::Obj({{"type", Value::String("x")}, {"client_ts", Value::Int(5)}, {"B", Value()}}),
       "{\"B\":null,\"client_ts\":5,\"type\":\"x\"}"},
      {Value::String("<a href=\"x\">&</a>"),
       "\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\""},
      {Value::String("line\nbreak\ttab\rcr\b\f\x01\x1f\x7f"),
       "\"line\\nbreak\\ttab\\rcr\\b\\f\\u0001\\u001f\x7f\""},
      {Value::String("back\\slash"), "\"back\\\\slash\""},
      {Value::String("sep\xE2\x80\xA8par\xE2\x80\xA9"), "\"sep\\u2028par\\u2029\""},
      {Value::String("K\xC3\xA9vin \xE6\x97\xA5\xF0\x9F\x98\x80"),
       "\"K\xC3\xA9vin \xE6\x97\xA5\xF0\x9F\x98\x80\""},
      {Value::String("bad\xFFutf\xC3"), "\"bad\\ufffdutf\\ufffd\""},
      {Value::String("\xED\xA0\x80"), "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
      {Value::String("\xC0\xAF"), "\"\\ufffd\\ufffd\""},             // overlong
      {Value::Array({Value::Number("1.50"), Value::Number("2e3"), Value::Bool(false)}),
       "[1.50,2e3,false]"},
      {Value::Obj({{"z", Value::Array({})}, {"a", Value::Obj(Object())}}), "{\"a\":{},\"z\":[]}"},
      {Value::Obj({{"b", Value::Int(1)}, {"a\xC3\xA9", Value::Int(2)}, {"aa", Value::Int(3)}}),
       "{\"aa\":3,\"a\xC3\xA9\":2,\"b\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(MustEncode(c.value), c.want);
  }
}

TEST(EncodeTest, EscapesKeysLikeStrings) {
  EXPECT_EQ(MustEncode(Value::Obj({{"<k>", Value::Int(1)}})), "{\"\\u003ck\\u003e\":1}");
}

TEST(EncodeTest, RefusesNumbersWithoutJsonForm) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    std::string err;
    EXPECT_FALSE(Encode(Value::Array({Value::Float(d)}), &err).has_value());
    EXPECT_NE(err.find("unsupported value"), std::string::npos) << err;
  }
}

TEST(EncodeTest, DecodedDocumentsRoundTrip) {
  const char* doc =
      "{\"actions\":[[{\"championId\":266,\"completed\":true,\"id\":1}]],"
      "\"timer\":{\"adjustedTimeLeftInPhase\":29.5e0,\"phase\":\"BAN_PICK\"}}";
  EXPECT_EQ(MustEncode(MustDecode(doc)), doc);
}

// Long texts are written a piece at a time; escapes and multi-byte
// sequences that straddle a piece's end come out whole.
TEST(EncodeTest, LongTextsKeepEscapesAcrossPieces) {
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string pad(4095, 'a');
  struct Case {
    std::string text;
    std::string want;  // without the quotes
  } cases[] = {
      {repeat("\x01", 9000), repeat("\\u0001", 9000)},
      {pad + "\xC3\xA9" + "b", pad + "\xC3\xA9" + "b"},
      {pad + "\xE2\x80\xA8" + "b", pad + "\\u2028b"},
      {pad + "\xF0\x9F\x98\x80", pad + "\xF0\x9F\x98\x80"},
      {pad + "\xFF" + "b", pad + "\\ufffdb"},
      {pad + "\xE2\x80", pad + "\\ufffd\\ufffd"},
      {repeat("<>&\"\\", 3000), repeat("\\u003c\\u003e\\u0026\\\"\\\\", 3000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(MustEncode(Value::String(c.text)), "\"" + c.want + "\"");
    EXPECT_EQ(MustEncode(Value::Obj({{c.text, Value()}})), "{\"" + c.want + "\":null}");
  }
}

}  // namespace
}  // namespace corvane
