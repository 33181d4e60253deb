#pragma once
// What the changes of stored scenarios ask of the live batches: whether one of them still
// has to run a scenario. The hub answers it; the changes take nothing else of it.
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::scenarios {

class LiveJobs {
 public:
  virtual ~LiveJobs() = default;

  // Whether a live pending or running batch has a pending or running job of any of the
  // scenarios; one batch's mutex at a time.
  virtual bool any_in_live_batch(const std::vector<std::string>& scenario_ids) const = 0;

  bool in_live_batch(std::string_view scenario_id) const { return any_in_live_batch({std::string(scenario_id)}); }
  // Refuses a change while such a job may still read the scenario or write its run back:
  // the job's end would keep the old run as the run of the changed scenario.
  void refuse_in_live_batch(std::string_view scenario_id) const;
};

}  // namespace tolvane::scenarios
