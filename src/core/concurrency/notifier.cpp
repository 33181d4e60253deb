/*
 * Parks waiters in a list under a mutex and completes them once the epoch moves. A wait whose
 * epoch is already stale completes at once; otherwise a notify or a cancellation removes it from
 * the list, and whichever does so under the lock completes it, after unlocking.
 */
#include "core/concurrency/notifier.hpp"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvane::concurrency {

namespace asio = boost::asio;

struct Notifier::State {
  struct Waiter {
    std::uint64_t id;
    PendingCompletion completion;
  };
  std::mutex mutex;
  Epoch epoch = 0;
  std::uint64_t next_id = 0;
  std::vector<Waiter> waiters;
};

Notifier::Notifier() : state_(std::make_shared<State>()) {}

Notifier::Epoch Notifier::epoch() const {
  std::lock_guard lock(state_->mutex);
  return state_->epoch;
}

void Notifier::notify_all() const {
  std::vector<State::Waiter> woken;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->epoch;
    woken.swap(state_->waiters);
  }
  for (auto& w : woken) std::move(w.completion).complete({});
}

void Notifier::notify_one() const {
  std::optional<State::Waiter> woken;
  {
    std::lock_guard lock(state_->mutex);
    // Moves even with nobody parked: a wait that took epoch 4 and starts after this finds 5 and
    // completes at once.
    ++state_->epoch;
    if (state_->waiters.empty()) return;
    woken.emplace(std::move(state_->waiters.front()));
    state_->waiters.erase(state_->waiters.begin());
  }
  std::move(woken->completion).complete({});
}

void Notifier::start_wait(const std::shared_ptr<State>& state, Epoch since, PendingCompletion waiter) {
  std::unique_lock lock(state->mutex);
  if (state->epoch != since) {
    lock.unlock();
    std::move(waiter).complete({});
    return;
  }
  const std::uint64_t id = state->next_id++;
  if (auto slot = waiter.cancellation_slot(); slot.is_connected()) {
    // Holding the state weakly keeps this handler from prolonging its life; the id, unlike an
    // index, still finds the waiter after others are erased.
    slot.assign([weak = std::weak_ptr<State>(state), id](asio::cancellation_type) {
      auto s = weak.lock();
      if (!s) return;
      std::unique_lock l(s->mutex);
      auto it = std::find_if(s->waiters.begin(), s->waiters.end(), [id](const State::Waiter& w) { return w.id == id; });
      if (it == s->waiters.end()) return;  // already woken
      auto completion = std::move(it->completion);
      s->waiters.erase(it);
      l.unlock();
      std::move(completion).complete(asio::error::operation_aborted);
    });
  }
  // Still under the lock that compared the epochs, so no notify can slip in between.
  state->waiters.push_back({id, std::move(waiter)});
}

}  // namespace tolvane::concurrency
