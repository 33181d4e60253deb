/*
 * Checks how waits on a CancelToken and a Notifier end: at once when the event came earlier, from
 * another thread, or by being called off. Most cases race the wait against a timer inside run_sync
 * and look at which side won, index 0 being the wait and 1 the timer. The timers also bound the
 * tests, so a lost wake-up shows as a wrong index instead of a hang.
 */
#include "core/concurrency/cancel_token.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace tolvane::concurrency {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Runs the task on a context of its own until it has finished; rethrows its exception.
template <class T>
T run_sync(asio::awaitable<T> task) {
  // The task must be spawned before run, which returns at once on a context without work. run then
  // ends when nothing is pending, so the future is ready by the time get is called.
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return result.get();
}

// The timer uses the awaiting coroutine's own executor, and the || operator can cancel it when the
// other side wins, so a long limit costs no time.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(CancelToken, AnEarlierCancelCompletesTheWaitAtOnceAndAnAbsentOneNever) {
  CancelToken cancelled;
  cancelled.cancel();
  cancelled.cancel();  // a second cancel changes nothing
  EXPECT_TRUE(cancelled.is_cancelled());
  EXPECT_EQ(run_sync([&]() -> asio::awaitable<std::size_t> {
              co_return (co_await (cancelled.cancelled() || sleep_for(5s))).index();
            }()),
            0u);

  CancelToken never;
  EXPECT_FALSE(never.is_cancelled());
  EXPECT_EQ(run_sync([&]() -> asio::awaitable<std::size_t> {
              co_return (co_await (never.cancelled() || sleep_for(50ms))).index();
            }()),
            1u);
}

TEST(CancelToken, ACancelFromAnotherThreadWakesEveryWaiter) {
  CancelToken token;
  CancelToken copy = token;  // a copy is the same flag
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    copy.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto winners = run_sync([&]() -> asio::awaitable<std::pair<std::size_t, std::size_t>> {
    // The && puts two waiters on the same token, and both must wake before the left side wins.
    auto a = co_await ((token.cancelled() && token.cancelled()) || sleep_for(10s));
    // By now the token has fired, so this wait through the copy must end at once.
    auto b = co_await (copy.cancelled() || sleep_for(10s));
    co_return std::pair{a.index(), b.index()};
  }());
  canceller.join();
  EXPECT_EQ(winners, (std::pair<std::size_t, std::size_t>{0, 0}));
  // Far below the 10 s timers, so passing means that the cancel ended the waits.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The wait for the side that usually loses: true once the token fires; called off, it ends
// with false and no exception.
TEST(CancelToken, AWaitThatIsCalledOffEndsWithoutAnException) {
  CancelToken cancelled;
  cancelled.cancel();
  EXPECT_TRUE(run_sync(cancelled.wait_cancelled()));

  CancelToken later;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    later.cancel();
  });
  EXPECT_TRUE(run_sync(later.wait_cancelled()));
  canceller.join();

  CancelToken never;
  asio::io_context io;
  asio::cancellation_signal call_off;
  std::exception_ptr error;
  std::optional<bool> fired;
  // Binding the slot to the completion handler is what lets the signal reach the spawned
  // coroutine.
  asio::co_spawn(io, never.wait_cancelled(),
                 asio::bind_cancellation_slot(call_off.slot(), [&](std::exception_ptr e, bool value) {
                   error = e;
                   fired = value;
                 }));
  // poll starts the coroutine and returns once it is waiting; run would block here, since nothing
  // has fired yet.
  io.poll();
  EXPECT_FALSE(fired.has_value());
  // Coroutines started by co_spawn react by default to terminal cancellation only.
  call_off.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_FALSE(error);
  // An empty optional is not equal to false, so this also proves that the handler was called.
  EXPECT_EQ(fired, false);
}

// Take the epoch first, then check or wait with it: async_wait ends at once if a notify came after
// that epoch was read.
TEST(Notifier, AWakeUpBetweenTheEpochAndTheWaitIsNotLost) {
  Notifier n;
  auto epoch = n.epoch();
  n.notify_all();  // before anyone waits
  EXPECT_EQ(run_sync([&]() -> asio::awaitable<std::size_t> {
              co_return (co_await (n.async_wait(epoch, asio::use_awaitable) || sleep_for(5s))).index();
            }()),
            0u);
  // A fresh epoch waits for the next wake-up only.
  auto fresh = n.epoch();
  EXPECT_EQ(run_sync([&]() -> asio::awaitable<std::size_t> {
              co_return (co_await (n.async_wait(fresh, asio::use_awaitable) || sleep_for(50ms))).index();
            }()),
            1u);
}

}  // namespace
}  // namespace tolvane::concurrency
