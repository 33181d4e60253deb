#include "services/execution/execution_hub.hpp"

namespace tolvane {

void ExecutionHub::cancel_all() {}
bool ExecutionHub::busy_with(std::string_view) const { return false; }

}  // namespace tolvane
