// Memory for the shared nodes of values: small blocks come from a cache
// kept by each thread, larger ones from the general allocator. Internal to
// the JSON value model.
#ifndef CORVANE_CORE_JSON_NODE_CACHE_H_
#define CORVANE_CORE_JSON_NODE_CACHE_H_

#include <cstddef>

namespace corvane::json_internal {

// The two block sizes the cache keeps: containers and number texts fit the
// first, most other texts the second.
inline constexpr std::size_t kBlockBytes[] = {64, 128};

// Memory for a node of `bytes` bytes.
void* AllocateNode(std::size_t bytes);
// Gives back memory from AllocateNode; `bytes` is the size it was asked for.
void FreeNode(void* p, std::size_t bytes);

}  // namespace corvane::json_internal

#endif  // CORVANE_CORE_JSON_NODE_CACHE_H_
