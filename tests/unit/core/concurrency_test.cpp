// The mutex for tasks (a project's lock) and the broadcast channel (a run's messages).
#include "core/concurrency/async_mutex.hpp"
#include "core/concurrency/broadcast.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <new>
#include <optional>

namespace tolvane::concurrency {
namespace {

namespace asio = boost::asio;

void settle_io(asio::io_context& io) {
  io.restart();
  io.poll();
}

TEST(AsyncMutex, WaitersGetItInTheOrderTheyCame) {
  asio::io_context io;
  auto m = std::make_shared<AsyncMutex>();
  std::vector<int> order;
  std::vector<std::optional<AsyncMutex::Guard>> guards(4);
  auto held = m->try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(m->try_lock());
  for (int i = 0; i < 4; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      CancelToken never;
      auto wait = m->lock(never);  // no temporaries inside a co_await (g++ 12 destroys them twice)
      guards[i] = co_await std::move(wait);
      order.push_back(i);
    }, asio::detached);
    settle_io(io);  // each begins to wait before the next
  }
  EXPECT_TRUE(order.empty());
  held.reset();
  for (int i = 0; i < 4; ++i) {
    settle_io(io);
    guards[i].reset();
  }
  settle_io(io);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(m->try_lock());
}

TEST(AsyncMutex, ACancelledWaiterLeavesTheQueueAndTheOthersGoOn) {
  asio::io_context io;
  auto m = std::make_shared<AsyncMutex>();
  auto held = m->try_lock();
  CancelToken cancel;
  std::optional<std::optional<AsyncMutex::Guard>> first, second;
  CancelToken never;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto wait = m->lock(cancel);
    first = co_await std::move(wait);
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto wait = m->lock(never);
    second = co_await std::move(wait);
  }, asio::detached);
  settle_io(io);
  cancel.cancel();
  settle_io(io);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->has_value());
  EXPECT_FALSE(second);
  held.reset();
  settle_io(io);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->has_value());
}

TEST(BroadcastChannel, ReceiversSeeLaterMessagesInOrderUntilClosed) {
  asio::io_context io;
  auto ch = std::make_shared<BroadcastChannel>(4);
  ch->send(json::value("before"));
  auto early = ch->subscribe();
  std::vector<std::string> seen;
  bool ended = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    while (auto m = co_await early.recv()) seen.emplace_back(json::parse(**m).as_string());
    ended = true;
  }, asio::detached);
  settle_io(io);
  ch->send(json::value("one"));
  ch->send(json::value("two"));
  settle_io(io);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(ended);
  ch->send(json::value("three"));
  ch->close();
  ch->send(json::value("after close"));
  settle_io(io);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(ended);
}

// A run's log messages are built only while somebody follows it: the channel knows
// whether any receiver (or a copy of one) is left.
TEST(BroadcastChannel, KnowsWhetherAnyReceiverIsLeft) {
  auto ch = std::make_shared<BroadcastChannel>(4);
  EXPECT_FALSE(ch->has_receivers());
  {
    auto first = ch->subscribe();
    EXPECT_TRUE(ch->has_receivers());
    auto copy = first;
    { auto moved = std::move(first); }
    EXPECT_TRUE(ch->has_receivers());
  }
  EXPECT_FALSE(ch->has_receivers());
}

// Sent one by one or all at once.
TEST(BroadcastChannel, ASlowReceiverSkipsToTheOldestKeptMessage) {
  for (bool together : {false, true}) {
    SCOPED_TRACE(together);
    auto ch = std::make_shared<BroadcastChannel>(3);
    auto slow = ch->subscribe();
    auto other = ch->subscribe();
    if (together) {
      BroadcastChannel::Batch batch;
      for (int i = 0; i < 5; ++i) {
        batch.text() += std::to_string(i);
        batch.end_message();
      }
      ch->send_all(std::move(batch));
    } else {
      for (int i = 0; i < 5; ++i) ch->send(json::value(i));
    }
    std::vector<std::int64_t> got;
    while (auto m = slow.try_recv()) got.push_back(json::parse(**m).as_int64());
    EXPECT_EQ(got, (std::vector<std::int64_t>{2, 3, 4}));
    EXPECT_EQ(slow.skipped(), 2u);
    EXPECT_EQ(**other.try_recv(), "2");  // each receiver has its own position
  }
}

// The messages sent together share one allocation: a message a receiver holds stays whole
// after the channel has let go of it, of the rest of its batch and of itself, and the
// batch goes with the last message held.
TEST(BroadcastChannel, AMessageHeldOutlivesItsBatchAndTheChannel) {
  std::optional<BroadcastChannel::Message> held;
  {
    auto ch = std::make_shared<BroadcastChannel>(2);
    auto receiver = ch->subscribe();
    BroadcastChannel::Batch batch;
    for (const char* text : {R"("first line of the run, long enough to be stored apart")", R"("second")", R"("third")"}) {
      batch.text() += text;
      batch.end_message();
    }
    ch->send_all(std::move(batch));
    held = receiver.try_recv();  // the oldest kept: the second
    ASSERT_TRUE(held);
    BroadcastChannel::Batch later;
    for (int i = 0; i < 3; ++i) {
      later.text() += std::to_string(i);
      later.end_message();
    }
    ch->send_all(std::move(later));  // pushes the whole first batch out
  }
  EXPECT_EQ(**held, R"("second")");
  std::weak_ptr<const std::string_view> batch_alive = *held;
  held.reset();
  EXPECT_TRUE(batch_alive.expired());
}

}  // namespace
}  // namespace tolvane::concurrency
