#ifndef CORVANE_CORE_VERSION_H_
#define CORVANE_CORE_VERSION_H_

namespace corvane {

// Shown in the banner and the version output, and sent in every heartbeat.
inline constexpr const char* kVersion = "2.0";

}  // namespace corvane

#endif  // CORVANE_CORE_VERSION_H_
