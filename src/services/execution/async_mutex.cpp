#include "services/execution/async_mutex.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace tolvane {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    mutex_ = std::move(other.mutex_);
  }
  return *this;
}

void AsyncMutex::Guard::release() {
  if (auto m = std::move(mutex_)) m->unlock();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(shared_from_this());
}

void AsyncMutex::unlock() {
  std::unique_lock lock(mutex_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // Handed on directly: the mutex stays locked for the first waiter.
  auto next = std::move(waiters_.front().completion);
  waiters_.pop_front();
  lock.unlock();
  std::move(next).complete({});
}

void AsyncMutex::start_lock(PendingCompletion waiter) {
  std::unique_lock lock(mutex_);
  if (!locked_) {
    locked_ = true;
    lock.unlock();
    std::move(waiter).complete({});
    return;
  }
  const std::uint64_t id = next_id_++;
  if (auto slot = waiter.cancellation_slot(); slot.is_connected()) {
    slot.assign([weak = weak_from_this(), id](asio::cancellation_type) {
      auto self = weak.lock();
      if (!self) return;
      std::unique_lock l(self->mutex_);
      auto it = std::find_if(self->waiters_.begin(), self->waiters_.end(), [id](const Waiter& w) { return w.id == id; });
      if (it == self->waiters_.end()) return;  // already handed the mutex
      auto completion = std::move(it->completion);
      self->waiters_.erase(it);
      l.unlock();
      std::move(completion).complete(asio::error::operation_aborted);
    });
  }
  waiters_.push_back({id, std::move(waiter)});
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock_uncancelled() {
  auto self = shared_from_this();
  // Named, not a temporary of the co_await expression: g++ 12 may destroy those twice.
  auto initiation = [self](auto handler) { self->start_lock(PendingCompletion::from(std::move(handler))); };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
      std::move(initiation), asio::use_awaitable);
  co_return Guard(self);
}

asio::awaitable<std::optional<AsyncMutex::Guard>> AsyncMutex::lock(CancelToken cancel) {
  if (auto guard = try_lock()) co_return guard;
  // When the lock is handed over just as the cancel wins, the guard of the losing side
  // is dropped with its result, which unlocks again.
  auto either = lock_uncancelled() || cancel.cancelled();
  auto first = co_await std::move(either);
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

}  // namespace tolvane
