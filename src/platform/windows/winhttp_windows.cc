#include "platform/windows/winhttp_windows.h"

#include <algorithm>
#include <climits>

#include "core/text.h"
#include "platform/windows/unicode_windows.h"

namespace corvane::platform::windows {

namespace {

std::wstring Ascii(std::string_view s) { return std::wstring(s.begin(), s.end()); }

DWORD Millis(Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 1) return 1;
  if (ms > INT_MAX) return INT_MAX;
  return static_cast<DWORD>(ms);
}

}  // namespace

bool ParseUrl(std::string_view url, bool websocket, Url* out, std::string* err) {
  corvane::Url parsed;
  if (!corvane::ParseUrl(url, websocket, &parsed, err)) return false;
  Url u;
  u.secure = parsed.tls;
  u.host = Ascii(parsed.host);
  u.port = parsed.port;
  u.target = Ascii(parsed.target);
  u.authority = std::move(parsed.authority);
  *out = std::move(u);
  return true;
}

bool AddHeaders(HINTERNET request, const std::vector<std::pair<std::string, std::string>>& headers,
                std::initializer_list<std::string_view> skip, std::string* err) {
  std::wstring block;
  for (const auto& header : headers) {
    const std::string& name = header.first;
    const std::string& value = header.second;
    if (!ValidToken(name)) {
      *err = "invalid header name \"" + name.substr(0, 40) + "\"";
      return false;
    }
    if (!ValidHeaderValue(value)) {
      *err = "invalid value for header " + name;
      return false;
    }
    if (std::any_of(skip.begin(), skip.end(),
                    [&](std::string_view s) { return text::EqualsIgnoreCase(name, s); })) {
      continue;
    }
    // WinHTTP takes header text as UTF-16 and picks the bytes itself (Wine
    // sends UTF-8), so only ASCII is sure to arrive as given.
    if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return c >= 0x80; })) {
      *err = "header " + name + " holds bytes outside ASCII, which WinHTTP cannot send unchanged";
      return false;
    }
    block.append(Ascii(name)).append(L": ").append(Ascii(value)).append(L"\r\n");
  }
  if (block.empty()) return true;
  if (!::WinHttpAddRequestHeaders(request, block.c_str(), static_cast<DWORD>(block.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
    *err = "cannot add the request headers: " + WinHttpErrorText(::GetLastError());
    return false;
  }
  return true;
}

HINTERNET OpenSession(TlsMode mode, std::string* err) {
  DWORD access = mode == TlsMode::kLoopbackInsecure ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                                    : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
  // No user agent: the peers do not ask for one, and the POSIX client sends none.
  HINTERNET session = ::WinHttpOpen(nullptr, access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                    WINHTTP_FLAG_ASYNC);
  if (session == nullptr && access == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY &&
      ::GetLastError() == ERROR_INVALID_PARAMETER) {
    // Before Windows 8.1 the system's settings are WinHTTP's own default.
    session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }
  if (session == nullptr) {
    *err = "cannot open a WinHTTP session: " + WinHttpErrorText(::GetLastError());
    return nullptr;
  }
  DWORD flags = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
  if (::WinHttpSetStatusCallback(session, AsyncHandle::Callback, flags, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    *err = "cannot set the WinHTTP callback: " + WinHttpErrorText(::GetLastError());
    ::WinHttpCloseHandle(session);
    return nullptr;
  }
  // TLS 1.3 where the system has it; older systems refuse the flag.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                            sizeof protocols)) {
      *err = "cannot require TLS 1.2: " + WinHttpErrorText(::GetLastError());
      ::WinHttpCloseHandle(session);
      return nullptr;
    }
  }
  return session;
}

bool PrepareRequest(HINTERNET request, TlsMode mode, std::string* err) {
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  if (!::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
    *err = "cannot set up the request: " + WinHttpErrorText(::GetLastError());
    return false;
  }
  if (mode == TlsMode::kLoopbackInsecure) {
    DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                   SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore)) {
      *err = "cannot turn off the certificate check: " + WinHttpErrorText(::GetLastError());
      return false;
    }
  }
  return true;
}

bool SetRequestTimeouts(HINTERNET request, bool has_deadline, Clock::time_point deadline) {
  // 0 is "no limit" for WinHTTP; its defaults (30 to 60 seconds) would be
  // limits nobody asked for.
  DWORD ms = has_deadline ? Millis(deadline - Clock::now()) : 0;
  int t = static_cast<int>(ms);
  if (!::WinHttpSetTimeouts(request, t, t, t, t)) return false;
  return ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms) != 0;
}

bool IsNoAnswer(DWORD code) {
  return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT ||
         code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
}

bool NearDeadline(bool has_deadline, Clock::time_point deadline) {
  // WinHTTP's clock and ours differ by a little; its time-out may fire
  // just before our own wait would.
  return has_deadline && Clock::now() + std::chrono::milliseconds(200) >= deadline;
}

HttpFailure FailureOf(DWORD code, DWORD secure_flags) {
  if (secure_flags != 0) {
    if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return HttpFailure::kUntrusted;
    if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return HttpFailure::kWrongName;
    if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR)
      return HttpFailure::kTls;
    return HttpFailure::kCertificate;
  }
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return HttpFailure::kNameNotFound;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return HttpFailure::kRefused;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return HttpFailure::kTimedOut;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return HttpFailure::kUntrusted;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return HttpFailure::kWrongName;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return HttpFailure::kCertificate;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return HttpFailure::kTls;
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
    case ERROR_WINHTTP_SECURE_FAILURE_PROXY:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED_PROXY:
      return HttpFailure::kProxy;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
      return HttpFailure::kConnectionLost;
    // A connection the server ends before the whole head of its answer
    // (even before its first byte) gives the same error as an answer that
    // is not HTTP (Microsoft's KB 839872: "a Web server FINs the connection
    // before it sends back all the headers"; so does Wine), and WinHTTP
    // tells nobody how much of an answer came.
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return HttpFailure::kNoValidAnswer;
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
    case ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW:
      return HttpFailure::kBadAnswer;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return HttpFailure::kUnusable;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return HttpFailure::kCanceled;
    default:
      return HttpFailure::kOther;
  }
}

std::string WinHttpErrorText(DWORD code) {
  const char* text = nullptr;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      text = "the operation timed out";
      break;
    case ERROR_WINHTTP_INTERNAL_ERROR:
      text = "internal error";
      break;
    case ERROR_WINHTTP_INVALID_URL:
      text = "the URL is invalid";
      break;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      text = "the URL's scheme is not supported";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "the server name cannot be resolved";
      break;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      text = "the operation was canceled";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text = "cannot connect to the server";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text = "the connection with the server was ended";
      break;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      text = "the certificate has expired or is not yet valid";
      break;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      text = "the certificate is for another name";
      break;
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      text = "the server asks for a client certificate";
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      text = "the certificate's authority is not trusted";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      text = "the connection ended before a valid answer";
      break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      text = "the secure channel failed";
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      text = "the certificate is invalid";
      break;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      text = "the certificate has been revoked";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
      text = "the security check of the server failed";
      break;
    case WSAETIMEDOUT:
      text = "the connection timed out";
      break;
    case WSAECONNREFUSED:
      text = "the connection was refused";
      break;
    case WSAECONNRESET:
      text = "the connection was reset";
      break;
    default:
      break;
  }
  if (text == nullptr) {
    wchar_t* buf = nullptr;
    HMODULE module = ::GetModuleHandleW(L"winhttp.dll");
    DWORD len = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS |
                                     (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0),
                                 module, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string found;
    if (len > 0 && buf != nullptr) {
      std::wstring_view w(buf, len);
      while (!w.empty() &&
             (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.')) {
        w.remove_suffix(1);
      }
      found = Narrow(w);
    }
    if (buf != nullptr) ::LocalFree(buf);
    if (found.empty()) return "WinHTTP error " + std::to_string(code);
    return found + " (WinHTTP error " + std::to_string(code) + ")";
  }
  return std::string(text) + " (WinHTTP error " + std::to_string(code) + ")";
}

std::string SecureFailureText(DWORD flags) {
  static const std::pair<DWORD, const char*> kReasons[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "the certificate's authority is not trusted"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "the certificate is for another name"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
       "the certificate has expired or is not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "the certificate is invalid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "the certificate has been revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "the certificate's revocation check failed"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "the secure channel failed"},
  };
  std::string out;
  for (const auto& [flag, reason] : kReasons) {
    if ((flags & flag) == 0) continue;
    if (!out.empty()) out.append("; ");
    out.append(reason);
  }
  return out;
}

void CloseHandleQuietly(HINTERNET h) {
  if (h != nullptr) ::WinHttpCloseHandle(h);
}

// --- AsyncHandle ---

namespace {

std::mutex g_live_mu;
std::condition_variable g_live_cv;
std::size_t g_live = 0;  // guarded by g_live_mu

}  // namespace

bool WaitForAsyncHandlesAtMost(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(g_live_mu);
  return g_live_cv.wait_for(lock, timeout, [n] { return g_live <= n; });
}

std::size_t LiveAsyncHandles() {
  std::lock_guard<std::mutex> lock(g_live_mu);
  return g_live;
}

AsyncHandle::AsyncHandle(bool websocket) : websocket_(websocket) {
  std::lock_guard<std::mutex> lock(g_live_mu);
  ++g_live;
}

AsyncHandle::~AsyncHandle() {
  std::lock_guard<std::mutex> lock(g_live_mu);
  --g_live;
  g_live_cv.notify_all();
}

bool AsyncHandle::AttachRequest(HINTERNET request, std::string* err) {
  DWORD_PTR ctx = context();
  if (!::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &ctx, sizeof ctx)) {
    *err = "cannot set up the request: " + WinHttpErrorText(::GetLastError());
    ::WinHttpCloseHandle(request);
    return false;
  }
  AttachWebSocket(request);
  return true;
}

void AsyncHandle::AttachWebSocket(HINTERNET ws) {
  {
    std::lock_guard<std::mutex> lock(handle_mu_);
    handle_ = ws;
  }
  std::lock_guard<std::mutex> lock(mu_);
  attached_ = true;
}

void AsyncHandle::Begin(Slot slot) {
  std::lock_guard<std::mutex> lock(mu_);
  slots_[slot] = SlotState{true, false, Result{}};
}

void AsyncHandle::Abandon(Slot slot) {
  std::lock_guard<std::mutex> lock(mu_);
  slots_[slot].pending = false;
}

AsyncHandle::Outcome AsyncHandle::Wait(Slot slot, bool has_deadline, Clock::time_point deadline,
                                       Result* result) {
  std::unique_lock<std::mutex> lock(mu_);
  auto ready = [&] { return slots_[slot].done || interrupted_; };
  if (has_deadline) {
    if (!cv_.wait_until(lock, deadline, ready)) return Outcome::kTimedOut;
  } else {
    cv_.wait(lock, ready);
  }
  if (interrupted_) return Outcome::kInterrupted;
  slots_[slot].pending = false;
  *result = slots_[slot].result;
  return Outcome::kDone;
}

void AsyncHandle::Interrupt() {
  std::lock_guard<std::mutex> lock(mu_);
  interrupted_ = true;
  cv_.notify_all();
}

bool AsyncHandle::interrupted() {
  std::lock_guard<std::mutex> lock(mu_);
  return interrupted_;
}

void AsyncHandle::Close() {
  Interrupt();
  // Under handle_mu_, so no Use can start a call on the handle being closed.
  // WinHTTP may report the closing from inside this call; the callback takes
  // mu_ only.
  std::lock_guard<std::mutex> lock(handle_mu_);
  if (handle_ == nullptr) return;
  HINTERNET h = handle_;
  handle_ = nullptr;
  ::WinHttpCloseHandle(h);
}

void AsyncHandle::Release() {
  Close();
  bool free_now;
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    free_now = closing_seen_ || !attached_;
  }
  if (free_now) delete this;
}

DWORD AsyncHandle::secure_failure() {
  std::lock_guard<std::mutex> lock(mu_);
  return secure_failure_;
}

void AsyncHandle::Complete(Slot slot, Result result) {
  std::lock_guard<std::mutex> lock(mu_);
  SlotState& s = slots_[slot];
  if (!s.pending || s.done) return;
  s.done = true;
  s.result = result;
  cv_.notify_all();
}

void AsyncHandle::HandleClosing() {
  bool free_now;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_seen_ = true;
    free_now = released_;
    cv_.notify_all();
  }
  if (free_now) delete this;
}

void CALLBACK AsyncHandle::Callback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                    DWORD info_len) {
  // Session and connect handles carry no state.
  if (context == 0) return;
  auto* self = reinterpret_cast<AsyncHandle*>(context);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      self->Complete(kMain, Result{});
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      self->Complete(kMain, Result{0, info != nullptr ? *static_cast<DWORD*>(info) : 0, -1});
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      if (self->websocket_) {
        auto* ws = static_cast<WINHTTP_WEB_SOCKET_STATUS*>(info);
        self->Complete(kMain, Result{0, ws->dwBytesTransferred, static_cast<int>(ws->eBufferType)});
      } else {
        self->Complete(kMain, Result{0, info_len, -1});
      }
      break;
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
      if (self->websocket_) {
        auto* ws = static_cast<WINHTTP_WEB_SOCKET_STATUS*>(info);
        self->Complete(kSend, Result{0, ws->dwBytesTransferred, static_cast<int>(ws->eBufferType)});
      } else {
        self->Complete(kMain, Result{0, info != nullptr ? *static_cast<DWORD*>(info) : 0, -1});
      }
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      if (self->websocket_) {
        auto* r = static_cast<WINHTTP_WEB_SOCKET_ASYNC_RESULT*>(info);
        DWORD error =
            r->AsyncResult.dwError != 0 ? r->AsyncResult.dwError : ERROR_WINHTTP_INTERNAL_ERROR;
        if (r->Operation == WINHTTP_WEB_SOCKET_SEND_OPERATION) {
          self->Complete(kSend, Result{error, 0, -1});
        } else if (r->Operation == WINHTTP_WEB_SOCKET_RECEIVE_OPERATION) {
          self->Complete(kMain, Result{error, 0, -1});
        }
      } else {
        auto* r = static_cast<WINHTTP_ASYNC_RESULT*>(info);
        DWORD error = r->dwError != 0 ? r->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
        self->Complete(kMain, Result{error, 0, -1});
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr) {
        std::lock_guard<std::mutex> lock(self->mu_);
        self->secure_failure_ |= *static_cast<DWORD*>(info);
      }
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      self->HandleClosing();  // may free self; nothing after it
      break;
    default:
      break;
  }
}

}  // namespace corvane::platform::windows
