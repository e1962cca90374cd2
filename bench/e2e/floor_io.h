// What the end-to-end bench's lean floors (recv_floor, job_floor) share: C
// and OpenSSL only, one thread, blocking I/O. A TLS connection to 127.0.0.1
// with TCP_NODELAY, the client's lockfile, the WebSocket upgrade as one fixed
// request, the subscription the recorder sends, and a frame reader that
// walks the headers in one reused buffer. Bench code: the upgrade's answer is
// only checked for its status, and the frames are the simulator's (server
// frames unmasked, no extensions negotiated).
#ifndef CORVANE_BENCH_E2E_FLOOR_IO_H_
#define CORVANE_BENCH_E2E_FLOOR_IO_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace floor_io {

// One connection: TLS when ssl is set, else the plain socket; a read buffer
// whose bytes [pos, len) are read and not yet taken.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  unsigned char* buf = nullptr;
  size_t cap = 0, pos = 0, len = 0;
};

inline double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline long long WallMs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// User + system CPU of this process, in ms.
inline double CpuMs() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000 +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
}

// A TCP connection to 127.0.0.1:port with TCP_NODELAY; -1 on failure.
inline int Dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connects conn (buffer of cap bytes) to 127.0.0.1:port; over TLS when ctx
// is set (verification is ctx's; the name checked is the address).
inline bool Open(Conn* c, int port, SSL_CTX* ctx, size_t cap) {
  c->fd = Dial(port);
  if (c->fd < 0) return false;
  if (c->buf == nullptr) {
    c->buf = static_cast<unsigned char*>(malloc(cap));
    c->cap = cap;
  }
  c->pos = c->len = 0;
  if (ctx == nullptr) return true;
  c->ssl = SSL_new(ctx);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c->ssl), "127.0.0.1");
  SSL_set_fd(c->ssl, c->fd);
  return SSL_connect(c->ssl) == 1;
}

inline void Close(Conn* c) {
  if (c->ssl != nullptr) SSL_free(c->ssl);
  if (c->fd >= 0) close(c->fd);
  c->ssl = nullptr;
  c->fd = -1;
  c->pos = c->len = 0;
}

// One read into the free end of the buffer; bytes read, 0 at the end.
inline long ReadSome(Conn* c) {
  if (c->pos == c->len) c->pos = c->len = 0;
  if (c->len == c->cap) {
    memmove(c->buf, c->buf + c->pos, c->len - c->pos);
    c->len -= c->pos;
    c->pos = 0;
  }
  if (c->ssl != nullptr) {
    int n = SSL_read(c->ssl, c->buf + c->len, static_cast<int>(c->cap - c->len));
    if (n <= 0) return 0;
    c->len += static_cast<size_t>(n);
    return n;
  }
  ssize_t n = read(c->fd, c->buf + c->len, c->cap - c->len);
  if (n <= 0) return 0;
  c->len += static_cast<size_t>(n);
  return n;
}

// Until at least n bytes are buffered (n <= cap); false at the end.
inline bool Need(Conn* c, size_t n) {
  if (c->cap - c->pos < n) {
    memmove(c->buf, c->buf + c->pos, c->len - c->pos);
    c->len -= c->pos;
    c->pos = 0;
  }
  while (c->len - c->pos < n) {
    if (ReadSome(c) == 0) return false;
  }
  return true;
}

inline bool WriteAll(Conn* c, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    long w = c->ssl != nullptr ? SSL_write(c->ssl, p, static_cast<int>(n))
                               : static_cast<long>(write(c->fd, p, n));
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The end of an HTTP head in the buffer ("\r\n\r\n" included), reading as
// needed; 0 at the end of the stream.
inline size_t HeadEnd(Conn* c) {
  for (;;) {
    const void* at = memmem(c->buf + c->pos, c->len - c->pos, "\r\n\r\n", 4);
    if (at != nullptr)
      return static_cast<size_t>(static_cast<const unsigned char*>(at) - c->buf) + 4;
    if (ReadSome(c) == 0) return 0;
  }
}

// The client's lockfile "name:pid:port:password:protocol": port and password.
inline bool ReadLockfile(const char* path, int* port, char* password, size_t size) {
  FILE* f = fopen(path, "r");
  if (f == nullptr) return false;
  char line[512] = {0};
  bool ok = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!ok) return false;
  char* field[5] = {nullptr};
  char* p = line;
  for (int i = 0; i < 5 && p != nullptr; ++i) {
    field[i] = p;
    p = strchr(p, ':');
    if (p != nullptr) *p++ = '\0';
  }
  if (field[4] == nullptr) return false;
  *port = atoi(field[2]);
  snprintf(password, size, "%s", field[3]);
  return *port > 0 && *port < 65536;
}

// Masks and writes one client frame (opcode, FIN set; payload below 126).
inline bool WriteFrame(Conn* c, int opcode, const unsigned char* payload, size_t n) {
  unsigned char f[6 + 125];
  if (n > 125) return false;
  static const unsigned char kMask[4] = {0x3c, 0xa5, 0x5a, 0xc3};
  f[0] = static_cast<unsigned char>(0x80 | opcode);
  f[1] = static_cast<unsigned char>(0x80 | n);
  memcpy(f + 2, kMask, 4);
  for (size_t i = 0; i < n; ++i) f[6 + i] = payload[i] ^ kMask[i % 4];
  return WriteAll(c, f, 6 + n);
}

// The client's event socket: TLS to the lockfile's port (not verified, as
// the recorder's own link to the client on this computer), the upgrade with
// the "wamp" subprotocol and the client's Basic credentials, then the one
// subscription the recorder makes. Frame bytes that came with the upgrade's
// answer stay buffered. False with a line on stderr when it fails.
inline bool OpenEventSocket(Conn* c, const char* lockfile, const char* who) {
  int port = 0;
  char password[256];
  if (!ReadLockfile(lockfile, &port, password, sizeof password)) {
    fprintf(stderr, "%s: cannot read the lockfile %s\n", who, lockfile);
    return false;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  if (!Open(c, port, ctx, 256 * 1024)) {
    fprintf(stderr, "%s: cannot connect to the client on 127.0.0.1:%d\n", who, port);
    ERR_print_errors_fp(stderr);
    return false;
  }
  char user_pass[300];
  int up = snprintf(user_pass, sizeof user_pass, "riot:%s", password);
  unsigned char basic[420];
  EVP_EncodeBlock(basic, reinterpret_cast<const unsigned char*>(user_pass), up);
  char req[1024];
  int n = snprintf(req, sizeof req,
                   "GET / HTTP/1.1\r\n"
                   "Host: 127.0.0.1:%d\r\n"
                   "Upgrade: websocket\r\n"
                   "Connection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Protocol: wamp\r\n"
                   "Authorization: Basic %s\r\n\r\n",
                   port, reinterpret_cast<const char*>(basic));
  if (!WriteAll(c, req, static_cast<size_t>(n))) return false;
  size_t end = HeadEnd(c);
  if (end == 0 || c->len - c->pos < 12 || memcmp(c->buf + c->pos + 9, "101", 3) != 0) {
    fprintf(stderr, "%s: the client did not upgrade the event socket\n", who);
    return false;
  }
  c->pos = end;
  static const char kSubscribe[] = "[5,\"OnJsonApiEvent\"]";
  return WriteFrame(c, 0x1, reinterpret_cast<const unsigned char*>(kSubscribe),
                    sizeof kSubscribe - 1);
}

// One frame's header, read from the buffer.
struct Frame {
  bool fin = false;
  int opcode = 0;
  uint64_t length = 0;
};

// Reads the next frame's header (2, 4 or 10 bytes; server frames carry no
// mask). False at the end of the stream.
inline bool ReadHeader(Conn* c, Frame* f) {
  if (!Need(c, 2)) return false;
  const unsigned char* h = c->buf + c->pos;
  f->fin = (h[0] & 0x80) != 0;
  f->opcode = h[0] & 0x0f;
  uint64_t len = h[1] & 0x7f;
  size_t size = 2;
  if (len == 126) size = 4;
  if (len == 127) size = 10;
  if (!Need(c, size)) return false;
  h = c->buf + c->pos;
  if (len >= 126) {
    len = 0;
    for (size_t i = 2; i < size; ++i) len = len << 8 | h[i];
  }
  f->length = len;
  c->pos += size;
  return true;
}

// A control frame (its payload, at most 125 bytes, read whole): a ping is
// answered with its pong; false for a close (answered) or the end.
inline bool Control(Conn* c, const Frame& f, long long* pings) {
  if (f.length > 125 || !Need(c, static_cast<size_t>(f.length))) return false;
  const unsigned char* payload = c->buf + c->pos;
  c->pos += f.length;
  if (f.opcode == 0x9) {
    ++*pings;
    return WriteFrame(c, 0xA, payload, f.length);
  }
  if (f.opcode == 0x8) {
    WriteFrame(c, 0x8, payload, f.length < 2 ? f.length : 2);
    return false;
  }
  return true;  // an unasked pong
}

}  // namespace floor_io

#endif  // CORVANE_BENCH_E2E_FLOOR_IO_H_
