// recv_floor: the least a program can do to receive the League Client's
// event stream. C and OpenSSL only, one thread: one blocking TLS connection
// to the client (TCP_NODELAY), the upgrade as a fixed request, the one
// subscription the recorder makes, then blocking SSL_read into one reused
// buffer, walking the frame headers and dropping every payload unread (pings
// are answered). The end-to-end bench runs it beside the recorder on the same
// stream: its CPU is what receiving that traffic costs on this machine at all.
//
//   recv_floor LOCKFILE
//
// Reads until the client closes the socket, then prints "messages N"
// (complete data messages), "bytes N" (their payload), "pings N", "wall_ms N"
// and "cpu_ms N" (getrusage, from the subscription to the end). Exit code 0
// after reading, 1 when connecting fails, 2 for a bad command line.
#include "floor_io.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: recv_floor LOCKFILE\n");
    return 2;
  }
  floor_io::Conn c;
  if (!floor_io::OpenEventSocket(&c, argv[1], "recv_floor")) return 1;
  const double t0 = floor_io::NowMs(), cpu0 = floor_io::CpuMs();
  long long messages = 0, bytes = 0, pings = 0;
  floor_io::Frame f;
  while (floor_io::ReadHeader(&c, &f)) {
    if (f.opcode >= 0x8) {
      if (!floor_io::Control(&c, f, &pings)) break;
      continue;
    }
    // The payload is passed over where it lies; what is not read yet is
    // read into the same buffer and passed over in turn.
    uint64_t left = f.length;
    while (left > 0) {
      if (c.pos == c.len && floor_io::ReadSome(&c) == 0) break;
      size_t take = c.len - c.pos < left ? c.len - c.pos : static_cast<size_t>(left);
      c.pos += take;
      left -= take;
    }
    if (left > 0) break;
    bytes += static_cast<long long>(f.length);
    if (f.fin) ++messages;
  }
  printf("messages %lld\nbytes %lld\npings %lld\nwall_ms %.0f\ncpu_ms %.1f\n", messages, bytes,
         pings, floor_io::NowMs() - t0, floor_io::CpuMs() - cpu0);
  return 0;
}
