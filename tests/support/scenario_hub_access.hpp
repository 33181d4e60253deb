#pragma once
// Lets a test plant a live batch in the scenario hub, or edit one, without a batch task:
// the changes that refuse while a live batch still has to run a scenario are tested so.
// A test server counts the batch tasks still running before its store goes away.
#include "core/sharded_map.hpp"
#include "services/scenarios/batch.hpp"
#include "services/scenarios/scenario_hub.hpp"

#include <cstddef>

namespace tolvane::scenarios {

struct HubTestAccess {
  static ShardedMap<LiveBatch>& live_batches(ScenarioHub& hub) { return hub.live_batches_; }
  // How many batches' tasks still run.
  static std::size_t live_count(const ScenarioHub& hub) { return hub.live_batches_.size(); }
};

}  // namespace tolvane::scenarios
