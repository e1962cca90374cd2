// The core's port on POSIX: SHA-256 from OpenSSL, the thread-end hook from a
// pthread key, whose destructor runs after the thread's C++ thread_local
// destructors.
#include <openssl/evp.h>
#include <pthread.h>

#include "core/port.h"
#include "platform/thread_end_list.h"

namespace corvane::port {

namespace {

struct ThreadEndKey {
  pthread_key_t key{};
  bool ok = pthread_key_create(&key, &platform::RunThreadEndList) == 0;
};

}  // namespace

std::array<unsigned char, 32> Sha256(std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

bool AtThreadEnd(void (*release)(void*), void* p) {
  static const ThreadEndKey slot;
  if (!slot.ok) return false;
  return platform::AddThreadEnd(
      release, p, [] { return pthread_getspecific(slot.key); },
      [](void* head) { return pthread_setspecific(slot.key, head) == 0; });
}

}  // namespace corvane::port
