// The per-thread cache of node blocks behind AllocateNode and FreeNode.
#include "core/json/node_cache.h"

#include <new>

#include "core/port.h"

// Under AddressSanitizer, cached node blocks are marked as freed memory.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_JSON_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_JSON_ASAN 1
#endif
#endif
#ifdef CORVANE_JSON_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace corvane::json_internal {

namespace {

// Freed node blocks, kept for reuse by the thread that freed them: a
// document's nodes are made and freed by the hundred, and the general
// allocator keeps only a few blocks of a size at hand, of the two sizes of
// kBlockBytes. The bound matters where one thread frees what another made
// (the recorder's loop drops what the socket reader decoded): that thread's
// cache only fills.
constexpr std::size_t kMaxCachedBlocks = 256;  // of each size, per thread

// A thread's cache: a stack of free blocks of each size. The pointers are
// kept here, not in the blocks, which AddressSanitizer builds mark as freed
// memory that the leak checker does not look into.
struct BlockCache {
  void* blocks[2][kMaxCachedBlocks];
  std::size_t count[2];
};

void EmptyCache(BlockCache* c) {
  for (std::size_t k = 0; k < 2; ++k) {
    while (c->count[k] > 0) {
      void* b = c->blocks[k][--c->count[k]];
#ifdef CORVANE_JSON_ASAN
      ASAN_UNPOISON_MEMORY_REGION(b, kBlockBytes[k]);
#endif
      ::operator delete(b);
    }
  }
}

// The cache lives on the heap behind a plain, trivially destructible
// thread-local pointer, and the port's thread-end hook, handed the cache
// itself, releases it when the thread ends, the main thread's at exit
// (MinGW runs thread_local destructors after the thread's storage is gone,
// so a destructor of our own could find a fresh, empty cache there). Once it
// is released, blocks freed later on the thread (by thread_local or static
// objects destroyed after it) go straight back.
thread_local BlockCache* tls_cache = nullptr;
thread_local bool tls_cache_released = false;

void ReleaseCache(void* p) {
  auto* c = static_cast<BlockCache*>(p);
  EmptyCache(c);
  delete c;
  tls_cache = nullptr;
  tls_cache_released = true;
}

// The thread's cache, made at its first allocation or free (so its release
// is arranged while the thread runs, not while it ends); null once released
// or when none can be had: blocks then come from and go straight back to
// the heap.
BlockCache* ThreadCache() {
  if (tls_cache != nullptr) return tls_cache;
  if (tls_cache_released) return nullptr;
  auto* c = new (std::nothrow) BlockCache{};
  if (c == nullptr) return nullptr;
  if (!port::AtThreadEnd(&ReleaseCache, c)) {
    delete c;
    return nullptr;
  }
  tls_cache = c;
  return c;
}

int BlockSize(std::size_t bytes) {
  return bytes <= kBlockBytes[0] ? 0 : bytes <= kBlockBytes[1] ? 1 : -1;
}

}  // namespace

void* AllocateNode(std::size_t bytes) {
  const int k = BlockSize(bytes);
  if (k < 0) return ::operator new(bytes);
  if (BlockCache* c = ThreadCache()) {
    if (c->count[k] > 0) {
      void* b = c->blocks[k][--c->count[k]];
#ifdef CORVANE_JSON_ASAN
      ASAN_UNPOISON_MEMORY_REGION(b, kBlockBytes[k]);
#endif
      return b;
    }
  }
  return ::operator new(kBlockBytes[k]);
}

void FreeNode(void* p, std::size_t bytes) {
  const int k = BlockSize(bytes);
  BlockCache* c = k < 0 ? nullptr : ThreadCache();
  if (c == nullptr || c->count[k] >= kMaxCachedBlocks) {
    ::operator delete(p);
    return;
  }
  c->blocks[k][c->count[k]++] = p;
#ifdef CORVANE_JSON_ASAN
  // A cached block is still freed memory to whoever held its node.
  ASAN_POISON_MEMORY_REGION(p, kBlockBytes[k]);
#endif
}

}  // namespace corvane::json_internal
