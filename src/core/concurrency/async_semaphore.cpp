#include "core/concurrency/async_semaphore.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace tolvane::concurrency {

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

AsyncSemaphore::Turn AsyncSemaphore::take_turn() {
  auto ticket = std::make_shared<Ticket>();
  std::lock_guard lock(mutex_);
  if (free_ > 0) {
    --free_;
    ticket->granted = true;
  } else {
    waiters_.push_back(ticket);
  }
  return Turn(shared_from_this(), std::move(ticket));
}

void AsyncSemaphore::give_back() {
  std::unique_lock lock(mutex_);
  give_back(lock);
}

void AsyncSemaphore::give_back(std::unique_lock<std::mutex>& lock) {
  if (waiters_.empty()) {
    ++free_;
    return;
  }
  // Handed on directly: the place stays taken, now by the first in line, who may not be
  // waiting yet (its turn then finds the place its own when it does).
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  next->granted = true;
  if (!next->completion) return;
  auto completion = std::move(*next->completion);
  next->completion.reset();
  lock.unlock();
  std::move(completion).complete({});
}

void AsyncSemaphore::leave(const std::shared_ptr<Ticket>& ticket) {
  std::unique_lock lock(mutex_);
  if (auto it = std::find(waiters_.begin(), waiters_.end(), ticket); it != waiters_.end()) {
    waiters_.erase(it);
  } else if (ticket->granted && !ticket->taken) {
    ticket->taken = true;
    give_back(lock);
  }
}

void AsyncSemaphore::start_wait(const std::shared_ptr<Ticket>& ticket, PendingCompletion waiter) {
  std::unique_lock lock(mutex_);
  if (ticket->granted) {
    lock.unlock();
    std::move(waiter).complete({});
    return;
  }
  if (auto slot = waiter.cancellation_slot(); slot.is_connected()) {
    slot.assign([weak = weak_from_this(), weak_ticket = std::weak_ptr<Ticket>(ticket)](asio::cancellation_type) {
      auto self = weak.lock();
      auto t = weak_ticket.lock();
      if (!self || !t) return;
      std::unique_lock l(self->mutex_);
      auto it = std::find(self->waiters_.begin(), self->waiters_.end(), t);
      if (it == self->waiters_.end() || !t->completion) return;  // already handed the place
      self->waiters_.erase(it);
      auto completion = std::move(*t->completion);
      t->completion.reset();
      l.unlock();
      std::move(completion).complete(asio::error::operation_aborted);
    });
  }
  ticket->completion.emplace(std::move(waiter));
}

AsyncSemaphore::Turn::~Turn() {
  if (owner_) owner_->leave(ticket_);
}

asio::awaitable<AsyncSemaphore::Guard> AsyncSemaphore::Turn::wait_uncancelled() {
  auto owner = owner_;
  auto ticket = ticket_;
  // Named, not a temporary of the co_await expression: g++ 12 may destroy those twice.
  auto initiation = [owner, ticket](auto handler) {
    owner->start_wait(ticket, PendingCompletion::from(std::move(handler)));
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
      std::move(initiation), asio::use_awaitable);
  {
    std::lock_guard lock(owner->mutex_);
    ticket->taken = true;
  }
  co_return Guard(owner);
}

asio::awaitable<std::optional<AsyncSemaphore::Guard>> AsyncSemaphore::Turn::wait(CancelToken cancel) {
  {
    std::unique_lock lock(owner_->mutex_);
    if (ticket_->granted && !ticket_->taken) {
      ticket_->taken = true;
      lock.unlock();
      co_return Guard(owner_);
    }
  }
  // When the place is handed over just as the cancel wins, the guard of the losing side is
  // dropped with its result, which gives the place back.
  auto either = wait_uncancelled() || cancel.cancelled();
  auto first = co_await std::move(either);
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

asio::awaitable<std::optional<AsyncSemaphore::Guard>> AsyncSemaphore::acquire(CancelToken cancel) {
  if (auto guard = try_acquire()) co_return guard;
  auto turn = take_turn();
  auto waiting = turn.wait(std::move(cancel));
  co_return co_await std::move(waiting);
}

}  // namespace tolvane::concurrency
