#include "services/diagnostics/run_notices.hpp"

#include "services/execution/history.hpp"
#include "services/model_runner/outcome.hpp"
#include "services/project_store/project_store.hpp"

#include <optional>
#include <string>

namespace tolvane::diagnostics {

namespace {

json::object notice(std::string_view severity, std::string_view source, std::string_view message) {
  return json::object{{"severity", severity}, {"source", source}, {"message", message}};
}

// The error of the newest stored run when that run failed.
std::optional<std::string> failed_run_error(const ProjectStore& store, std::string_view project_id) {
  try {
    auto records = execution::read_history(store.state_dir(project_id));
    if (records.empty() || records.front().status != execution::ExecutionStatus::Failed) return std::nullopt;
    return records.front().error;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

json::array run_notices(const ProjectStore& store, std::string_view project_id,
                        const std::filesystem::path& output_dir, bool log_has_error) {
  json::array out;
  if (!log_has_error)
    if (auto error = failed_run_error(store, project_id)) out.push_back(notice("error", "run", *error));
  if (auto ensim = model_runner::ensim_output_notice(output_dir)) out.push_back(notice("warning", "ensim_output", *ensim));
  return out;
}

}  // namespace tolvane::diagnostics
