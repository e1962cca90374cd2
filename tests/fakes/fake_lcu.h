// A fake League Client and a fake game for tests, on real TLS servers on
// 127.0.0.1 (the shared TestServer).
//
// FakeLcu writes a lockfile ("LeagueClient:PID:PORT:PASSWORD:https") into a
// temporary folder of its own, answers the REST reads of the recorder, and
// accepts the event socket on the same port only with the client's Basic
// authorization and the "wamp" subprotocol. Tests push event frames, drop
// the socket, restart the client (new port and password, lockfile rewritten)
// or stop it (lockfile removed). Control it from the test's thread; the
// servers answer on threads of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/client/events.h"
#include "core/client/lockfile.h"
#include "core/json/json.h"
#include "fakes/test_server.h"

namespace corvane::testing {

// The client's event frame: [8,"OnJsonApiEvent",{"data":..,"eventType":..,"uri":..}].
std::string EventFrame(std::string_view uri, std::string_view event_type, const Value& data);

// A JSON string literal of `s` (for bodies such as "\"ChampSelect\"").
std::string JsonText(std::string_view s);

// A temporary folder removed (with its contents) on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const;  // path/name

 private:
  std::string path_;
};

class FakeLcu {
 public:
  // Starts the client and writes its lockfile. The phase answers "None",
  // the champ-select session 404 until set.
  FakeLcu();
  // Stops the client and removes its folder.
  ~FakeLcu();
  FakeLcu(const FakeLcu&) = delete;
  FakeLcu& operator=(const FakeLcu&) = delete;

  // Where the lockfile lies (also while the client is stopped), and its folder.
  std::string lockfile() const;
  std::string dir() const;
  std::string host() const;   // "127.0.0.1:PORT" of the running client
  credentials creds() const;  // port and password of the running client

  // REST answers by path (query included). Unset paths answer 404.
  void SetDocument(const std::string& path, int status, std::string body);
  void SetPhase(std::string_view phase);  // 200 with the JSON string
  void SetSession(const Value& doc);      // 200 with the object
  // The read of `path` is taken and never answered (a hung client).
  void HangDocument(const std::string& path);
  // REST requests seen by the running client, in order.
  std::vector<Request> RestRequests() const;

  // Event socket.
  bool WaitForSockets(std::size_t n, std::chrono::milliseconds timeout);
  std::size_t OpenSockets() const;
  std::vector<Request> UpgradeRequests() const;
  // Messages the recorder sent over the socket (the subscription).
  std::vector<std::string> SocketMessages() const;
  bool WaitForSocketMessages(std::size_t n, std::chrono::milliseconds timeout);
  void PushEvent(std::string_view uri, std::string_view event_type, const Value& data);
  void PushText(const std::string& msg);
  void PushBinary(const std::string& msg);
  void DropSocket();  // TCP closed at once, no close frame

  // Replaces the client by a new one on another port with a new password
  // and rewrites the lockfile. Documents set before stay.
  void Restart();
  // Stops the client and removes the lockfile. Restart brings it back.
  void Stop();
  // Overwrites the lockfile with arbitrary text (malformed ones included).
  void WriteLockfile(const std::string& contents);

 private:
  TestServer& server() const;  // the running client; fails the test when stopped
  void Start();                // new server, new password, lockfile written

  TempDir dir_;
  std::string lockfile_;
  int generation_ = 0;  // restarts so far, part of each password
  mutable std::mutex mu_;
  std::map<std::string, Response> docs_;  // guarded by mu_
  std::string password_;                  // guarded by mu_
  std::unique_ptr<TestServer> server_;
};

// The game's Live Client Data interface on its own TLS server. Answers 404
// until a document is set.
class FakeLiveGame {
 public:
  // `port` 0 takes any free port; the program itself always polls 2999.
  explicit FakeLiveGame(std::uint16_t port = 0);
  std::string host() const;        // "127.0.0.1:PORT"
  void SetGame(const Value& doc);  // 200 with the document
  void SetAnswer(int status, std::string body);
  // GET /liveclientdata/allgamedata requests seen so far.
  std::size_t Polls() const;
  bool WaitForPolls(std::size_t n, std::chrono::milliseconds timeout) const;
  std::vector<Request> Requests() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Response answer_;        // guarded by mu_
  std::size_t polls_ = 0;  // guarded by mu_
  TestServer server_;
};

}  // namespace corvane::testing
