#include "core/memory/prefault.hpp"

#include "core/parallel.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace tolvane::memory {

void prefault(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kPage = 4096;
  // A slice a core populates at a time: small enough that a core taken away on a busy
  // machine holds up the rest by little.
  constexpr std::uintptr_t kSlice = std::uintptr_t{1} << 20;
  if (bytes < 4 * kSlice) return;
  // Only whole pages of the buffer: populating is asked of page-aligned ranges.
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kPage - 1);
  if (end <= begin) return;
  const std::size_t slices = (end - begin + kSlice - 1) / kSlice;
  parallel::for_each_index(slices, [&](std::size_t i) {
    const std::uintptr_t from = begin + i * kSlice;
    ::madvise(reinterpret_cast<void*>(from), std::min(kSlice, end - from), MADV_POPULATE_WRITE);
  });
}

}  // namespace tolvane::memory
