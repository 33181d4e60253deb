#pragma once
// The pool that for_each_index hands its helpers to, for the few callers that choose it.
#include "core/parallel.hpp"

#include <boost/asio/thread_pool.hpp>

namespace tolvane::parallel {

// While it lives, for_each_index on this thread hands its helpers to `pool` rather than to
// the blocking pool: an analysis on the analyses' own pool splits its work there, and so
// stays within that pool's few threads.
class HelpersOn {
 public:
  explicit HelpersOn(boost::asio::thread_pool& pool);
  ~HelpersOn();
  HelpersOn(const HelpersOn&) = delete;
  HelpersOn& operator=(const HelpersOn&) = delete;

 private:
  boost::asio::thread_pool* previous_;
};

}  // namespace tolvane::parallel
