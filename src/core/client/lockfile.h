// The League Client's access documents, without any I/O: what its lockfile
// holds, the install folder recorded in the Riot Client's product settings,
// and the authorization made from the lockfile's password.
//
// Glossary names (docs/DESIGN.md), kept as the system's description has
// them: `credentials`, `basicAuth`, `installPathFromMetadata`; the rest is
// house style.
#ifndef CORVANE_CORE_CLIENT_LOCKFILE_H_
#define CORVANE_CORE_CLIENT_LOCKFILE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The client's access data from one reading of its lockfile. Both empty:
// no authorization is sent (the game's live data interface).
struct credentials {
  std::string port;      // the lockfile's third field, unchanged
  std::string password;  // the lockfile's fourth field, unchanged
};

// The longest password a lockfile may hold. The client's are a few dozen
// characters; a longer one cannot be meant, and its authorization header
// would be larger than a handshake should carry.
inline constexpr std::size_t kMaxLockfilePassword = 1024;

// Port and password from the text of a lockfile (five ":"-separated fields
// after trimming Unicode white space at both ends; the third and fourth not
// empty, the password at most kMaxLockfilePassword bytes). False with *err
// "unexpected League Client lockfile format" for any other shape, leaving
// *out alone.
bool ParseLockfile(std::string_view contents, credentials* out, std::string* err);

// The "product_install_full_path" of a product settings file (YAML, a top
// level key with a plain, single- or double-quoted value); nullopt when the
// key is missing, empty or its value cannot be read.
std::optional<std::string> installPathFromMetadata(std::string_view yaml);

// Standard Base64 (RFC 4648 section 4, with padding).
std::string base64Encode(std::string_view bytes);

// The "Authorization" value for the client: "Basic " + Base64("riot:" + password).
std::string basicAuth(const credentials& c);

}  // namespace corvane

#endif  // CORVANE_CORE_CLIENT_LOCKFILE_H_
