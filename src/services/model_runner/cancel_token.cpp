/*
 * Cancelling sets a shared flag, then wakes the waiters, which read the flag again before they
 * finish.
 */
#include "services/model_runner/cancel_token.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace tolvane {

CancelToken::CancelToken() : shared_(std::make_shared<Shared>()) {}

void CancelToken::cancel() const {
  shared_->flag.store(true);
  shared_->notify.notify_all();
}

bool CancelToken::is_cancelled() const { return shared_->flag.load(); }

boost::asio::awaitable<void> CancelToken::cancelled() const {
  auto shared = shared_;
  while (true) {
    // Taken before the flag is read, so a cancel arriving between that read and the wait isn't
    // missed.
    auto epoch = shared->notify.epoch();
    if (shared->flag.load()) co_return;
    co_await shared->notify.async_wait(epoch, boost::asio::use_awaitable);
  }
}

}  // namespace tolvane
