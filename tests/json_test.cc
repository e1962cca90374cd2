/*
 * Pins down the JSON value type through its public functions: text goes in through Decode, is
 * looked up, converted or built by hand, and comes out through Encode. Two helpers wrap both ends,
 * so tables can compare values by their encoded text instead of walking them. That works because
 * encoding is deterministic: object keys come out sorted, and numbers keep the text they were read
 * with. The tests share no state and can run in any order.
 */
#include "recorder/json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Uses EXPECT rather than ASSERT because a function that returns a value can't use ASSERT. On
// failure the caller gets a null Value and carries on, so later mismatches in the same test may
// just follow from this one.
Value MustDecode(std::string_view text) {
  std::string err;
  std::optional<Value> v = Decode(text, &err);
  EXPECT_TRUE(v.has_value()) << text << ": " << err;
  return v.value_or(Value());
}

// A failed encode returns "", which matches no expected text in these tests: even an empty JSON
// string encodes as two quotes.
std::string MustEncode(const Value& v) {
  std::string err;
  std::optional<std::string> s = Encode(v, &err);
  EXPECT_TRUE(s.has_value()) << err;
  return s.value_or("");
}

// By default Decode stops after the first complete value, so "12 34" gives 12. Numbers are not
// normalised: 1E400 survives although no double can hold it, and 1.50 keeps its zero. For a
// repeated key the last value wins, and the escaped surrogate pair becomes one four-byte UTF-8
// character.
TEST(DecodeTest, ReadsTheFirstValueAndKeepsNumberTexts) {
  struct Case {
    const char* input;
    const char* encoded;  // the value encoded again
  } cases[] = {
      {" \n[1, 2 ,3]\t ", "[1,2,3]"},
      {"{\"a\":1} trailing text", "{\"a\":1}"},
      {"[1.50, 2e3, -0, 1E400, 0.1e-7]", "[1.50,2e3,-0,1E400,0.1e-7]"},
      {"{\"b\":true,\"a\":null,\"c\":false}", "{\"a\":null,\"b\":true,\"c\":false}"},
      {"{\"k\":1,\"k\":2}", "{\"k\":2}"},
      {"\"\\u00e9\\ud83d\\ude00\\n\\\"\"", "\"\xC3\xA9\xF0\x9F\x98\x80\\n\\\"\""},
      {"[] x", "[]"},
      {"12 34", "12"},
      {"{}", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(MustEncode(MustDecode(c.input)), c.encoded);
  }
}

TEST(DecodeTest, RejectsMalformedInput) {
  const char* cases[] = {"", "   ", "[1,2", "{\"a\":}", "nul", "[1,]", "{'a':1}", "\"open",
                         "+1", "-", "[1 2]", "{\"a\" 1}", "tru"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    // Declared inside the loop so that a message left by an earlier case can't satisfy the
    // non-empty check.
    std::string err;
    EXPECT_FALSE(Decode(c, &err).has_value());
    EXPECT_FALSE(err.empty());
  }
}

// The third argument turns text after the value into an error, while trailing whitespace, CR and
// LF included, stays allowed. "01" must fail here because a JSON number can't continue after a
// leading zero.
TEST(DecodeTest, WholeModeRejectsTrailingText) {
  std::string err;
  EXPECT_TRUE(Decode("{\"a\":1} \r\n", &err, /*whole=*/true).has_value());
  EXPECT_FALSE(Decode("{\"a\":1} x", &err, /*whole=*/true).has_value());
  EXPECT_FALSE(Decode("{}{}", &err, /*whole=*/true).has_value());
  EXPECT_FALSE(Decode("01", &err, /*whole=*/true).has_value());
  EXPECT_FALSE(Decode("[1] ]", &err, /*whole=*/true).has_value());
}

TEST(DecodeTest, BoundsNesting) {
  // Exactly kMaxDepth levels are accepted; the limit is inclusive.
  std::string at_limit = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(Decode(at_limit).has_value());

  // The brackets balance, so depth is the only reason to refuse this text.
  std::string over = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  EXPECT_FALSE(Decode(over).has_value());

  // A whole socket message of opening brackets is malformed, not a crash.
  std::string hostile(64u * 1024 * 1024, '[');
  std::string err;
  EXPECT_FALSE(Decode(hostile, &err).has_value());
  // The input is also unterminated, so the message is checked to show that the depth limit stopped
  // it and not the end of the text.
  EXPECT_NE(err.find("deep"), std::string::npos) << err;

  std::string objects;
  for (std::size_t i = 0; i < kMaxDepth + 1; ++i) objects += "{\"a\":";
  EXPECT_FALSE(Decode(objects).has_value());
}

TEST(ValueTest, DeepValuesAreDestroyedAndRefusedWithoutRecursion) {
  // Far deeper than any decoded document; destroying it must not overflow
  // the stack, and encoding it fails cleanly.
  Value v = Value::Int(1);
  for (int i = 0; i < 200000; ++i) {
    // Each pass wraps the previous value once more: i = 0 gives {"k":1}, i = 1 gives [{"k":1}],
    // and so on for 200000 levels.
    v = i % 2 ? Value::Array({v}) : Value::Obj({{"k", v}});
  }
  std::string err;
  EXPECT_FALSE(Encode(v, &err).has_value());
  EXPECT_FALSE(err.empty());
  // Replacing the outermost value tears the whole chain down here, at a known point, rather than
  // at the end of the test.
  v = Value();
  EXPECT_TRUE(v.is_null());
}

// The same child sits in the parent twice, and the inner scope destroys the parent first. The
// child must still encode in full afterwards.
TEST(ValueTest, SharedChildrenSurviveTheirParent) {
  Value child = MustDecode("{\"x\":[1,2]}");
  {
    Value parent = Value::Array({child, child});
    EXPECT_EQ(MustEncode(parent), "[{\"x\":[1,2]},{\"x\":[1,2]}]");
  }
  EXPECT_EQ(MustEncode(child), "{\"x\":[1,2]}");
}

// A missing key, an index past the end or a lookup on the wrong kind yields a null value, so
// lookups can be chained without checks in between.
TEST(ValueTest, LookupsNeverFail) {
  Value doc = MustDecode("{\"scores\":{\"kills\":3},\"list\":[10,20],\"n\":null}");
  EXPECT_EQ(doc["scores"]["kills"].text(), "3");
  EXPECT_TRUE(doc["missing"]["kills"].is_null());
  EXPECT_TRUE(doc["list"]["kills"].is_null());
  EXPECT_EQ(doc["list"].at(1).text(), "20");
  EXPECT_TRUE(doc["list"].at(2).is_null());
  EXPECT_TRUE(doc.at(0).is_null());
  EXPECT_TRUE(doc["n"].is_null());
  // is_null can't tell a member that is present but null from an absent one; object().contains
  // can.
  EXPECT_TRUE(doc.object().contains("n"));
  EXPECT_FALSE(doc.object().contains("missing"));
  EXPECT_TRUE(Value()["a"]["b"].is_null());
}

// The number's written form decides, not its value: 12.0 and 1e3 are whole numbers but are refused
// for their fraction or exponent. One step beyond either 64-bit limit gives nullopt instead of
// wrapping or clamping.
TEST(ConversionTest, AsInt) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"0", 0},
      {"-0", 0},
      {"42", 42},
      {"12.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1.5", std::nullopt},
      {"\"12\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(asInt(MustDecode(c.json)), c.want);
  }
}

// The two ends of the range differ: overflow such as 1e400 gives nullopt, while underflow such as
// 1e-400 gives 0.0.
TEST(ConversionTest, AsNumber) {
  struct Case {
    const char* json;
    std::optional<double> want;
  } cases[] = {
      {"1.50", 1.5},
      {"12", 12.0},
      {"-2e3", -2000.0},
      {"0.1", 0.1},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"1e-400", 0.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"\"12\"", std::nullopt},
      {"false", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(asNumber(MustDecode(c.json)), c.want);
  }
}

TEST(ConversionTest, KindsDoNotCross) {
  Value text = MustDecode("\"\"");
  Value word = MustDecode("\"abc\"");
  Value number = MustDecode("7");
  Value obj = MustDecode("{}");
  Value list = MustDecode("[]");
  Value null;

  // An empty string is still a string for asString; only nonEmpty treats it like a missing one.
  EXPECT_EQ(asString(text), std::optional<std::string_view>(""));
  EXPECT_FALSE(nonEmpty(text).has_value());
  EXPECT_EQ(nonEmpty(word), std::optional<std::string_view>("abc"));
  EXPECT_FALSE(asString(number).has_value());
  EXPECT_FALSE(asString(null).has_value());

  EXPECT_NE(asMap(obj), nullptr);
  EXPECT_TRUE(asMap(obj)->empty());
  EXPECT_EQ(asMap(null), nullptr);
  EXPECT_EQ(asMap(list), nullptr);

  // ASSERT stops the test before the next line dereferences the pointer.
  ASSERT_NE(asList(list), nullptr);
  EXPECT_TRUE(asList(list)->empty());
  EXPECT_EQ(asList(obj), nullptr);
  EXPECT_EQ(asList(word), nullptr);
}

TEST(ConversionTest, Round1UsesTheExactValueOfTheFloat) {
  struct Case {
    double in;
    double want;
  } cases[] = {
      {9.96, 10.0},  {0.04, 0.0},   {12.34, 12.3}, {12.35, 12.3}, {13.65, 13.7},
      {0.25, 0.2},   {0.75, 0.8},   {-0.25, -0.2}, {0.05, 0.1},   {2.5, 2.5},
      {1e300, 1e300}, {-3.96, -4.0}, {0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(round1(c.in), c.want);
  }
}

// A member that is null is copied, a missing one is left out rather than added as null, and a
// source that isn't an object gives an empty object.
TEST(ConversionTest, PickKeepsPresentMembersOnly) {
  Value src = MustDecode("{\"a\":null,\"c\":1.50,\"d\":2}");
  EXPECT_EQ(MustEncode(pick(src, {"a", "b", "c"})), "{\"a\":null,\"c\":1.50}");
  EXPECT_EQ(MustEncode(pick(src, {"x"})), "{}");
  EXPECT_EQ(MustEncode(pick(Value(), {"a"})), "{}");
  EXPECT_EQ(MustEncode(pick(MustDecode("[1]"), {"a"})), "{}");
}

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
      {Value::String("\xC0\xAF"), "\"\\ufffd\\ufffd\""},              // overlong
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

// Building the Value succeeds even for NaN and the infinities; the refusal comes from Encode. The
// number sits inside an array, so the error must also travel out of a nested element.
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

// Gives the fewest digits that read back as the same double, which for 0.1 + 0.2 takes 17. Plain
// notation holds from 0.000001 up to 1e20; 1e-7 and 1e21 switch to an exponent, written with a
// plus sign when positive and without zero padding.
TEST(FloatTest, ShortestFormLikeTheServiceExpects) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0.0, "0"},           {1.5, "1.5"},        {12.3, "12.3"},         {-4.0, "-4"},
      {123456789.0, "123456789"}, {0.000001, "0.000001"}, {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"}, {1e21, "1e+21"},     {1e20, "100000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Value::Float(c.in).text(), c.want);
  }
}

}  // namespace
}  // namespace corvane
