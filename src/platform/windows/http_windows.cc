// The HTTP client on WinHTTP in asynchronous mode.
//
// Each exchange is a chain of asynchronous WinHTTP calls that the calling
// thread starts and waits for, one at a time. The overall deadline and the
// cancellation are the program's own: when either comes first, the request
// handle is closed, which makes WinHTTP end the pending call at once (in
// synchronous mode a close from another thread does not end a wait for
// headers, and WinHTTP's own time-outs miss some stalls). WinHTTP's
// time-outs are set to the time left as well, as a second bound. (Wine
// keeps a closed request, blocked in a receive, until that time-out; with
// no deadline at all, until the server answers or hangs up.)
// Connections are reused within the client's session.
#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>

#include "platform/http.h"
#include "platform/windows/unicode_windows.h"
#include "platform/windows/winhttp_windows.h"

namespace corvane::platform {

namespace {

using windows::AsyncHandle;
using windows::Clock;

// Bytes asked for per read; WinHTTP hands out what it has.
constexpr DWORD kReadChunk = 64 * 1024;

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(const HttpClientOptions& opts) : opts_(opts) {
    if (opts_.max_body == 0) opts_.max_body = kMaxBodyBytes;
    session_ = windows::OpenSession(opts_.mode, &session_err_);
  }
  ~WinHttpClient() override { windows::CloseHandleQuietly(session_); }
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  bool Do(const HttpRequest& req, const Notification* cancel, HttpResponse* resp,
          std::string* err) override {
    std::string scratch;
    if (err == nullptr) err = &scratch;
    HttpResponse ignored;
    if (resp == nullptr) resp = &ignored;
    HttpFailure kind = HttpFailure::kOther;
    bool ok = false;
    try {
      ok = Start(req, cancel, resp, &kind, err);
    } catch (const std::exception& e) {
      kind = HttpFailure::kOther;
      *err = std::string("the exchange failed: ") + e.what();
    }
    if (!ok) resp->failure = kind;
    return ok;
  }

 private:
  bool Start(const HttpRequest& req, const Notification* cancel, HttpResponse* resp,
             HttpFailure* kind, std::string* err) {
    *kind = HttpFailure::kUnusable;
    windows::Url url;
    if (!windows::ParseUrl(req.url, false, &url, err)) return false;
    if (!ValidToken(req.method)) {
      *err = "invalid method \"" + req.method.substr(0, 40) + "\"";
      return false;
    }
    if (req.body.size() > 0xFFFFFFFEu) {
      *err = "the request body is too big";
      return false;
    }
    if (url.authority.size() > kMaxHeaderFieldBytes) {
      *err = "the host name is too long (" + std::to_string(url.host.size()) + " bytes)";
      return false;
    }
    for (const auto& [name, value] : req.headers) {
      if (name.size() > kMaxHeaderFieldBytes || value.size() > kMaxHeaderFieldBytes) {
        *err = "header " + name.substr(0, 100) + " is too long (" +
               std::to_string(name.size() + value.size()) + " bytes)";
        return false;
      }
    }
    if (session_ == nullptr) {
      *kind = HttpFailure::kOther;
      *err = session_err_;
      return false;
    }
    if (cancel != nullptr && cancel->HasBeenNotified()) {
      *kind = HttpFailure::kCanceled;
      *err = "canceled";
      return false;
    }
    const bool has_deadline = opts_.timeout.count() > 0;
    const Clock::time_point deadline = Clock::now() + opts_.timeout;

    HINTERNET connect = ::WinHttpConnect(session_, url.host.c_str(), url.port, 0);
    if (connect == nullptr) {
      DWORD code = ::GetLastError();
      *kind = windows::FailureOf(code, 0);
      *err = "connect " + url.authority + ": " + windows::WinHttpErrorText(code);
      return false;
    }
    auto* state = new AsyncHandle(false);
    bool ok = Exchange(req, url, connect, state, cancel, has_deadline, deadline, resp, kind, err);
    state->Release();
    ::WinHttpCloseHandle(connect);
    return ok;
  }

  bool Exchange(const HttpRequest& req, const windows::Url& url, HINTERNET connect,
                AsyncHandle* state, const Notification* cancel, bool has_deadline,
                Clock::time_point deadline, HttpResponse* resp, HttpFailure* kind,
                std::string* err) {
    // Until the steps, a failure is one of WinHTTP's own set-up.
    *kind = HttpFailure::kOther;
    std::wstring method(req.method.begin(), req.method.end());
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                  (url.secure ? WINHTTP_FLAG_SECURE : 0);
    HINTERNET request =
        ::WinHttpOpenRequest(connect, method.c_str(), url.target.c_str(), nullptr,
                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (request == nullptr) {
      *err = "cannot make the request: " + windows::WinHttpErrorText(::GetLastError());
      return false;
    }
    if (!state->AttachRequest(request, err)) return false;
    if (!windows::PrepareRequest(request, opts_.mode, err)) return false;
    if (!windows::SetRequestTimeouts(request, has_deadline, deadline)) {
      *err = "cannot set the time-outs: " + windows::WinHttpErrorText(::GetLastError());
      return false;
    }
    // Written by WinHTTP from the URL and the body; a caller's copy would
    // contradict them.
    if (!windows::AddHeaders(request, req.headers,
                             {"host", "content-length", "transfer-encoding", "trailer"}, err)) {
      *kind = HttpFailure::kUnusable;
      return false;
    }

    std::optional<ScopedCallback> on_cancel;
    if (cancel != nullptr) on_cancel.emplace(*cancel, [state] { state->Interrupt(); });

    // One asynchronous call through `start`, waited for.
    auto step = [&](const std::string& what, auto start, AsyncHandle::Result* result) {
      return state->Step(start, what, "timed out during " + what, url.authority, has_deadline,
                         deadline, result, err, kind);
    };

    // Connect, TLS handshake and the request are one call for WinHTTP.
    state->send_data = req.body;
    auto* body = state->send_data.empty() ? WINHTTP_NO_REQUEST_DATA : state->send_data.data();
    DWORD body_len = static_cast<DWORD>(state->send_data.size());
    DWORD_PTR ctx = state->context();
    if (!step(
            "send to " + url.authority,
            [&](HINTERNET h) {
              return ::WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_len,
                                          body_len, ctx) != 0;
            },
            nullptr)) {
      return false;
    }
    if (!step(
            "read of the answer from " + url.authority,
            [](HINTERNET h) { return ::WinHttpReceiveResponse(h, nullptr) != 0; }, nullptr)) {
      return false;
    }

    DWORD status = 0;
    DWORD size = sizeof status;
    bool have_status = false;
    state->Use([&](HINTERNET h) {
      have_status = ::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                          WINHTTP_NO_HEADER_INDEX) != 0;
    });
    if (!have_status) {
      const bool canceled = state->interrupted();
      *kind = canceled ? HttpFailure::kCanceled : HttpFailure::kBadAnswer;
      *err = canceled ? "canceled" : "the answer from " + url.authority + " has no status";
      return false;
    }
    if (req.body_only_for_200 && status != 200) {
      resp->status = static_cast<int>(status);
      resp->body.clear();
      return true;
    }

    const std::string too_big = "answer body above " + std::to_string(opts_.max_body) + " bytes";
    if (std::optional<unsigned long long> len = ContentLength(state);
        len && *len > opts_.max_body) {
      *kind = HttpFailure::kTooBig;
      *err = too_big;
      return false;
    }
    std::string out;
    state->recv_buf.resize(kReadChunk);
    char* buf = state->recv_buf.data();
    for (;;) {
      AsyncHandle::Result r;
      if (!step(
              "read of the answer body from " + url.authority,
              [&](HINTERNET h) { return ::WinHttpReadData(h, buf, kReadChunk, nullptr) != 0; },
              &r)) {
        return false;
      }
      if (r.bytes == 0) break;
      if (out.size() + r.bytes > opts_.max_body) {
        *kind = HttpFailure::kTooBig;
        *err = too_big;
        return false;
      }
      out.append(buf, r.bytes);
    }
    resp->status = static_cast<int>(status);
    resp->body = std::move(out);
    return true;
  }

  // The Content-Length the answer announces, when it has a valid one.
  static std::optional<unsigned long long> ContentLength(AsyncHandle* state) {
    wchar_t text[32];
    DWORD size = sizeof text;
    bool found = false;
    state->Use([&](HINTERNET h) {
      found = ::WinHttpQueryHeaders(h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                                    text, &size, WINHTTP_NO_HEADER_INDEX) != 0;
    });
    if (!found) return std::nullopt;
    std::string digits;
    for (DWORD i = 0; i < size / sizeof(wchar_t); ++i) digits.push_back(static_cast<char>(text[i]));
    unsigned long long value = 0;
    auto [p, e] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (e != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    return value;
  }

  HttpClientOptions opts_;
  HINTERNET session_ = nullptr;
  std::string session_err_;
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& opts) {
  return std::make_unique<WinHttpClient>(opts);
}

}  // namespace corvane::platform
