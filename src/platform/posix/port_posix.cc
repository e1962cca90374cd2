// The core's port on POSIX: SHA-256 from OpenSSL, the thread-end hook from a
// pthread key, whose destructor runs after the thread's C++ thread_local
// destructors.
#include <openssl/evp.h>
#include <pthread.h>

#include <new>

#include "core/port.h"

namespace corvane::port {

namespace {

// The releases due when a thread ends, a list per thread under one key.
struct ThreadEndEntry {
  void (*release)(void*);
  void* p;
  ThreadEndEntry* next;
};

void RunThreadEnd(void* list) {
  for (auto* e = static_cast<ThreadEndEntry*>(list); e != nullptr;) {
    ThreadEndEntry* next = e->next;
    e->release(e->p);
    delete e;
    e = next;
  }
}

struct ThreadEndKey {
  pthread_key_t key{};
  bool ok = pthread_key_create(&key, &RunThreadEnd) == 0;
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
  auto* head = static_cast<ThreadEndEntry*>(pthread_getspecific(slot.key));
  for (ThreadEndEntry* e = head; e != nullptr; e = e->next) {
    if (e->release == release) {
      e->p = p;
      return true;
    }
  }
  auto* e = new (std::nothrow) ThreadEndEntry{release, p, head};
  if (e == nullptr) return false;
  if (pthread_setspecific(slot.key, e) != 0) {
    delete e;
    return false;
  }
  return true;
}

}  // namespace corvane::port
