#pragma once
// The scenario service with its live batches.
#include <memory>
#include <string_view>

namespace tolvane {

class ProjectStore;

class ScenarioHub {
 public:
  explicit ScenarioHub(std::shared_ptr<ProjectStore> projects) : projects_(std::move(projects)) {}
  // Sets the cancel flag of every live batch and wakes its waiters; waits for nothing.
  void cancel_all();
  // Whether a live batch of the project is queued, pending or running.
  bool busy_with(std::string_view project_id) const;

 private:
  std::shared_ptr<ProjectStore> projects_;
};

}  // namespace tolvane
