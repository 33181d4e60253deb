/*
 * Runs indexed pieces of work as coroutines, a limited number at a time, and returns once all have
 * ended. The workers share one heap block and take the next index from it under its mutex, so a
 * slow item holds up only its own place. A failing item does not stop the others; the first
 * exception is kept and rethrown at the end.
 */
#include "services/calibration/side_by_side.hpp"

#include "core/concurrency/notifier.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

namespace tolvane::calibration {

namespace asio = boost::asio;

namespace {

struct Shared {
  IndexedWork work;
  std::size_t count = 0;
  std::mutex mutex;
  std::size_t next = 0;
  std::size_t workers = 0;
  std::exception_ptr error;
  concurrency::Notifier ended;
};

// One place in flight: takes the next index until none is left.
asio::awaitable<void> worker(std::shared_ptr<Shared> shared) {
  while (true) {
    std::size_t index = 0;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->next >= shared->count) co_return;
      index = shared->next++;
    }
    try {
      auto item = shared->work(index);
      co_await std::move(item);
    } catch (...) {
      std::lock_guard lock(shared->mutex);
      if (!shared->error) shared->error = std::current_exception();
    }
  }
}

}  // namespace

asio::awaitable<void> side_by_side(std::size_t count, std::size_t width, IndexedWork work) {
  if (count == 0) co_return;
  auto shared = std::make_shared<Shared>();
  shared->work = std::move(work);
  shared->count = count;
  // A width of 0 counts as 1, and no more workers start than there are items: width 8 with 3 items
  // gives 3.
  const auto workers = std::min(std::max<std::size_t>(width, 1), count);
  shared->workers = workers;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  for (std::size_t w = 0; w < workers; ++w)
    asio::co_spawn(strand, worker(shared), [shared](std::exception_ptr) {
      {
        std::lock_guard lock(shared->mutex);
        --shared->workers;
      }
      shared->ended.notify_all();
    });
  // The items refer to the caller's frame: it waits for every one of them, whatever else
  // happens to the wait.
  while (true) {
    // The epoch is taken before the count is checked, so that a worker ending between the check
    // and the wait is not missed.
    const auto epoch = shared->ended.epoch();
    {
      std::lock_guard lock(shared->mutex);
      if (shared->workers == 0) break;
    }
    auto waiting = shared->ended.async_wait(epoch, asio::as_tuple(asio::use_awaitable));
    co_await std::move(waiting);
  }
  if (shared->error) std::rethrow_exception(shared->error);
}

}  // namespace tolvane::calibration
