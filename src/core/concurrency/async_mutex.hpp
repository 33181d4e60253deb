#pragma once
// A mutex for tasks: the one-place semaphore. Waiting for it parks the task, not the
// thread, and waiters get it in the order in which they began to wait. One per project
// keeps project runs one at a time.
#include "core/concurrency/async_semaphore.hpp"

namespace tolvane::concurrency {

class AsyncMutex : public AsyncSemaphore {
 public:
  // Made with make_shared.
  AsyncMutex() : AsyncSemaphore(1) {}

  std::optional<Guard> try_lock() { return try_acquire(); }
  // The mutex, or nothing when `cancel` fires first.
  boost::asio::awaitable<std::optional<Guard>> lock(CancelToken cancel) { return acquire(std::move(cancel)); }
};

}  // namespace tolvane::concurrency
