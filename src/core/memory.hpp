#pragma once
// Giving memory back. Large results answers briefly hold a file's text, its columns and the
// answer; once sent, that memory goes back to the system instead of staying in the
// allocator's pools, so a burst of large answers leaves no large resident set behind.
#include <cstddef>

namespace tolvane::memory {

// Answers at least this large are followed by release_free_memory().
inline constexpr std::size_t kLargeAnswer = std::size_t{1} << 20;

// Lets blocks of 512 KiB and more come straight from the system and go straight back when
// freed (the allocator's own threshold would rise with use and keep them pooled), and caps
// the allocator's arenas. Once per process, before the threads start; later calls do nothing.
void unpool_large_blocks();

// Returns the free memory of every allocator arena to the system.
void release_free_memory();

}  // namespace tolvane::memory
