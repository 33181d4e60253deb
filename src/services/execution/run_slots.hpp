#pragma once
// The one process-wide gate on how many Raven processes run at once, with the run time
// limit every Raven run obeys. Project runs, calibration trials and sensitivity runs take
// one slot per Raven run; scenario batch jobs only read the time limit.
#include "core/concurrency/cancel_token.hpp"
#include "core/concurrency/notifier.hpp"
#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace tolvane::settings {
class SettingsStore;
}  // namespace tolvane::settings

namespace tolvane::execution {
class RunSlots;

// One taken slot; destroying it gives the slot back and wakes the waiters.
class RunSlot {
 public:
  explicit RunSlot(std::shared_ptr<RunSlots> gate) : gate_(std::move(gate)) {}
  RunSlot(RunSlot&&) noexcept = default;
  RunSlot& operator=(RunSlot&&) noexcept;
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;
  ~RunSlot() { release(); }

 private:
  void release();
  std::shared_ptr<RunSlots> gate_;
};

class RunSlots : public std::enable_shared_from_this<RunSlots> {
 public:
  static constexpr std::uint64_t kMaxLimit = 16;

  // A gate of its own (limit 1, no time limit), made with make_shared; the program uses
  // the shared one.
  RunSlots() = default;

  // Re-reads "simulation"."max_parallel_runs" (1 to 16) and
  // "simulation"."run_time_limit_minutes" (0: none); wakes nobody.
  void refresh(const settings::SettingsStore& settings);
  // The same from a preferences object.
  void refresh_from(const json::value& preferences);

  // A slot, or nothing when `cancel` fires while waiting. A free slot is granted even on a
  // token that is already cancelled: callers test the token right after.
  boost::asio::awaitable<std::optional<RunSlot>> acquire(concurrency::CancelToken cancel);

  // A limit of the caller's own (at least 1), for a gate no settings refresh reads.
  void set_limit(std::uint64_t limit) { limit_.store(std::max<std::uint64_t>(limit, 1)); }

  std::uint64_t active() const { return active_.load(); }
  std::uint64_t limit() const { return limit_.load(); }
  // Whole seconds; 0 means no limit.
  std::uint64_t time_limit_secs() const { return time_limit_secs_.load(); }

 private:
  friend class RunSlot;
  bool try_take();
  bool has_free_place() const;
  void give_back();

  concurrency::Notifier notify_;
  std::atomic<std::uint64_t> active_{0};
  std::atomic<std::uint64_t> limit_{1};
  std::atomic<std::uint64_t> time_limit_secs_{0};
};

// The shared gate after a refresh from the settings; used where a job starts.
std::shared_ptr<RunSlots> run_slots(const settings::SettingsStore& settings);
// The shared gate as last refreshed.
std::shared_ptr<RunSlots> shared_run_slots();

// Runs on the cluster are bounded by the cluster's "max_jobs" (jobs queued or running at
// once) in place of the local gate: a second shared gate, set to that limit.
std::shared_ptr<RunSlots> cluster_run_slots(std::uint64_t max_jobs);

}  // namespace tolvane::execution
