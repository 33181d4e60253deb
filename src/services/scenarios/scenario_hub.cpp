#include "services/scenarios/scenario_hub.hpp"

namespace tolvane {

void ScenarioHub::cancel_all() {}
bool ScenarioHub::busy_with(std::string_view) const { return false; }

}  // namespace tolvane
