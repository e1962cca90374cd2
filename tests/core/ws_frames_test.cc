/*
 * Checks a WebSocket frame reader, the close-body rules, the client's framing and the pong budget
 * against bytes and times made up here, with no socket and no waiting. Small builders make server
 * frames, sound or broken, and Read feeds them to a FrameReader and turns each outcome into a line
 * of text for the table of cases to compare. The lines must be the same however the stream is cut,
 * so the reader has to keep its place between calls. Other tests drive the reader directly, to
 * look at the caller's buffer and at payload written into it without passing through Next.
 */
#include "core/ws_frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::ws {
namespace {

// The length forms a server may write a frame's length in: the shortest,
// or the 16-bit or 64-bit one whatever the length.
enum class Form { kShort, k16, k64 };

// A server's frame: unmasked, `first` the byte of FIN, RSV and opcode.
std::string Frame(unsigned char first, std::string_view payload, Form form = Form::kShort) {
  std::string f(1, static_cast<char>(first));
  const std::uint64_t n = payload.size();
  // Each branch falls through to the next longer form when the length does not fit: kShort with
  // 300 bytes takes the 16-bit branch and writes 126, 0x01, 0x2C, and k16 above 0xFFFF ends in the
  // 64-bit one.
  if (form == Form::kShort && n < 126) {
    f.push_back(static_cast<char>(n));
  } else if (form != Form::k64 && n <= 0xFFFF) {
    f.push_back(126);
    // The length goes out highest byte first; the cast keeps just the low 8 bits of each shifted
    // value.
    for (int shift = 8; shift >= 0; shift -= 8) f.push_back(static_cast<char>(n >> shift));
  } else {
    f.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<char>(n >> shift));
  }
  return f + std::string(payload);
}

// A header alone, with a length that its payload need not follow.
std::string Header64(unsigned char first, std::uint64_t n) {
  // The braces make a string of these two characters; parentheses would read the first as a repeat
  // count.
  std::string f{static_cast<char>(first), 127};
  for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<char>(n >> shift));
  return f;
}

std::string Close(std::uint16_t code, std::string_view reason = "") {
  // CloseBody gives the code as two raw bytes without a terminator, so the string below is built
  // with an explicit size of 2.
  const std::array<char, 2> body = CloseBody(code);
  return Frame(0x88, std::string(body.data(), 2) + std::string(reason));
}

// What the reader tells for `stream` fed in pieces of `piece` bytes (0: all
// at once), one line each: "message TEXT", "ping TEXT", "close CODE: WHAT",
// "error CODE: WHAT", and "more" when the stream ran out first.
std::vector<std::string> Read(std::string_view stream, std::size_t piece,
                              std::size_t limit = 1024) {
  FrameReader reader(limit);
  std::vector<std::string> out;
  // The buffer starts with stale text on purpose: the first message must come out without it, so
  // the reader has to clear the buffer itself when a message begins.
  std::string msg = "left from before";
  for (;;) {
    // substr stops at the end of the stream, so the last piece may be shorter than the others.
    std::string_view in = stream.substr(0, piece == 0 ? stream.size() : piece);
    stream.remove_prefix(in.size());
    // One piece may hold several frames, so Next is called on the same input until it asks for
    // more.
    for (;;) {
      const Got got = reader.Next(&in, &msg);
      if (got == Got::kNeedMore) {
        // The piece has already been cut off the stream, so bytes left in it here would be lost;
        // the reader has to store a partial header or payload itself.
        EXPECT_TRUE(in.empty()) << "kNeedMore left bytes untaken";
        break;
      }
      if (got == Got::kMessage) out.push_back("message " + msg);
      if (got == Got::kPing) out.push_back("ping " + std::string(reader.control()));
      if (got == Got::kClose || got == Got::kError) {
        out.push_back((got == Got::kClose ? "close " : "error ") +
                      std::to_string(reader.close_code()) + ": " + reader.what());
        // The end stays the end, and takes nothing more.
        std::string_view more = "\x81\x01x";
        // A complete, valid text frame is offered after the end. The same result must come back
        // and all three bytes must stay in the view.
        EXPECT_EQ(reader.Next(&more, &msg), got);
        EXPECT_EQ(more.size(), 3u);
        return out;
      }
    }
    // Tested after the reading, so that even an empty stream reaches the reader once.
    if (stream.empty()) break;
  }
  out.push_back("more");
  return out;
}

// One stream and the exact lines, in order, that Read must give for it. A row that leaves out the
// limit gets 1024.
struct Case {
  const char* name;
  std::string stream;
  std::vector<std::string> want;
  std::size_t limit = 1024;
};

const std::string kProtocol = "error 1002: WebSocket read: protocol error: ";

// A row whose reader stays usable ends in "more"; one that ends in a close or an error has that as
// its last line, since Read returns there. This is why the frame after the peer's close never
// shows up. Strings holding a zero byte need an explicit size, as in the binary message.
std::vector<Case> Cases() {
  // Several rows fix when an error is told. 0x91 has a reserved bit set and fails although its
  // length is incomplete, while the reserved opcode in 0x83 waits for the whole header.
  // Header64(0x81, 9) carries no payload, so with a limit of 8 the error must come from the header
  // alone. The fragments of 5 and 4 bytes each fit in 8, but their sum of 9 does not.
  return {
      {"text and binary",
       Frame(0x81, "hello") + Frame(0x82, std::string("\0\xFF", 2)),
       {"message hello", "message " + std::string("\0\xFF", 2), "more"}},
      {"empty message", Frame(0x81, ""), {"message ", "more"}},
      {"text is bytes, not checked for UTF-8",
       Frame(0x81, "caf\xE9 \xC0\x80"),
       {"message caf\xE9 \xC0\x80", "more"}},
      {"fragments make one message",
       Frame(0x01, "ab") + Frame(0x00, "") + Frame(0x80, "cd") + Frame(0x81, "e"),
       {"message abcd", "message e", "more"}},
      {"control frames between fragments",
       Frame(0x01, "ab") + Frame(0x89, "p1") + Frame(0x8A, "ignored") + Frame(0x80, "cd"),
       {"ping p1", "message abcd", "more"}},
      {"empty ping", Frame(0x89, ""), {"ping ", "more"}},
      {"lengths in longer forms are taken as they say",
       Frame(0x81, "sixteen", Form::k16) + Frame(0x81, "sixty-four", Form::k64) +
           Frame(0x89, "ctl", Form::k64),
       {"message sixteen", "message sixty-four", "ping ctl", "more"}},
      {"a length in the 16-bit form",
       Frame(0x82, std::string(300, 'z')),
       {"message " + std::string(300, 'z'), "more"}},
      {"the stream ends inside a frame",
       Frame(0x81, "whole") + Frame(0x81, "cut").substr(0, 3),
       {"message whole", "more"}},
      {"the stream ends inside a header", Frame(0x81, "x") + "\x81\x7E\x01", {"message x", "more"}},

      {"the peer's close",
       Close(1000, "bye") + Frame(0x81, "after"),
       {"close 1000: WebSocket read: closed by the peer (code 1000)"}},
      {"the peer's close without a body",
       Frame(0x88, ""),
       {"close 0: WebSocket read: closed by the peer"}},
      {"a close of one byte", Frame(0x88, "\x03"), {kProtocol + "a bad close frame"}},
      {"a close with a code not for the wire", Close(1005), {kProtocol + "a bad close frame"}},

      {"reserved bits", Frame(0xC1, "x"), {kProtocol + "reserved bits set"}},
      {"reserved bits told before the length arrives",
       "\x91\x7F",
       {kProtocol + "reserved bits set"}},
      {"a masked frame",
       std::string("\x81\x81\x01\x02\x03\x04y"),
       {kProtocol + "a masked frame from the server"}},
      {"a length above 2^63",
       Header64(0x82, std::uint64_t{1} << 63),
       {kProtocol + "a frame length above 2^63"}},
      {"a reserved data opcode", Frame(0x83, "x"), {kProtocol + "reserved opcode 3"}},
      {"a reserved control opcode", Frame(0x8B, "x"), {kProtocol + "reserved opcode 11"}},
      {"an opcode is judged once its header is whole", "\x83\x7E\x00", {"more"}},
      {"a fragmented ping", Frame(0x09, "x"), {kProtocol + "a bad control frame"}},
      {"a control frame above 125 bytes",
       Frame(0x89, std::string(126, 'p')),
       {kProtocol + "a bad control frame"}},
      {"a control frame of 125 bytes",
       Frame(0x89, std::string(125, 'p')),
       {"ping " + std::string(125, 'p'), "more"}},
      {"a continuation without a message",
       Frame(0x80, "x"),
       {kProtocol + "a continuation without a message"}},
      {"a new message inside another",
       Frame(0x01, "a") + Frame(0x81, "b"),
       {kProtocol + "a new message inside another"}},

      {"a message at the limit", Frame(0x81, "12345678"), {"message 12345678", "more"}, 8},
      {"a frame above the limit, told at its header",
       Header64(0x81, 9),
       {"error 1009: WebSocket message above the read limit"},
       8},
      {"fragments above the limit together",
       Frame(0x01, "12345") + Frame(0x80, "6789"),
       {"error 1009: WebSocket message above the read limit"},
       8},
      {"control frames do not count towards the limit",
       Frame(0x89, "0123456789"),
       {"ping 0123456789", "more"},
       8},
  };
}

TEST(FrameReaderTest, ReadsEachStreamTheSameInPiecesOfAnySize) {
  for (const Case& c : Cases()) {
    // Pieces of 1 put every byte in a call of its own, so each header is split; 0 hands over the
    // whole stream, so frames follow one another within a single input.
    for (std::size_t piece : {0, 1, 2, 3, 7}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      EXPECT_THAT(Read(c.stream, piece, c.limit), ::testing::ElementsAreArray(c.want));
    }
  }
}

TEST(FrameReaderTest, MessagesReuseTheCallersBuffer) {
  FrameReader reader(1 << 20);
  std::string msg;
  // The longer message comes first, so the second fits in the capacity already there; the other
  // way round the buffer might have to grow and move.
  const std::string stream = Frame(0x82, std::string(4000, 'a')) + Frame(0x82, "short");
  std::string_view in = stream;
  ASSERT_EQ(reader.Next(&in, &msg), Got::kMessage);
  EXPECT_EQ(msg, std::string(4000, 'a'));
  const char* buffer = msg.data();
  ASSERT_EQ(reader.Next(&in, &msg), Got::kMessage);
  EXPECT_EQ(msg, "short");
  EXPECT_EQ(msg.data(), buffer);  // cleared, not given back
}

TEST(FrameReaderTest, ALengthNotYetDeliveredIsNotAllocated) {
  // The limit lies above the 2^30 bytes announced below, so the header is accepted and the reader
  // goes on to the payload instead of returning an error.
  FrameReader reader(std::size_t{1} << 31);
  std::string msg;
  const std::string stream = Header64(0x82, std::uint64_t{1} << 30) + "first bytes";
  std::string_view in = stream;
  ASSERT_EQ(reader.Next(&in, &msg), Got::kNeedMore);
  // Payload is appended as it arrives, so the buffer holds the part of an unfinished message while
  // Next still returns kNeedMore.
  EXPECT_EQ(msg, "first bytes");
  EXPECT_LE(msg.capacity(), std::size_t{64} * 1024);
}

TEST(FrameReaderTest, PayloadReadStraightIntoTheMessage) {
  FrameReader reader(1 << 20);
  std::string msg;
  // A first fragment read through the reader, a second one written in place.
  const std::string first = Frame(0x01, "head:");
  // 70000 does not fit in 16 bits, so the header is 2 + 8 = 10 bytes and payload byte k lies at
  // offset 10 + k.
  const std::string second = Frame(0x80, std::string(70000, 'b'));
  std::string_view in = first;
  ASSERT_EQ(reader.Next(&in, &msg), Got::kNeedMore);
  // The first fragment is complete, so no payload is outstanding although the message itself is
  // not finished.
  EXPECT_EQ(reader.PayloadLeft(), 0u);
  in = std::string_view(second).substr(0, 10);  // the header, 10 bytes
  ASSERT_EQ(reader.Next(&in, &msg), Got::kNeedMore);
  ASSERT_EQ(reader.PayloadLeft(), 70000u);
  // The room begins after the "head:" already in msg and covers all that is left of the frame.
  std::span<char> room = reader.PayloadRoom(&msg);
  ASSERT_EQ(room.size(), 70000u);
  second.copy(room.data(), 30000, 10);
  // The reader cannot see bytes written straight into the span, so it has to be told their number:
  // 70000 - 30000 leaves 40000.
  reader.Filled(30000);
  EXPECT_EQ(reader.PayloadLeft(), 40000u);
  in = std::string_view(second).substr(40010);  // the last 30000 through the reader
  ASSERT_EQ(reader.Next(&in, &msg), Got::kNeedMore);
  // The room is asked for again because Next has since added 30000 bytes to msg, which moves its
  // start and leaves 10000. The payload is one repeated byte, so the order in which its parts are
  // handed over does not matter here, only their counts.
  room = reader.PayloadRoom(&msg);
  ASSERT_EQ(room.size(), 10000u);
  second.copy(room.data(), 10000, 30010);
  reader.Filled(10000);
  in = {};
  // Filled reports no result, so a further call, here with empty input, is what delivers the
  // finished message.
  ASSERT_EQ(reader.Next(&in, &msg), Got::kMessage);
  EXPECT_EQ(msg, "head:" + std::string(70000, 'b'));
}

TEST(FrameReaderTest, SendableCloseBodies) {
  // The first two bytes are the code, high byte first: 0x03E8 is 1000. Rows sit on both sides of
  // the edges, such as 999 and 1000, 2999 and 3000, 4999 and 5000. An empty body is allowed, a
  // single byte is not.
  const struct {
    std::string body;
    bool ok;
  } cases[] = {
      {"", true},          {"\x03", false},    {"\x03\xE8", true},  {"\x03\xE8why", true},
      {"\x03\xE7", false}, {"\x03\xEB", true}, {"\x03\xEC", false}, {"\x03\xEE", false},
      {"\x03\xEF", true},  {"\x03\xF6", true}, {"\x03\xF7", false}, {"\x0B\xB7", false},
      {"\x0B\xB8", true},  {"\x13\x87", true}, {"\x13\x88", false}, {"\xFF\xFF", false},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the unprintable bytes, so a failing row can be told from the output.
    EXPECT_EQ(SendableCloseBody(c.body), c.ok) << ::testing::PrintToString(c.body);
  }
}

TEST(FrameReaderTest, ClientFramesAreMaskedInTheShortestForm) {
  const std::array<unsigned char, 4> mask = {0x12, 0x34, 0x56, 0x78};
  const struct {
    std::size_t size;
    // The sizes stand on both sides of each change of form: 125 is the last to fit in the second
    // byte, 65535 the last to fit in 16 bits.
    std::size_t header;  // bytes before the mask
  } cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string payload(c.size, '\0');
    // Neighbouring bytes differ, so a payload shifted or masked from the wrong position would not
    // compare equal.
    for (std::size_t i = 0; i < c.size; ++i) payload[i] = static_cast<char>(i * 7);
    // The pong opcode is used at every size, even 65536: ClientFrame is expected to frame what it
    // is given, without the 125-byte bound the reader puts on control frames.
    const std::string f = ClientFrame(kOpPong, payload, mask);
    // Stops the test on a wrong size, since the indexing and substr below rely on it.
    ASSERT_EQ(f.size(), c.header + 4 + c.size);
    EXPECT_EQ(static_cast<unsigned char>(f[0]), 0x8A);
    EXPECT_EQ(static_cast<unsigned char>(f[1]) & 0x80, 0x80);
    std::uint64_t len = static_cast<unsigned char>(f[1]) & 0x7F;
    if (c.header > 2) {
      len = 0;
      // Rebuilds the length from its high byte down: for 126 the bytes 0x00, 0x7E give 0 and then
      // 126.
      for (std::size_t i = 2; i < c.header; ++i)
        len = (len << 8) | static_cast<unsigned char>(f[i]);
    }
    EXPECT_EQ(len, c.size);
    EXPECT_EQ(f.substr(c.header, 4), std::string("\x12\x34\x56\x78"));
    std::string unmasked = f.substr(c.header + 4);
    // Applying the same mask byte a second time undoes the XOR; the mask index starts from 0 at
    // the first payload byte.
    for (std::size_t i = 0; i < unmasked.size(); ++i) unmasked[i] ^= static_cast<char>(mask[i % 4]);
    EXPECT_EQ(unmasked, payload);
  }
  // 1009 is 0x03F1, and the high byte must come first.
  const std::array<char, 2> body = CloseBody(kCloseTooBig);
  EXPECT_EQ(std::string(body.data(), 2), "\x03\xF1");
}

TEST(PongBudgetTest, BurstThenFivePerSecond) {
  using std::chrono::milliseconds;
  // Times are handed to Take, so ten seconds can pass in the test without waiting.
  const PongBudget::Clock::time_point t0 = PongBudget::Clock::time_point() + std::chrono::hours(1);
  const struct {
    milliseconds at;
    bool pong;
  } pings[] = {
      // The burst, then nothing left at the same moment.
      {milliseconds(0), true},
      {milliseconds(0), true},
      {milliseconds(0), true},
      {milliseconds(0), true},
      {milliseconds(0), true},
      {milliseconds(0), false},
      // One pong per 200 ms; half of one is not enough, and a refused ping
      // keeps what has been earned.
      {milliseconds(100), false},
      {milliseconds(200), true},
      {milliseconds(200), false},
      {milliseconds(400), true},
      // A long pause refills the burst and no more.
      {milliseconds(10400), true},
      {milliseconds(10400), true},
      {milliseconds(10400), true},
      {milliseconds(10400), true},
      {milliseconds(10400), true},
      {milliseconds(10400), false},
  };
  // One budget serves all rows, so each result depends on the rows before it and their order
  // matters. At 100 ms half a pong has been earned and the ping is refused; at 200 ms the half
  // kept from then makes a whole one. The 10 s pause would earn 50, but only 5 are granted.
  PongBudget budget;
  for (const auto& p : pings) {
    EXPECT_EQ(budget.Take(t0 + p.at), p.pong) << "at " << p.at.count() << " ms";
  }
}

}  // namespace
}  // namespace corvane::ws
