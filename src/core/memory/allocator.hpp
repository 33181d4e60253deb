#pragma once
// The C library allocator's settings for large answers. Large results answers and uploads
// briefly hold a file's text, its columns and the answer. Page faults are what such a
// request mostly pays for, so the allocator keeps large regions on huge pages and keeps
// freed memory while requests come in; once they have been quiet for a moment the free
// memory beyond a reserve of one large request's size goes back to the system
// (quiet_release.hpp), so a burst of large answers leaves no large resident set behind.
// What that adds up to is in budget.hpp.
#include "core/memory/budget.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::memory {

// Starts the program again, once, with the C library's allocator asking for transparent
// huge pages on its regions: faulting in a large buffer then takes a few hundred faults
// instead of thousands. The allocator reads that setting (GLIBC_TUNABLES) only when the
// process starts, hence the restart. Called first thing in main, with main's argv; returns
// when the allocator already has it, when the user set it themselves, or when the system
// has no huge pages to give. The restarted program sees the user's GLIBC_TUNABLES again
// (programs it starts inherit that, not this setting).
void restart_with_huge_pages(char** argv);

// The GLIBC_TUNABLES value that adds the huge-page setting to the present one; nullopt when
// the present one already decides it.
std::optional<std::string> tunables_with_huge_pages(std::optional<std::string_view> present);

// Fixes the allocator's thresholds and shares a few arenas between the threads. Once per
// process, before the threads start; later calls do nothing.
void set_up_allocator();

// Returns the free memory of every allocator arena to the system when there is more of it
// than kKeptFree; keeps it all otherwise. A burst of large answers (free memory of hundreds
// of megabytes) so leaves no large resident set, while a request after a pause finds its
// memory still in place.
void release_free_memory();

}  // namespace tolvane::memory
