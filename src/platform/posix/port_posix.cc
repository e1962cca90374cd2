// The core's port on POSIX: SHA-256 from OpenSSL, the thread-end hook from a
// thread_local object, whose destructor runs when a thread ends and, for the
// main thread, at exit.
#include <openssl/evp.h>

#include "core/port.h"
#include "platform/thread_end_list.h"

namespace corvane::port {

namespace {

struct ThreadEndRunner {
  platform::ThreadEndEntry* head = nullptr;
  ~ThreadEndRunner() { platform::RunThreadEndList(head); }
};
thread_local ThreadEndRunner tls_thread_end;

}  // namespace

std::array<unsigned char, 32> Sha256(std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

bool AtThreadEnd(void (*release)(void*), void* p) {
  return platform::AddThreadEnd(
      release, p, [] { return static_cast<void*>(tls_thread_end.head); },
      [](void* head) {
        tls_thread_end.head = static_cast<platform::ThreadEndEntry*>(head);
        return true;
      });
}

}  // namespace corvane::port
