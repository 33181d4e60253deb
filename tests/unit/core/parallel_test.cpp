#include "core/parallel_pool.hpp"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <sys/resource.h>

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

// This process's CPU time so far, in milliseconds.
double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Helpers that finished their calls look for the next step's batch for a moment only: over
// the idle second after a batch the program burns a small part of one core's time, where a
// helper that kept looking would burn the whole second on its own.
TEST(ForEachIndex, HelpersThatFoundNoNextStepGoIdle) {
  std::set<std::thread::id> ran;
  // Three batches at least, and more until a helper took a call: on a busy machine the
  // caller may finish a batch before any helper wakes.
  for (int round = 0; round < 200 && (round < 3 || ran.empty()); ++round) {
    ran.merge(threads_of_batch(32));
    ran.erase(std::this_thread::get_id());
  }
  ASSERT_FALSE(ran.empty()) << "no helper took a call";
  const double before = process_cpu_ms();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(process_cpu_ms() - before, 100.0) << "milliseconds of CPU over the idle second, with "
                                               << ran.size() << " pool threads that took calls";
}

}  // namespace
}  // namespace tolvane::parallel
