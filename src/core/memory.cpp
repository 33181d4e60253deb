#include "core/memory.hpp"

#include <malloc.h>

#include <mutex>

namespace tolvane::memory {

void set_up_allocator() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Blocks up to the size of a large answer come from the arenas and are reused from
    // request to request: blocks taken straight from the system fault in every page
    // again on each use, which made a large read several times slower.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // An arena keeps at most this much free memory at its end; trimming gives back the
    // rest, but not the end of the arenas of other threads.
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
    // With an arena per busy thread (dozens of pool and worker threads), the free ends of
    // all those arenas would stay resident; a few shared ones bound that.
    ::mallopt(M_ARENA_MAX, 4);
  });
}

void release_free_memory() { ::malloc_trim(0); }

}  // namespace tolvane::memory
