#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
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
  const char* cases[] = {"",       "   ", "[1,2", "{\"a\":}", "nul",       "[1,]", "{'a':1}",
                         "\"open", "+1",  "-",    "[1 2]",    "{\"a\" 1}", "tru"};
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

// Costs as kMaxDecodedBytes counts them: a document decodes with a budget
// of exactly its cost and is too large with one byte less.
TEST(DecodeTest, BudgetCountsTheDecodedForm) {
  const std::string long_text(40, 'x');
  struct Case {
    std::string input;
    std::size_t cost;
  } cases[] = {
      {"7", 16},
      {"[]", 16},
      {"[true,null,0]", 16 + 64 + 3 * 16},
      {"{\"k\":[1]}", (16 + 64) + 16 + (16 + 64 + 16)},
      {"\"" + long_text + "\"", 16 + 32 + 40},
      // A long name escaped: its node and its copy kept while decoding.
      {"{\"\\u0041" + long_text + "\":null}", (16 + 64) + 16 + (16 + 32 + 41) + (64 + 41)},
      // Text split by escapes is charged whole, once.
      {"\"a\\nb\\tc\"", 16},
      {"\"" + long_text + "\\n" + long_text + "\"", 16 + 32 + 81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string err;
    EXPECT_TRUE(Decode(c.input, &err, false, c.cost).has_value()) << err;
    EXPECT_FALSE(Decode(c.input, &err, false, c.cost - 1).has_value());
    EXPECT_EQ(err.rfind(kTooLargeError, 0), 0u) << err;
  }
}

// A document over the budget fails as too large wherever it goes over: in
// one long list, in a huge text (whole or in escaped parts), in many
// members, or in many small containers; the next document decodes as usual.
TEST(DecodeTest, RefusesDocumentsOverTheBudget) {
  constexpr std::size_t kBudget = 64 * 1024;
  auto repeat = [](std::string_view part, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += part;
    return s;
  };
  const std::string cases[] = {
      "[" + repeat("0,", 5000) + "0]",
      "\"" + std::string(kBudget, 'a') + "\"",
      "\"" + repeat("\\n", kBudget) + "\"",
      "{\"k\":\"" + repeat("ab\\u00e9", kBudget / 4) + "\"}",
      "{" + repeat("\"a\":0,", 3000) + "\"b\":0}",
      "[" + repeat("[[]],", 1000) + "[]]",
      "[" + repeat("{\"a long name of a member\":1},", 500) + "0]",
      "[" + repeat("\"a text that is over fifteen bytes\",", 1000) + "0]",
      // Over the budget before a syntax error further on.
      "[" + repeat("[0],", 1000) + "0,}",
      // Read again for its lone surrogate, and then over the budget.
      "[\"\\ud800\"," + repeat("0,", 5000) + "0]",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c.substr(0, 40));
    std::string err;
    EXPECT_FALSE(Decode(c, &err, false, kBudget).has_value());
    EXPECT_EQ(err.rfind(kTooLargeError, 0), 0u) << err;
    EXPECT_FALSE(Decode(c, &err, /*whole=*/true, kBudget).has_value());
    EXPECT_EQ(err.rfind(kTooLargeError, 0), 0u) << err;
    // With a budget of exactly its cost: each document has the whole budget.
    std::optional<Value> next =
        Decode("{\"z\":[4,\"a text that is over fifteen\"]}", &err, false, 269);
    ASSERT_TRUE(next.has_value()) << err;
    EXPECT_EQ(MustEncode(*next), "{\"z\":[4,\"a text that is over fifteen\"]}");
  }
  // The default is far above any document of the client or the game.
  std::string large = "[" + repeat("{\"championId\":157,\"summonerId\":1234567890},", 20000) + "0]";
  EXPECT_TRUE(Decode(large).has_value());
  std::string err;
  EXPECT_FALSE(Decode("[" + repeat("0,", kMaxDecodedBytes / 16) + "0]", &err).has_value());
  EXPECT_EQ(err.rfind(kTooLargeError, 0), 0u) << err;
}

// A Prune leaves out the members of the objects its path leads to that it
// does not keep, wherever they stand and whatever they hold; the rest of the
// document is as Decode makes it.
TEST(DecodeTest, PruneLeavesOutMembersOfTheObjectsOnItsPath) {
  struct Case {
    std::vector<std::string_view> path;
    std::string input;
    std::string encoded;
    bool pruned;
  } cases[] = {
      {{}, R"({"a":1,"b":[1,{"a":2}],"k":"x"})", R"({"k":"x"})", true},
      // Only the object at the path's end; the same names elsewhere stay.
      {{"d"},
       R"({"d":{"k":{"z":1},"x":{"k":1}},"x":{"k":1,"y":2}})",
       R"({"d":{"k":{"z":1}},"x":{"k":1,"y":2}})",
       true},
      // A list on the way stands for each of its elements; one at the end
      // for each object in it.
      {{"d"},
       R"([8,"t",{"d":{"k":1,"y":[[[]]]}},{"d":[{"k":2,"y":3},5,[{"y":1}]]}])",
       R"([8,"t",{"d":{"k":1}},{"d":[{"k":2},5,[{}]]}])",
       true},
      {{"d", "e"},
       R"({"d":{"e":{"k":1,"y":2},"y":{"e":{"y":3}}}})",
       R"({"d":{"e":{"k":1},"y":{"e":{"y":3}}}})",
       true},
      // Names and texts with escapes, kept or left out; a lone surrogate in
      // a member left out still makes the document read again.
      {{"d"},
       R"({"d":{"\u006b":"a\nb","y":"c\u00e9\"d","z\u0041":{"q\u0041":"\ud800"}}})",
       R"({"d":{"k":"a\nb"}})",
       true},
      {{"d"},
       R"({"d":{"y":-1.5e300,"z":12345678901234567890123,"w":null,"v":false,"k":true}})",
       R"({"d":{"k":true}})",
       true},
      {{"d"}, R"({"d":{"y":1,"k":2,"y":3,"k":4}})", R"({"d":{"k":4}})", true},
      {{"d"}, R"({"d":{"y":{"k":[1,2,{"k":3}]}}})", R"({"d":{}})", true},
      // Nothing to leave out.
      {{"d"}, R"({"d":{"k":[{"y":1}]}})", R"({"d":{"k":[{"y":1}]}})", false},
      {{"d"}, R"({"d":5,"e":{"y":1}})", R"({"d":5,"e":{"y":1}})", false},
      {{"d"}, R"("d")", R"("d")", false},
  };
  const std::string_view keep[] = {"k"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    bool pruned = !c.pruned;
    std::string err;
    std::optional<Value> v = Decode(c.input, Prune{c.path, keep}, &pruned, &err);
    ASSERT_TRUE(v.has_value()) << err;
    EXPECT_EQ(MustEncode(*v), c.encoded);
    EXPECT_EQ(pruned, c.pruned);
  }
}

TEST(DecodeTest, PruneStillReadsWhatItLeavesOut) {
  const std::string_view path[] = {"d"};
  const std::string_view keep[] = {"k"};
  const Prune prune{path, keep};
  for (const char* bad : {R"({"d":{"y":[1,}})", R"({"d":{"y":{"k" 1}}})", R"({"d":{"y":"open)",
                          R"({"d":{"y":tru,"k":1}})"}) {
    SCOPED_TRACE(bad);
    bool pruned = false;
    std::string err;
    EXPECT_FALSE(Decode(bad, prune, &pruned, &err).has_value());
    EXPECT_FALSE(err.empty());
  }
  // What is left out costs none of the budget; what is kept does.
  // 200,000 lists of one number: 96 bytes each, decoded.
  std::string zeros = "[";
  for (std::size_t i = 0; i < 200000; ++i) zeros += "[0],";
  zeros += "0]";
  bool pruned = false;
  std::string err;
  std::optional<Value> v = Decode(R"({"d":{"k":1,"y":)" + zeros + "}}", prune, &pruned, &err);
  ASSERT_TRUE(v.has_value()) << err;
  EXPECT_EQ(MustEncode(*v), R"({"d":{"k":1}})");
  EXPECT_FALSE(Decode(R"({"d":{"k":1,"y":)" + zeros + "}}").has_value());
  EXPECT_FALSE(Decode(R"({"d":{"k":)" + zeros + "}}", prune, &pruned, &err).has_value());
  EXPECT_EQ(err.rfind(kTooLargeError, 0), 0u) << err;
}

// A surrogate escape that is not half of a pair stands for U+FFFD, in texts
// and names alike; pairs still make their one character, and an escaped
// backslash followed by "u" is no escape.
TEST(DecodeTest, LoneSurrogateEscapesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* input;
    std::string text;  // of the string, or of the first string in the list
  } cases[] = {
      {R"("\ud800")", fffd},
      {R"("\uDBFF")", fffd},
      {R"("a\udc00b")", "a" + fffd + "b"},
      {R"("\udfff\ud800")", fffd + fffd},
      {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
      {R"("\ud83d\ude00\ud83d")", "\xF0\x9F\x98\x80" + fffd},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ud800x")", fffd + "x"},
      {R"("\ud800\n")", fffd + "\n"},
      {R"(["\\ud800", "\ud800"])", "\\ud800"},
      {R"("\\\ud800")", "\\" + fffd},
      {R"(["a text longer than fifteen \ud800 and \u00e9 after it"])",
       "a text longer than fifteen " + fffd + " and \xC3\xA9 after it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Value v = MustDecode(c.input);
    EXPECT_EQ(v.is_list() ? v.at(0).text() : v.text(), c.text);
  }
  EXPECT_EQ(MustDecode(R"(["\\ud800", "\ud800"])").at(1).text(), fffd);

  Value named = MustDecode(
      R"({"\udfffname":{"a\ud800":1, "a long name \udbff\udbff of a member":[12,"\ud800"]},)"
      R"("ok":"\u00e9"})");
  EXPECT_EQ(asInt(named["\xEF\xBF\xBDname"]["a\xEF\xBF\xBD"]), 1);
  const Value& list = named["\xEF\xBF\xBDname"]["a long name " + fffd + fffd + " of a member"];
  EXPECT_EQ(list.at(0).text(), "12");
  EXPECT_EQ(list.at(1).text(), fffd);
  EXPECT_EQ(named["ok"].text(), "\xC3\xA9");
  // Encoded as the character, like other text.
  EXPECT_EQ(MustEncode(MustDecode(R"({"\udc00":"\ud800"})")),
            "{\"" + fffd + "\":\"" + fffd + "\"}");
}

// Other faults near a bad surrogate are still errors, at the offsets the
// reader gives for the same document with U+FFFD escaped in its place.
TEST(DecodeTest, LoneSurrogatesDoNotHideOtherFaults) {
  struct Case {
    const char* input;
    const char* same_shape;  // with \ufffd instead
  } cases[] = {
      {R"("\ud800)", R"("\ufffd)"},
      {R"(["\ud800", x])", R"(["\ufffd", x])"},
      {R"(["\ud800\u12"])", R"(["\ufffd\u12"])"},
      {R"({"\udc00" 1})", R"({"\ufffd" 1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string err;
    std::string expected;
    EXPECT_FALSE(Decode(c.input, &err).has_value());
    EXPECT_FALSE(Decode(c.same_shape, &expected).has_value());
    EXPECT_EQ(err, expected);
  }
  std::string err;
  EXPECT_FALSE(Decode(R"("\ud800" x)", &err, /*whole=*/true).has_value());
  EXPECT_TRUE(Decode(R"("\ud800" )", &err, /*whole=*/true).has_value()) << err;
}

}  // namespace
}  // namespace corvane
