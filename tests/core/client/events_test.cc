#include "core/client/events.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/tracker.h"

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
      // A session's members that the tracker does not read are left out.
      {R"( [ 8 , "x" , {"data":{"myTeam":[],"n":1.50},"eventType":"Create","uri":"/lol-champ-select/v1/session"} , 4 ] )",
       "/lol-champ-select/v1/session", "Create", R"({"myTeam":[]})"},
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

// A champion-select session as the client writes it: every member the
// tracker reads, and more that it does not, some of them large, nested or
// with escapes; `chat` tells the champion select apart.
std::string SessionDoc(std::string_view chat, std::string_view extra = "") {
  std::string players;
  for (int i = 0; i < 40; ++i) {
    players += std::string(i == 0 ? "" : ",") + R"({"cellId":)" + std::to_string(i % 10) +
               R"(,"championId":)" + std::to_string(100 + i) +
               R"(,"nameVisibilityType":"HIDDEN","selectedSkinId":7,"wardSkinId":-1})";
  }
  return std::string(R"({"actions":[[{"actorCellId":0,"championId":0,"completed":false,"id":1,)") +
         R"("isAllyAction":true,"isInProgress":true,"pickTurn":1,"type":"ban"}],[]],)" +
         R"("allowRerolling":false,"bans":{"myTeamBans":[],"numBans":10,"theirTeamBans":[]},)" +
         R"("benchChampions":[{"championId":12,"isPriority":false,"x":1}],)" +
         R"("benchEnabled":false,"benchPadding":[)" + players + "]," +
         R"("chatDetails":{"mucJwtDto":{"jwt":"e30"},"multiUserChatId":")" + std::string(chat) +
         R"("},"counter":5,"gameId":7214530982,"isSpectating":false,)" +
         R"("loc\u0061lPlayerCellId":2,"myTeam":[{"assignedPosition":"top","cellId":0,)" +
         R"("championId":0,"championPickIntent":266,"gameName":"Kestrel","puuid":"p0",)" +
         R"("tagLine":"EUW","wardSkinId":-1}],"n\u00e9":"\"quoted\"","numbers":[1.5e3,-0,2],)" +
         R"("theirTeam":[{"cellId":5,"championId":0,"puuid":"p5"}],"timer":{)" +
         R"("adjustedTimeLeftInPhase":29000,"internalNowInEpochMs":1799068894045,)" +
         R"("isInfinite":false,"phase":"BAN_PICK","totalTimeInPhase":30000,"x":[{}]},)" +
         R"("trades":[{"cellId":1,"id":3,"state":"AVAILABLE"}])" + std::string(extra) + "}";
}

std::string Frame(std::string_view kind, std::string_view data, std::string_view uri) {
  return std::string(R"([8,"OnJsonApiEvent",{"data":)") + std::string(data) + R"(,"eventType":")" +
         std::string(kind) + R"(","uri":")" + std::string(uri) + R"("}])";
}

// The records of a run of session documents, each given as a frame.
std::vector<std::string> Records(const std::vector<std::pair<std::string, std::string>>& steps,
                                 bool framed) {
  Tracker t("6f1c2a9e-4b7d-4c3e-9a21-5d8e7f0b3c64");
  std::vector<std::string> out;
  std::int64_t ts = 1799068894000;
  for (const auto& [kind, doc] : steps) {
    Value data;
    if (framed) {
      std::optional<message> m = parseMessage(Frame(kind, doc, kSessionURI));
      EXPECT_TRUE(m.has_value());
      if (m) data = m->data;
    } else {
      data = Decode(doc).value_or(Value());
    }
    for (const Value& r : t.OnSession(kind, data, ts += 50)) out.push_back(Encode(r).value_or("?"));
  }
  return out;
}

TEST(ParseMessageTest, SessionsGiveTheTrackerWhatTheWholeDocumentWould) {
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"Create", SessionDoc("chat-1")},
      {"Update", SessionDoc("chat-1", R"(,"benchChampionIds":[1,2])")},
      {"Update", SessionDoc("chat-1", R"(,"timer":7)")},
      // Another champion select ends the draft.
      {"Update", SessionDoc("chat-2")},
      {"Update", R"({"myTeam":[],"bans":{"numBans":"x"},"gameId":1})"},
      {"Delete", "{}"},
  };
  const std::vector<std::string> whole = Records(steps, false);
  EXPECT_EQ(Records(steps, true), whole);
  EXPECT_GT(whole.size(), steps.size());
}

TEST(ParseMessageTest, LeavesOutOnlyTheSessionsOwnMembers) {
  const std::string doc = SessionDoc("chat-1");
  std::optional<message> m = parseMessage(Frame("Update", doc, kSessionURI));
  ASSERT_TRUE(m.has_value());
  std::vector<std::string> names;
  for (const auto& [key, value] : m->data.object()) names.push_back(key.str());
  EXPECT_EQ(names,
            (std::vector<std::string>{"actions", "bans", "benchChampions", "chatDetails", "gameId",
                                      "localPlayerCellId", "myTeam", "theirTeam", "timer"}));
  // The members kept are whole, below their own level too.
  const Value full = Decode(doc).value_or(Value());
  for (const auto& [key, value] : m->data.object()) {
    EXPECT_EQ(Encode(value), Encode(full[key])) << key.str();
  }
  // Other resources keep all of their data, also one whose frame ends on the
  // session's path, and a session frame written in another order.
  struct Case {
    std::string frame;
    std::string uri;
  } cases[] = {
      {Frame("Update", doc, "/lol-gameflow/v1/session"), "/lol-gameflow/v1/session"},
      {Frame("Update", doc, "/lol-champ-select/v1/session/x"), "/lol-champ-select/v1/session/x"},
      {std::string(R"([8,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session","data":)") + doc +
           R"(,"note":"/lol-champ-select/v1/session"}])",
       "/lol-gameflow/v1/session"},
      {std::string(R"([8,"OnJsonApiEvent",{"uri":"/lol-champ-select/v1/session","data":)") + doc +
           "}]",
       "/lol-champ-select/v1/session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    std::optional<message> other = parseMessage(c.frame);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->uri, c.uri);
    EXPECT_EQ(Encode(other->data), Encode(full));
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
