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
    // With an arena per busy thread (dozens of pool and worker threads), freed memory
    // stays spread over arenas that trimming does not give back; a few shared arenas
    // return to near idle after a burst of large answers.
    ::mallopt(M_ARENA_MAX, 4);
  });
}

void release_free_memory() { ::malloc_trim(0); }

}  // namespace tolvane::memory
