// tls_floor: the smallest program that does what the recorder cannot do
// without: it links OpenSSL 3, connects to a TLS server on 127.0.0.1,
// completes one verified handshake and reports its own peak resident memory.
// The end-to-end bench compares the recorder's peak with this floor.
//
//   tls_floor PORT CA_FILE
//
// Prints "protocol TLSv1.3" and "peak_rss_kb N" (VmHWM); exit code 0 after a
// handshake, 1 when it fails, 2 for a bad command line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// VmHWM of this process in KiB; -1 when /proc does not tell.
long PeakRssKb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(f);
  return kb;
}

int Fail(const char* what) {
  std::fprintf(stderr, "tls_floor: %s\n", what);
  ERR_print_errors_fp(stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tls_floor PORT CA_FILE\n");
    return 2;
  }
  long port = std::strtol(argv[1], nullptr, 10);
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "tls_floor: bad port %s\n", argv[1]);
    return 2;
  }

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Fail("cannot connect to 127.0.0.1");
  }

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return Fail("no TLS context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(ctx, argv[2], nullptr) != 1) return Fail("cannot load the CA");
  SSL* ssl = SSL_new(ctx);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) return Fail("the handshake failed");
  if (SSL_get_verify_result(ssl) != X509_V_OK) return Fail("the certificate was not verified");
  std::printf("protocol %s\n", SSL_get_version(ssl));
  SSL_shutdown(ssl);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  std::printf("peak_rss_kb %ld\n", PeakRssKb());
  return 0;
}
