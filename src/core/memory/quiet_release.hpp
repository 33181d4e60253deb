#pragma once
// The release of free memory once large answers stop coming (budget.hpp), on timers.
#include "core/memory/allocator.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace tolvane::memory {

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
