#pragma once
// Memory for large answers. Large results answers and uploads briefly hold a file's text,
// its columns and the answer. Page faults are what such a request mostly pays for, so the
// allocator keeps large regions on huge pages and keeps freed memory while requests come
// in; once they have been quiet for a moment the free memory beyond a reserve of one large
// request's size goes back to the system, so a burst of large answers leaves no large
// resident set behind.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::memory {

// Answers at least this large, or that took at least this long to compute (a large file
// read for a small answer), are followed by a release of free memory once quiet.
inline constexpr std::size_t kLargeAnswer = std::size_t{1} << 20;
inline constexpr std::chrono::milliseconds kLongAnswer{20};
// How long after the last large answer the free memory goes back.
inline constexpr std::chrono::milliseconds kQuietBeforeRelease{1000};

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

// Free memory the allocator keeps once quiet: what one large request leaves free (the
// metrics of a 100-year, 20-gauge output leave more than 64 MB over the arenas). Were it given back, the next such request
// after each pause would fault it all in again (thousands of page faults).
inline constexpr std::size_t kKeptFree = std::size_t{128} << 20;

// Returns the free memory of every allocator arena to the system when there is more of it
// than kKeptFree; keeps it all otherwise. A burst of large answers (free memory of hundreds
// of megabytes) so leaves no large resident set, while a request after a pause finds its
// memory still in place.
void release_free_memory();

// Runs a release (release_free_memory by default) on `work` once `quiet` has passed since
// the last note(). note() may be called from any thread.
class QuietRelease : public std::enable_shared_from_this<QuietRelease> {
 public:
  static std::shared_ptr<QuietRelease> create(boost::asio::any_io_executor timers, boost::asio::any_io_executor work,
                                              std::chrono::milliseconds quiet = kQuietBeforeRelease,
                                              std::function<void()> release = release_free_memory);
  void note();

 private:
  using Clock = std::chrono::steady_clock;
  QuietRelease(boost::asio::any_io_executor timers, boost::asio::any_io_executor work, std::chrono::milliseconds quiet,
               std::function<void()> release);
  void wait(Clock::duration d);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::any_io_executor work_;
  std::chrono::milliseconds quiet_;
  std::function<void()> release_;
  boost::asio::steady_timer timer_;
  // Touched on the strand only.
  Clock::time_point last_note_{};
  bool waiting_ = false;
};

}  // namespace tolvane::memory
