// What the Windows platform tests and their native peer (peer.cc) agree on.
// Plain C++: compiled on both sides.
#ifndef CORVANE_TESTS_WINDOWS_PEER_PROTOCOL_H_
#define CORVANE_TESTS_WINDOWS_PEER_PROTOCOL_H_

#include <cstddef>
#include <string>

namespace corvane::testing {

// The Authorization header the WebSocket server requires on "/": Basic of
// "riot:test-password".
inline constexpr const char* kPeerAuthorization = "Basic cmlvdDp0ZXN0LXBhc3N3b3Jk";

// The content of pushed and sized bodies: a cycle of 23 letters, which no
// power-of-two chunk size divides, so a lost, doubled or misplaced chunk shows.
inline char PatternByte(std::size_t i) { return static_cast<char>('a' + i % 23); }

inline std::string PatternText(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = PatternByte(i);
  return s;
}

// The index of the first byte of `s` that breaks the pattern, or s.size().
inline std::size_t PatternMismatch(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != PatternByte(i)) return i;
  }
  return s.size();
}

// The environment variables through which scripts/test-windows.sh passes
// the peer's ports (and the CA of its trusted servers) to the tests.
inline constexpr const char* kPeerInsecure = "CORVANE_PEER_INSECURE";  // HTTPS + WSS, self-signed
inline constexpr const char* kPeerPlain = "CORVANE_PEER_PLAIN";        // HTTP + WS
inline constexpr const char* kPeerTrusted =
    "CORVANE_PEER_TRUSTED";  // HTTPS, CA-signed, "localhost"
inline constexpr const char* kPeerUntrusted = "CORVANE_PEER_UNTRUSTED";  // HTTPS, self-signed
inline constexpr const char* kPeerWrongHost =
    "CORVANE_PEER_WRONG_HOST";                                     // HTTPS, CA-signed, another name
inline constexpr const char* kPeerSilent = "CORVANE_PEER_SILENT";  // TCP that never says a byte
inline constexpr const char* kPeerUnused = "CORVANE_PEER_UNUSED";  // nothing listens
inline constexpr const char* kPeerCaPem = "CORVANE_PEER_CA_PEM";   // the trusted servers' CA

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_WINDOWS_PEER_PROTOCOL_H_
