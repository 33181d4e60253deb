// The counting semaphore of the batches: its places, the order of its waiters, a
// cancelled waiter that leaves the queue, and turns taken before their tasks wait.
#include "core/concurrency/async_semaphore.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace tolvane::concurrency {
namespace {

namespace asio = boost::asio;

void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

TEST(AsyncSemaphore, GivesItsPlacesAtOnceThenServesWaitersInTheOrderTheyCame) {
  asio::io_context io;
  auto places = std::make_shared<AsyncSemaphore>(2);
  std::vector<std::optional<AsyncSemaphore::Guard>> guards(5);
  std::vector<int> order;
  CancelToken never, cancel;
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      auto wait = places->acquire(i == 3 ? cancel : never);
      guards[i] = co_await std::move(wait);
      order.push_back(i);
    }, asio::detached);
    settle(io);  // each begins to wait before the next
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  EXPECT_EQ(places->free_places(), 0u);
  EXPECT_FALSE(places->try_acquire());
  // The cancelled waiter leaves without a place; the others keep their turn.
  cancel.cancel();
  settle(io);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3}));
  EXPECT_FALSE(guards[3].has_value());
  // A freed place goes to the first waiter, not to a newcomer.
  guards[1].reset();
  EXPECT_FALSE(places->try_acquire());
  settle(io);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 2}));
  guards[0].reset();
  settle(io);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 2, 4}));
  guards[2].reset();
  guards[4].reset();
  EXPECT_EQ(places->free_places(), 2u);
  auto a = places->try_acquire(), b = places->try_acquire();
  EXPECT_TRUE(a && b);
  EXPECT_FALSE(places->try_acquire());
}

TEST(AsyncSemaphore, TurnsAreServedInTheOrderTheyWereTakenNotTheOrderTheirTasksWait) {
  asio::io_context io;
  auto place = std::make_shared<AsyncSemaphore>(1);
  auto held = place->try_acquire();
  ASSERT_TRUE(held);
  // Taken first, waited for last; a turn dropped unused and a cancelled one leave the line.
  auto first = std::make_unique<AsyncSemaphore::Turn>(place->take_turn());
  auto dropped = std::make_unique<AsyncSemaphore::Turn>(place->take_turn());
  auto cancelled = std::make_unique<AsyncSemaphore::Turn>(place->take_turn());
  auto second = std::make_unique<AsyncSemaphore::Turn>(place->take_turn());
  std::vector<int> order;
  std::vector<std::optional<AsyncSemaphore::Guard>> guards(4);
  CancelToken never, cancel;
  auto wait = [&](AsyncSemaphore::Turn& turn, int i, CancelToken token) {
    asio::co_spawn(io, [&, i, token]() -> asio::awaitable<void> {
      auto waiting = turn.wait(token);
      guards[i] = co_await std::move(waiting);
      order.push_back(i);
    }, asio::detached);
    settle(io);
  };
  wait(*second, 3, never);
  wait(*cancelled, 2, cancel);
  wait(*first, 0, never);
  dropped.reset();
  cancel.cancel();
  settle(io);
  EXPECT_EQ(order, (std::vector<int>{2}));
  EXPECT_FALSE(guards[2]);
  held.reset();
  settle(io);
  EXPECT_EQ(order, (std::vector<int>{2, 0}));
  guards[0].reset();
  settle(io);
  EXPECT_EQ(order, (std::vector<int>{2, 0, 3}));
  guards[3].reset();
  EXPECT_EQ(place->free_places(), 1u);

  // A turn handed the place before its task waits finds it at once; one dropped unused
  // after it was handed the place gives the place on.
  auto early = std::make_unique<AsyncSemaphore::Turn>(place->take_turn());
  auto later = std::make_unique<AsyncSemaphore::Turn>(place->take_turn());
  early.reset();
  EXPECT_EQ(place->free_places(), 0u);
  wait(*later, 1, never);
  EXPECT_EQ(order.back(), 1);
  guards[1].reset();
  later.reset();
  EXPECT_EQ(place->free_places(), 1u);
  { auto unused = place->take_turn(); }
  EXPECT_EQ(place->free_places(), 1u);
}

}  // namespace
}  // namespace tolvane::concurrency
