/*
 * Maps each project id to the cancel token and progress of its running analysis, behind one mutex.
 * Registration::try_insert adds an entry and hands back the object that owns it; releasing or
 * destroying that object takes the entry out. In between, the free functions look entries up to
 * cancel them or report on them. Cancelling only signals the token, so a project counts as running
 * until its Registration lets go.
 */
#include "services/calibration/sensitivity/registry.hpp"

#include "services/cluster/work_jobs.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace tolvane::calibration::sensitivity {

namespace {

struct Entry {
  concurrency::CancelToken token;
  std::shared_ptr<SensitivityProgress> progress;
};

// The mutex guards entries; closing is atomic and is read without it.
struct Runs {
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  std::atomic<bool> closing{false};
};

// Created on first use and never destroyed: the exit handler may still reach it.
Runs& runs() {
  static auto* r = new Runs;
  return *r;
}

}  // namespace

bool analysis_running(std::string_view project_id) {
  auto& r = runs();
  std::lock_guard lock(r.mutex);
  return r.entries.count(std::string(project_id)) > 0;
}

bool cancel_analysis(std::string_view project_id) {
  auto& r = runs();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(std::string(project_id));
  if (it == r.entries.end()) return false;
  // The entry stays, so a second cancel also returns true and try_insert still refuses the
  // project.
  it->second.token.cancel();
  return true;
}

void cancel_all_analyses() {
  auto& r = runs();
  // Set before the tokens are cancelled, so an analysis stopped by its token already finds
  // analyses_closing() true.
  r.closing = true;
  std::lock_guard lock(r.mutex);
  for (const auto& [id, entry] : r.entries) entry.token.cancel();
}

bool analyses_closing() { return runs().closing; }

bool no_analysis_running() {
  auto& r = runs();
  std::lock_guard lock(r.mutex);
  return r.entries.empty();
}

json::object analysis_progress(std::string_view project_id) {
  // The shared pointer is copied under the lock and read after it, so the progress outlives an
  // entry erased meanwhile. The counters are loaded one by one and may stem from slightly
  // different moments.
  std::shared_ptr<SensitivityProgress> progress;
  {
    auto& r = runs();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(std::string(project_id));
    if (it == r.entries.end()) return {{"running", false}};
    progress = it->second.progress;
  }
  json::object o{{"running", true},
                 {"total", progress->total.load()},
                 {"finished", progress->finished.load()},
                 {"in_flight", progress->in_flight.load()},
                 {"width", progress->width.load()}};
  if (auto jobs = progress->cluster_jobs()) o["cluster_jobs"] = cluster::job_list(*jobs);
  return o;
}

std::optional<Registration> Registration::try_insert(std::string project_id, concurrency::CancelToken token,
                                                     std::shared_ptr<SensitivityProgress> progress) {
  auto& r = runs();
  std::lock_guard lock(r.mutex);
  // try_emplace leaves an existing entry untouched, so the analysis already running keeps its
  // token and progress.
  if (!r.entries.try_emplace(project_id, Entry{token, std::move(progress)}).second) return std::nullopt;
  return Registration(std::move(project_id), std::move(token));
}

Registration::Registration(Registration&& other) noexcept
    : project_id_(std::move(other.project_id_)), token_(other.token_), held_(other.held_) {
  // Ownership passes on: the moved-from object's destructor then erases nothing.
  other.held_ = false;
}

Registration::~Registration() { release(); }

void Registration::release() {
  if (!held_) return;
  // Cleared first, so the destructor does nothing after an explicit release.
  held_ = false;
  auto& r = runs();
  std::lock_guard lock(r.mutex);
  // Only this analysis's own entry goes.
  if (auto it = r.entries.find(project_id_); it != r.entries.end() && it->second.token == token_) r.entries.erase(it);
}

}  // namespace tolvane::calibration::sensitivity
