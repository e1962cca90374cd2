// A fake corvane event service on the shared TestServer (TLS or plain), for
// the sender's tests and the end-to-end tests of the program.
//
// Routes:
//   POST /api/collections/recorders/auth-with-password
//     checks the JSON body's "identity" and "password" against the account
//     and answers 200 {"token": ...}, or 400 for a wrong account.
//   POST /api/corvane/lcu/events
//     checks that "Authorization" is a live token exactly (401 otherwise) and
//     that the body is the envelope {"v":1,"recorder_session":...,"events":
//     [objects with a string "type" and an integer "client_ts"]} (400
//     otherwise), and answers 200 with {"accepted":N} and the room, if set.
// Scripted answers (a queue per route) take precedence over these checks,
// and a mode makes every route fail (closed connection, no answer, 503).
//
// Every upload is recorded with its events' raw texts, byte for byte as they
// stood in the envelope. All members are thread-safe; the handlers run on
// the server's thread and never block it.
#ifndef CORVANE_TESTS_FAKES_FAKE_SERVICE_H_
#define CORVANE_TESTS_FAKES_FAKE_SERVICE_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/test_server.h"
#include "recorder/settings.h"

namespace corvane::testing {

// Points SSL_CERT_FILE at the CA of MakeTestCert(), once per process, so a
// verifying client trusts the fake service. Call before any thread that may
// read the environment is started (e.g. at the top of a test suite). Gives
// the CA file's path (for a child process's environment, too).
std::string TrustTestCertificates();

// Splits an upload body into its session and the raw text of each event.
// False with *err when the body is not the envelope.
bool SplitEnvelope(std::string_view body, std::string* session, std::vector<std::string>* events,
                   std::string* err);

class FakeService {
 public:
  static constexpr const char* kLoginPath = "/api/collections/recorders/auth-with-password";
  static constexpr const char* kEventsPath = "/api/corvane/lcu/events";

  struct Options {
    bool tls = true;
    std::optional<TestCert> cert;  // default: MakeTestCert()
    std::string user = "recorder-7f3a";
    std::string password = "pa<ss>&word \"1\"";
  };

  // One scripted answer to the next request of a route.
  struct Answer {
    int status = 200;
    std::optional<std::string> body;  // absent: the route's usual answer body
    bool hang = false;                // never answer
    bool close = false;               // close the connection without answering
  };
  static Answer Status(int status, std::optional<std::string> body = std::nullopt);
  static Answer Hang();
  static Answer Close();

  enum class Mode {
    kUp,
    kClose,        // every request: the connection is closed unanswered
    kHang,         // every request: no answer until the client gives up
    kUnavailable,  // every request: 503
  };

  struct Upload {
    std::string body;           // the envelope as sent
    std::string authorization;  // the header as sent ("" when absent)
    std::string content_type;
    std::string session;              // "" when the envelope did not split
    std::vector<std::string> events;  // raw texts in order
    int status = 0;                   // the answer given (0: none)
  };

  FakeService();
  explicit FakeService(Options opts);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // The service address ("https://127.0.0.1:PORT", no trailing "/") and the
  // settings that reach it with the right account.
  std::string url() const;
  Settings settings() const;
  TestServer& server() { return *server_; }

  void ScriptUploads(std::vector<Answer> answers);  // appended to the queue
  void ScriptLogins(std::vector<Answer> answers);
  void SetMode(Mode m);
  // Reported as {"room":{"id":...,"url":...}} in every default 200 upload answer.
  void SetRoom(std::string id, std::string url);
  // Every token issued so far is refused with 401 from now on.
  void ExpireTokens();

  std::vector<Upload> Uploads() const;  // every upload request, whatever the answer
  // Raw texts of the events of accepted (200) uploads, in order, without
  // heartbeats; and the heartbeats alone.
  std::vector<std::string> Events() const;
  std::vector<std::string> Heartbeats() const;
  std::size_t Logins() const;      // login requests seen
  std::size_t GoodLogins() const;  // of those, answered with a token
  // Breaches of the contract seen (e.g. a login with an Authorization
  // header, an upload that is not the envelope); empty when all was well.
  std::vector<std::string> Problems() const;

  bool WaitForEvents(std::size_t n, std::chrono::milliseconds timeout) const;
  bool WaitForHeartbeats(std::size_t n, std::chrono::milliseconds timeout) const;
  bool WaitForUploads(std::size_t n, std::chrono::milliseconds timeout) const;
  bool WaitForLogins(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  Response Handle(const Request& req);
  Response HandleLogin(const Request& req);
  Response HandleUpload(const Request& req);
  static Response FromAnswer(const Answer& a);
  Response ModeResponse() const;  // needs mu_
  bool WaitFor(std::chrono::milliseconds timeout, const std::function<bool()>& ready) const;

  const Options opts_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  Mode mode_ = Mode::kUp;
  std::vector<Answer> login_script_;
  std::vector<Answer> upload_script_;
  std::optional<std::pair<std::string, std::string>> room_;
  std::set<std::string> tokens_;
  std::size_t next_token_ = 1;
  std::vector<Upload> uploads_;
  std::vector<std::string> events_;
  std::vector<std::string> heartbeats_;
  std::size_t logins_ = 0;
  std::size_t good_logins_ = 0;
  std::vector<std::string> problems_;
  // Last, so the server (and its handler thread) stops before the state goes.
  std::unique_ptr<TestServer> server_;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_FAKES_FAKE_SERVICE_H_
