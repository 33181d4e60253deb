#include "services/execution/run_slots.hpp"

#include "services/settings/settings_store.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/system/system_error.hpp>

#include <cmath>
#include <limits>

namespace tolvane::execution {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

const json::value* simulation_key(const json::value& preferences, std::string_view key) {
  const auto* prefs = preferences.if_object();
  if (!prefs) return nullptr;
  const auto* simulation = json::find(*prefs, "simulation");
  if (!simulation || !simulation->is_object()) return nullptr;
  return json::find(simulation->as_object(), key);
}

// A JSON unsigned integer, 0 read as 1, capped at the maximum; anything else is 1.
std::uint64_t limit_from(const json::value* v) {
  std::uint64_t n = 1;
  if (v && v->is_uint64()) n = v->as_uint64();
  else if (v && v->is_int64() && v->as_int64() >= 0) n = static_cast<std::uint64_t>(v->as_int64());
  if (n == 0) return 1;
  return std::min(n, RunSlots::kMaxLimit);
}

// Minutes to whole seconds, at least 1; 0 (no limit) for anything not a positive number.
std::uint64_t seconds_from(const json::value* v) {
  auto minutes = v ? json::as_number(*v) : std::nullopt;
  if (!minutes || !std::isfinite(*minutes) || *minutes <= 0) return 0;
  double secs = std::max(1.0, std::round(*minutes * 60.0));
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  if (secs >= kMax) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(secs);
}

}  // namespace

RunSlot& RunSlot::operator=(RunSlot&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

void RunSlot::release() {
  if (auto gate = std::move(gate_)) gate->give_back();
}

void RunSlots::refresh(const settings::SettingsStore& settings) { refresh_from(settings.preferences()); }

void RunSlots::refresh_from(const json::value& preferences) {
  limit_.store(limit_from(simulation_key(preferences, "max_parallel_runs")));
  time_limit_secs_.store(seconds_from(simulation_key(preferences, "run_time_limit_minutes")));
}

bool RunSlots::try_take() {
  auto active = active_.load();
  const auto limit = std::max<std::uint64_t>(limit_.load(), 1);
  // A failed exchange reloads `active`: only a full gate says no, never a release racing us.
  while (active < limit)
    if (active_.compare_exchange_weak(active, active + 1)) return true;
  return false;
}

bool RunSlots::has_free_place() const { return active_.load() < std::max<std::uint64_t>(limit_.load(), 1); }

// One place is freed: one waiter is woken for it, not all of them to find it gone.
void RunSlots::give_back() {
  active_.fetch_sub(1);
  notify_.notify_one();
}

boost::asio::awaitable<std::optional<RunSlot>> RunSlots::acquire(concurrency::CancelToken cancel) {
  auto self = shared_from_this();
  while (true) {
    // Interest first, then the test: a release from now on cannot be missed.
    auto epoch = notify_.epoch();
    if (try_take()) {
      // Places left over (the limit was raised, or several were freed at once) go on to
      // the next waiter.
      if (has_free_place()) notify_.notify_one();
      co_return RunSlot(self);
    }
    // The cancel side loses whenever a place comes first, so it is called off without an
    // exception; the whole wait called off from outside still ends in one.
    auto either = notify_.async_wait(epoch, boost::asio::use_awaitable) || cancel.wait_cancelled();
    auto woke = co_await std::move(either);
    if (woke.index() == 1) {
      if (!std::get<1>(woke)) throw boost::system::system_error(boost::asio::error::operation_aborted);
      // The wake-up of a freed place may have come for us as well: it goes on.
      notify_.notify_one();
      co_return std::nullopt;
    }
  }
}

std::shared_ptr<RunSlots> shared_run_slots() {
  // Created on first use and never destroyed: slots may be released during exit.
  static auto* gate = new std::shared_ptr<RunSlots>(std::make_shared<RunSlots>());
  return *gate;
}

std::shared_ptr<RunSlots> run_slots(const settings::SettingsStore& settings) {
  auto gate = shared_run_slots();
  gate->refresh(settings);
  return gate;
}

}  // namespace tolvane::execution

namespace tolvane::execution {

std::shared_ptr<RunSlots> cluster_run_slots(std::uint64_t max_jobs) {
  static auto* gate = new std::shared_ptr<RunSlots>(std::make_shared<RunSlots>());
  (*gate)->set_limit(max_jobs);
  return *gate;
}

}  // namespace tolvane::execution
