#pragma once
// Evaluations of one analysis or search round run at once: up to `width` work items in
// flight, each begun, in index order, as soon as one before it ends. Every item runs on one
// strand, so the items may share plain counters; what decides a result is the index, never
// the order in which items end.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>

namespace tolvane::calibration {

using IndexedWork = std::function<boost::asio::awaitable<void>(std::size_t)>;

// Calls work(i) for every i in [0, count), at most `width` (at least 1) at a time, and
// returns once all have ended; the first exception of an item is rethrown then.
boost::asio::awaitable<void> side_by_side(std::size_t count, std::size_t width, IndexedWork work);

}  // namespace tolvane::calibration
