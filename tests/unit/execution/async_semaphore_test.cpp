// The counting semaphore of the batches: its places, the order of its waiters, and a
// cancelled waiter that leaves the queue.
#include "services/execution/async_semaphore.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace tolvane {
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

}  // namespace
}  // namespace tolvane
