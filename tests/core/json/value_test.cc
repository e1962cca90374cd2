#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/json/json_test_helpers.h"

namespace corvane {
namespace {

TEST(ValueTest, DeepValuesAreDestroyedAndRefusedWithoutRecursion) {
  // Far deeper than any decoded document; destroying it must not overflow
  // the stack, and encoding it fails cleanly.
  Value v = Value::Int(1);
  for (int i = 0; i < 200000; ++i) {
    v = i % 2 ? Value::Array({v}) : Value::Obj({{"k", v}});
  }
  std::string err;
  EXPECT_FALSE(Encode(v, &err).has_value());
  EXPECT_FALSE(err.empty());
  v = Value();
  EXPECT_TRUE(v.is_null());
}

TEST(ValueTest, SharedChildrenSurviveTheirParent) {
  Value child = MustDecode("{\"x\":[1,2]}");
  {
    Value parent = Value::Array({child, child});
    EXPECT_EQ(MustEncode(parent), "[{\"x\":[1,2]},{\"x\":[1,2]}]");
  }
  EXPECT_EQ(MustEncode(child), "{\"x\":[1,2]}");
}

TEST(ValueTest, LookupsNeverFail) {
  Value doc = MustDecode("{\"scores\":{\"kills\":3},\"list\":[10,20],\"n\":null}");
  EXPECT_EQ(doc["scores"]["kills"].text(), "3");
  EXPECT_TRUE(doc["missing"]["kills"].is_null());
  EXPECT_TRUE(doc["list"]["kills"].is_null());
  EXPECT_EQ(doc["list"].at(1).text(), "20");
  EXPECT_TRUE(doc["list"].at(2).is_null());
  EXPECT_TRUE(doc.at(0).is_null());
  EXPECT_TRUE(doc["n"].is_null());
  EXPECT_TRUE(doc.object().contains("n"));
  EXPECT_FALSE(doc.object().contains("missing"));
  EXPECT_TRUE(Value()["a"]["b"].is_null());
}

TEST(FloatTest, ShortestFormLikeTheServiceExpects) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {1.5, "1.5"},
      {12.3, "12.3"},
      {-4.0, "-4"},
      {123456789.0, "123456789"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Value::Float(c.in).text(), c.want);
  }
}

// Texts of every length around the 15 bytes a value holds itself, made by
// the factories and by the decoder, with the text at the very end of the
// input and with more input after it.
TEST(ValueTest, TextsKeepEveryLengthAndByte) {
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 40, 41, 104, 105, 5000}) {
    SCOPED_TRACE(n);
    std::string text;
    std::string digits;
    for (std::size_t i = 0; i < n; ++i) {
      text += static_cast<char>('A' + (i * 7) % 26);
      digits += static_cast<char>('1' + i % 9);
    }
    EXPECT_EQ(Value::String(text).text(), text);
    EXPECT_EQ(Value::Number(digits).text(), digits);
    EXPECT_TRUE(Value::String(text).is_string());
    EXPECT_TRUE(Value::Number(digits).is_number());

    Value at_end = MustDecode("\"" + text + "\"");
    EXPECT_EQ(asString(at_end), std::optional<std::string_view>(text));
    if (n > 0) {
      Value number_at_end = MustDecode(digits);
      EXPECT_EQ(number_at_end.text(), digits);
      EXPECT_TRUE(number_at_end.is_number());
    }
    Value followed =
        MustDecode("[\"" + text + "\"," + (n > 0 ? digits : "0") + "]" + std::string(32, ' '));
    EXPECT_EQ(followed.at(0).text(), text);
    EXPECT_EQ(followed.at(1).text(), n > 0 ? digits : "0");
    // An escape makes the reader hand the text over in parts.
    Value escaped = MustDecode("[\"\\t" + text + "\"]");
    EXPECT_EQ(escaped.at(0).text(), "\t" + text);
  }
  const std::string with_nul("a\0b\0", 4);
  EXPECT_EQ(Value::String(with_nul).text(), with_nul);
  EXPECT_EQ(MustDecode("\"a\\u0000b\\u0000\"").text(), with_nul);
  EXPECT_EQ(MustEncode(Value::String(with_nul)), "\"a\\u0000b\\u0000\"");
}

TEST(ValueTest, KindsAndRawAccessOfEveryKind) {
  struct Case {
    Value value;
    Value::Kind kind;
    bool boolean;
    std::string_view text;
  } cases[] = {
      {Value(), Value::Kind::kNull, false, ""},
      {Value::Bool(true), Value::Kind::kBool, true, ""},
      {Value::Bool(false), Value::Kind::kBool, false, ""},
      {Value::Int(-7), Value::Kind::kNumber, false, "-7"},
      {Value::Int(std::numeric_limits<std::int64_t>::min()), Value::Kind::kNumber, false,
       "-9223372036854775808"},
      {Value::String(""), Value::Kind::kString, false, ""},
      {Value::Array({}), Value::Kind::kList, false, ""},
      {Value::Array({Value::Int(1)}), Value::Kind::kList, false, ""},
      {Value::Obj(Object()), Value::Kind::kObject, false, ""},
      {Value::Obj({{"k", Value()}}), Value::Kind::kObject, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(MustEncode(c.value));
    EXPECT_EQ(c.value.kind(), c.kind);
    EXPECT_EQ(c.value.bool_value(), c.boolean);
    EXPECT_EQ(c.value.text(), c.text);
    EXPECT_EQ(c.value.list().empty(), c.kind != Value::Kind::kList || MustEncode(c.value) == "[]");
    EXPECT_EQ(c.value.object().empty(),
              c.kind != Value::Kind::kObject || MustEncode(c.value) == "{}");
  }
}

TEST(ValueTest, CopiesShareAndMovesHandOver) {
  const std::string long_text(40, 'x');
  Value doc = MustDecode("{\"a\":{\"b\":[1,\"" + long_text + "\"]},\"s\":\"short\"}");
  const std::string doc_text = MustEncode(doc);

  Value copy = doc;
  Value moved = std::move(copy);
  EXPECT_TRUE(copy.is_null());  // NOLINT(bugprone-use-after-move): moved-from is null
  EXPECT_EQ(MustEncode(moved), doc_text);

  Value text = doc["s"];
  Value text_moved = std::move(text);
  EXPECT_TRUE(text.is_null());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(text_moved.text(), "short");

  Value self = doc;
  const Value& alias = self;
  self = alias;
  EXPECT_EQ(MustEncode(self), doc_text);
  Value& same = self;
  self = std::move(same);
  EXPECT_EQ(MustEncode(self), doc_text);

  // A value replaced by one of its own members: the member must outlive the
  // container it is taken from.
  Value walk = MustDecode("{\"a\":{\"b\":[1,\"" + long_text + "\"]}}");
  walk = walk["a"];
  walk = walk["b"];
  walk = walk.at(1);
  EXPECT_EQ(walk.text(), long_text);

  Value list = Value::Array({doc, doc["a"], doc["s"]});
  doc = Value();
  moved = Value::Int(3);
  EXPECT_EQ(MustEncode(list), "[" + doc_text + ",{\"b\":[1,\"" + long_text + "\"]},\"short\"]");
}

TEST(ValueTest, SubValuesOutliveTheirDocument) {
  const std::string puuid(78, 'p');
  std::optional<Value> doc =
      Decode("{\"team\":[{\"puuid\":\"" + puuid + "\",\"cellId\":3,\"name\":\"Ahri\"}]," +
             "\"timer\":{\"phase\":\"BAN_PICK\",\"adjustedTimeLeftInPhase\":29.123456789012345}}");
  ASSERT_TRUE(doc.has_value());
  Value team = (*doc)["team"];
  Value member = team.at(0);
  Value id = member["puuid"];
  Value time = (*doc)["timer"]["adjustedTimeLeftInPhase"];
  Value phase = (*doc)["timer"]["phase"];
  Value picked = pick((*doc)["timer"], {"phase"});
  doc.reset();

  std::string_view kept = team.at(0)["puuid"].text();
  EXPECT_EQ(kept, puuid);
  EXPECT_EQ(id.text(), puuid);
  EXPECT_EQ(member["cellId"].text(), "3");
  EXPECT_EQ(member["name"].text(), "Ahri");
  EXPECT_EQ(time.text(), "29.123456789012345");
  EXPECT_EQ(phase.text(), "BAN_PICK");
  EXPECT_EQ(MustEncode(picked), "{\"phase\":\"BAN_PICK\"}");
}

// Copies of one document made, encoded and dropped on several threads at
// once, while the thread that decoded it lets go of it: every thread sees
// the document whole, and every node is freed once (the sanitizer build
// checks the latter).
TEST(ValueTest, ValuesAreSharedAcrossThreads) {
  std::string text = "{\"players\":[";
  for (int i = 0; i < 50; ++i) {
    if (i > 0) text += ',';
    text += "{\"cellId\":" + std::to_string(i) + ",\"puuid\":\"" + std::string(60, 'a' + i % 26) +
            "\",\"spells\":[4,12],\"summonerName\":\"player " + std::to_string(i) + "\"}";
  }
  text += "]}";
  std::optional<Value> doc = Decode(text);
  ASSERT_TRUE(doc.has_value());
  const std::string want = MustEncode(*doc);

  constexpr int kThreads = 4;
  std::atomic<int> started{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, copy = *doc] {
      ++started;
      for (int round = 0; round < 200; ++round) {
        List kept;
        for (const Value& p : copy["players"].list()) {
          kept.push_back(pick(p, {"puuid", "cellId"}));
          kept.push_back(p["spells"]);
        }
        Value whole = copy;
        if (Encode(whole) != want) ++wrong;
        if (kept.size() != 100 || kept[0]["puuid"].text() != std::string(60, 'a')) ++wrong;
      }
    });
  }
  while (started < kThreads) std::this_thread::yield();
  doc.reset();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

// Members are ordered by unsigned bytes, as std::string orders them, in
// objects small enough for a scan and in larger ones searched by halves.
// Member names above 15 bytes are shared by their repeats in a document.
// Every name must still read back exactly: repeated, escaped, more distinct
// long names than the decoder shares, and after the document is gone.
TEST(ObjectTest, LongMemberNamesReadBackHoweverTheyAreShared) {
  std::string doc = "[";
  for (int i = 0; i < 300; ++i) {
    // Three objects with the same long names, then one with 300 distinct ones.
    if (i < 3)
      doc += "{\"championPickIntent\":" + std::to_string(i) +
             ",\"assigned\\u0050osition\":\"p\",\"short\":1},";
  }
  doc += "{";
  for (int i = 0; i < 300; ++i) {
    if (i > 0) doc += ",";
    doc += "\"a distinct long member name " + std::to_string(i) + "\":" + std::to_string(i);
  }
  doc += "}]";
  Value picked;
  Key kept;
  {
    std::optional<Value> v = Decode(doc);
    ASSERT_TRUE(v.has_value());
    for (int i = 0; i < 3; ++i) {
      const Value& o = v->at(static_cast<std::size_t>(i));
      EXPECT_EQ(o["championPickIntent"].text(), std::to_string(i));
      EXPECT_EQ(o["assignedPosition"].text(), "p");
      EXPECT_EQ(o["short"].text(), "1");
    }
    const Value& wide = v->at(3);
    ASSERT_EQ(wide.object().size(), 300u);
    for (int i = 0; i < 300; ++i) {
      EXPECT_EQ(wide["a distinct long member name " + std::to_string(i)].text(), std::to_string(i));
    }
    picked = pick(v->at(1), {"championPickIntent", "assignedPosition"});
    kept = v->at(2).object().begin()->first;
  }
  EXPECT_EQ(Encode(picked).value_or(""), "{\"assignedPosition\":\"p\",\"championPickIntent\":1}");
  EXPECT_EQ(kept, "assignedPosition");
  Key copy = kept;
  kept = Key("short one");
  EXPECT_EQ(copy.view(), "assignedPosition");
  EXPECT_EQ(kept.view(), "short one");
}

// Threads that decode, encode and drop values end cleanly, and what one
// kept outlives it: each thread's cache of freed blocks is released when the
// thread ends (under the leak checker, a cache left behind is reported).
TEST(ValueTest, ThreadsThatUseValuesEndCleanly) {
  const std::string doc =
      R"({"n":[1,2,3],"players":[{"assignedPosition":"top","championPickIntent":1,)"
      R"("name":"a player name above fifteen bytes"}]})";
  Value kept;
  std::mutex mu;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          std::optional<Value> v = Decode(doc);
          ASSERT_TRUE(v.has_value());
          ASSERT_EQ(Encode(*v).value_or(""), doc);
          if (t == 0 && i == 199) {
            std::lock_guard<std::mutex> lock(mu);
            kept = (*v)["players"];
          }
        }
      });
    }
    for (std::thread& th : threads) th.join();
  }
  EXPECT_EQ(Encode(kept).value_or(""), R"([{"assignedPosition":"top","championPickIntent":1,)"
                                       R"("name":"a player name above fifteen bytes"}])");
}

TEST(ObjectTest, OrdersAndFindsKeysByUnsignedBytes) {
  const std::vector<std::string> fixed = {"",
                                          "a",
                                          "ab",
                                          "abcdefgh",
                                          "abcdefghi",
                                          "abcdefgg",
                                          "abcdefgh\x01",
                                          "abcdefghabcdefghX",
                                          "abcdefghabcdefghY",
                                          "\xC3\xA9",
                                          "\x7f",
                                          "Z",
                                          "aaaaaaa",
                                          "aaaaaaab",
                                          "championId",
                                          "championPickIntent",
                                          std::string("ab\0", 3),
                                          std::string("a\0", 2),
                                          std::string("abcdefgh\0", 9)};
  for (std::size_t extra : {std::size_t(0), std::size_t(30)}) {
    std::vector<std::string> keys = fixed;
    for (std::size_t i = 0; i < extra; ++i) keys.push_back("member" + std::to_string(i * 37 % 101));
    std::vector<std::string> want = keys;
    std::sort(want.begin(), want.end());
    // Given in reverse (sorted by the object) and already in order (kept).
    for (bool in_order : {false, true}) {
      SCOPED_TRACE(testing::Message() << keys.size() << (in_order ? " in order" : " reversed"));
      std::vector<Object::Member> members;
      for (std::size_t i = 0; i < want.size(); ++i) {
        const std::string& k = in_order ? want[i] : want[want.size() - 1 - i];
        members.emplace_back(k, Value::String(k));
      }
      Object o(std::move(members));

      std::vector<std::string> got;
      for (const auto& m : o) got.push_back(m.first.str());
      EXPECT_EQ(got, want);

      for (const std::string& k : keys) {
        const Value* v = o.find(k);
        ASSERT_NE(v, nullptr) << k;
        EXPECT_EQ(v->text(), k);
      }
      for (std::string_view absent : {"b", "abc", "abcdefghij", "abcdefghabcdefgh", "\xC3",
                                      "championI", "member", "zzzzzzzzzzzzzzzzzzzz"}) {
        EXPECT_EQ(o.find(absent), nullptr) << absent;
      }
      EXPECT_EQ(o.find(std::string_view("ab\0\0", 4)), nullptr);
    }
  }
}

// Pairs whose first eight bytes tie, given in the wrong order.
TEST(ObjectTest, OrdersKeysThatShareTheirFirstEightBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("ab\0", 3), "ab"},
      {std::string("a\0", 2), "a"},
      {"abcdefgh\x01", "abcdefgh"},
      {"abcdefghY", "abcdefghX"},
      {"abcdefghabcdefgh", "abcdefghabcdefg"},
  };
  for (const auto& [later, earlier] : cases) {
    SCOPED_TRACE(earlier);
    Object o({{later, Value::Int(1)}, {earlier, Value::Int(2)}});
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o.begin()->first, earlier);
    EXPECT_EQ(o.find(later)->text(), "1");
    EXPECT_EQ(o.find(earlier)->text(), "2");
  }
}

}  // namespace
}  // namespace corvane
