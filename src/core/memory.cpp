#include "core/memory.hpp"

#include <malloc.h>

#include <mutex>

namespace tolvane::memory {

void unpool_large_blocks() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr int kLargeBlock = 512 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
    ::mallopt(M_TRIM_THRESHOLD, 2 * kLargeBlock);
  });
}

void release_free_memory() { ::malloc_trim(0); }

}  // namespace tolvane::memory
