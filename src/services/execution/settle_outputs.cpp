// The output folders at the start: what the last exit left in them finished before any run.
#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/logging.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/execution/history.hpp"
#include "services/execution/run_output.hpp"
#include "services/project_store/project_store.hpp"

#include <map>

namespace tolvane::execution {

namespace fs = std::filesystem;

namespace {

// Present in a project's state folder once its output folder was read into the present kind:
// the earlier kind's reading by the history is made only once.
constexpr std::string_view kSettledMark = "output-folder-settled";

struct SharedOutput {
  std::vector<std::string> project_ids;
  std::vector<ExecutionRecord> history;
  bool legacy = false;
};

}  // namespace

std::size_t ExecutionHub::settle_outputs() const {
  auto log = logging::get("tolvane::execution");
  // Projects on one model folder share its output folder: it is read with the runs of all.
  std::map<fs::path, SharedOutput> folders;
  std::vector<project_store::Project> projects;
  try {
    projects = store_->list();
  } catch (const std::exception& e) {
    log->warn("Could not list the projects to settle their output folders: {}", e.what());
  }
  for (const auto& project : projects) {
    try {
      const fs::path output = store_->workspace(project.id) / "output";
      std::error_code ec;
      if (!fs::is_directory(output, ec)) continue;
      const fs::path state = store_->state_dir(project.id);
      auto& shared = folders[fs::weakly_canonical(output, ec)];
      shared.project_ids.push_back(project.id);
      // No run is live yet: a stored active run was cut short by the last exit.
      for (auto& r : execution::read_history(state)) {
        if (execution::is_active(r.status)) mark_interrupted(r);
        shared.history.push_back(std::move(r));
      }
      if (!fs::exists(state / kSettledMark, ec)) shared.legacy = true;
    } catch (const std::exception& e) {
      log->warn("Could not read the output folder of project {}: {}", project.id, e.what());
    }
  }
  std::size_t changed = 0;
  for (const auto& [output, shared] : folders) {
    try {
      const auto said = execution::settle_output(store_->env(), output, shared.history, shared.legacy);
      for (const auto& sentence : said) log->info("{}: {}", project_store::path_text(output), sentence);
      changed += said.empty() ? 0 : 1;
      if (shared.legacy)
        for (const auto& id : shared.project_ids) store_->env().write(store_->state_dir(id) / kSettledMark, "");
    } catch (...) {
      log->warn("Could not settle the output folder {}: {}", project_store::path_text(output),
                to_app_error(std::current_exception()).text());
    }
  }
  return changed;
}

}  // namespace tolvane::execution
