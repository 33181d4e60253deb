#include "core/memory/allocator.hpp"

#include "core/environment.hpp"

#include <malloc.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

namespace tolvane::memory {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr std::string_view kHugePages = "glibc.malloc.hugetlb=1";
// Set for the restarted program only: "=" and the user's GLIBC_TUNABLES, or "-" for none.
constexpr const char* kRestarted = "TOLVANE_ALLOCATOR_RESTARTED";

bool system_has_huge_pages() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  return std::getline(in, modes) && modes.find("[never]") == std::string::npos;
}

}  // namespace

std::optional<std::string> tunables_with_huge_pages(std::optional<std::string_view> present) {
  if (!present || present->empty()) return std::string(kHugePages);
  if (present->find("glibc.malloc.hugetlb=") != std::string_view::npos) return std::nullopt;
  return std::string(*present) + ":" + std::string(kHugePages);
}

void restart_with_huge_pages(char** argv) {
  if (auto restarted = environment::get(kRestarted)) {
    environment::set(kTunables, restarted->starts_with('=') ? std::optional(restarted->substr(1)) : std::nullopt);
    environment::set(kRestarted, std::nullopt);
    return;
  }
  // A set-user-ID start may drop GLIBC_TUNABLES: the restart would not see it.
  if (::getauxval(AT_SECURE) != 0 || !system_has_huge_pages()) return;
  auto present = environment::get(kTunables);
  auto wanted = tunables_with_huge_pages(present);
  if (!wanted) return;
  environment::set(kRestarted, present ? "=" + *present : "-");
  environment::set(kTunables, *wanted);
  ::execv("/proc/self/exe", argv);
  // Not restarted: carry on as started.
  environment::set(kTunables, present);
  environment::set(kRestarted, std::nullopt);
}

void set_up_allocator() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Blocks up to the size of a large answer come from the arenas and are reused from
    // request to request: blocks taken straight from the system fault in every page
    // again on each use, which made a large read several times slower.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
    // Free memory at an arena's end stays there up to this much while requests come in (a
    // large file's text, its columns and the answer fit); QuietRelease gives it all back
    // once they stop.
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold));
    // With an arena per busy thread (dozens of pool and worker threads), the free ends of
    // all those arenas would stay resident; a few shared ones bound that.
    ::mallopt(M_ARENA_MAX, kArenas);
  });
}

void release_free_memory() {
  if (::mallinfo2().fordblks > kKeptFree) ::malloc_trim(0);
}

}  // namespace tolvane::memory
