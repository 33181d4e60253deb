#pragma once
// Splitting CPU work over the blocking pool: the calling thread works too, so a caller that
// already runs on the pool never waits for a pool thread that is not free.
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <functional>

namespace tolvane::parallel {

// The cores this process may run on (its CPU affinity, as a container's or a `taskset`
// limit sets it), else the machine's: more threads than these only wait for one another.
std::size_t usable_cores();

// The usable cores, from 2 to 8: what one large answer may use at once.
std::size_t default_threads();

// Calls work(i) once for every i in [0, count), at most `threads` at a time (the caller
// included), and returns when all calls are done. The first exception thrown by a call is
// rethrown here after the others have finished.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work,
                    std::size_t threads = default_threads());

// While it lives, for_each_index on this thread hands its helpers to `pool` rather than to
// the blocking pool: an analysis on the analyses' own pool splits its work there, and so
// stays within that pool's few threads.
class HelpersOn {
 public:
  explicit HelpersOn(boost::asio::thread_pool& pool);
  ~HelpersOn();
  HelpersOn(const HelpersOn&) = delete;
  HelpersOn& operator=(const HelpersOn&) = delete;

 private:
  boost::asio::thread_pool* previous_;
};

}  // namespace tolvane::parallel
