#include "core/json/json.h"

#include <cstddef>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json/json_test_helpers.h"

namespace corvane {
namespace {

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
    std::string err;
    EXPECT_FALSE(Decode(c, &err).has_value());
    EXPECT_FALSE(err.empty());
  }
}

// Each thread keeps its building stacks from one document to the next: what
// a broken document left half-built must not turn up in the next one, and a
// document far larger than usual must decode whole.
TEST(DecodeTest, EachDocumentStartsFromNothing) {
  const char* broken[] = {"[1,2,{\"a\":[3,", "{\"k\":{\"x\":\"a long text above fifteen\",",
                          "[[[[{\"a\":1}", "{\"a\":1,\"b\":[true,null],\"c\" 2}"};
  for (const char* b : broken) {
    SCOPED_TRACE(b);
    ASSERT_FALSE(Decode(b).has_value());
    std::optional<Value> v = Decode("{\"z\":[4]}");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(Encode(*v).value_or(""), "{\"z\":[4]}");
  }
  std::string big = "[";
  for (int i = 0; i < 20000; ++i) big += std::to_string(i) + ",";
  big += "{\"last\":true}]";
  std::optional<Value> v = Decode(big);
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->list().size(), 20001u);
  EXPECT_EQ(v->at(19999).text(), "19999");
  EXPECT_TRUE(v->at(20000)["last"].bool_value());
  std::optional<Value> small = Decode("[\"after\"]");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(Encode(*small).value_or(""), "[\"after\"]");
}

TEST(DecodeTest, WholeModeRejectsTrailingText) {
  std::string err;
  EXPECT_TRUE(Decode("{\"a\":1} \r\n", &err, /*whole=*/true).has_value());
  EXPECT_FALSE(Decode("{\"a\":1} x", &err, /*whole=*/true).has_value());
  EXPECT_FALSE(Decode("{}{}", &err, /*whole=*/true).has_value());
  EXPECT_FALSE(Decode("01", &err, /*whole=*/true).has_value());
  EXPECT_FALSE(Decode("[1] ]", &err, /*whole=*/true).has_value());
}

TEST(DecodeTest, BoundsNesting) {
  std::string at_limit = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(Decode(at_limit).has_value());

  std::string over = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  EXPECT_FALSE(Decode(over).has_value());

  // A whole socket message of opening brackets is malformed, not a crash.
  std::string hostile(64u * 1024 * 1024, '[');
  std::string err;
  EXPECT_FALSE(Decode(hostile, &err).has_value());
  EXPECT_NE(err.find("deep"), std::string::npos) << err;

  std::string objects;
  for (std::size_t i = 0; i < kMaxDepth + 1; ++i) objects += "{\"a\":";
  EXPECT_FALSE(Decode(objects).has_value());
}

TEST(DecodeTest, KeysWithEscapesAndManyOpenObjects) {
  struct Case {
    const char* input;
    const char* encoded;
  } cases[] = {
      {"{\"a\\u0062\":1,\"c\":2}", "{\"ab\":1,\"c\":2}"},
      {"{\"z\":{\"y\":{\"x\":[{\"w\":1},{\"v\":2}],\"u\":3},\"t\":4},\"s\":5}",
       "{\"s\":5,\"z\":{\"t\":4,\"y\":{\"u\":3,\"x\":[{\"w\":1},{\"v\":2}]}}}"},
      {"{\"long key with an \\\"escape\\\" in it\":{\"another long escaped \\\\ key\":true}}",
       "{\"long key with an \\\"escape\\\" in it\":{\"another long escaped \\\\ key\":true}}"},
      {"{\"b\":1,\"a\\u0000\":2,\"a\":3}", "{\"a\":3,\"a\\u0000\":2,\"b\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(MustEncode(MustDecode(c.input)), c.encoded);
  }
}

}  // namespace
}  // namespace corvane
