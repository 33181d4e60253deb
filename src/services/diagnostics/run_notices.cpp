/*
 * Collects notices on a project's last run: the stored error of the newest run if it failed, then
 * a warning about its output directory. The two lookups are independent, so the result may hold
 * both, one or neither, with the error first.
 */
#include "services/diagnostics/run_notices.hpp"

#include "services/execution/history.hpp"
#include "services/model_runner/outcome.hpp"
#include "services/project_store/project_store.hpp"

#include <optional>
#include <string>

namespace tolvane::diagnostics {

namespace {

// The error of the newest stored run when that run failed.
std::optional<std::string> failed_run_error(const project_store::ProjectStore& store, std::string_view project_id) {
  try {
    auto records = execution::read_history(store.env(), store.state_dir(project_id));
    if (records.empty() || records.front().status != execution::ExecutionStatus::Failed) return std::nullopt;
    return records.front().error;
  } catch (const std::exception&) {
    // A history that cannot be read counts as no failed run, so the output directory is still
    // looked at.
    return std::nullopt;
  }
}

}  // namespace

json::object RunNotice::to_json() const {
  return json::object{{"severity", severity}, {"source", source}, {"message", message}};
}

std::vector<RunNotice> run_notices(const project_store::ProjectStore& store, std::string_view project_id,
                                   const std::filesystem::path& output_dir, bool log_has_error) {
  std::vector<RunNotice> out;
  // An error already in the log makes the history lookup needless, so it is skipped.
  if (!log_has_error)
    if (auto error = failed_run_error(store, project_id)) out.push_back({"error", "run", std::move(*error)});
  if (auto notice = model_runner::output_directory_notice_in(output_dir))
    out.push_back({"warning", "output_directory", std::move(*notice)});
  return out;
}

}  // namespace tolvane::diagnostics
