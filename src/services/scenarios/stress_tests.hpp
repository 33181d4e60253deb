#pragma once
// Climate stress tests read back from their member scenarios: the members of each test, the
// list of a project's tests, one grid with a flow summary per cell, and the removal of a
// whole test. Nothing is cached; only the delete writes.
#include "core/json.hpp"
#include "services/scenarios/live_jobs.hpp"
#include "services/scenarios/scenario.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::scenarios {

// The members of one stress test: the scenarios whose parameters name its group key, in
// the project's scenario order, each with the folder its record was read from.
struct StressGroup {
  std::string key;
  std::vector<Scenario> members;
  std::vector<std::filesystem::path> folders;
};

// The project's stress tests in order of their keys' first appearance; never fails.
std::vector<StressGroup> stress_members(const project_store::ProjectStore& store, std::string_view project_id);
// The summary of one group; its members must not be empty.
json::object stress_header(const StressGroup& group);
// The headers of the project's stress tests, newest first.
json::array stress_tests(const project_store::ProjectStore& store, std::string_view project_id);
// One stress test: its header, the baseline flows and one row per grid cell.
// The flows are those of the gauge asked for (none: the outlet's), named by "gauge".
// Each cell says "model_files" as a comparison does, and "other_files_note" names the cells
// run on other model files than the baseline's.
json::object stress_test(const project_store::ProjectStore& store, std::string_view project_id, std::string_view group,
                         std::optional<std::string_view> gauge = std::nullopt);
// Removes every member's folder, unless a live batch still has one of them to run. The
// project's gate is held from the check through the removal, as batch creation holds it
// from its checks to the registration.
json::object delete_stress_test(const project_store::ProjectStore& store, const LiveJobs& live, std::string_view project_id,
                                std::string_view group);

}  // namespace tolvane::scenarios
