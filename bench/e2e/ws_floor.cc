// ws_floor: the least a program can do to receive the League Client's event
// stream: one TLS WebSocket to the client, the one subscription the client
// needs for its JSON API events, then blocking reads of every message, each
// dropped unread. The end-to-end bench runs it beside the recorder in the
// busy phase, so the recorder's CPU can be read against what receiving the
// same traffic costs on this machine at all.
//
//   ws_floor LOCKFILE SECONDS
//
// Reads until the first message after SECONDS, or until the client closes
// the socket, then prints "messages N", "bytes N", "wall_ms N" and "cpu_ms N"
// (user + system CPU of this process over the reading). Exit code 0 after reading, 1 when
// connecting fails, 2 for a bad command line. The certificate is not checked: the handshake is
// outside the measured window, and the floor is about reading.
#include <sys/resource.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/client/lockfile.h"
#include "recorder/client_link.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

double CpuMs() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000;
  };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ws_floor LOCKFILE SECONDS\n");
    return 2;
  }
  const double seconds = std::strtod(argv[2], nullptr);
  if (!(seconds > 0 && seconds <= 3600)) {
    std::fprintf(stderr, "ws_floor: SECONDS is above 0 and at most 3600\n");
    return 2;
  }
  corvane::credentials creds;
  std::string err;
  if (!corvane::readCredentials(*corvane::platform::Env::Default(), argv[1], &creds, &err)) {
    std::fprintf(stderr, "ws_floor: %s\n", err.c_str());
    return 1;
  }

  try {
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);
    websocket::stream<asio::ssl::stream<asio::ip::tcp::socket>> ws(io, tls);
    asio::ip::tcp::resolver resolver(io);
    asio::connect(beast::get_lowest_layer(ws), resolver.resolve("127.0.0.1", creds.port));
    ws.next_layer().handshake(asio::ssl::stream_base::client);
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(beast::http::field::authorization, corvane::basicAuth(creds));
      req.set(beast::http::field::sec_websocket_protocol, "wamp");
    }));
    ws.handshake("127.0.0.1:" + creds.port, "/");
    ws.text(true);
    ws.write(asio::buffer(std::string(R"([5,"OnJsonApiEvent"])")));
    ws.read_message_max(64u << 20);

    // A blocking read waits for the data inside the kernel: one system call
    // a message at best. Reading ends at the first message after SECONDS or
    // when the client closes the socket.
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    const double cpu0 = CpuMs();
    long long messages = 0, bytes = 0;
    beast::flat_buffer buf;
    while (std::chrono::steady_clock::now() < end) {
      beast::error_code ec;
      ws.read(buf, ec);
      if (ec) break;
      ++messages;
      bytes += static_cast<long long>(buf.size());
      buf.consume(buf.size());
    }
    const double cpu1 = CpuMs();
    const double wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("messages %lld\nbytes %lld\nwall_ms %.0f\ncpu_ms %.1f\n", messages, bytes, wall_ms,
                cpu1 - cpu0);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ws_floor: %s\n", e.what());
    return 1;
  }
}
