#include "services/calibration/calibration_hub.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "services/calibration/status.hpp"
#include "services/project_store/project_store.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvane::calibration {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void not_found() { throw AppError::not_found(std::string(kNotFound)); }

void remove_quietly(files::Env& env, const fs::path& path) {
  try {
    env.remove(path);
  } catch (const AppError& e) {
    logging::get("tolvane::calibration")->warn("Could not remove {}: {}", path.string(), e.text());
  }
}

// The status row of the session list.
json::object list_row(const CalibrationSession& s) {
  auto row = calibration::status_json(s);
  row["history_length"] = s.history.size();
  return row;
}

}  // namespace

// ---- live entries ----

void CalibrationHub::insert(std::shared_ptr<LiveSession> live) {
  auto id = live->edit([](const CalibrationSession& s) { return s.calibration_id; });
  WriterLock lock(mutex_);
  live_[std::move(id)] = std::move(live);
}

std::shared_ptr<LiveSession> CalibrationHub::find(std::string_view calibration_id) const {
  ReaderLock lock(mutex_);
  auto it = live_.find(std::string(calibration_id));
  if (it == live_.end()) return nullptr;
  std::lock_guard session_lock(it->second->mutex);
  return it->second->deleted ? nullptr : it->second;
}

namespace {

// What one store writes, taken under the session's mutex without copying the history: the
// session's text with an empty history, and the text of the entries added since the last
// store. Nothing when the session was deleted or its final store is made.
struct StoreSnapshot {
  std::string project_id;
  std::string calibration_id;
  std::string head;
  std::vector<std::string> fresh;
};

std::optional<StoreSnapshot> snapshot(LiveSession& live, bool final) {
  std::lock_guard lock(live.mutex);
  if (live.deleted || live.finished) return std::nullopt;
  live.finished = final;
  auto& s = live.session;
  StoreSnapshot out{s.project_id, s.calibration_id, {}, {}};
  for (auto i = live.history_text.size(); i < s.history.size(); ++i)
    out.fresh.push_back(json::write_compact(s.history[i].to_json()));
  std::vector<HistoryEntry> history;
  std::swap(history, s.history);
  out.head = calibration::session_text(s);
  std::swap(history, s.history);
  return out;
}

// Holds `store_mutex` (the caller's) across the write.
void write_snapshot(const project_store::ProjectStore& store, LiveSession& live, bool final) {
  auto snap = snapshot(live, final);
  if (!snap) return;
  for (auto& text : snap->fresh) live.history_text.push_back(std::move(text));
  const auto failure = calibration::persist_text(store, snap->project_id, snap->calibration_id,
                                                 calibration::with_history(snap->head, live.history_text));
  if (!failure || !final) return;  // a later store writes the whole session again
  std::lock_guard lock(live.mutex);
  live.unsaved = true;
  live.session.message = "The result could not be saved: " + *failure;
}

}  // namespace

void CalibrationHub::store(const project_store::ProjectStore& store, LiveSession& live) {
  std::lock_guard writing(live.store_mutex);
  write_snapshot(store, live, false);
}

void CalibrationHub::store_soon(std::shared_ptr<const project_store::ProjectStore> store, std::shared_ptr<LiveSession> live) {
  {
    std::lock_guard lock(live->mutex);
    if (live->store_running) {
      live->store_again = true;
      return;
    }
    live->store_running = true;
  }
  boost::asio::post(Runtime::global().blocking(), [store = std::move(store), live = std::move(live)] {
    for (;;) {
      CalibrationHub::store(*store, *live);
      std::lock_guard lock(live->mutex);
      if (!live->store_again) {
        live->store_running = false;
        return;
      }
      live->store_again = false;
    }
  });
}

bool CalibrationHub::idle() const {
  ReaderLock lock(mutex_);
  return std::all_of(live_.begin(), live_.end(), [](const auto& entry) {
    std::lock_guard session_lock(entry.second->mutex);
    return entry.second->unsaved;
  });
}

void CalibrationHub::store_final(const project_store::ProjectStore& store, LiveSession& live) {
  // Waits for a background store that is writing; one that starts later finds the session
  // finished and writes nothing.
  std::lock_guard writing(live.store_mutex);
  write_snapshot(store, live, true);
}

void CalibrationHub::drop(const std::shared_ptr<LiveSession>& live) {
  std::string id;
  {
    std::lock_guard session_lock(live->mutex);
    // Its answer is the only place the result is left.
    if (live->unsaved && !live->deleted) return;
    id = live->session.calibration_id;
  }
  WriterLock lock(mutex_);
  if (auto it = live_.find(id); it != live_.end() && it->second == live) live_.erase(it);
}

void CalibrationHub::finish(const project_store::ProjectStore& store, const std::shared_ptr<LiveSession>& live) {
  store_final(store, *live);
  drop(live);
}

json::object CalibrationHub::get_live_status(std::string_view calibration_id) const {
  if (auto live = find(calibration_id))
    return live->edit([](const CalibrationSession& s) { return calibration::status_json(s); });
  return {{"calibration_id", calibration_id}, {"status", "starting"}};
}

void CalibrationHub::cancel_all() {
  closing_ = true;
  ReaderLock lock(mutex_);
  for (const auto& [id, live] : live_) live->cancel.cancel();
}

bool CalibrationHub::busy_with(std::string_view project_id) const {
  ReaderLock lock(mutex_);
  // A deleted calibration still counts until its task has ended: Raven may still run.
  return std::any_of(live_.begin(), live_.end(), [&](const auto& entry) {
    std::lock_guard session_lock(entry.second->mutex);
    const auto& s = entry.second->session;
    return s.project_id == project_id && calibration::is_live_status(s.status);
  });
}

// ---- every calibration ----

CalibrationSession CalibrationHub::load(const project_store::ProjectStore& store, std::string_view calibration_id) const {
  if (auto live = find(calibration_id)) return live->copy();
  return load_stored(store, calibration_id);
}

CalibrationSession CalibrationHub::load_stored(const project_store::ProjectStore& store, std::string_view calibration_id) const {
  if (!calibration::is_plain_name(calibration_id)) not_found();
  {
    // A deleted calibration whose task has not ended yet: its file is gone or going.
    ReaderLock lock(mutex_);
    if (live_.count(std::string(calibration_id))) not_found();
  }
  const fs::path registry = store.registry_dir();
  std::error_code ec;
  // A store without a registry yet holds no project, so no calibration either.
  if (!fs::exists(registry, ec)) not_found();
  fs::directory_iterator it(registry, ec);
  if (ec) throw AppError::io(ec, registry, "read the folder");
  const std::string file_name = std::string(calibration_id) + ".json";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path file = it->path() / "calibrations" / file_name;
    if (!fs::is_regular_file(file, ec)) continue;
    auto text = files::try_read_file(file);
    if (!text) continue;
    auto session = calibration::parse_session(*text);
    if (calibration::is_live_status(session.status)) {
      // Nothing runs it any more: the program stopped while it was running.
      session.status = "interrupted";
      session.message = std::string(calibration::kInterrupted);
    }
    return session;
  }
  not_found();
}

json::object CalibrationHub::status(const project_store::ProjectStore& store, std::string_view calibration_id) const {
  if (auto live = find(calibration_id))
    return live->edit([](const CalibrationSession& s) { return calibration::status_json(s); });
  return calibration::status_json(load_stored(store, calibration_id));
}

json::object CalibrationHub::history(const project_store::ProjectStore& store, std::string_view calibration_id) const {
  auto session = load(store, calibration_id);
  json::array entries;
  entries.reserve(session.history.size());
  for (const auto& e : session.history) entries.push_back(e.to_json());
  return {{"history", std::move(entries)},
          {"objective_function", session.objective_function},
          {"gauge", session.gauge.empty() ? json::value(nullptr) : json::value(session.gauge)}};
}

template <typename Row>
std::vector<Row> CalibrationHub::rows_for_project(const project_store::ProjectStore& store, std::string_view project_id,
                                                  Row (*row)(const CalibrationSession&)) const {
  const auto dir = calibration::sessions_dir(store, project_id);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw AppError::io(ec, dir, "read the folder");
  struct Made {
    timefmt::TimePoint created_at;
    Row row;
  };
  // Of another project's file only its project is kept, to leave it out below.
  const auto make = [&](const CalibrationSession& s) {
    return s.project_id == project_id ? std::optional<Made>(Made{s.created_at, row(s)}) : std::nullopt;
  };
  std::vector<Made> rows;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    // Exactly ".json": the temporary files of a store in progress are left out.
    if (path.extension() != ".json") continue;
    const auto stem = path.stem().string();
    try {
      std::optional<Made> made;
      if (auto live = find(stem)) {
        made = live->edit(make);
      } else {
        made = make(load_stored(store, stem));
      }
      // A file that names another project belongs to that project's list, not this one.
      if (made) rows.push_back(std::move(*made));
    } catch (const AppError&) {
      // An unreadable or vanished session is left out of the list.
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Made& a, const Made& b) { return a.created_at > b.created_at; });
  std::vector<Row> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.row));
  return out;
}

std::vector<CalibrationHub::Listed> CalibrationHub::listed_for_project(const project_store::ProjectStore& store,
                                                                       std::string_view project_id) const {
  return rows_for_project<Listed>(store, project_id, [](const CalibrationSession& s) {
    return Listed{s.calibration_id, s.status, s.best_objective};
  });
}

json::object CalibrationHub::list_for_project(const project_store::ProjectStore& store, std::string_view project_id) const {
  json::array sessions;
  for (auto& row : rows_for_project<json::object>(store, project_id, list_row)) sessions.push_back(std::move(row));
  return {{"sessions", std::move(sessions)}};
}

json::object CalibrationHub::stop(const project_store::ProjectStore& store, std::string_view calibration_id) const {
  auto live = find(calibration_id);
  if (!live) return calibration::status_json(load_stored(store, calibration_id));
  auto answer = live->edit([](CalibrationSession& s) {
    if (calibration::is_live_status(s.status)) {
      s.status = "stopping";
      s.message = std::string(calibration::kStopping);
    }
    return calibration::status_json(s);
  });
  live->cancel.cancel();
  return answer;
}

void CalibrationHub::remove(const project_store::ProjectStore& store, std::string_view calibration_id) {
  if (auto live = find(calibration_id)) {
    auto project_id = live->edit([](const CalibrationSession& s) { return s.project_id; });
    bool ended_unsaved = false;
    {
      std::lock_guard lock(live->mutex);
      live->deleted = true;
      ended_unsaved = live->unsaved;
    }
    live->cancel.cancel();
    // Waits for a store in flight; every later one is skipped. The scratch folder is the
    // task's to remove once its Raven run has ended.
    std::lock_guard writing(live->store_mutex);
    const auto dir = calibration::sessions_dir(store, project_id);
    remove_quietly(store.env(), calibration::session_file(dir, calibration_id));
    // Its task is over: nothing else lets the session go.
    if (ended_unsaved) drop(live);
    return;
  }
  auto session = load_stored(store, calibration_id);
  const auto dir = calibration::sessions_dir(store, session.project_id);
  remove_quietly(store.env(), calibration::session_file(dir, calibration_id));
  remove_quietly(store.env(), store.scratch_dir(session.project_id, calibration_id));
}

}  // namespace tolvane::calibration
