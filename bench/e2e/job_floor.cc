// job_floor: the least a program can do for the recorder's whole job in a
// champion select. C and OpenSSL only, one thread, blocking I/O, TCP_NODELAY.
// It subscribes to the client's event socket as recv_floor does; one memmem
// picks the champion-select session messages; each one's "data" bytes go,
// untrimmed, in the service's envelope as a draft_state event, over one kept
// TLS connection verified against the trusted CAs (SSL_CERT_FILE, as for the
// recorder), each answer read whole (head and Content-Length body) before
// the next post. It signs in once at the start, as the recorder does.
//
//   CORVANE_USER=NAME CORVANE_PASSWORD=SECRET job_floor LOCKFILE SERVICE_URL
//
// SERVICE_URL is https://127.0.0.1:PORT (or http:// for a plain service).
// The events carry seq (the draft's sessions from 1, a "Create" starting a
// new draft), so the bench matches them to the pushes as the recorder's.
// Reads until the client closes the socket, then prints "messages N",
// "bytes N", "pings N", "sessions N", "posts N", "accepted N", "reconnects
// N", "wall_ms N" and "cpu_ms N". Exit code 0 after reading, 1 when
// connecting or signing in fails, 2 for a bad command line.
#include "floor_io.h"

namespace {

using floor_io::Conn;

constexpr char kSessionUri[] = "\"/lol-champ-select/v1/session\"";
constexpr char kData[] = "\"data\":";
constexpr char kEventType[] = ",\"eventType\":\"";
constexpr char kLoginPath[] = "/api/collections/recorders/auth-with-password";
constexpr char kEventsPath[] = "/api/corvane/lcu/events";
constexpr char kDraft[] = "f1005eed0000001";

struct Service {
  Conn conn;
  SSL_CTX* ctx = nullptr;  // null over plain http
  int port = 0;
  char token[512] = {0};
  char* out = nullptr;  // the request being written, reused
  size_t out_cap = 0;
  bool opened = false;  // once: each later opening is a reconnect
  long long reconnects = 0;
};

// The last occurrence of needle in [p, p + n).
const char* LastOf(const char* p, size_t n, const char* needle, size_t m) {
  if (n < m) return nullptr;
  for (size_t i = n - m + 1; i-- > 0;) {
    if (p[i] == needle[0] && memcmp(p + i, needle, m) == 0) return p + i;
  }
  return nullptr;
}

bool Reserve(Service* s, size_t n) {
  if (n <= s->out_cap) return true;
  size_t cap = s->out_cap == 0 ? 64 * 1024 : s->out_cap;
  while (cap < n) cap *= 2;
  char* p = static_cast<char*>(realloc(s->out, cap));
  if (p == nullptr) return false;
  s->out = p;
  s->out_cap = cap;
  return true;
}

// One exchange on the kept connection: the request in s->out (n bytes) is
// written, the answer's head and its Content-Length body read whole. The
// status, and the body in the connection's buffer at [*body, *body + *size).
// A connection the service closed is opened again once.
int Exchange(Service* s, size_t n, const unsigned char** body, size_t* size) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Conn* c = &s->conn;
    if (c->fd < 0) {
      if (!floor_io::Open(c, s->port, s->ctx, 64 * 1024)) {
        ERR_print_errors_fp(stderr);
        floor_io::Close(c);
        return 0;
      }
      if (s->opened) ++s->reconnects;
      s->opened = true;
    }
    size_t end = 0;
    if (floor_io::WriteAll(c, s->out, n)) end = floor_io::HeadEnd(c);
    if (end == 0) {
      floor_io::Close(c);
      continue;
    }
    const char* head = reinterpret_cast<const char*>(c->buf + c->pos);
    int status = atoi(head + 9);
    size_t length = 0;
    bool closes = false;
    for (const char* line = head; line < reinterpret_cast<const char*>(c->buf + end);) {
      const char* eol = static_cast<const char*>(memchr(line, '\n', end - (line - head)));
      if (strncasecmp(line, "content-length:", 15) == 0) length = strtoul(line + 15, nullptr, 10);
      if (strncasecmp(line, "connection: close", 17) == 0) closes = true;
      line = eol + 1;
    }
    c->pos = end;
    if (!floor_io::Need(c, length)) {
      floor_io::Close(c);
      continue;
    }
    *body = c->buf + c->pos;
    *size = length;
    c->pos += length;
    if (closes) floor_io::Close(c);
    return status;
  }
  return 0;
}

// The request head for path and a body of n bytes, into s->out; its length.
size_t Head(Service* s, const char* path, size_t n) {
  Reserve(s, 1024);
  return static_cast<size_t>(snprintf(s->out, 1024,
                                      "POST %s HTTP/1.1\r\n"
                                      "Host: 127.0.0.1:%d\r\n"
                                      "Content-Type: application/json\r\n"
                                      "%s%s%s"
                                      "Content-Length: %zu\r\n\r\n",
                                      path, s->port, s->token[0] ? "Authorization: " : "", s->token,
                                      s->token[0] ? "\r\n" : "", n));
}

bool Login(Service* s, const char* user, const char* password) {
  if (strpbrk(user, "\"\\") != nullptr || strpbrk(password, "\"\\") != nullptr) {
    fprintf(stderr, "job_floor: the user and password are written without escapes\n");
    return false;
  }
  char body[1200];
  size_t n = static_cast<size_t>(
      snprintf(body, sizeof body, "{\"identity\":\"%s\",\"password\":\"%s\"}", user, password));
  size_t h = Head(s, kLoginPath, n);
  if (!Reserve(s, h + n)) return false;
  memcpy(s->out + h, body, n);
  const unsigned char* answer = nullptr;
  size_t size = 0;
  int status = Exchange(s, h + n, &answer, &size);
  const char* tok =
      status == 200 ? static_cast<const char*>(memmem(answer, size, "\"token\":\"", 9)) : nullptr;
  const char* tok_end =
      tok != nullptr
          ? static_cast<const char*>(memchr(tok + 9, '"', size - (tok + 9 - (const char*)answer)))
          : nullptr;
  if (tok_end == nullptr || tok_end - (tok + 9) >= static_cast<long>(sizeof s->token)) {
    fprintf(stderr, "job_floor: the login failed (status %d)\n", status);
    return false;
  }
  memcpy(s->token, tok + 9, static_cast<size_t>(tok_end - (tok + 9)));
  return true;
}

// Posts one draft_state event with the session's data bytes as its state;
// whether the service took it.
bool Post(Service* s, long long seq, const char* data, size_t data_size) {
  char pre[256];
  size_t pre_n = static_cast<size_t>(
      snprintf(pre, sizeof pre,
               "{\"v\":1,\"recorder_session\":\"job-floor\",\"events\":[{\"type\":\"draft_state\","
               "\"draft\":\"%s\",\"seq\":%lld,\"client_ts\":%lld,\"state\":",
               kDraft, seq, floor_io::WallMs()));
  static const char kPost[] = "}]}";
  const size_t n = pre_n + data_size + sizeof kPost - 1;
  size_t h = Head(s, kEventsPath, n);
  if (!Reserve(s, h + n)) return false;
  memcpy(s->out + h, pre, pre_n);
  memcpy(s->out + h + pre_n, data, data_size);
  memcpy(s->out + h + pre_n + data_size, kPost, sizeof kPost - 1);
  const unsigned char* answer = nullptr;
  size_t size = 0;
  return Exchange(s, h + n, &answer, &size) == 200 &&
         memmem(answer, size, "\"accepted\":1", 12) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const char* user = getenv("CORVANE_USER");
  const char* password = getenv("CORVANE_PASSWORD");
  if (argc != 3 || user == nullptr || password == nullptr) {
    fprintf(stderr,
            "usage: CORVANE_USER=NAME CORVANE_PASSWORD=SECRET job_floor LOCKFILE SERVICE_URL\n");
    return 2;
  }
  Service s;
  const char* url = argv[2];
  const bool https = strncmp(url, "https://127.0.0.1:", 18) == 0;
  if (!https && strncmp(url, "http://127.0.0.1:", 17) != 0) {
    fprintf(stderr, "job_floor: SERVICE_URL is http(s)://127.0.0.1:PORT\n");
    return 2;
  }
  s.port = atoi(url + (https ? 18 : 17));
  if (https) {
    s.ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(s.ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(s.ctx);
  }
  if (!Login(&s, user, password)) return 1;

  Conn c;
  if (!floor_io::OpenEventSocket(&c, argv[1], "job_floor")) return 1;
  const double t0 = floor_io::NowMs(), cpu0 = floor_io::CpuMs();
  long long messages = 0, bytes = 0, pings = 0, sessions = 0, posts = 0, accepted = 0, seq = 0;
  // Each message is gathered whole in one reused buffer.
  char* msg = nullptr;
  size_t msg_cap = 0, msg_len = 0;
  floor_io::Frame f;
  while (floor_io::ReadHeader(&c, &f)) {
    if (f.opcode >= 0x8) {
      if (!floor_io::Control(&c, f, &pings)) break;
      continue;
    }
    if (msg_len + f.length > msg_cap) {
      while (msg_cap < msg_len + f.length) msg_cap = msg_cap == 0 ? 256 * 1024 : msg_cap * 2;
      msg = static_cast<char*>(realloc(msg, msg_cap));
      if (msg == nullptr) return 1;
    }
    uint64_t left = f.length;
    while (left > 0) {
      if (c.pos == c.len && floor_io::ReadSome(&c) == 0) break;
      size_t take = c.len - c.pos < left ? c.len - c.pos : static_cast<size_t>(left);
      memcpy(msg + msg_len, c.buf + c.pos, take);
      msg_len += take;
      c.pos += take;
      left -= take;
    }
    if (left > 0) break;
    if (!f.fin) continue;
    ++messages;
    bytes += static_cast<long long>(msg_len);
    const size_t n = msg_len;
    msg_len = 0;
    // [8,"OnJsonApiEvent",{"data":DATA,"eventType":"TYPE","uri":URI}]
    if (memmem(msg, n, kSessionUri, sizeof kSessionUri - 1) == nullptr) continue;
    const char* data = static_cast<const char*>(memmem(msg, n, kData, sizeof kData - 1));
    const char* tail = LastOf(msg, n, kEventType, sizeof kEventType - 1);
    if (data == nullptr || tail == nullptr || tail < data) continue;
    data += sizeof kData - 1;
    if (*data != '{') continue;  // a deleted session: no state to send
    ++sessions;
    if (strncmp(tail + sizeof kEventType - 1, "Create\"", 7) == 0) seq = 0;
    ++posts;
    if (Post(&s, ++seq, data, static_cast<size_t>(tail - data))) ++accepted;
  }
  printf(
      "messages %lld\nbytes %lld\npings %lld\nsessions %lld\nposts %lld\naccepted %lld\n"
      "reconnects %lld\nwall_ms %.0f\ncpu_ms %.1f\n",
      messages, bytes, pings, sessions, posts, accepted, s.reconnects, floor_io::NowMs() - t0,
      floor_io::CpuMs() - cpu0);
  return 0;
}
