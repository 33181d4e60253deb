#include "services/execution/async_semaphore.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace tolvane {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

AsyncSemaphore::Guard& AsyncSemaphore::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

void AsyncSemaphore::Guard::release() {
  if (auto owner = std::move(owner_)) owner->give_back();
}

AsyncSemaphore::AsyncSemaphore(std::size_t places) : free_(std::max<std::size_t>(places, 1)) {}

std::size_t AsyncSemaphore::free_places() const {
  std::lock_guard lock(mutex_);
  return free_;
}

std::optional<AsyncSemaphore::Guard> AsyncSemaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  // Free places and waiters never coexist: a freed place goes to the first waiter.
  if (free_ == 0) return std::nullopt;
  --free_;
  return Guard(shared_from_this());
}

void AsyncSemaphore::give_back() {
  std::unique_lock lock(mutex_);
  if (waiters_.empty()) {
    ++free_;
    return;
  }
  // Handed on directly: the place stays taken, now by the first waiter.
  auto next = std::move(waiters_.front().completion);
  waiters_.pop_front();
  lock.unlock();
  std::move(next).complete({});
}

void AsyncSemaphore::start_acquire(PendingCompletion waiter) {
  std::unique_lock lock(mutex_);
  if (free_ > 0) {
    --free_;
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
      if (it == self->waiters_.end()) return;  // already handed a place
      auto completion = std::move(it->completion);
      self->waiters_.erase(it);
      l.unlock();
      std::move(completion).complete(asio::error::operation_aborted);
    });
  }
  waiters_.push_back({id, std::move(waiter)});
}

asio::awaitable<AsyncSemaphore::Guard> AsyncSemaphore::acquire_uncancelled() {
  auto self = shared_from_this();
  // Named, not a temporary of the co_await expression: g++ 12 may destroy those twice.
  auto initiation = [self](auto handler) { self->start_acquire(PendingCompletion::from(std::move(handler))); };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
      std::move(initiation), asio::use_awaitable);
  co_return Guard(self);
}

asio::awaitable<std::optional<AsyncSemaphore::Guard>> AsyncSemaphore::acquire(CancelToken cancel) {
  if (auto guard = try_acquire()) co_return guard;
  // When a place is handed over just as the cancel wins, the guard of the losing side is
  // dropped with its result, which gives the place back.
  auto either = acquire_uncancelled() || cancel.cancelled();
  auto first = co_await std::move(either);
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

}  // namespace tolvane
