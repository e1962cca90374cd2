#include "core/ws_frames.h"

#include <algorithm>
#include <cstring>

namespace corvane::ws {

namespace {

// How much of a data frame's length is reserved in the message when its
// header arrives.
constexpr std::uint64_t kReservedAhead = std::uint64_t{64} * 1024;

// The bytes of a header whose second byte is `b1`.
std::size_t HeaderSize(unsigned char b1) {
  const unsigned len7 = b1 & 0x7F;
  return len7 == 126 ? 4 : len7 == 127 ? 10 : 2;
}

unsigned BigEndian16(const char* p) {
  return (static_cast<unsigned>(static_cast<unsigned char>(p[0])) << 8) |
         static_cast<unsigned char>(p[1]);
}

}  // namespace

Got FrameReader::Next(std::string_view* in, std::string* msg) {
  for (;;) {
    switch (state_) {
      case State::kEnded:
        return ended_;

      case State::kHeader: {
        const auto* h = reinterpret_cast<const unsigned char*>(in->data());
        std::size_t size = 0;
        if (header_len_ == 0 && in->size() >= 2 && in->size() >= HeaderSize(h[1])) {
          // The usual frame: a whole message in one final text or binary
          // frame, all of it in the input.
          if ((h[0] == (0x80 | kOpText) || h[0] == (0x80 | kOpBinary)) && (h[1] & 0x80) == 0 &&
              !in_message_) {
            size = HeaderSize(h[1]);
            std::uint64_t length = h[1] & 0x7F;
            if (size > 2) {
              length = 0;
              for (std::size_t i = 2; i < size; ++i) length = (length << 8) | h[i];
            }
            if (length <= in->size() - size && length <= read_limit_) {
              msg->assign(in->data() + size, static_cast<std::size_t>(length));
              in->remove_prefix(size + static_cast<std::size_t>(length));
              return Got::kMessage;
            }
          }
          // Any other frame whose header is whole in the input: the header
          // is read in place.
          if (((h[0] & 0x70) | (h[1] & 0x80)) != 0) return CheckFirstBytes(h);
          size = HeaderSize(h[1]);
          in->remove_prefix(size);
        } else {
          // Two bytes tell the reserved bits, the mask and the length's
          // form; a fault there is told before the rest arrives.
          const std::size_t need = header_len_ < 2 ? 2 : HeaderSize(header_[1]);
          const std::size_t take = std::min(need - header_len_, in->size());
          if (take > 0) std::memcpy(header_ + header_len_, in->data(), take);
          in->remove_prefix(take);
          const bool had_two = header_len_ >= 2;
          header_len_ += take;
          if (header_len_ < 2) return Got::kNeedMore;
          if (!had_two) {
            if (const Got got = CheckFirstBytes(header_); got != Got::kNeedMore) return got;
          }
          if (header_len_ < HeaderSize(header_[1])) {
            if (in->empty()) return Got::kNeedMore;
            continue;  // the rest of its length
          }
          h = header_;
          size = header_len_;
          header_len_ = 0;
        }
        if (const Got got = StartFrame(h, size, msg); got != Got::kNeedMore) return got;
        break;
      }

      case State::kControl: {
        const std::size_t take = std::min(static_cast<std::size_t>(left_), in->size());
        if (take > 0) std::memcpy(control_ + control_len_, in->data(), take);
        in->remove_prefix(take);
        control_len_ += take;
        left_ -= take;
        if (left_ > 0) return Got::kNeedMore;
        state_ = State::kHeader;
        if (const Got got = EndControl(); got != Got::kNeedMore) return got;
        break;
      }

      case State::kData: {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, in->size()));
        if (sized_) {
          if (take > 0) std::memcpy(msg->data() + written_, in->data(), take);
        } else {
          msg->append(in->data(), take);
        }
        in->remove_prefix(take);
        written_ += take;
        left_ -= take;
        if (left_ > 0) return Got::kNeedMore;
        state_ = State::kHeader;
        sized_ = false;
        if (fin_) {
          in_message_ = false;
          return Got::kMessage;
        }
        break;
      }
    }
  }
}

Got FrameReader::CheckFirstBytes(const unsigned char* h) {
  if ((h[0] & 0x70) != 0) return Fail(kCloseProtocolError, "reserved bits set");
  if ((h[1] & 0x80) != 0) return Fail(kCloseProtocolError, "a masked frame from the server");
  return Got::kNeedMore;
}

Got FrameReader::StartFrame(const unsigned char* h, std::size_t size, std::string* msg) {
  fin_ = (h[0] & 0x80) != 0;
  opcode_ = h[0] & 0x0F;
  std::uint64_t length = h[1] & 0x7F;
  if (size > 2) {
    length = 0;
    for (std::size_t i = 2; i < size; ++i) length = (length << 8) | h[i];
    if (length >> 63 != 0) return Fail(kCloseProtocolError, "a frame length above 2^63");
  }
  left_ = length;
  if (opcode_ >= kOpClose) {
    if (opcode_ > kOpPong) return FailOpcode();
    // Judged by the length it says, whatever the form it says it in.
    if (!fin_ || length > sizeof control_) return Fail(kCloseProtocolError, "a bad control frame");
    control_len_ = 0;
    state_ = length > 0 ? State::kControl : State::kHeader;
    return length > 0 ? Got::kNeedMore : EndControl();
  }
  if (opcode_ == kOpContinuation) {
    if (!in_message_) return Fail(kCloseProtocolError, "a continuation without a message");
  } else if (opcode_ == kOpText || opcode_ == kOpBinary) {
    if (in_message_) return Fail(kCloseProtocolError, "a new message inside another");
    in_message_ = true;
    msg->clear();
    written_ = 0;
  } else {
    return FailOpcode();
  }
  if (length > read_limit_ - written_) return Fail(kCloseTooBig, nullptr);
  // Reserved, not sized, and only so far: the bytes are appended as they
  // arrive, and a length that never comes costs neither filling nor its
  // size. A longer frame is sized whole by PayloadRoom, where a caller reads
  // long runs.
  const std::size_t end =
      written_ + static_cast<std::size_t>(std::min<std::uint64_t>(length, kReservedAhead));
  if (msg->capacity() < end) msg->reserve(end);
  state_ = State::kData;
  sized_ = false;
  if (length > 0) return Got::kNeedMore;
  state_ = State::kHeader;
  if (!fin_) return Got::kNeedMore;
  in_message_ = false;
  return Got::kMessage;
}

Got FrameReader::EndControl() {
  const std::string_view payload = control();
  if (opcode_ == kOpPing) return Got::kPing;
  if (opcode_ == kOpPong) return Got::kNeedMore;
  // A body of one byte, or a code that is not for the wire, would make our
  // echo a close no endpoint may send.
  if (!SendableCloseBody(payload)) return Fail(kCloseProtocolError, "a bad close frame");
  state_ = State::kEnded;
  ended_ = Got::kClose;
  close_code_ = payload.size() >= 2 ? static_cast<std::uint16_t>(BigEndian16(payload.data())) : 0;
  what_ = "WebSocket read: closed by the peer";
  if (close_code_ != 0) what_ += " (code " + std::to_string(close_code_) + ")";
  return ended_;
}

Got FrameReader::Fail(std::uint16_t code, const char* what) {
  state_ = State::kEnded;
  ended_ = Got::kError;
  close_code_ = code;
  what_ = code == kCloseTooBig ? "WebSocket message above the read limit"
                               : std::string("WebSocket read: protocol error: ") + what;
  return ended_;
}

Got FrameReader::FailOpcode() {
  Fail(kCloseProtocolError, "reserved opcode ");
  what_ += std::to_string(opcode_);
  return ended_;
}

std::span<char> FrameReader::PayloadRoom(std::string* msg) {
  if (state_ != State::kData) return {};
  if (!sized_) {
    msg->resize(written_ + static_cast<std::size_t>(left_));
    sized_ = true;
  }
  return {msg->data() + written_, static_cast<std::size_t>(left_)};
}

void FrameReader::Filled(std::size_t n) {
  written_ += n;
  left_ -= n;
}

bool SendableCloseBody(std::string_view body) {
  if (body.empty()) return true;
  if (body.size() < 2) return false;
  const unsigned code = BigEndian16(body.data());
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

std::array<char, 2> CloseBody(std::uint16_t code) {
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::string ClientFrame(unsigned char opcode, std::string_view payload,
                        const std::array<unsigned char, 4>& mask) {
  std::string frame;
  frame.reserve(14 + payload.size());
  frame.push_back(static_cast<char>(0x80 | opcode));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8)
      frame.push_back(static_cast<char>((n >> shift) & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      frame.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  frame.append(reinterpret_cast<const char*>(mask.data()), mask.size());
  const std::size_t at = frame.size();
  frame.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i) frame[at + i] ^= static_cast<char>(mask[i % 4]);
  return frame;
}

bool PongBudget::Take(Clock::time_point now) {
  if (tokens_ < kBurst) {
    tokens_ = std::min(
        kBurst, tokens_ + std::chrono::duration<double>(now - refilled_).count() * kPerSecond);
  }
  refilled_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

}  // namespace corvane::ws
