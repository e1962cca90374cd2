// What the core needs from the system and cannot do in portable C++: the
// SHA-256 of draft ids, and freeing a per-thread cache when its thread ends.
// Declared here, supplied by the platform layer's port library
// (platform/posix/port_posix.cc, platform/windows/port_windows.cc), so the
// core includes no platform header.
#ifndef CORVANE_CORE_PORT_H_
#define CORVANE_CORE_PORT_H_

#include <array>
#include <string_view>

namespace corvane::port {

std::array<unsigned char, 32> Sha256(std::string_view data);

// Runs release(p) when the calling thread ends (the main thread: at exit),
// for a cache kept behind a plain thread_local pointer. Other thread_local
// objects may still be destroyed after it, so the cache must take nothing
// more once released. A later call on the same thread with the same
// `release` replaces p. False when it cannot be arranged (the caller should
// then not keep the cache).
bool AtThreadEnd(void (*release)(void*), void* p);

}  // namespace corvane::port

#endif  // CORVANE_CORE_PORT_H_
