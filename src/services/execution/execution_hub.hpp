#pragma once
// Owns the live project runs and their broadcast channels.
#include <memory>
#include <string_view>

namespace tolvane {

class ProjectStore;

class ExecutionHub {
 public:
  explicit ExecutionHub(std::shared_ptr<ProjectStore> projects) : projects_(std::move(projects)) {}
  // Sets the cancel flag of every live run and wakes its waiters; waits for nothing.
  void cancel_all();
  // Whether a live run of the project is pending, queued, running or paused.
  bool busy_with(std::string_view project_id) const;

 private:
  std::shared_ptr<ProjectStore> projects_;
};

}  // namespace tolvane
