/*
 * Pairs an atomic flag with a notifier in one shared block, so that coroutines can sleep until the
 * flag is set. cancel() stores the flag before it notifies, and both waits take an epoch before
 * testing it, so a cancel landing in between still completes the wait.
 */
#include "core/concurrency/cancel_token.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tolvane::concurrency {

CancelToken::CancelToken() : shared_(std::make_shared<Shared>()) {}

void CancelToken::cancel() const {
  shared_->flag.store(true);
  shared_->notify.notify_all();
}

bool CancelToken::is_cancelled() const { return shared_->flag.load(); }

boost::asio::awaitable<void> CancelToken::cancelled() const {
  // Keeps the block alive across suspensions, even if the token goes away meanwhile.
  auto shared = shared_;
  while (true) {
    auto epoch = shared->notify.epoch();
    if (shared->flag.load()) co_return;
    co_await shared->notify.async_wait(epoch, boost::asio::use_awaitable);
  }
}

boost::asio::awaitable<bool> CancelToken::wait_cancelled() const {
  auto shared = shared_;
  while (true) {
    auto epoch = shared->notify.epoch();
    if (shared->flag.load()) co_return true;
    // Built before the co_await: g++ 12 may destroy temporaries of a co_await expression twice.
    auto wait = shared->notify.async_wait(epoch, boost::asio::as_tuple(boost::asio::use_awaitable));
    auto [ec] = co_await std::move(wait);
    // The flag may have been set before the called-off wait resumes, so it decides the result.
    if (ec) co_return shared->flag.load();
  }
}

}  // namespace tolvane::concurrency
