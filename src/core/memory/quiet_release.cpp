/*
 * Delays a release until notes have stopped for the quiet time. Notes and timer ends both run on
 * one strand, which guards the shared state without a mutex, and the release itself is posted to
 * the other executor.
 */
#include "core/memory/quiet_release.hpp"

#include <boost/asio/post.hpp>

namespace tolvane::memory {

std::shared_ptr<QuietRelease> QuietRelease::create(boost::asio::any_io_executor timers,
                                                   boost::asio::any_io_executor work, std::chrono::milliseconds quiet,
                                                   std::function<void()> release) {
  return std::shared_ptr<QuietRelease>(new QuietRelease(std::move(timers), std::move(work), quiet, std::move(release)));
}

QuietRelease::QuietRelease(boost::asio::any_io_executor timers, boost::asio::any_io_executor work,
                           std::chrono::milliseconds quiet, std::function<void()> release)
    : strand_(boost::asio::make_strand(timers)),
      work_(std::move(work)),
      quiet_(quiet),
      release_(std::move(release)),
      timer_(strand_) {}

void QuietRelease::note() {
  boost::asio::post(strand_, [self = shared_from_this()] {
    self->last_note_ = Clock::now();
    if (!self->waiting_) self->wait(self->quiet_);
  });
}

// One timer at a time: when it ends early (a note came meanwhile) it waits out the rest.
void QuietRelease::wait(Clock::duration d) {
  // Set until the timer chain ends, so further notes only move last_note_.
  waiting_ = true;
  timer_.expires_after(d);
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec) {
      self->waiting_ = false;
      return;
    }
    auto since = Clock::now() - self->last_note_;
    // With a quiet time of 1000 ms and notes at 0 and 400, the timer ends at 1000, finds 600
    // passed and waits 400 more.
    if (since < self->quiet_) return self->wait(self->quiet_ - since);
    self->waiting_ = false;
    boost::asio::post(self->work_, self->release_);
  });
}

}  // namespace tolvane::memory
