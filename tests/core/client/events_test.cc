#include "core/client/events.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

// ---- Pre-filter ----

bool NaiveWanted(std::string_view bytes) {
  for (std::string_view w : wantedURIs) {
    if (bytes.find(w) != std::string_view::npos) return true;
  }
  return false;
}

TEST(WantedTest, FindsAWantedPathAnywhere) {
  struct Case {
    std::string bytes;
    bool want;
  } cases[] = {
      {"", false},
      {"/lol-champ-select/v1/session", true},
      {"/lol-gameflow/v1/gameflow-phase", true},
      {"/lol-gameflow/v1/session", true},
      {"x/lol-gameflow/v1/sessionx", true},
      {"/lol-champ-select/v1/session/my-selection", true},
      {"/lol-gameflow/v1/sessio", false},
      {"/lol-champ-select/v1/sessio", false},
      {"/lol-gameflow/v1/gameflow-phas", false},
      {"/LOL-gameflow/v1/session", false},
      {"/lol-gameflow/v2/session", false},
      {"/lol-lol-gameflow/v1/session", false},
      {"/lol-/lol-gameflow/v1/session", true},
      {"not json at all /lol-gameflow/v1/session {{{", true},
      {std::string(1000, '/') + "/lol-gameflow/v1/session", true},
      {"/lol-gameflow/v1/session" + std::string(1000, 's'), true},
      {std::string(5000, 's') + "/lol-chat/v1/session", false},
      {std::string("/lol-gameflow\0/v1/session", 25), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 60));
    EXPECT_EQ(wanted(c.bytes), c.want);
    EXPECT_EQ(NaiveWanted(c.bytes), c.want);
  }
}

TEST(WantedTest, AgreesWithAPlainSearchOnRandomText) {
  // Text built from pieces of the wanted paths, so near misses abound.
  const std::vector<std::string> pieces = {"/",
                                           "lol-",
                                           "/lol-",
                                           "gameflow",
                                           "champ-select",
                                           "/v1/",
                                           "session",
                                           "sessio",
                                           "-phase",
                                           "gameflow-phas",
                                           "v1",
                                           "\"",
                                           "x",
                                           "/lol-gameflow/v1/",
                                           "/lol-champ-select/v1/",
                                           "ss"};
  std::mt19937 rng(12345);
  int hits = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    bool want = NaiveWanted(text);
    hits += want;
    ASSERT_EQ(wanted(text), want) << text;
  }
  EXPECT_GT(hits, 100);  // the table covers both answers
}

// The last bytes of a message are searched first: a path anywhere around the
// edge of that stretch, inside, across or before it, is found all the same.
TEST(WantedTest, FindsAPathAtEveryDistanceFromTheEnd) {
  for (std::string_view w : wantedURIs) {
    for (std::size_t from_end = w.size(); from_end <= 400; ++from_end) {
      std::string text(1000, 's');
      text.replace(text.size() - from_end, w.size(), w);
      ASSERT_TRUE(wanted(text)) << w << " ending " << from_end - w.size()
                                << " bytes before the end";
      // The same text with the path broken by one byte is refused.
      text[text.size() - from_end + w.size() / 2] = '#';
      ASSERT_FALSE(wanted(text)) << w << " " << from_end;
    }
  }
}

// ---- Frames ----

TEST(ParseMessageTest, TakesEventFrames) {
  struct Case {
    std::string frame;
    std::string uri, kind, data;  // data encoded
  } cases[] = {
      {R"([8,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/gameflow-phase","eventType":"Update","data":"ChampSelect"}])",
       "/lol-gameflow/v1/gameflow-phase", "Update", R"("ChampSelect")"},
      {R"( [ 8 , "x" , {"data":{"myTeam":[],"n":1.50},"eventType":"Create","uri":"/lol-champ-select/v1/session"} , 4 ] )",
       "/lol-champ-select/v1/session", "Create", R"({"myTeam":[],"n":1.50})"},
      {R"([8,"OnJsonApiEvent",{"uri":"/lol-champ-select/v1/session"}])",
       "/lol-champ-select/v1/session", "", "null"},
      {R"([8,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session","eventType":7,"data":null}])",
       "/lol-gameflow/v1/session", "", "null"},
      // A longer path keeps its own uri; routing decides later.
      {R"([8,"OnJsonApiEvent",{"uri":"/lol-champ-select/v1/session/timer","eventType":"Update","data":1}])",
       "/lol-champ-select/v1/session/timer", "Update", "1"},
      // Another resource that merely mentions a wanted path passes.
      {R"([8,"OnJsonApiEvent",{"uri":"/lol-chat/v1/me","data":"/lol-gameflow/v1/session"}])",
       "/lol-chat/v1/me", "", R"("/lol-gameflow/v1/session")"},
      {R"([8,null,{"uri":"","data":"/lol-gameflow/v1/session"}])", "", "",
       R"("/lol-gameflow/v1/session")"},
      {R"([8,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session","data":[]}] trailing)",
       "/lol-gameflow/v1/session", "", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    std::optional<message> m = parseMessage(c.frame);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->uri, c.uri);
    EXPECT_EQ(m->kind, c.kind);
    EXPECT_EQ(Encode(m->data).value_or("?"), c.data);
  }
}

TEST(ParseMessageTest, DropsEverythingElse) {
  const char* cases[] = {
      R"([8,"OnJsonApiEvent",{"uri":"/lol-chat/v1/me","eventType":"Update","data":1}])",
      R"([8.0,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session"}])",
      R"([8e0,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session"}])",
      R"(["8","OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session"}])",
      R"([5,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session"}])",
      R"([8,"OnJsonApiEvent"] /lol-gameflow/v1/session)",
      R"([8,"OnJsonApiEvent",["/lol-gameflow/v1/session"]])",
      R"([8,"OnJsonApiEvent",{"uri":7,"data":"/lol-gameflow/v1/session"}])",
      R"([8,"OnJsonApiEvent",{"data":"/lol-gameflow/v1/session"}])",
      R"({"0":8,"2":{"uri":"/lol-gameflow/v1/session"}})",
      R"([8,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session")",
      "/lol-gameflow/v1/session",
      "",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(parseMessage(c).has_value());
  }
}

}  // namespace
}  // namespace corvane
