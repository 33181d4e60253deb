#include "core/parallel.hpp"

#include "core/runtime.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvane::parallel {

namespace {

// Shared with the helper tasks, which may start after the caller has returned: a late
// helper finds every index taken and leaves without touching `work`.
struct Batch {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* work = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t done = 0;
  std::exception_ptr error;

  void run_some() {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      std::exception_ptr failed;
      try {
        (*work)(i);
      } catch (...) {
        failed = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (failed && !error) error = failed;
      if (++done == count) all_done.notify_all();
    }
  }
};

thread_local boost::asio::thread_pool* helper_pool = nullptr;

}  // namespace

HelpersOn::HelpersOn(boost::asio::thread_pool& pool) : previous_(helper_pool) { helper_pool = &pool; }
HelpersOn::~HelpersOn() { helper_pool = previous_; }

std::size_t default_threads() {
  static const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  return threads;
}

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work, std::size_t threads) {
  if (count == 0) return;
  if (count == 1 || threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->count = count;
  batch->work = &work;
  const std::size_t helpers = std::min(count, threads) - 1;
  auto& pool = helper_pool ? *helper_pool : Runtime::global().blocking();
  for (std::size_t h = 0; h < helpers; ++h) boost::asio::post(pool, [batch] { batch->run_some(); });
  batch->run_some();
  std::unique_lock lock(batch->mutex);
  batch->all_done.wait(lock, [&] { return batch->done == count; });
  if (batch->error) std::rethrow_exception(batch->error);
}

}  // namespace tolvane::parallel
