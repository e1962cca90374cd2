// Fuzz targets: each feeds one input to a reader of outside data and checks
// what must hold for every input, not only that nothing crashes. A broken
// property goes to the failure handler; by default it prints the property and
// aborts, which libFuzzer reports as a crash with the input saved.
//
// The same functions serve the libFuzzer executables (fuzz_main.cc) and the
// regression test, which replays saved inputs through them.
//
// Threads: one input at a time, from one thread (the targets keep temporary
// files and a sender between inputs).
#ifndef CORVANE_FUZZ_TARGETS_H_
#define CORVANE_FUZZ_TARGETS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::fuzz {

// Called with a description of the property that failed. The default prints
// it to standard error and aborts.
using FailureHandler = void (*)(const std::string& what);
void SetFailureHandler(FailureHandler handler);

// Decode, then Encode of what decoded: the encoding decodes again, one such
// round reaches a fixed point, every conversion answers on every value, and
// both ways of reading (first value, whole input) agree.
int FuzzDecode(const std::uint8_t* data, std::size_t size);
// wanted agrees with a plain substring search; parseMessage only accepts
// what the pre-filter passed and what is an event frame.
int FuzzParseMessage(const std::uint8_t* data, std::size_t size);
// The input as a lockfile's text (ParseLockfile): accepted only with a
// non-empty port and password that hold no ":"; refused with a message.
int FuzzParseLockfile(const std::uint8_t* data, std::size_t size);
// The input as a spool file: every event read is one whole JSON object on
// one line, and its text is what would be sent; the file gives what its text
// parses to, and the rewrite of those events reads back the same; the
// sender's journal on that file (appends, taken events, the emptied file
// written again) leaves it reading back as the queue after every change.
int FuzzReadSpool(const std::uint8_t* data, std::size_t size);
// The input as the settings file's text (DecodeSettings, then
// ResolveSettings with an empty environment): refused with a reason, or
// exactly one of error, not found, found with all three values.
int FuzzLoadSettings(const std::uint8_t* data, std::size_t size);
// The input as the body of an accepted upload: only rejection messages are
// logged, a room is reported at most once and never empty, and every text
// read from an answer (upload or login) is valid UTF-8.
int FuzzHandleResponse(const std::uint8_t* data, std::size_t size);
// The input as a sequence of client messages, one per line: the first byte
// chooses the operation ('C' 'U' 'D' 'S': a session with the event type
// Create, Update, Delete, Snapshot; 'P' a phase; 'G' a gameflow session; 'L'
// live game data; any other byte one of these by its value), the rest is the
// document (a phase is the decoded text, or the bytes themselves when they
// are no JSON text). Every record encodes, carries its message's client_ts,
// and follows the life of a draft: states only of the open draft with
// consecutive seq, each draft ended at most once and only after it started,
// live records only for the draft that ended last.
int FuzzTracker(const std::uint8_t* data, std::size_t size);
// The input after its first byte as the byte stream a WebSocket server
// writes after its 101, fed to the client's frame reader (core/ws_frames.h)
// in pieces; the first byte chooses the pre-filter (bit 0: one that refuses
// messages of odd length, else one that takes all), the read limit (bits
// 1-2: the default, 1024, 64, 1) and the pieces (bits 3-7: whole, a byte at
// a time, or pieces of random lengths, some payload written straight into
// the message). The messages are those a decoder of the frames written here
// makes (each the concatenation of its frames' payloads, the refused left
// out), none above the limit, and so are the pings; the stream ends as the
// frames say: it runs out, a protocol error (close 1002, the fault named
// as the socket reports it), a message above the limit (close 1009), or the
// peer's close with its body and code (refused as a protocol error when its
// body is one no endpoint may send); nothing is read after the end; our
// pongs and closes read back as masked frames of their payloads.
int FuzzWebSocketFrames(const std::uint8_t* data, std::size_t size);
// The input after its first byte as the server's answer to the WebSocket
// upgrade (platform/posix/ws_upgrade.h), RFC 6455's example key sent, the
// subprotocol "wamp" offered when bit 0 of the first byte is set: more is
// wanted only while the head (through its blank line) is not whole within
// the bound, which is then too long; an upgrade takes exactly the head, is
// one the head's status line and headers make, and is read the same from
// the head alone and not before its end; a refusal tells the status line's
// code; every other failure is one of the upgrade's own messages, each
// where the head says so.
int FuzzWebSocketUpgrade(const std::uint8_t* data, std::size_t size);

}  // namespace corvane::fuzz

#endif  // CORVANE_FUZZ_TARGETS_H_
