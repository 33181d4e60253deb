#pragma once
// Owns the live calibrations: each one's record behind a short mutex and its cancel
// token. Finished calibrations live only in their files; the hub reads, lists, stops,
// applies and deletes both kinds. The sensitivity registry sits beside it.
#include "core/concurrency/cancel_token.hpp"
#include "core/json.hpp"
#include "core/thread_safety.hpp"
#include "services/calibration/session_store.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::calibration {

// A calibration whose task runs. `mutex` guards `session` and `deleted` and is held only
// for copies and edits: never across a wait, a file write or a publish.
struct LiveSession {
  explicit LiveSession(CalibrationSession s) : session(std::move(s)) {}

  mutable std::mutex mutex;
  CalibrationSession session;
  // Set by delete: the task stores nothing from then on and the hub answers as if the
  // calibration never existed.
  bool deleted = false;
  concurrency::CancelToken cancel;
  // Held across the file write of a store, so that delete can wait for a store in flight
  // before it removes the file. Never taken together with `mutex` held.
  std::mutex store_mutex;
  // Under `mutex`: a background store runs, another is wanted after it, the final store
  // has been made (nothing is stored after it).
  bool store_running = false;
  bool store_again = false;
  bool finished = false;
  // Under `mutex`: the final store failed. The hub keeps the session, whose message says
  // so, until it is deleted: the file holds an earlier state.
  bool unsaved = false;
  // Under `store_mutex`: the compact text of each history entry already written, so that
  // every store serialises only the entries that are new since the last one.
  std::vector<std::string> history_text;

  CalibrationSession copy() const {
    std::lock_guard lock(mutex);
    return session;
  }
  template <class F>
  auto edit(F&& f) {
    std::lock_guard lock(mutex);
    return f(session);
  }
};

// Shared by every thread of the server (one, in AppState): mutex_ guards the map of live
// calibrations, and each LiveSession guards itself (see above).
class CalibrationHub {
 public:
  CalibrationHub() = default;

  // ---- live entries (the start and the task) ----
  // Registers the live entry of a calibration the start has stored.
  void insert(std::shared_ptr<LiveSession> live);
  // The live entry of the id; null when there is none or it was deleted.
  std::shared_ptr<LiveSession> find(std::string_view calibration_id) const;
  // Stores the live session's current state, unless it was deleted or has ended. Blocking.
  static void store(const project_store::ProjectStore& store, LiveSession& live);
  // Stores the session on the blocking pool, off the caller's path. At most one store runs
  // per calibration; requests made meanwhile fold into one more store of the newest state.
  static void store_soon(std::shared_ptr<const project_store::ProjectStore> store, std::shared_ptr<LiveSession> live);
  // The last store (unless deleted), after which no background store writes. Blocking.
  static void store_final(const project_store::ProjectStore& store, LiveSession& live);
  // The entry leaves the registry.
  void drop(const std::shared_ptr<LiveSession>& live);
  // store_final, then drop.
  void finish(const project_store::ProjectStore& store, const std::shared_ptr<LiveSession>& live);
  // The status JSON of a live calibration, else {"calibration_id", "status": "starting"}.
  json::object get_live_status(std::string_view calibration_id) const;
  // Whether no calibration is live (tests and the exit wait for this).
  bool idle() const;
  // Cancels every live calibration (exit of the program).
  void cancel_all();
  // Set by cancel_all: the cancels from now on are the program's stop, not the user's.
  bool closing() const { return closing_; }
  // Whether a live calibration of the project is starting, running or stopping.
  bool busy_with(std::string_view project_id) const;

  // ---- every calibration, live or stored ----
  // The live copy, else the file of whichever project holds it; a stored live status reads
  // as "interrupted". NotFound "Calibration not found", or Internal "Corrupt calibration
  // session: {}" when the file does not read.
  CalibrationSession load(const project_store::ProjectStore& store, std::string_view calibration_id) const;
  // The status JSON of the calibration, built under the live mutex without copying the
  // history; the errors of load.
  json::object status(const project_store::ProjectStore& store, std::string_view calibration_id) const;
  // {"history": [every HistoryEntry, oldest first]}, or the errors of load.
  json::object history(const project_store::ProjectStore& store, std::string_view calibration_id) const;
  // What the list tells of one calibration.
  struct Listed {
    std::string calibration_id;
    std::string status;
    std::optional<double> best_objective;
  };
  // The calibrations of the project's folder, newest first; files of other projects and
  // files that do not read are left out.
  std::vector<Listed> listed_for_project(const project_store::ProjectStore& store, std::string_view project_id) const;
  // {"sessions": [status JSON + "history_length", newest first]}: the same calibrations.
  json::object list_for_project(const project_store::ProjectStore& store, std::string_view project_id) const;
  // A live calibration becomes "stopping" and is cancelled; a stored one is answered as it
  // is. The status JSON afterwards.
  json::object stop(const project_store::ProjectStore& store, std::string_view calibration_id) const;
  // Writes the best parameters into the project's .rvp after a backup (apply.cpp).
  json::object apply(const project_store::ProjectStore& store, std::string_view calibration_id) const;
  // Removes the calibration: a live one is marked deleted and cancelled (its task cleans
  // up its scratch folder once Raven has ended), the file goes at once.
  void remove(const project_store::ProjectStore& store, std::string_view calibration_id);

 private:
  CalibrationSession load_stored(const project_store::ProjectStore& store, std::string_view calibration_id) const;
  // What `row` makes of each calibration of the project's folder, newest first.
  template <typename Row>
  std::vector<Row> rows_for_project(const project_store::ProjectStore& store, std::string_view project_id,
                                    Row (*row)(const CalibrationSession&)) const;

  std::atomic<bool> closing_{false};
  mutable SharedMutex mutex_;  // taken before any session's mutex
  std::unordered_map<std::string, std::shared_ptr<LiveSession>> live_ GUARDED_BY(mutex_);
};

inline constexpr std::string_view kNotFound = "Calibration not found";
inline constexpr std::string_view kInterrupted =
    "The app stopped while this calibration was running. Best parameters so far are kept.";
inline constexpr std::string_view kStopping = "Stopping after the current Raven run\u2026";

namespace sensitivity {
// Whether a sensitivity analysis of the project is running (process-wide registry, in
// sensitivity/registry.hpp).
bool analysis_running(std::string_view project_id);
}  // namespace sensitivity

}  // namespace tolvane::calibration
