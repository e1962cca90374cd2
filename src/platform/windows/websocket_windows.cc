// The WebSocket client on WinHTTP in asynchronous mode.
//
// The upgrade is an HTTP request run like those of the HTTP client (the
// handshake deadline closes its handle); then WinHTTP hands over a
// WebSocket handle. Receives and sends on it are asynchronous calls that the
// calling thread waits for, so Close from another thread ends a blocked Read
// at once: it interrupts the wait and closes the handle, and WinHTTP cancels
// the pending receive. Closing the handle ends the connection without the
// closing handshake.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/websocket.h"
#include "platform/windows/unicode_windows.h"
#include "platform/windows/winhttp_windows.h"

namespace corvane::platform {

namespace {

using windows::AsyncHandle;
using windows::Clock;

// Bytes asked for per receive; WinHTTP gives at most one frame's worth.
constexpr DWORD kReceiveChunk = 64 * 1024;

bool IsMessageEnd(int type) {
  return type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE ||
         type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE;
}

bool IsFragment(int type) {
  return type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE ||
         type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE;
}

class WinHttpWebSocket final : public WebSocket {
 public:
  WinHttpWebSocket(HINTERNET session, HINTERNET connect, AsyncHandle* ws,
                   const WebSocketOptions& opts)
      : session_(session),
        connect_(connect),
        ws_(ws),
        read_limit_(opts.read_limit == 0 ? kMaxMessageBytes : opts.read_limit),
        accept_(opts.accept) {
    ws_->recv_buf.resize(kReceiveChunk);
  }

  ~WinHttpWebSocket() override {
    Close();
    // Only once no other thread can be inside Read or SendText.
    ws_->Release();
    ::WinHttpCloseHandle(connect_);
    ::WinHttpCloseHandle(session_);
  }

  WinHttpWebSocket(const WinHttpWebSocket&) = delete;
  WinHttpWebSocket& operator=(const WinHttpWebSocket&) = delete;

  bool SendText(std::string_view msg, const Notification* cancel, std::string* err) override {
    std::string scratch;
    if (err == nullptr) err = &scratch;
    std::lock_guard<std::mutex> lock(send_mu_);
    if (msg.size() > 0xFFFFFFFEu) {
      *err = "WebSocket message too big to send";
      return false;
    }
    std::optional<ScopedCallback> on_cancel;
    if (cancel != nullptr) on_cancel.emplace(*cancel, [this] { Close(); });
    if (ws_->interrupted()) return Closed(cancel, err);
    // A copy the state owns: should the wait end early, WinHTTP may still
    // read it until the handle is closed.
    ws_->send_data.assign(msg);
    ws_->Begin(AsyncHandle::kSend);
    DWORD code = ERROR_SUCCESS;
    bool used = ws_->Use([&](HINTERNET h) {
      code =
          ::WinHttpWebSocketSend(h, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                                 ws_->send_data.data(), static_cast<DWORD>(ws_->send_data.size()));
    });
    if (!used || code != ERROR_SUCCESS) {
      ws_->Abandon(AsyncHandle::kSend);
      if (!used) return Closed(cancel, err);
      *err = "WebSocket send: " + windows::WinHttpErrorText(code);
      Close();
      return false;
    }
    AsyncHandle::Result r;
    if (ws_->Wait(AsyncHandle::kSend, false, {}, &r) != AsyncHandle::Outcome::kDone)
      return Closed(cancel, err);
    if (r.error != 0) {
      *err = "WebSocket send: " + windows::WinHttpErrorText(r.error);
      Close();
      return false;
    }
    return true;
  }

  bool Read(std::string* msg, const Notification* cancel, std::string* err) override {
    std::string scratch;
    if (err == nullptr) err = &scratch;
    std::lock_guard<std::mutex> lock(read_mu_);
    std::optional<ScopedCallback> on_cancel;
    if (cancel != nullptr) on_cancel.emplace(*cancel, [this] { Close(); });
    std::string out;
    char* buf = ws_->recv_buf.data();
    for (;;) {
      if (ws_->interrupted()) return Closed(cancel, err);
      ws_->Begin(AsyncHandle::kMain);
      DWORD code = ERROR_SUCCESS;
      bool used = ws_->Use([&](HINTERNET h) {
        code = ::WinHttpWebSocketReceive(h, buf, kReceiveChunk, nullptr, nullptr);
      });
      if (!used || code != ERROR_SUCCESS) {
        ws_->Abandon(AsyncHandle::kMain);
        if (!used) return Closed(cancel, err);
        *err = "WebSocket read: " + windows::WinHttpErrorText(code);
        Close();
        return false;
      }
      AsyncHandle::Result r;
      if (ws_->Wait(AsyncHandle::kMain, false, {}, &r) != AsyncHandle::Outcome::kDone)
        return Closed(cancel, err);
      if (r.error != 0) {
        *err = "WebSocket read: " + windows::WinHttpErrorText(r.error);
        Close();
        return false;
      }
      if (r.buffer_type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
        *err = "WebSocket connection closed by the peer";
        Close();
        return false;
      }
      if (!IsMessageEnd(r.buffer_type) && !IsFragment(r.buffer_type)) {
        *err = "WebSocket read: unexpected buffer type " + std::to_string(r.buffer_type);
        Close();
        return false;
      }
      if (r.bytes > read_limit_ - out.size()) {
        *err = "WebSocket message above the read limit";
        Close();
        return false;
      }
      if (IsMessageEnd(r.buffer_type) && out.empty()) {
        // A message in one piece (most are) is judged where WinHTTP put it,
        // so one the filter refuses is never copied.
        std::string_view whole(buf, r.bytes);
        if (!Accepted(whole)) continue;
        msg->assign(whole);
        return true;
      }
      out.append(buf, r.bytes);
      if (IsMessageEnd(r.buffer_type)) {
        if (!Accepted(out)) {
          out = std::string();
          continue;
        }
        *msg = std::move(out);
        return true;
      }
    }
  }

  void Close() override { ws_->Close(); }

 private:
  // The caller's pre-filter: a message it refuses is dropped here, and Read
  // waits for the next one without returning.
  bool Accepted(std::string_view whole) const { return !accept_ || accept_(whole); }

  bool Closed(const Notification* cancel, std::string* err) {
    *err =
        cancel != nullptr && cancel->HasBeenNotified() ? "canceled" : "WebSocket connection closed";
    Close();
    return false;
  }

  HINTERNET session_;
  HINTERNET connect_;
  AsyncHandle* ws_;  // released in the destructor
  const std::size_t read_limit_;
  const std::function<bool(std::string_view)> accept_;
  std::mutex send_mu_;
  std::mutex read_mu_;
};

// The handshake: an upgrade request under the handshake deadline. On
// success hands over the WebSocket handle's state; the request handle is
// closed either way.
AsyncHandle* Upgrade(HINTERNET connect, const windows::Url& url, const WebSocketOptions& opts,
                     const Notification* cancel, std::string* err, bool* refused) {
  const bool has_deadline = opts.handshake_timeout.count() > 0;
  const Clock::time_point deadline = Clock::now() + opts.handshake_timeout;
  const std::string handshake = "WebSocket handshake with " + url.authority;

  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                (url.secure ? WINHTTP_FLAG_SECURE : 0);
  HINTERNET request = ::WinHttpOpenRequest(connect, L"GET", url.target.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (request == nullptr) {
    *err = handshake + ": " + windows::WinHttpErrorText(::GetLastError());
    return nullptr;
  }
  auto* state = new AsyncHandle(false);
  struct ReleaseAtEnd {
    AsyncHandle* s;
    ~ReleaseAtEnd() { s->Release(); }
  } release{state};
  if (!state->AttachRequest(request, err)) return nullptr;
  if (!windows::PrepareRequest(request, opts.mode, err)) return nullptr;
  if (!windows::SetRequestTimeouts(request, has_deadline, deadline) ||
      !::WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) {
    *err = handshake + ": " + windows::WinHttpErrorText(::GetLastError());
    return nullptr;
  }
  // The upgrade's own headers are WinHTTP's (and the subprotocol ours) to
  // write; a caller's copy would break the handshake.
  if (!windows::AddHeaders(request, opts.headers,
                           {"host", "upgrade", "connection", "sec-websocket-key",
                            "sec-websocket-version", "sec-websocket-protocol",
                            "sec-websocket-extensions", "content-length", "transfer-encoding"},
                           err)) {
    return nullptr;
  }
  if (!opts.subprotocol.empty() &&
      !windows::AddHeaders(request, {{"Sec-WebSocket-Protocol", opts.subprotocol}}, {}, err)) {
    return nullptr;
  }

  std::optional<ScopedCallback> on_cancel;
  if (cancel != nullptr) on_cancel.emplace(*cancel, [state] { state->Interrupt(); });

  auto step = [&](auto start) {
    return state->Step(start, handshake, handshake + " timed out", url.authority, has_deadline,
                       deadline, nullptr, err);
  };

  DWORD_PTR ctx = state->context();
  if (!step([&](HINTERNET h) {
        return ::WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                    0, ctx) != 0;
      })) {
    return nullptr;
  }
  if (!step([](HINTERNET h) { return ::WinHttpReceiveResponse(h, nullptr) != 0; })) return nullptr;

  DWORD status = 0;
  DWORD size = sizeof status;
  std::wstring protocol(256, L'\0');
  DWORD protocol_size = static_cast<DWORD>(protocol.size() * sizeof(wchar_t));
  bool have_status = false;
  bool have_protocol = false;
  state->Use([&](HINTERNET h) {
    have_status = ::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                        WINHTTP_NO_HEADER_INDEX) != 0;
    have_protocol =
        ::WinHttpQueryHeaders(h, WINHTTP_QUERY_CUSTOM, L"Sec-WebSocket-Protocol", protocol.data(),
                              &protocol_size, WINHTTP_NO_HEADER_INDEX) != 0;
  });
  if (!have_status) {
    *err = state->interrupted() ? "canceled" : handshake + ": the answer has no status";
    return nullptr;
  }
  if (status != HTTP_STATUS_SWITCH_PROTOCOLS) {
    *err = "WebSocket upgrade refused by " + url.authority + ": HTTP " + std::to_string(status);
    *refused = true;
    return nullptr;
  }
  protocol.resize(have_protocol ? protocol_size / sizeof(wchar_t) : 0);
  // A server may choose none of those offered (RFC 6455, 4.2.2); one that
  // chooses another speaks what the client does not.
  const std::string chosen = windows::Narrow(protocol);
  if (!opts.subprotocol.empty() && !chosen.empty() && chosen != opts.subprotocol) {
    *err = "WebSocket server " + url.authority + " chose the subprotocol \"" +
           text::Printable(chosen, 40) + "\", not \"" + opts.subprotocol + "\"";
    *refused = true;
    return nullptr;
  }
  // The handshake deadline ends here: an idle event socket may stay quiet
  // for as long as it likes.
  if (!windows::SetRequestTimeouts(request, false, {})) {
    *err = handshake + ": " + windows::WinHttpErrorText(::GetLastError());
    return nullptr;
  }

  auto* ws_state = new AsyncHandle(true);
  HINTERNET ws = nullptr;
  DWORD code = 0;
  state->Use([&](HINTERNET h) {
    ws = ::WinHttpWebSocketCompleteUpgrade(h, ws_state->context());
    if (ws == nullptr) code = ::GetLastError();
  });
  if (ws == nullptr) {
    ws_state->Release();  // never attached: freed at once
    *err = state->interrupted() ? "canceled" : handshake + ": " + windows::WinHttpErrorText(code);
    return nullptr;
  }
  ws_state->AttachWebSocket(ws);
  if (state->interrupted()) {
    // Canceled while the upgrade completed.
    ws_state->Release();
    *err = "canceled";
    return nullptr;
  }
  return ws_state;
}

}  // namespace

std::unique_ptr<WebSocket> DialWebSocket(const std::string& url, const WebSocketOptions& opts,
                                         const Notification* cancel, std::string* err,
                                         bool* refused) {
  std::string scratch;
  if (err == nullptr) err = &scratch;
  bool refused_scratch = false;
  if (refused == nullptr) refused = &refused_scratch;
  *refused = false;
  windows::Url u;
  if (!windows::ParseUrl(url, true, &u, err)) return nullptr;
  if (!opts.subprotocol.empty() && !ValidToken(opts.subprotocol)) {
    *err = "invalid WebSocket subprotocol \"" + opts.subprotocol.substr(0, 40) + "\"";
    return nullptr;
  }
  if (cancel != nullptr && cancel->HasBeenNotified()) {
    *err = "canceled";
    return nullptr;
  }
  HINTERNET session = windows::OpenSession(opts.mode, err);
  if (session == nullptr) return nullptr;
  HINTERNET connect = ::WinHttpConnect(session, u.host.c_str(), u.port, 0);
  if (connect == nullptr) {
    *err = "connect " + u.authority + ": " + windows::WinHttpErrorText(::GetLastError());
    ::WinHttpCloseHandle(session);
    return nullptr;
  }
  AsyncHandle* ws = Upgrade(connect, u, opts, cancel, err, refused);
  if (ws == nullptr) {
    ::WinHttpCloseHandle(connect);
    ::WinHttpCloseHandle(session);
    return nullptr;
  }
  return std::make_unique<WinHttpWebSocket>(session, connect, ws, opts);
}

}  // namespace corvane::platform
