#pragma once
// Lets a test plant a live batch in the scenario hub, or edit one, without a batch task:
// the changes that refuse while a live batch still has to run a scenario are tested so.
#include "core/sharded_map.hpp"
#include "services/scenarios/batch.hpp"
#include "services/scenarios/scenario_hub.hpp"

namespace tolvane::scenarios {

struct HubTestAccess {
  static ShardedMap<LiveBatch>& live_batches(ScenarioHub& hub) { return hub.live_batches_; }
};

}  // namespace tolvane::scenarios
