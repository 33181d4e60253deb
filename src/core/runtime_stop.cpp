/*
 * Keeps the stop as one process-wide flag that only goes from false to true; relaxed order is
 * enough because no other data is published through it.
 */
#include "core/runtime_stop.hpp"

#include "core/app_error.hpp"

#include <atomic>

namespace tolvane::runtime_stop {
namespace {

std::atomic<bool> stopping{false};

}  // namespace

void begin() noexcept { stopping.store(true, std::memory_order_relaxed); }

bool begun() noexcept { return stopping.load(std::memory_order_relaxed); }

void check() {
  if (begun()) throw AppError::other("Tolvane is closing; this request was stopped. Ask again once it has started.");
}

}  // namespace tolvane::runtime_stop
