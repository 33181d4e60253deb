#include "core/parallel.hpp"
#include "core/parallel_pool.hpp"

#include "core/runtime.hpp"

#include <boost/asio/post.hpp>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvane::parallel {

namespace {

// Shared with the helper tasks, which may start after the caller has returned: a late
// helper finds every index taken and leaves without touching `work`.
struct Batch {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* work = nullptr;
  const boost::asio::thread_pool* pool = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t done = 0;
  std::exception_ptr error;

  bool has_work() const { return next.load(std::memory_order_relaxed) < count; }

  // The calls this thread ran.
  std::size_t run_some() {
    std::size_t ran = 0;
    for (std::size_t i; (i = next.fetch_add(1)) < count; ++ran) {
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
    return ran;
  }
};

// The batches still handing out indices. A large answer splits its work in several steps
// one after another, and a sleeping pool thread posted for a step can take milliseconds
// to start (an idle core's wake-up on a virtual machine): most of a step's calls were
// then left to the caller. A helper that has finished its step looks here for a while
// for the next one, so that mostly the first step waits for threads to wake.
class OpenBatches {
 public:
  void add(const std::shared_ptr<Batch>& batch) {
    std::lock_guard lock(mutex_);
    open_.push_back(batch);
    count_.fetch_add(1, std::memory_order_release);
  }

  void remove(const Batch* batch) {
    std::lock_guard lock(mutex_);
    std::erase_if(open_, [&](const auto& b) { return b.get() == batch; });
    count_.store(open_.size(), std::memory_order_release);
  }

  // A batch of `pool` with indices left, if any.
  std::shared_ptr<Batch> find(const boost::asio::thread_pool* pool) {
    if (count_.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard lock(mutex_);
    for (const auto& b : open_)
      if (b->pool == pool && b->has_work()) return b;
    return nullptr;
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Batch>> open_;
  std::atomic<std::size_t> count_{0};
};

// Never destroyed: a helper may still be looking at it while the program exits.
OpenBatches& open_batches() {
  static auto* batches = new OpenBatches;
  return *batches;
}

// How long a helper keeps looking for the next step's batch: longer than the serial work
// between two steps of one answer, short enough that an idle program soon idles.
std::atomic<std::int64_t> linger_us{kHelperLinger.count()};

// A helper that came too late to take a call leaves at once: its batch was a small one.
void help_then_linger(const std::shared_ptr<Batch>& first) {
  if (first->run_some() == 0) return;
  const std::chrono::microseconds linger(linger_us.load(std::memory_order_relaxed));
  auto until = std::chrono::steady_clock::now() + linger;
  while (std::chrono::steady_clock::now() < until) {
    if (auto next = open_batches().find(first->pool)) {
      next->run_some();
      until = std::chrono::steady_clock::now() + linger;
      continue;
    }
    std::this_thread::yield();
  }
}

thread_local boost::asio::thread_pool* helper_pool = nullptr;

}  // namespace

void set_helper_linger(std::chrono::microseconds linger) { linger_us.store(linger.count(), std::memory_order_relaxed); }

HelpersOn::HelpersOn(boost::asio::thread_pool& pool) : previous_(helper_pool) { helper_pool = &pool; }
HelpersOn::~HelpersOn() { helper_pool = previous_; }

std::size_t usable_cores() {
  static const std::size_t cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
      return static_cast<std::size_t>(CPU_COUNT(&set));
    return static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency()));
  }();
  return cores;
}

std::size_t default_threads() {
  static const std::size_t threads = std::clamp<std::size_t>(usable_cores(), 2, 8);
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
  auto& pool = helper_pool ? *helper_pool : Runtime::global().blocking();
  batch->pool = &pool;
  const std::size_t helpers = std::min(count, threads) - 1;
  open_batches().add(batch);
  struct Closed {
    const Batch* batch;
    ~Closed() { open_batches().remove(batch); }
  } closed{batch.get()};
  for (std::size_t h = 0; h < helpers; ++h) boost::asio::post(pool, [batch] { help_then_linger(batch); });
  batch->run_some();
  std::unique_lock lock(batch->mutex);
  batch->all_done.wait(lock, [&] { return batch->done == count; });
  if (batch->error) std::rethrow_exception(batch->error);
}

}  // namespace tolvane::parallel
