// RFC 6455 frames, client side, without I/O: the reader of a server's
// stream (FrameReader: bytes in, whole messages, pings, the peer's close or
// the fault out), the frames a client writes, and the budget of pongs. The
// POSIX WebSocket (platform/posix/websocket_posix.cc) moves the bytes.
//
// Text is bytes here: it is not checked for UTF-8 (the value decoder copes
// with any bytes; one Latin-1 chat line must not end the connection).
#ifndef CORVANE_CORE_WS_FRAMES_H_
#define CORVANE_CORE_WS_FRAMES_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvane::ws {

inline constexpr unsigned char kOpContinuation = 0x0;
inline constexpr unsigned char kOpText = 0x1;
inline constexpr unsigned char kOpBinary = 0x2;
inline constexpr unsigned char kOpClose = 0x8;
inline constexpr unsigned char kOpPing = 0x9;
inline constexpr unsigned char kOpPong = 0xA;

// The close codes we end a connection with for the peer's fault.
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseTooBig = 1009;

// What FrameReader::Next found.
enum class Got {
  kNeedMore,  // every byte given was taken; the next ones are needed
  kMessage,   // a whole data message (text or binary) is in the caller's buffer
  kPing,      // a ping: its payload is control()
  kClose,     // the peer's close: its body is control(), code close_code()
  kError,     // the peer broke the protocol or sent a message above the limit
};

// The reader of a server's frames. Incremental: bytes may come in pieces
// of any size. Pongs are taken and dropped. After kClose or kError the
// connection is over; further calls return the same and take nothing.
class FrameReader {
 public:
  // A data message above `read_limit` bytes is an error (close 1009).
  explicit FrameReader(std::size_t read_limit) : read_limit_(read_limit) {}

  // Takes bytes from the front of *in (removing them) until it has
  // something to tell. A message is assembled in *msg, which must be the
  // same string on every call: cleared when a message starts, its payload
  // written in place (so a buffer reused across messages allocates once).
  // A data frame's length is reserved in *msg when its header arrives, up
  // to 64 KiB.
  Got Next(std::string_view* in, std::string* msg);

  // The payload bytes of the current data frame still to come (0 outside
  // one). A caller holding no received bytes may read them straight into
  // PayloadRoom, then tell how many with Filled; no copy passes through
  // its own buffer.
  std::uint64_t PayloadLeft() const { return state_ == State::kData ? left_ : 0; }
  // Where the rest of the current data frame's payload goes in *msg (sized
  // for it here, once per frame).
  std::span<char> PayloadRoom(std::string* msg);
  // `n` bytes (at most PayloadLeft) were written at the start of PayloadRoom.
  void Filled(std::size_t n);

  // After kPing: its payload; after kClose: the body (code, then reason).
  // Valid until the next call.
  std::string_view control() const { return {control_, control_len_}; }
  // After kClose: the peer's code, 0 for a close without a body. After
  // kError: the code our close answers with (1002 or 1009).
  std::uint16_t close_code() const { return close_code_; }
  // After kClose or kError: how the connection ended, as Read reports it
  // ("WebSocket read: protocol error: reserved bits set", "WebSocket
  // message above the read limit", "WebSocket read: closed by the peer
  // (code 1000)").
  const std::string& what() const { return what_; }

 private:
  enum class State { kHeader, kControl, kData, kEnded };

  // The faults the first two bytes of a header show. kNeedMore: none.
  Got CheckFirstBytes(const unsigned char* h);
  // The frame's header is whole, `size` bytes at `h` (its first two
  // checked): checks the rest and starts the frame. kNeedMore: nothing to
  // tell yet.
  Got StartFrame(const unsigned char* h, std::size_t size, std::string* msg);
  // The current control frame's payload is whole. kNeedMore: a pong.
  Got EndControl();
  // Ends the connection for the peer's fault; `what` (for a protocol
  // error) says which.
  Got Fail(std::uint16_t code, const char* what);
  Got FailOpcode();  // a reserved opcode

  const std::size_t read_limit_;
  State state_ = State::kHeader;
  Got ended_ = Got::kNeedMore;  // kClose or kError once kEnded
  // The header being gathered: 2 bytes, then up to 8 of an extended length.
  unsigned char header_[14] = {};
  std::size_t header_len_ = 0;
  bool fin_ = false;
  unsigned char opcode_ = 0;
  std::uint64_t left_ = 0;  // payload bytes of the current frame to come
  bool in_message_ = false;
  // Bytes of the message in *msg so far, and whether *msg is already sized
  // to the current frame's end (else its payload is appended).
  std::size_t written_ = 0;
  bool sized_ = false;
  char control_[125] = {};
  std::size_t control_len_ = 0;
  std::uint16_t close_code_ = 0;
  std::string what_;
};

// Whether a close body is one an endpoint may send (RFC 6455 sections 5.5.1
// and 7.4): none, or a status code defined for the wire, then any reason.
bool SendableCloseBody(std::string_view body);

// The body of a close with `code` (two bytes, big-endian).
std::array<char, 2> CloseBody(std::uint16_t code);

// One whole frame as a client writes it: final, `opcode`, the length in its
// shortest form, the payload masked with `mask`.
std::string ClientFrame(unsigned char opcode, std::string_view payload,
                        const std::array<unsigned char, 4>& mask);

// Pings are answered at most this often: a bucket of kBurst pongs, refilled
// at kPerSecond; those beyond are dropped, so a flood of pings costs reading
// and no writing. The time is the caller's.
class PongBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double kPerSecond = 5;
  static constexpr double kBurst = 5;

  // Whether a ping that arrived at `now` gets its pong (taking one).
  bool Take(Clock::time_point now);

 private:
  double tokens_ = kBurst;
  Clock::time_point refilled_{};  // no refill is counted while the bucket is full
};

}  // namespace corvane::ws

#endif  // CORVANE_CORE_WS_FRAMES_H_
