#ifndef CORVANE_CORE_LOG_H_
#define CORVANE_CORE_LOG_H_

#include <functional>
#include <string_view>

namespace corvane {

// Takes one finished message line, without a line break. May be called from
// several threads at once; it must not call back into its caller.
using LogFn = std::function<void(std::string_view line)>;

}  // namespace corvane

#endif  // CORVANE_CORE_LOG_H_
