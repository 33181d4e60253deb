/*
 * Checks how many runs may be active at once and how waiting runs get their turn. The preferences
 * set the limit through refresh_from; acquire is awaited and yields a slot, or an empty optional
 * when its token is cancelled during the wait; destroying the slot frees the place and wakes a
 * waiter. Most tests step a single-threaded context by hand, so a release or a cancel takes effect
 * on the waiters only at the next settle. The last test runs the same gate from several threads.
 */
#include "services/execution/run_slots.hpp"
#include "../model_runner/run_helpers.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Takes the bare members without braces; an empty string gives an empty "simulation" object, which
// stands for a preference that isn't set.
json::value simulation(std::string_view members) {
  return boost::json::parse("{\"simulation\":{" + std::string(members) + "}}");
}

// Integers are brought into 1 to 16, so 0 and -3 give 1 and 17 gives 16. Whatever is not an
// integer gives 1, even 2.0.
TEST(RunSlots, TheLimitComesFromMaxParallelRuns) {
  struct Case {
    std::string prefs;
    std::uint64_t limit;
  } cases[] = {
      {R"({"simulation":{"max_parallel_runs":4}})", 4},   {R"({"simulation":{"max_parallel_runs":0}})", 1},
      {R"({"simulation":{"max_parallel_runs":16}})", 16}, {R"({"simulation":{"max_parallel_runs":17}})", 16},
      {R"({"simulation":{"max_parallel_runs":2.0}})", 1}, {R"({"simulation":{"max_parallel_runs":-3}})", 1},
      {R"({"simulation":{"max_parallel_runs":"4"}})", 1}, {R"({"simulation":{"max_parallel_runs":null}})", 1},
      {R"({"simulation":{}})", 1},                        {R"({})", 1},
      {R"({"simulation":7})", 1},
  };
  // One gate serves all cases, so a bad value must bring the limit back to 1 rather than keep the
  // one before: 2.0 comes right after a limit of 16.
  auto gate = std::make_shared<execution::RunSlots>();
  for (const auto& c : cases) {
    gate->refresh_from(boost::json::parse(c.prefs));
    EXPECT_EQ(gate->limit(), c.limit) << c.prefs;
  }
}

// Minutes become seconds: 0.0125e1 is 7.5 s and rounds to 8, while 0.0083 is 0.498 s and would
// round to 0 but is raised to 1. Zero, negative and non-numeric values give 0, and 1e300 stops at
// the largest integer instead of overflowing.
TEST(RunSlots, TheTimeLimitIsInWholeSecondsRoundedAndAtLeastOne) {
  struct Case {
    std::string value;
    std::uint64_t secs;
  } cases[] = {{"0.001", 1}, {"1.5", 90}, {"0.0125", 1}, {"2", 120}, {"0.0083", 1}, {"0.0125e1", 8},
               {"0", 0},     {"-1", 0},   {"\"5\"", 0},  {"null", 0}, {"1e300", std::numeric_limits<std::uint64_t>::max()}};
  auto gate = std::make_shared<execution::RunSlots>();
  for (const auto& c : cases) {
    gate->refresh_from(simulation("\"run_time_limit_minutes\":" + c.value));
    EXPECT_EQ(gate->time_limit_secs(), c.secs) << c.value;
  }
  // The case before left the largest value, so this shows that a missing member resets the limit
  // to 0.
  gate->refresh_from(simulation(""));
  EXPECT_EQ(gate->time_limit_secs(), 0u);
}

// Acquirers on one context, driven by hand.
struct Gate {
  asio::io_context io;
  std::shared_ptr<execution::RunSlots> slots = std::make_shared<execution::RunSlots>();
  // An empty entry means either still waiting or given up; finished tells the two apart.
  std::vector<std::optional<execution::RunSlot>> held;
  // Counts the acquirers whose wait has ended, with a slot or without.
  int finished = 0;

  explicit Gate(int limit) { slots->refresh_from(simulation("\"max_parallel_runs\":" + std::to_string(limit))); }
  // Starts an acquirer whose slot lands in held[index].
  void acquire(std::size_t index, concurrency::CancelToken cancel = {}) {
    if (held.size() <= index) held.resize(index + 1);
    asio::co_spawn(io, [this, index, cancel]() -> asio::awaitable<void> {
      auto wait = slots->acquire(cancel);  // no temporaries inside a co_await (g++ 12)
      // The right side is evaluated first, so held[index] is looked up after the wait, and a
      // resize by a later acquire does no harm.
      held[index] = co_await std::move(wait);
      ++finished;
    }, asio::detached);
  }
  void settle() {
    // A context that ran out of work stays stopped, and poll would then return at once without
    // running anything.
    io.restart();
    io.poll();
  }
};

TEST(RunSlots, AcquirersWaitForAFreeSlot) {
  Gate g(2);
  g.acquire(0);
  g.acquire(1);
  g.acquire(2);
  g.settle();
  EXPECT_EQ(g.finished, 2);
  EXPECT_EQ(g.slots->active(), 2u);
  EXPECT_FALSE(g.held[2].has_value());

  g.held[1].reset();  // the third gets the released slot
  g.settle();
  EXPECT_EQ(g.finished, 3);
  EXPECT_TRUE(g.held[2].has_value());
  EXPECT_EQ(g.slots->active(), 2u);
  g.held.clear();
  EXPECT_EQ(g.slots->active(), 0u);
}

TEST(RunSlots, ACancelledWaiterGivesUpAndTakesNothing) {
  Gate g(1);
  g.acquire(0);
  concurrency::CancelToken cancel;
  g.acquire(1, cancel);
  g.settle();
  EXPECT_EQ(g.finished, 1);
  cancel.cancel();
  g.settle();
  EXPECT_EQ(g.finished, 2);
  EXPECT_FALSE(g.held[1].has_value());
  // The one active slot is still the first acquirer's.
  EXPECT_EQ(g.slots->active(), 1u);

  // A free slot goes even to a token that is already cancelled.
  g.held[0].reset();
  g.acquire(2, cancel);
  g.settle();
  EXPECT_TRUE(g.held[2].has_value());
}

// Called off from outside (not through its token), a wait still ends in operation_aborted,
// takes nothing, and leaves the next release to the others.
TEST(RunSlots, AWaitCalledOffFromOutsideEndsInAnErrorAndTakesNothing) {
  Gate g(1);
  g.acquire(0);
  g.settle();
  asio::cancellation_signal call_off;
  std::exception_ptr error;
  bool done = false;
  // Spawned directly rather than through Gate::acquire, because the cancellation slot must be
  // bound to the completion handler, which also receives the exception.
  asio::co_spawn(g.io, g.slots->acquire(concurrency::CancelToken{}),
                 asio::bind_cancellation_slot(call_off.slot(), [&](std::exception_ptr e, std::optional<execution::RunSlot> slot) {
                   error = e;
                   done = true;
                   EXPECT_FALSE(slot.has_value());
                 }));
  // Queues behind the wait that is about to be called off, to see that the later release reaches
  // it.
  g.acquire(1);
  g.settle();
  EXPECT_FALSE(done);
  // Terminal is the kind of cancellation that a spawned coroutine accepts by default.
  call_off.emit(asio::cancellation_type::terminal);
  g.settle();
  ASSERT_TRUE(done);
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  EXPECT_EQ(g.slots->active(), 1u);
  g.held[0].reset();
  g.settle();
  EXPECT_TRUE(g.held[1].has_value());
}

// With the limit cut from 3 to 1, the first two releases leave 2 and then 1 active, which is still
// not below the limit. Only the third lets the waiter in.
TEST(RunSlots, LoweringTheLimitGrantsNothingUntilActiveRunsFallBelowIt) {
  Gate g(3);
  for (std::size_t i = 0; i < 3; ++i) g.acquire(i);
  g.settle();
  g.slots->refresh_from(simulation("\"max_parallel_runs\":1"));
  g.acquire(3);
  g.settle();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(g.held[3].has_value()) << i;
    g.held[i].reset();
    g.settle();
  }
  EXPECT_TRUE(g.held[3].has_value());
  EXPECT_EQ(g.slots->active(), 1u);
}

// A release wakes one waiter only; what that waiter does not use must reach the others.
TEST(RunSlots, NoFreedPlaceIsLeftWithWaitersAsleep) {
  {  // the limit raised while all wait: the next release lets as many in as it now allows
    Gate g(1);
    for (std::size_t i = 0; i < 4; ++i) g.acquire(i);
    g.settle();
    g.slots->refresh_from(simulation("\"max_parallel_runs\":3"));
    // One release leaves none active under a limit of 3, so all three waiters must get in from
    // this single wake-up.
    g.held[0].reset();
    g.settle();
    EXPECT_EQ(g.finished, 4);
    EXPECT_EQ(g.slots->active(), 3u);
  }
  {  // the waiter woken for a place is cancelled before it takes it: the next one gets it
    Gate g(1);
    g.acquire(0);
    concurrency::CancelToken cancel;
    g.acquire(1, cancel);
    g.acquire(2);
    g.settle();
    cancel.cancel();
    // No settle between the cancel and the release: both must be pending when the waiter next
    // runs.
    g.held[0].reset();
    g.settle();
    EXPECT_FALSE(g.held[1].has_value());
    EXPECT_TRUE(g.held[2].has_value());
    EXPECT_EQ(g.slots->active(), 1u);
  }
  {  // two places freed at once go to two waiters
    Gate g(2);
    for (std::size_t i = 0; i < 4; ++i) g.acquire(i);
    g.settle();
    g.held[0].reset();
    g.held[1].reset();
    g.settle();
    EXPECT_EQ(g.finished, 4);
    EXPECT_EQ(g.slots->active(), 2u);
  }
}

TEST(RunSlots, ManyThreadsNeverHoldMoreThanTheLimit) {
  auto slots = std::make_shared<execution::RunSlots>();
  slots->refresh_from(simulation("\"max_parallel_runs\":3"));
  asio::io_context io;
  std::atomic<int> inside{0}, most{0}, done{0};
  for (int i = 0; i < 200; ++i) {
    // A strand for each coroutine keeps its own steps in order while different coroutines run in
    // parallel.
    asio::co_spawn(asio::make_strand(io), [&]() -> asio::awaitable<void> {
      concurrency::CancelToken never;
      auto wait = slots->acquire(never);
      auto slot = co_await std::move(wait);
      int now = ++inside;
      int seen = most.load();
      // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
      // another thread has stored as much or more.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
      co_await t.async_wait(asio::use_awaitable);
      // Counted down while the slot is still held; after its release, the next holder could be
      // counted along with this one.
      --inside;
      ++done;
    }, asio::detached);
  }
  // Started after all the spawns, so run finds work and returns only when every coroutine has
  // ended.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 200);
  // Equality also shows that the three places were really used at the same time.
  EXPECT_EQ(most.load(), 3);
  EXPECT_EQ(slots->active(), 0u);
}

}  // namespace
}  // namespace tolvane
