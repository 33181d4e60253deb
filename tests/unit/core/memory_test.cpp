#include "core/memory/allocator.hpp"
#include "core/memory/prefault.hpp"
#include "core/memory/quiet_release.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace tolvane::memory {
namespace {

TEST(HugePageTunables, AddsTheSettingAndKeepsTheUsersOwn) {
  struct {
    std::optional<std::string_view> present;
    std::optional<std::string> wanted;
  } cases[] = {
      {std::nullopt, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      // The user's own choice, or the restart already done, stands.
      {"glibc.malloc.hugetlb=0", std::nullopt},
      {"glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tunables_with_huge_pages(c.present), c.wanted) << c.present.value_or("(unset)");
}

// The faults the calling thread meets writing a fresh 16 MiB mapping of small pages whole,
// after `before_writing` was given it.
long faults_writing_fresh_memory(void (*before_writing)(void*, std::size_t)) {
  constexpr std::size_t kBytes = std::size_t{16} << 20;
  void* data = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return -1;
  // Small pages, so that each one untouched is a fault of its own.
  ::madvise(data, kBytes, MADV_NOHUGEPAGE);
  before_writing(data, kBytes);
  rusage before{}, after{};
  ::getrusage(RUSAGE_THREAD, &before);
  std::memset(data, 1, kBytes);
  ::getrusage(RUSAGE_THREAD, &after);
  ::munmap(data, kBytes);
  return after.ru_minflt - before.ru_minflt;
}

// A large buffer's pages are faulted in before its one writer comes, so the writer meets
// few faults of its own (a sanitizer's checks of the buffer still meet some).
TEST(Prefault, TheWriterOfALargeBufferMeetsItsPagesInPlace) {
  const long unprepared = faults_writing_fresh_memory([](void*, std::size_t) {});
  const long prepared = faults_writing_fresh_memory([](void* data, std::size_t bytes) { prefault(data, bytes); });
  ASSERT_GE(unprepared, 4000);  // one per page
  EXPECT_LT(prepared, unprepared / 4);
}

// Waits up to a few seconds for the count to reach `want`.
bool reaches(const std::atomic<int>& count, int want) {
  for (int i = 0; i < 500 && count.load() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return count.load() == want;
}

TEST(QuietRelease, ReleasesOnceAfterABurstAndAgainAfterTheNext) {
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  boost::asio::thread_pool pool(1);
  std::atomic<int> releases{0};
  constexpr std::chrono::milliseconds quiet{200};
  auto release = QuietRelease::create(io.get_executor(), pool.get_executor(), quiet, [&] { ++releases; });

  const auto burst_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) release->note();
  ASSERT_TRUE(reaches(releases, 1));
  EXPECT_GE(std::chrono::steady_clock::now() - burst_start, quiet);
  std::this_thread::sleep_for(2 * quiet);
  EXPECT_EQ(releases.load(), 1) << "one burst, one release";

  // Notes that keep coming put the release off until they stop.
  for (int i = 0; i < 4; ++i) {
    release->note();
    std::this_thread::sleep_for(quiet / 4);
  }
  ASSERT_TRUE(reaches(releases, 2));

  release->note();
  release.reset();  // a pending release outlives its owner's handle and still runs
  EXPECT_TRUE(reaches(releases, 3));
  guard.reset();
  runner.join();
  pool.join();
}

// This process's resident memory, in megabytes.
[[maybe_unused]] double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  double size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Frees `megabytes` of touched 1 MiB blocks that a block allocated after them keeps from
// merging into the arena's end (where the allocator would give them back by itself), as a
// request's text and columns are freed, and answers the resident memory that the release
// then gives back.
[[maybe_unused]] double given_back_mb(int megabytes) {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < megabytes; ++i) {
    blocks.emplace_back(new char[1 << 20]);
    std::fill_n(blocks.back().get(), 1 << 20, static_cast<char>(i + 1));
  }
  const std::unique_ptr<char[]> after(new char[1 << 20]);
  after[0] = 1;
  blocks.clear();
  const double before = resident_mb();
  release_free_memory();
  return before - resident_mb();
}

TEST(ReleaseFreeMemory, KeepsWhatOneLargeRequestTakesAndGivesBackMore) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own free memory";
#else
  set_up_allocator();
  // A pause after one large request: its memory stays for the next.
  EXPECT_LT(given_back_mb(24), 4.0);
  // A burst that freed more than is kept: it goes back, all of it.
  EXPECT_GT(given_back_mb(static_cast<int>(kKeptFree >> 20) + 64), static_cast<double>(kKeptFree >> 20));
#endif
}

}  // namespace
}  // namespace tolvane::memory
