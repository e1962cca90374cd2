#include "recorder/client_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_lcu.h"
#include "fakes/test_server.h"
#include "support/places_env.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeLcu;
using testing::PlacesEnv;
using testing::TempDir;
using testing::TestServer;

constexpr auto kWait = 10s;

platform::Env& Sys() {
  return *platform::Env::Default();
}  // generous bound for things that should happen at once

// Truncates, so a test can write the same path again with other contents. A failed ASSERT leaves
// only this helper, not the test.
void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  ASSERT_TRUE(out.good()) << path;
}

// The lookup owns its map, so it stays valid after the caller's temporary is gone. A variable that
// is not set reads as an empty string.
EnvLookup EnvOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

// ---- Lockfile search ----

TEST(FindLockfileTest, TakesTheFirstCandidateThatIsNotADirectory) {
  TempDir dir;
  std::string file = dir.File("lockfile");
  std::string other = dir.File("other");
  std::string folder = dir.File("folder");
  WriteFile(file, "x");
  WriteFile(other, "y");
  std::filesystem::create_directory(folder);
  std::string missing = dir.File("missing");
  std::string under_file = file + "/inside";  // a path through a file: no status

  struct Case {
    std::vector<std::string> candidates;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{missing, folder, under_file}, ""},
      {{missing, folder, file, other}, file},
      {{other, file}, other},
      {{"", file}, file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.candidates));
    PlacesEnv env;
    env.places.places = c.candidates;
    EXPECT_EQ(findLockfile(env, nullptr), c.want);
  }
}

TEST(FindLockfileTest, LcuLockfileGoesFirstAndIsSkippedWhenUnusable) {
  TempDir dir;
  std::string file = dir.File("lockfile");
  WriteFile(file, "x");
  std::string other = dir.File("other");
  WriteFile(other, "y");
  PlacesEnv env;
  env.places.places = {other};
  EXPECT_EQ(findLockfile(env, EnvOf({{"LCU_LOCKFILE", file}})), file);
  EXPECT_EQ(findLockfile(env, EnvOf({{"LCU_LOCKFILE", dir.path()}})), other);
  EXPECT_EQ(findLockfile(env, EnvOf({{"LCU_LOCKFILE", dir.File("none")}})), other);
  EXPECT_EQ(findLockfile(env, EnvOf({{"LCU_LOCKFILE", ""}})), other);
  // The system's own places hold nothing on the test machine.
  EXPECT_EQ(findLockfile(*platform::Env::Default(), EnvOf({{"LCU_LOCKFILE", file}})), file);
  EXPECT_EQ(findLockfile(*platform::Env::Default(), EnvOf({{"LCU_LOCKFILE", dir.path()}})), "");
}

// A client search over `places`, then the processes `names` of `table`.
void Search(PlacesEnv* env, std::vector<std::string> names, std::vector<std::string> places = {}) {
  env->places.processes = std::move(names);
  env->places.places = std::move(places);
}

// A League of Legends folder with its client executables (never run here)
// and, when asked, the lockfile the running client writes beside them.
class ClientFolder {
 public:
  // Creates the folder and any missing parents, but no executable: Exe only builds a path. The
  // search is thus tested on where a process says it lies, not on the file itself.
  explicit ClientFolder(const std::string& path) : path_(path) {
    std::filesystem::create_directories(path);
  }
  const std::string& path() const { return path_; }
  std::string Exe(const std::string& name) const { return path_ + "/" + name; }
  std::string Lockfile() const { return path_ + "/lockfile"; }
  void WriteLockfile() const { WriteFile(Lockfile(), "LeagueClient:1:50123:pw:https"); }

 private:
  std::string path_;
};

TEST(ClientSearchTest, FindsTheLockfileOfARunningClient) {
  TempDir dir;
  ClientFolder ux(dir.File("D Games/League of Legends"));
  ClientFolder other(dir.File("Other/League of Legends"));
  ux.WriteLockfile();
  other.WriteLockfile();
  std::string fixed = dir.File("fixed-lockfile");
  WriteFile(fixed, "x");
  ClientFolder empty(dir.File("Empty"));  // a client whose lockfile is not written yet

  using P = platform::RunningProcess;
  struct Case {
    const char* name;
    std::vector<std::string> fixed_list;
    std::map<std::string, std::vector<P>> table;
    std::string want;
  } cases[] = {
      {"the fixed list wins when one of its places exists",
       {dir.File("missing"), fixed},
       {{"LeagueClientUx.exe", {P{ux.Exe("LeagueClientUx.exe")}}}},
       fixed},
      {"the lockfile beside LeagueClientUx.exe",
       {dir.File("missing")},
       {{"LeagueClientUx.exe", {P{ux.Exe("LeagueClientUx.exe")}}},
        {"LeagueClient.exe", {P{other.Exe("LeagueClient.exe")}}}},
       ux.Lockfile()},
      {"LeagueClient.exe when no LeagueClientUx.exe runs",
       {},
       {{"LeagueClient.exe", {P{other.Exe("LeagueClient.exe")}}}},
       other.Lockfile()},
      {"the next process when the first has no lockfile yet",
       {},
       {{"LeagueClientUx.exe", {P{empty.Exe("LeagueClientUx.exe")}}},
        {"LeagueClient.exe", {P{other.Exe("LeagueClient.exe")}}}},
       other.Lockfile()},
      {"a process that could not be opened is passed over",
       {},
       {{"LeagueClientUx.exe", {P{}, P{ux.Exe("LeagueClientUx.exe")}}}},
       ux.Lockfile()},
      {"no running client", {}, {}, ""},
      {"a running client without a lockfile",
       {},
       {{"LeagueClientUx.exe", {P{empty.Exe("LeagueClientUx.exe")}}}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlacesEnv procs;
    procs.table = c.table;
    Search(&procs, {"LeagueClientUx.exe", "LeagueClient.exe"}, c.fixed_list);
    EXPECT_EQ(findLockfile(procs, nullptr), c.want);
  }
}

TEST(ClientSearchTest, AsksForNothingWhenTheFixedListHasTheLockfile) {
  TempDir dir;
  WriteFile(dir.File("lockfile"), "x");
  PlacesEnv procs;
  Search(&procs, {"LeagueClientUx.exe"}, {dir.File("lockfile")});
  EXPECT_EQ(findLockfile(procs, nullptr), dir.File("lockfile"));
  EXPECT_TRUE(procs.asked.empty());
  Search(&procs, {"LeagueClientUx.exe", "LeagueClient.exe"}, {dir.File("none")});
  EXPECT_EQ(findLockfile(procs, nullptr), "");
  EXPECT_EQ(procs.asked, (std::vector<std::string>{"LeagueClientUx.exe", "LeagueClient.exe"}));
}

TEST(ClientSearchTest, FurtherPlacesComeBeforeTheProcesses) {
  TempDir dir;
  ClientFolder app(dir.File("League of Legends.app/Contents/LoL"));
  ClientFolder custom(dir.File("custom"));
  app.WriteLockfile();
  custom.WriteLockfile();
  PlacesEnv procs;
  procs.table["LeagueClientUx"] = {{custom.Exe("LeagueClientUx")}};
  Search(&procs, {"LeagueClientUx"}, {dir.File("missing"), app.Lockfile()});
  EXPECT_EQ(findLockfile(procs, nullptr), app.Lockfile());
  procs.places.places = {dir.File("missing")};
  EXPECT_EQ(findLockfile(procs, nullptr), custom.Lockfile());
}

TEST(ClientSearchTest, SearchesUpwardsOnlyWhenAsked) {
  // The macOS client runs from inside nested app bundles; its lockfile lies
  // several folders above the executable.
  TempDir dir;
  ClientFolder lol(dir.File("Games/League of Legends.app/Contents/LoL"));
  lol.WriteLockfile();
  std::string exe = dir.File(
      "Games/League of Legends.app/Contents/LoL/LeagueClient.app/Contents/Frameworks/"
      "LeagueClientUx.app/Contents/MacOS/LeagueClientUx");
  std::filesystem::create_directories(std::filesystem::path(exe).parent_path());
  PlacesEnv procs;
  procs.table["LeagueClientUx"] = {{exe}};
  Search(&procs, {"LeagueClientUx"});
  EXPECT_EQ(findLockfile(procs, nullptr), "");
  procs.places.search_upwards = true;
  EXPECT_EQ(findLockfile(procs, nullptr), lol.Lockfile());
  // Up to the root and no further, when there is none.
  std::filesystem::remove(lol.Lockfile());
  EXPECT_EQ(findLockfile(procs, nullptr), "");
}

TEST(ClientSearchTest, AClientThatCannotBeOpenedIsFoundThroughTheInstallMetadata) {
  TempDir dir;
  ClientFolder install(dir.File("Riot Games/League of Legends"));
  install.WriteLockfile();
  std::string metadata = dir.File("league_of_legends.live.product_settings.yaml");
  WriteFile(metadata,
            "auto_patching_enabled_by_player: false\n"
            "dependencies:\n"
            "    Direct X 9:\n"
            "        hash: \"0a1b\"\n"
            "product_install_full_path: \"" +
                install.path() +
                "\"\n"
                "product_install_root: \"" +
                dir.path() + "\"\n");

  using P = platform::RunningProcess;
  struct Case {
    const char* name;
    std::vector<P> running;
    std::string metadata;
    std::string want;
  } cases[] = {
      {"an elevated client: the recorded install folder", {P{}}, metadata, install.Lockfile()},
      {"no client runs: the metadata is not read", {}, metadata, ""},
      {"the metadata file is missing", {P{}}, dir.File("missing.yaml"), ""},
      {"no metadata file is known", {P{}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlacesEnv procs;
    procs.table["LeagueClientUx.exe"] = c.running;
    Search(&procs, {"LeagueClientUx.exe", "LeagueClient.exe"});
    procs.places.install_metadata = c.metadata;
    EXPECT_EQ(findLockfile(procs, nullptr), c.want);
  }
  // The folder is recorded but the client has not written its lockfile.
  std::filesystem::remove(install.Lockfile());
  PlacesEnv procs;
  procs.table["LeagueClient.exe"] = {P{}};
  Search(&procs, {"LeagueClientUx.exe", "LeagueClient.exe"});
  procs.places.install_metadata = metadata;
  EXPECT_EQ(findLockfile(procs, nullptr), "");
}

// ---- Credentials ----

TEST(ReadCredentialsTest, ParsesTheFilesText) {
  TempDir dir;
  std::string path = dir.File("lockfile");
  WriteFile(path, "\xC2\xA0LeagueClient:1234:50123:s3cr3t:https\r\n");
  credentials creds;
  std::string err;
  ASSERT_TRUE(readCredentials(Sys(), path, &creds, &err)) << err;
  EXPECT_EQ(creds.port, "50123");
  EXPECT_EQ(creds.password, "s3cr3t");

  WriteFile(path, "LeagueClient:1234:50123:s3cr3t");
  credentials old{"old", "old"};
  EXPECT_FALSE(readCredentials(Sys(), path, &old, &err));
  EXPECT_EQ(err, "unexpected League Client lockfile format");
  EXPECT_EQ(old.port, "old");
  EXPECT_EQ(old.password, "old");
}

TEST(ReadCredentialsTest, ReportsReadFailures) {
  TempDir dir;
  // A FIFO would block the read, a device or a huge file fill the memory:
  // each is a lockfile that cannot be used, refused at once.
  std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string big = dir.File("big");
  WriteFile(big, "LeagueClient:1234:50123:" + std::string(50000, 'p') + ":https");
  for (const std::string& path :
       {dir.File("missing"), dir.path(), fifo, std::string("/dev/zero"), big}) {
    SCOPED_TRACE(path);
    credentials creds;
    std::string err;
    EXPECT_FALSE(readCredentials(Sys(), path, &creds, &err));
    EXPECT_EQ(err.rfind("cannot read " + path + ": ", 0), 0u) << err;
    EXPECT_GT(err.size(), ("cannot read " + path + ": ").size());
  }
}

// ---- REST reads against a real TLS server ----

class RestGetTest : public ::testing::Test {
 protected:
  TestServer server_;
  Context ctx_;
  std::unique_ptr<platform::HttpClient> client_ = localClient(Sys(), 2s);
};

TEST_F(RestGetTest, ReturnsStatusAndDecodedValue) {
  // The status is passed on as received, but a value comes only with 200 and valid JSON. An empty
  // or broken body with 200 therefore looks just like a literal null. The 1.50 must keep its zero,
  // since numbers are carried as text.
  struct Case {
    int status;
    std::string body;
    int want_status;
    std::string want_value;  // encoded
  } cases[] = {
      {200, R"("ChampSelect")", 200, R"("ChampSelect")"},
      {200, R"({"myTeam":[{"cellId":1.50}]})", 200, R"({"myTeam":[{"cellId":1.50}]})"},
      {200, "", 200, "null"},
      {200, "not json", 200, "null"},
      {200, "null", 200, "null"},
      {404, R"({"errorCode":"RPC_ERROR"})", 404, "null"},
      {401, "", 401, "null"},
      {503, R"("busy")", 503, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    SCOPED_TRACE(c.body);
    // The handler refers to this pass's case, so it has to be replaced before each request.
    server_.SetHandler([&](const testing::Request&) {
      testing::Response r;
      r.status = c.status;
      r.body = c.body;
      return r;
    });
    restAnswer a =
        restGet(ctx_, *client_, server_.url(), credentials{}, "/lol-gameflow/v1/gameflow-phase");
    EXPECT_EQ(a.status, c.want_status);
    EXPECT_EQ(Encode(a.value).value_or("?"), c.want_value);
  }
  for (const testing::Request& r : server_.Requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/lol-gameflow/v1/gameflow-phase");
    EXPECT_EQ(r.body, "");
  }
}

TEST_F(RestGetTest, SendsAuthorizationOnlyWithAPassword) {
  server_.SetHandler([](const testing::Request&) { return testing::Response{200, "1", {}}; });
  // The port in the credentials plays no part: "1" would lead nowhere, yet the call succeeds
  // because the address comes from the base URL.
  EXPECT_EQ(restGet(ctx_, *client_, server_.url(), credentials{"1", "s3cr3t"}, "/a").status, 200);
  EXPECT_EQ(restGet(ctx_, *client_, server_.url(), credentials{}, "/b").status, 200);
  std::vector<testing::Request> seen = server_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header_count("authorization"), 1);
  // The user name is always riot; only the password comes from the lockfile. Empty credentials
  // must send no header at all rather than one with an empty password.
  EXPECT_EQ(seen[0].header("authorization"), "Basic " + base64Encode("riot:s3cr3t"));
  EXPECT_EQ(seen[1].header_count("authorization"), 0);
}

TEST_F(RestGetTest, EveryFailureIsStatusZero) {
  testing::TestServer plain(testing::TestServer::Options{false, std::nullopt});
  plain.SetHandler([](const testing::Request&) { return testing::Response{200, "1", {}}; });
  std::unique_ptr<platform::HttpClient> quick = localClient(Sys(), 300ms);
  server_.SetHandler([](const testing::Request& r) {
    testing::Response resp;
    if (r.target == "/hang") resp.hang = true;
    if (r.target == "/close") resp.close = true;
    return resp;
  });
  struct Case {
    const char* what;
    std::string base, path;
  } cases[] = {
      {"refused", "https://127.0.0.1:" + std::to_string(testing::UnusedPort()), "/"},
      {"time-out", server_.url(), "/hang"},
      {"closed without answer", server_.url(), "/close"},
      {"no TLS on the other side", "https://" + plain.host(), "/"},
      {"unusable URL", "https://127.0.0.1:notaport", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restAnswer a = restGet(ctx_, *quick, c.base, credentials{"1", "pw"}, c.path);
    EXPECT_EQ(a.status, 0);
    EXPECT_TRUE(a.value.is_null());
  }
}

TEST_F(RestGetTest, EndsWhenTheContextEnds) {
  server_.SetHandler([](const testing::Request&) {
    testing::Response r;
    r.hang = true;
    return r;
  });
  std::unique_ptr<platform::HttpClient> patient = localClient(Sys(), 0ms);
  auto answer = std::async(std::launch::async, [&] {
    return restGet(ctx_, *patient, server_.url(), credentials{}, "/");
  });
  ASSERT_TRUE(server_.WaitForRequests(1, kWait));
  ctx_.Cancel();
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(answer.get().status, 0);
}

TEST_F(RestGetTest, ABodyAboveTheCapIsNoAnswer) {
  std::string big(platform::kMaxBodyBytes + 1, ' ');
  big.front() = '1';
  server_.SetHandler([&](const testing::Request&) { return testing::Response{200, big, {}}; });
  std::unique_ptr<platform::HttpClient> patient = localClient(Sys(), 60s);
  restAnswer a = restGet(ctx_, *patient, server_.url(), credentials{}, "/");
  EXPECT_EQ(a.status, 0);
  EXPECT_TRUE(a.value.is_null());
}

TEST_F(RestGetTest, LiveGameTakesOnlyAnObjectWithStatus200) {
  // An empty object still counts as a game. Other JSON types become null even with 200, and so
  // does an object with any other status, so callers need only test for an object.
  struct Case {
    int status;
    std::string body;
    bool object;
  } cases[] = {
      {200, R"({"allPlayers":[],"gameData":{"gameTime":1.5}})", true},
      {200, "{}", true},
      {200, "[1,2]", false},
      {200, R"("text")", false},
      {200, "", false},
      {503, "{}", false},
      {404, "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server_.SetHandler([&](const testing::Request&) {
      return testing::Response{c.status, c.body, {}};
    });
    Value v = liveGame(ctx_, *client_, server_.host());
    EXPECT_EQ(v.is_object(), c.object);
    EXPECT_EQ(Encode(v).value_or("?"), c.object ? c.body : "null");
  }
  // The live game endpoint is called without credentials, unlike the other reads.
  for (const testing::Request& r : server_.Requests()) {
    EXPECT_EQ(r.target, "/liveclientdata/allgamedata");
    EXPECT_EQ(r.header_count("authorization"), 0);
  }
}

// ---- The event socket against a fake client ----

class EventSocketTest : public ::testing::Test {
 protected:
  std::unique_ptr<lcuConn> Connect() {
    std::string err;
    std::unique_ptr<lcuConn> conn = connectLCU(ctx_, Sys(), lcu_.host(), lcu_.creds(), &err);
    EXPECT_TRUE(conn) << err;
    EXPECT_TRUE(lcu_.WaitForSocketMessages(1, kWait));  // subscribed
    return conn;
  }

  // What the loop does: the next message, or why there is none.
  Channel<received>::Recv Next(lcuConn& conn, received* out) {
    return conn.events.Receive(out, ctx_, std::chrono::steady_clock::now() + kWait);
  }

  // True once n or more messages are queued. The count can only grow while the test takes nothing
  // out, so call this before draining. The notification is never triggered and serves as a short
  // sleep.
  static bool WaitForSize(lcuConn& conn, std::size_t n) {
    Notification never;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (conn.events.size() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Nothing to wait on in the channel for a writer's progress; a short
      // poll with a deadline.
      never.WaitFor(1ms);
    }
    return true;
  }

  FakeLcu lcu_;
  Context ctx_;
};

TEST_F(EventSocketTest, SubscribesWithTheClientsCredentials) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  EXPECT_EQ(lcu_.SocketMessages(), std::vector<std::string>{R"([5,"OnJsonApiEvent"])"});
  std::vector<testing::Request> up = lcu_.UpgradeRequests();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].target, "/");
  EXPECT_EQ(up[0].header("authorization"), basicAuth(lcu_.creds()));
  EXPECT_EQ(up[0].header_count("authorization"), 1);
  EXPECT_EQ(up[0].header("sec-websocket-protocol"), "wamp");
}

TEST_F(EventSocketTest, HandshakeFailuresAreErrors) {
  testing::SilentListener silent;
  TestServer other;  // accepts, but chooses another subprotocol
  other.SetUpgradeHandler([](const testing::Request&, std::string* sp) {
    *sp = "wamp2";
    return 101;
  });
  struct Case {
    const char* what;
    std::string host;
    credentials creds;
    bool refused;  // something answered and refused the upgrade
  } cases[] = {
      {"wrong password", lcu_.host(), credentials{lcu_.creds().port, "wrong"}, true},
      {"refused", "127.0.0.1:" + std::to_string(testing::UnusedPort()), lcu_.creds(), false},
      {"silent peer", silent.host(), lcu_.creds(), false},
      {"another subprotocol chosen", other.host(), lcu_.creds(), true},
      {"bad port", "127.0.0.1:notaport", lcu_.creds(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    bool refused = !c.refused;
    std::unique_ptr<lcuConn> conn = connectLCU(ctx_, Sys(), c.host, c.creds, &err, 300ms, &refused);
    EXPECT_FALSE(conn);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(refused, c.refused);
  }
  EXPECT_EQ(lcu_.OpenSockets(), 0u);
  EXPECT_TRUE(lcu_.SocketMessages().empty());
}

TEST_F(EventSocketTest, HandshakeEndsWhenTheContextEnds) {
  testing::SilentListener silent;
  auto result = std::async(std::launch::async, [&] {
    std::string err;
    return connectLCU(ctx_, Sys(), silent.host(), lcu_.creds(), &err, 0ms) == nullptr;
  });
  Notification never;
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (silent.Accepted() == 0 && std::chrono::steady_clock::now() < deadline) never.WaitFor(1ms);
  ctx_.Cancel();
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST_F(EventSocketTest, DeliversWantedFramesInOrderTextAndBinary) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  // Taken before the first push. Each message's arrival time must lie between this moment and the
  // one when it is taken from the channel.
  auto before = std::chrono::system_clock::now();
  lcu_.PushEvent(kPhaseURI, "Update", Value::String("ChampSelect"));
  lcu_.PushText(R"([8,"OnJsonApiEvent",{"uri":"/lol-chat/v1/me","data":{}}])");  // not wanted
  // Names a wanted URI, so a look at the raw text is not enough to rule it out; the decoding has
  // to fail without ending the connection.
  lcu_.PushText("{{{ /lol-gameflow/v1/session");                                 // not JSON
  lcu_.PushBinary(
      testing::EventFrame(kSessionURI, "Create", Value::Obj({{"myTeam", Value::Array({})}})));
  // The wanted URI stands in the data and the uri member is a number. The frame is valid JSON and
  // has to be dropped after decoding.
  lcu_.PushText(R"([8,"OnJsonApiEvent",{"uri":5,"data":"/lol-gameflow/v1/session"}])");
  lcu_.PushEvent(kGameflowSessionURI, "Delete", Value());

  struct Want {
    std::string_view uri;
    const char* kind;
    const char* data;
  } wants[] = {
      {kPhaseURI, "Update", R"("ChampSelect")"},
      {kSessionURI, "Create", R"({"myTeam":[]})"},
      {kGameflowSessionURI, "Delete", "null"},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.uri);
    received r;
    ASSERT_EQ(Next(*conn, &r), Channel<received>::Recv::kValue);
    auto after = std::chrono::system_clock::now();
    EXPECT_EQ(r.uri, w.uri);
    EXPECT_EQ(r.kind, w.kind);
    EXPECT_EQ(Encode(r.data).value_or("?"), w.data);
    EXPECT_LE(before, r.at);
    EXPECT_LE(r.at, after);
  }
  // Nothing is left over, so the three unwanted frames were dropped and not queued behind the
  // others.
  EXPECT_EQ(conn->events.size(), 0u);
  EXPECT_FALSE(conn->done.HasBeenNotified());
}

TEST_F(EventSocketTest, FullChannelHoldsTheReaderAndLosesNothing) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  // Must be larger than kEventQueueCapacity, or the reader would never be held up.
  constexpr int kCount = 100;
  for (int i = 0; i < kCount; ++i) {
    lcu_.PushEvent(kPhaseURI, "Update", Value::String("phase-" + std::to_string(i)));
  }
  ASSERT_TRUE(WaitForSize(*conn, kEventQueueCapacity));
  EXPECT_EQ(conn->events.size(), kEventQueueCapacity);
  for (int i = 0; i < kCount; ++i) {
    received r;
    ASSERT_EQ(Next(*conn, &r), Channel<received>::Recv::kValue) << i;
    EXPECT_EQ(Encode(r.data).value_or("?"), "\"phase-" + std::to_string(i) + "\"");
    // Each message taken makes room for the reader to add one more; the bound has to hold during
    // this refill as well.
    EXPECT_LE(conn->events.size(), kEventQueueCapacity);
  }
}

TEST_F(EventSocketTest, ReaderWaitingOnAFullChannelEndsWithTheContext) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  // The extra five make sure that the reader still has a message in hand when the channel is full,
  // so the cancellation meets it while it waits for room.
  for (std::size_t i = 0; i < kEventQueueCapacity + 5; ++i) {
    lcu_.PushEvent(kPhaseURI, "Update", Value::String("Lobby"));
  }
  ASSERT_TRUE(WaitForSize(*conn, kEventQueueCapacity));
  ctx_.Cancel();
  ASSERT_TRUE(conn->done.WaitFor(kWait));
  // A cancelled context is reported as such, which lets the caller tell a wanted stop from a lost
  // connection.
  EXPECT_EQ(conn->err(), Context::kCanceled);
}

TEST_F(EventSocketTest, SocketLossEndsTheReaderAfterEveryEarlierMessage) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  for (int i = 0; i < 5; ++i) lcu_.PushEvent(kPhaseURI, "Update", Value::String(std::to_string(i)));
  // All five must be queued before the socket is dropped; otherwise the loss could overtake
  // messages still on their way.
  ASSERT_TRUE(WaitForSize(*conn, 5));
  lcu_.DropSocket();
  ASSERT_TRUE(conn->done.WaitFor(kWait));
  EXPECT_FALSE(conn->err().empty());
  EXPECT_NE(conn->err(), Context::kCanceled);
  // A closed channel still hands out what it holds. Only after the fifth message does Receive
  // report kClosed.
  for (int i = 0; i < 5; ++i) {
    received r;
    ASSERT_EQ(Next(*conn, &r), Channel<received>::Recv::kValue);
    EXPECT_EQ(Encode(r.data).value_or("?"), "\"" + std::to_string(i) + "\"");
  }
  received r;
  EXPECT_EQ(Next(*conn, &r), Channel<received>::Recv::kClosed);
}

TEST_F(EventSocketTest, CloseEndsABlockedRead) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  // No event was pushed, so the reader is blocked in a read. Running close on another thread turns
  // a hang into a failed wait.
  auto closed = std::async(std::launch::async, [&] { conn->close(); });
  ASSERT_EQ(closed.wait_for(kWait), std::future_status::ready);
  // Checked without waiting: when close returns, the reader must already have finished.
  EXPECT_TRUE(conn->done.HasBeenNotified());
  EXPECT_FALSE(conn->err().empty());
  conn->close();  // idempotent
}

TEST_F(EventSocketTest, AMessageAboveTheCapEndsTheConnection) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  // At the cap exactly it still passes (the pre-filter drops it unread).
  lcu_.PushBinary(std::string(platform::kMaxMessageBytes, 'a'));
  lcu_.PushEvent(kPhaseURI, "Update", Value::String("after"));
  received r;
  ASSERT_EQ(Next(*conn, &r), Channel<received>::Recv::kValue);
  EXPECT_EQ(Encode(r.data).value_or("?"), R"("after")");

  // One byte over the cap. This ends the connection with an error of its own, not with kCanceled,
  // and closes the channel.
  lcu_.PushText(std::string(platform::kMaxMessageBytes + 1, 'a'));
  ASSERT_TRUE(conn->done.WaitFor(30s));
  EXPECT_FALSE(conn->err().empty());
  EXPECT_NE(conn->err(), Context::kCanceled);
  EXPECT_EQ(Next(*conn, &r), Channel<received>::Recv::kClosed);
}

// Bytes that are not UTF-8, in an event the recorder ignores (a chat line in
// Latin-1) and in a wanted one, end nothing: the ignored one is dropped, the
// wanted one decoded, and later events still arrive.
TEST_F(EventSocketTest, TextThatIsNotUtf8KeepsTheConnection) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  lcu_.PushText(
      "[8,\"OnJsonApiEvent\",{\"uri\":\"/lol-chat/v1/me\",\"data\":{\"body\":\"caf\xE9\"}}]");
  lcu_.PushText(
      "[8,\"OnJsonApiEvent\",{\"uri\":\"/lol-gameflow/v1/gameflow-phase\","
      "\"eventType\":\"Update\",\"data\":\"Lob\xE9y\"}]");
  lcu_.PushEvent(kPhaseURI, "Update", Value::String("ChampSelect"));
  received r;
  ASSERT_EQ(Next(*conn, &r), Channel<received>::Recv::kValue) << conn->err();
  EXPECT_EQ(r.uri, kPhaseURI);
  EXPECT_TRUE(r.data.is_string());
  ASSERT_EQ(Next(*conn, &r), Channel<received>::Recv::kValue) << conn->err();
  EXPECT_EQ(Encode(r.data).value_or("?"), R"("ChampSelect")");
  EXPECT_FALSE(conn->done.HasBeenNotified());
}

// A password far too long for a lockfile (its header would be above 64 KiB)
// gives a failed handshake, not a crash.
TEST_F(EventSocketTest, AHugePasswordIsAFailedHandshake) {
  std::string err;
  credentials huge{lcu_.creds().port, std::string(60000, 'p')};
  std::unique_ptr<lcuConn> conn = connectLCU(ctx_, Sys(), lcu_.host(), huge, &err, 2000ms);
  EXPECT_FALSE(conn);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.find(std::string(100, 'p')), std::string::npos);  // the password is not shown
}

// Big messages fill the channel by their bytes before their count: the
// reader waits with at most kEventQueueBytes queued, and nothing is lost.
TEST_F(EventSocketTest, TheChannelIsBoundedByBytesToo) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  constexpr int kCount = 20;
  const std::string big(std::size_t{1} << 20, 'x');
  for (int i = 0; i < kCount; ++i) {
    lcu_.PushEvent(kPhaseURI, "Update", Value::String(std::to_string(i) + big));
  }
  // How many messages fit, with 100 bytes allowed for the frame around each text. The division
  // rounds down: were the limit 8 MiB, 8388608 / 1048676 would give 7, not 8. The result must stay
  // below kCount for the reader to be held.
  const std::size_t fit = kEventQueueBytes / (big.size() + 100);
  ASSERT_TRUE(WaitForSize(*conn, fit));
  for (int i = 0; i < kCount; ++i) {
    // Checked before every receive, since the reader refills the channel as the test drains it.
    EXPECT_LE(conn->events.cost(), kEventQueueBytes);
    EXPECT_LE(conn->events.size(), fit);
    received r;
    ASSERT_EQ(Next(*conn, &r), Channel<received>::Recv::kValue) << i;
    std::optional<std::string_view> text = asString(r.data);
    ASSERT_TRUE(text);
    // Each text is its index followed by the filler, so cutting the filler's length off the end
    // leaves the index, such as "7". This shows that order is kept and nothing is lost.
    EXPECT_EQ(text->substr(0, text->size() - big.size()), std::to_string(i));
  }
}

}  // namespace
}  // namespace corvane
