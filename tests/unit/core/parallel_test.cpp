#include "core/parallel.hpp"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace tolvane::parallel {
namespace {

// The threads that ran some of `count` calls, each busy for a while so that helpers join.
std::set<std::thread::id> threads_of_batch(std::size_t count) {
  std::mutex mutex;
  std::set<std::thread::id> ids;
  for_each_index(count, [&](std::size_t) {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    std::lock_guard lock(mutex);
    ids.insert(std::this_thread::get_id());
  });
  return ids;
}

// Helpers still looking for work after a batch on the blocking pool must not take the
// calls of a batch meant for another pool, however soon it follows.
TEST(ForEachIndex, AnotherPoolsBatchStaysOnItsOwnThreads) {
  boost::asio::thread_pool analyses(2);
  for (int round = 0; round < 20; ++round) {
    auto blocking = threads_of_batch(32);
    blocking.erase(std::this_thread::get_id());
    std::set<std::thread::id> own;
    {
      HelpersOn within(analyses);
      own = threads_of_batch(32);
    }
    for (const auto& id : own) EXPECT_FALSE(blocking.contains(id)) << "round " << round;
  }
  analyses.join();
}

}  // namespace
}  // namespace tolvane::parallel
