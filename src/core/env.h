#ifndef CORVANE_CORE_ENV_H_
#define CORVANE_CORE_ENV_H_

#include <functional>
#include <string>
#include <string_view>

namespace corvane {

// Maps an environment variable's name to its value, empty when unset. The
// entry passes the process environment; no other code reads it directly.
using EnvLookup = std::function<std::string(std::string_view)>;

}  // namespace corvane

#endif  // CORVANE_CORE_ENV_H_
