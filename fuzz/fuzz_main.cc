// The libFuzzer entry of one target, chosen when it is built
// (CORVANE_FUZZ_ENTRY names a function of fuzz/targets.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/targets.h"

#ifndef CORVANE_FUZZ_ENTRY
#error "CORVANE_FUZZ_ENTRY must name the target function"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return corvane::fuzz::CORVANE_FUZZ_ENTRY(data, size);
}
