// The core's port on Windows: SHA-256 from BCrypt, the thread-end hook from
// a fiber-local slot, whose callback Windows runs when the thread ends.
#include "platform/windows/windows_h.h"
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/port.h"
#include "platform/thread_end_list.h"

namespace corvane::port {

namespace {

// Opened once and kept for the life of the process; the handle may be used
// from several threads at once.
class Sha256Provider {
 public:
  Sha256Provider() {
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&alg_, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      alg_ = nullptr;
    }
  }
  ~Sha256Provider() {
    if (alg_ != nullptr) ::BCryptCloseAlgorithmProvider(alg_, 0);
  }
  BCRYPT_ALG_HANDLE get() const { return alg_; }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
};

[[noreturn]] void Fatal(const char* what) {
  std::fprintf(stderr, "corvane-recorder: %s\n", what);
  std::abort();
}

void WINAPI RunThreadEnd(void* list) { platform::RunThreadEndList(list); }

}  // namespace

std::array<unsigned char, 32> Sha256(std::string_view data) {
  static const Sha256Provider provider;
  if (provider.get() == nullptr) Fatal("cannot open the SHA-256 provider of BCrypt");
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider.get(), &hash, nullptr, 0, nullptr, 0, 0))) {
    Fatal("cannot make a SHA-256 hash with BCrypt");
  }
  bool ok = true;
  while (ok && !data.empty()) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, p, chunk, 0));
    data.remove_prefix(chunk);
  }
  std::array<unsigned char, 32> out{};
  ok =
      ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
  ::BCryptDestroyHash(hash);
  if (!ok) Fatal("SHA-256 with BCrypt failed");
  return out;
}

bool AtThreadEnd(void (*release)(void*), void* p) {
  static const DWORD slot = FlsAlloc(&RunThreadEnd);
  if (slot == FLS_OUT_OF_INDEXES) return false;
  return platform::AddThreadEnd(
      release, p, [] { return FlsGetValue(slot); },
      [](void* head) { return FlsSetValue(slot, head) != 0; });
}

}  // namespace corvane::port
