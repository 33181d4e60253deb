#include "services/calibration/sensitivity/registry.hpp"

#include <mutex>
#include <unordered_map>

namespace tolvane::calibration::sensitivity::runs {

namespace {

struct Runs {
  std::mutex mutex;
  std::unordered_map<std::string, concurrency::CancelToken> entries;
};

// Created on first use and never destroyed: the exit handler may still reach it.
Runs& runs() {
  static auto* r = new Runs;
  return *r;
}

}  // namespace

bool contains(std::string_view project_id) {
  auto& r = runs();
  std::lock_guard lock(r.mutex);
  return r.entries.count(std::string(project_id)) > 0;
}

bool cancel(std::string_view project_id) {
  auto& r = runs();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(std::string(project_id));
  if (it == r.entries.end()) return false;
  it->second.cancel();
  return true;
}

void cancel_all() {
  auto& r = runs();
  std::lock_guard lock(r.mutex);
  for (const auto& [id, token] : r.entries) token.cancel();
}

bool idle() {
  auto& r = runs();
  std::lock_guard lock(r.mutex);
  return r.entries.empty();
}

std::optional<Registration> Registration::try_insert(std::string project_id, concurrency::CancelToken token) {
  auto& r = runs();
  std::lock_guard lock(r.mutex);
  if (!r.entries.try_emplace(project_id, token).second) return std::nullopt;
  return Registration(std::move(project_id), std::move(token));
}

Registration::Registration(Registration&& other) noexcept
    : project_id_(std::move(other.project_id_)), token_(other.token_), held_(other.held_) {
  other.held_ = false;
}

Registration::~Registration() { release(); }

void Registration::release() {
  if (!held_) return;
  held_ = false;
  auto& r = runs();
  std::lock_guard lock(r.mutex);
  // Only this analysis's own entry goes.
  if (auto it = r.entries.find(project_id_); it != r.entries.end() && it->second == token_) r.entries.erase(it);
}

}  // namespace tolvane::calibration::sensitivity::runs
