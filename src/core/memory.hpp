#pragma once
// Giving memory back. Large results answers briefly hold a file's text, its columns and the
// answer; once sent, that memory goes back to the system instead of staying in the
// allocator's pools, so a burst of large answers leaves no large resident set behind.
#include <chrono>
#include <cstddef>

namespace tolvane::memory {

// Answers at least this large, or that took at least this long to compute (a large file
// read for a small answer), are followed by release_free_memory().
inline constexpr std::size_t kLargeAnswer = std::size_t{1} << 20;
inline constexpr std::chrono::milliseconds kLongAnswer{20};

// Fixes the allocator's thresholds and shares a few arenas between the threads. Once per
// process, before the threads start; later calls do nothing.
void set_up_allocator();

// Returns the free memory of every allocator arena to the system.
void release_free_memory();

}  // namespace tolvane::memory
