/*
 * Numbers messages in sequence and keeps the newest ones in a deque, where first_seq_ is the
 * number of the front. A receiver holds only the number it wants next, so its place in the deque
 * is the difference of the two. The channel's mutex guards the deque and the closed flag, and the
 * notifier wakes waiting receivers after a send or a close.
 */
#include "core/concurrency/broadcast.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace tolvane::concurrency {

void BroadcastChannel::send(const json::value& message) {
  Batch one;
  one.text() = json::write_compact(message);
  one.end_message();
  send_all(std::move(one));
}

namespace {

// A batch as kept: its text and each message's part of it.
struct KeptBatch {
  std::string text;
  std::vector<std::string_view> messages;
};

}  // namespace

void BroadcastChannel::send_all(Batch messages) {
  if (messages.ends_.empty()) return;
  // One allocation for the batch instead of one a message (a run sends one a line): each
  // message shares the batch's ownership, and the batch goes with the last of them.
  auto batch = std::make_shared<KeptBatch>();
  // Moved to its final place before the views are made, since they point into this string.
  batch->text = std::move(messages.text_);
  batch->messages.reserve(messages.ends_.size());
  std::size_t start = 0;
  // Ends of 3 and 8 give the parts 0 to 3 and 3 to 8.
  for (const std::size_t end : messages.ends_) {
    batch->messages.emplace_back(batch->text.data() + start, end - start);
    start = end;
  }
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    for (const auto& message : batch->messages) {
      kept_.emplace_back(batch, &message);
      if (kept_.size() > capacity_) {
        // Each drop advances first_seq_, keeping numbers and places in step: 300 messages sent to
        // a new channel of 256 leave it at 44.
        kept_.pop_front();
        ++first_seq_;
      }
    }
  }
  notify_.notify_all();
}

BroadcastChannel::Receiver BroadcastChannel::subscribe() {
  std::lock_guard lock(mutex_);
  return Receiver(shared_from_this(), presence_, first_seq_ + kept_.size());
}

bool BroadcastChannel::has_receivers() const {
  std::lock_guard lock(mutex_);
  // The channel's own pointer accounts for one.
  return presence_.use_count() > 1;
}

void BroadcastChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  notify_.notify_all();
}

bool BroadcastChannel::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::optional<BroadcastChannel::Message> BroadcastChannel::Receiver::take_locked() {
  auto& ch = *channel_;
  // With next_ at 5 and first_seq_ at 9, four messages count as skipped and reading resumes at 9.
  // The caller must hold the channel's mutex.
  if (next_ < ch.first_seq_) {
    skipped_ += ch.first_seq_ - next_;
    next_ = ch.first_seq_;
  }
  const std::uint64_t end = ch.first_seq_ + ch.kept_.size();
  if (next_ >= end) return std::nullopt;
  return ch.kept_[static_cast<std::size_t>(next_++ - ch.first_seq_)];
}

std::optional<BroadcastChannel::Message> BroadcastChannel::Receiver::try_recv() {
  std::lock_guard lock(channel_->mutex_);
  return take_locked();
}

bool BroadcastChannel::Receiver::closed() const { return channel_->is_closed(); }

boost::asio::awaitable<std::optional<BroadcastChannel::Message>> BroadcastChannel::Receiver::recv() {
  auto channel = channel_;
  while (true) {
    // Read before looking for a message, so that a send between the look and the wait is not
    // missed.
    auto epoch = channel->notify_.epoch();
    {
      std::lock_guard lock(channel->mutex_);
      // Tried before the closed flag, so kept messages are still delivered after a close.
      if (auto m = take_locked()) co_return m;
      if (channel->closed_) co_return std::nullopt;
    }
    co_await channel->notify_.async_wait(epoch, boost::asio::use_awaitable);
  }
}

}  // namespace tolvane::concurrency
