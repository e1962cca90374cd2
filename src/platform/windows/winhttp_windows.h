// Plumbing shared by the WinHTTP HTTP and WebSocket clients: URL parsing,
// header checks, sessions in asynchronous mode, the callback state of one
// handle, and error texts. Internal to src/platform/windows/ (and its tests);
// nothing else of the program includes windows.h or winhttp.h.
#ifndef CORVANE_PLATFORM_WINDOWS_WINHTTP_WINDOWS_H_
#define CORVANE_PLATFORM_WINDOWS_WINHTTP_WINDOWS_H_

#include "platform/windows/windows_h.h"
// After windows.h, which it needs.
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http_syntax.h"
#include "platform/http.h"

namespace corvane::platform::windows {

using Clock = std::chrono::steady_clock;

// The parts of an absolute http(s):// or ws(s):// URL that WinHTTP takes.
struct Url {
  bool secure = false;  // https:// or wss://
  std::wstring host;    // name or address, without IPv6 brackets
  INTERNET_PORT port = 0;
  std::wstring target;    // path and query, at least "/", ASCII only; no fragment
  std::string authority;  // for messages: host (bracketed for IPv6), ":port" unless default
};

// ParseUrl, in the form WinHTTP takes.
bool ParseUrl(std::string_view url, bool websocket, Url* out, std::string* err);

// Adds the headers to a request in one call, leaving out those named in
// `skip` (the ones WinHTTP writes itself). False with *err when one is
// malformed, holds a byte outside ASCII, or WinHTTP refuses them.
bool AddHeaders(HINTERNET request, const std::vector<std::pair<std::string, std::string>>& headers,
                std::initializer_list<std::string_view> skip, std::string* err);

// A WinHTTP session in asynchronous mode with the status callback of
// AsyncHandle installed. kLoopbackInsecure: never a proxy. kVerified: the
// system's proxy settings. TLS 1.2 or later. Null with *err on failure.
HINTERNET OpenSession(TlsMode mode, std::string* err);

// Per request handle: no cookies kept, redirects not followed (the answer is
// returned as it is, as on POSIX), and for kLoopbackInsecure no check of the
// certificate, its name, its dates or its usage.
bool PrepareRequest(HINTERNET request, TlsMode mode, std::string* err);

// Bounds WinHTTP's own waits on `request` by the time left until `deadline`
// (none when `has_deadline` is false), the wait for the answer's headers
// included. The program's own deadline stays the real bound: WinHTTP does
// not time out every stall by itself.
bool SetRequestTimeouts(HINTERNET request, bool has_deadline, Clock::time_point deadline);

// "the certificate's authority is not trusted (WinHTTP error 12175)" and so on.
std::string WinHttpErrorText(DWORD code);
// The reasons WINHTTP_CALLBACK_STATUS_SECURE_FAILURE gave, e.g. "the
// certificate's authority is not trusted"; empty for none.
std::string SecureFailureText(DWORD flags);
// Errors WinHTTP gives when its own time-out ended a wait for the peer;
// 12157 is also a failed TLS handshake, so these mean "no answer" only
// when they come at the deadline (WinHTTP's time-outs are set to it).
bool IsNoAnswer(DWORD code);
bool NearDeadline(bool has_deadline, Clock::time_point deadline);
// The kind of a failure with WinHTTP or socket error `code`, or of a failed
// certificate check when `secure_flags` (WINHTTP_CALLBACK_STATUS_FLAG_...)
// is not 0.
HttpFailure FailureOf(DWORD code, DWORD secure_flags);

// The state of one WinHTTP handle in asynchronous mode: the results of its
// pending operations, delivered by WinHTTP's callback on WinHTTP's threads
// and waited for by the owner's threads. WinHTTP may call back until it
// reports the handle closing, so the state outlives its owner when needed:
// the owner gives it up with Release and it is freed once both have
// happened. Every WinHTTP call on the handle goes through Use, so no thread
// can touch the handle after Close has ended it.
class AsyncHandle {
 public:
  // Operations in flight at the same time: the request steps and a
  // WebSocket receive use kMain; a WebSocket send uses kSend.
  enum Slot { kMain = 0, kSend = 1 };
  struct Result {
    DWORD error = 0;       // 0 on success, else the WinHTTP or socket error
    DWORD bytes = 0;       // bytes read or written
    int buffer_type = -1;  // WebSocket receives: a WINHTTP_WEB_SOCKET_BUFFER_TYPE
  };
  enum class Outcome { kDone, kTimedOut, kInterrupted };

  explicit AsyncHandle(bool websocket);
  AsyncHandle(const AsyncHandle&) = delete;
  AsyncHandle& operator=(const AsyncHandle&) = delete;

  // Ties a new request handle to this state (its context value). On failure
  // the handle is closed and nothing is tied.
  bool AttachRequest(HINTERNET request, std::string* err);
  // Ties a WebSocket handle made with context() as its context.
  void AttachWebSocket(HINTERNET ws);
  DWORD_PTR context() { return reinterpret_cast<DWORD_PTR>(this); }

  // Runs f(handle) with the handle held open, unless it is closed already
  // (then false). f must only start WinHTTP calls, not wait.
  template <class F>
  bool Use(F&& f) {
    std::lock_guard<std::mutex> lock(handle_mu_);
    if (handle_ == nullptr) return false;
    f(handle_);
    return true;
  }

  // Marks `slot` as started, before the asynchronous call that will
  // complete it; Abandon when that call failed at once (no callback comes).
  void Begin(Slot slot);
  void Abandon(Slot slot);
  // Waits for `slot` to complete, until `deadline` when `has_deadline`, and
  // at most until Interrupt or Close (which win over a completion).
  Outcome Wait(Slot slot, bool has_deadline, Clock::time_point deadline, Result* result);

  // One asynchronous step of a request on kMain: start(handle) begins the
  // WinHTTP call, and the step waits for it. False with *err when it could
  // not start, failed, timed out or was interrupted: "canceled", the TLS
  // failure with `authority`, `timed_out` (with the error when the peer fell
  // silent near the deadline), or `what` and the error. On success *result
  // (when given) has the completion. *kind, when given, gets the kind of a
  // failure.
  template <class Start>
  bool Step(Start&& start, std::string_view what, std::string_view timed_out,
            const std::string& authority, bool has_deadline, Clock::time_point deadline,
            Result* result, std::string* err, HttpFailure* kind = nullptr);

  // From any thread: every present and later Wait returns kInterrupted.
  void Interrupt();
  bool interrupted();

  // Closes the handle (once, from any thread) and interrupts; WinHTTP then
  // ends the pending operations.
  void Close();
  // The owner lets go, after which it must not touch the state; closes
  // first if need be. Frees it now or when WinHTTP reports the handle closed.
  void Release();

  // The reasons of a failed certificate check, when there was one.
  DWORD secure_failure();

  // Buffers WinHTTP reads from or writes into during an operation; they
  // live as long as the state, so an abandoned operation cannot reach freed
  // memory. Touched by the owner only.
  std::string send_data;
  std::vector<char> recv_buf;

  static void CALLBACK Callback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD info_len);

 private:
  ~AsyncHandle();  // through Release only
  struct SlotState {
    bool pending = false;
    bool done = false;
    Result result;
  };
  void Complete(Slot slot, Result result);
  void HandleClosing();

  const bool websocket_;
  std::mutex handle_mu_;
  HINTERNET handle_ = nullptr;  // guarded by handle_mu_
  std::mutex mu_;
  std::condition_variable cv_;
  SlotState slots_[2];         // guarded by mu_
  bool interrupted_ = false;   // guarded by mu_
  bool attached_ = false;      // guarded by mu_
  bool closing_seen_ = false;  // guarded by mu_
  bool released_ = false;      // guarded by mu_
  DWORD secure_failure_ = 0;   // guarded by mu_
};

template <class Start>
bool AsyncHandle::Step(Start&& start, std::string_view what, std::string_view timed_out,
                       const std::string& authority, bool has_deadline, Clock::time_point deadline,
                       Result* result, std::string* err, HttpFailure* kind) {
  HttpFailure scratch = HttpFailure::kNone;
  if (kind == nullptr) kind = &scratch;
  if (interrupted()) {
    *kind = HttpFailure::kCanceled;
    *err = "canceled";
    return false;
  }
  Begin(kMain);
  bool started = false;
  DWORD code = 0;
  Use([&](HINTERNET h) {
    started = start(h);
    if (!started) code = ::GetLastError();
  });
  if (!started) {
    Abandon(kMain);
    const bool canceled = interrupted();
    *kind = canceled ? HttpFailure::kCanceled : FailureOf(code, 0);
    *err = canceled ? "canceled" : std::string(what) + ": " + WinHttpErrorText(code);
    return false;
  }
  Result r;
  switch (Wait(kMain, has_deadline, deadline, &r)) {
    case Outcome::kTimedOut:
      *kind = HttpFailure::kTimedOut;
      *err = std::string(timed_out);
      return false;
    case Outcome::kInterrupted:
      *kind = HttpFailure::kCanceled;
      *err = "canceled";
      return false;
    case Outcome::kDone:
      break;
  }
  if (r.error != 0) {
    const DWORD flags = secure_failure();
    if (std::string why = SecureFailureText(flags); !why.empty()) {
      *kind = FailureOf(r.error, flags);
      *err = "TLS handshake with " + authority + ": " + why;
    } else if (IsNoAnswer(r.error) && NearDeadline(has_deadline, deadline)) {
      *kind = HttpFailure::kTimedOut;
      *err = std::string(timed_out) + " (" + WinHttpErrorText(r.error) + ")";
    } else {
      *kind = FailureOf(r.error, 0);
      *err = std::string(what) + ": " + WinHttpErrorText(r.error);
    }
    return false;
  }
  if (result != nullptr) *result = r;
  return true;
}

// How many AsyncHandle states exist; for tests, which check that every one
// is freed. Waits until at most `n` are left; false on time-out.
bool WaitForAsyncHandlesAtMost(std::size_t n, std::chrono::milliseconds timeout);
std::size_t LiveAsyncHandles();

// Closes a session or connect handle (no callback state); null is fine.
void CloseHandleQuietly(HINTERNET h);

}  // namespace corvane::platform::windows

#endif  // CORVANE_PLATFORM_WINDOWS_WINHTTP_WINDOWS_H_
