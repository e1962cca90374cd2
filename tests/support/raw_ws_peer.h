// The server end of a WebSocket written byte by byte over plain TCP on
// 127.0.0.1, for the tests and fuzz targets that send the client what a
// server library will not: it answers one upgrade with its 101, then writes
// whatever bytes it is given and reads back what the client wrote. It never
// answers a ping or a close by itself. Free of GoogleTest, so the fuzz
// build links it too.
#ifndef CORVANE_TESTS_SUPPORT_RAW_WS_PEER_H_
#define CORVANE_TESTS_SUPPORT_RAW_WS_PEER_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::testing {

// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key (RFC 6455
// section 4.2.2); empty when OpenSSL cannot compute it.
std::string WebSocketAccept(std::string_view key);

// The 101 Switching Protocols answer to an upgrade request `head` (its
// request line and header lines, each ending in CRLF), naming `subprotocol`
// unless that is empty. False when the head has no Sec-WebSocket-Key.
bool UpgradeAnswer(std::string_view head, std::string_view subprotocol, std::string* answer,
                   std::string* err);

// Moves a whole request head (through its blank line) from the front of
// `*in` to `*head`; false, leaving both alone, while the head is incomplete.
bool TakeRequestHead(std::string* in, std::string* head);

// A frame as a server writes it: unmasked, `first` the byte of FIN, the RSV
// bits and the opcode, the length in its shortest form.
std::string ServerFrame(unsigned char first, std::string_view payload);

// One listening socket and at most one connection at a time. Not
// thread-safe: a test may accept on one thread and go on on another once
// that one is joined.
class RawWsPeer {
 public:
  RawWsPeer() = default;
  ~RawWsPeer();  // closes the connection and the listening socket
  RawWsPeer(const RawWsPeer&) = delete;
  RawWsPeer& operator=(const RawWsPeer&) = delete;

  // Listens on 127.0.0.1, on a port the system picks.
  bool Listen(int backlog, std::string* err);
  std::uint16_t port() const { return port_; }
  std::string url() const;  // "ws://127.0.0.1:PORT/"

  // Waits up to `timeout` for the next connection (closing the one before).
  bool Accept(std::chrono::milliseconds timeout, std::string* err);
  // Reads the client's upgrade request within `timeout` and writes the 101
  // (see UpgradeAnswer). Bytes after the request head are kept for
  // ReadUntilEnd and TakeReceived.
  bool Upgrade(std::chrono::milliseconds timeout, std::string_view subprotocol, std::string* err);

  // The connection's socket, -1 when there is none: for a caller that
  // drives reads and writes itself.
  int fd() const { return conn_; }

  // Writes all of `bytes`, blocking.
  bool Send(std::string_view bytes, std::string* err);
  // Appends what the client writes to `*in` until its side of the
  // connection ends (true) or `idle` passes without a byte (false).
  bool ReadUntilEnd(std::chrono::milliseconds idle, std::string* in);
  // What was read past the request head and not handed out yet.
  std::string TakeReceived();

  // Ends the peer's side of the stream; the client may still write.
  void ShutdownWrite();
  // Closes the connection; `abortive`: with a reset, which leaves no
  // TIME_WAIT behind (for a caller making very many connections).
  void CloseConnection(bool abortive);

 private:
  int listen_ = -1;
  int conn_ = -1;
  std::uint16_t port_ = 0;
  std::string received_;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_RAW_WS_PEER_H_
