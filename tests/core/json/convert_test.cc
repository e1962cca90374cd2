#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/json_test_helpers.h"

namespace corvane {
namespace {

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

  EXPECT_EQ(asString(text), std::optional<std::string_view>(""));
  EXPECT_FALSE(nonEmpty(text).has_value());
  EXPECT_EQ(nonEmpty(word), std::optional<std::string_view>("abc"));
  EXPECT_FALSE(asString(number).has_value());
  EXPECT_FALSE(asString(null).has_value());

  EXPECT_NE(asMap(obj), nullptr);
  EXPECT_TRUE(asMap(obj)->empty());
  EXPECT_EQ(asMap(null), nullptr);
  EXPECT_EQ(asMap(list), nullptr);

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
      {9.96, 10.0},   {0.04, 0.0},   {12.34, 12.3}, {12.35, 12.3}, {13.65, 13.7},
      {0.25, 0.2},    {0.75, 0.8},   {-0.25, -0.2}, {0.05, 0.1},   {2.5, 2.5},
      {1e300, 1e300}, {-3.96, -4.0}, {0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(round1(c.in), c.want);
  }
}

TEST(ConversionTest, PickKeepsPresentMembersOnly) {
  Value src = MustDecode("{\"a\":null,\"c\":1.50,\"d\":2}");
  EXPECT_EQ(MustEncode(pick(src, {"a", "b", "c"})), "{\"a\":null,\"c\":1.50}");
  EXPECT_EQ(MustEncode(pick(src, {"x"})), "{}");
  EXPECT_EQ(MustEncode(pick(Value(), {"a"})), "{}");
  EXPECT_EQ(MustEncode(pick(MustDecode("[1]"), {"a"})), "{}");
}

TEST(ConversionTest, PickTakesEachPresentNameOnce) {
  Value src = MustDecode("{\"a\":1,\"b\":2,\"c\":3,\"d\":4}");
  EXPECT_EQ(MustEncode(pick(src, {"d", "a", "d", "x", "a"})), "{\"a\":1,\"d\":4}");
  std::vector<std::string_view> many;
  for (int i = 0; i < 10; ++i) {
    many.push_back("c");
    many.push_back("b");
  }
  EXPECT_EQ(MustEncode(pick(src, many)), "{\"b\":2,\"c\":3}");
}

}  // namespace
}  // namespace corvane
