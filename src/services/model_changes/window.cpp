/*
 * Ends a window by rounding its length to whole seconds and handing the sum to the model reader:
 * 0.5 days adds 43200 seconds.
 */
#include "services/model_changes/window.hpp"

#include "services/model_reader/window.hpp"

#include <cmath>
#include <cstdint>

namespace tolvane::model_changes {

std::optional<tabular::DateTime> add_seconds(tabular::DateTime t, double seconds) {
  return model_reader::add_seconds(t, seconds);
}

std::optional<tabular::DateTime> Window::end() const { return add_seconds(start, std::round(duration_days * 86400)); }

}  // namespace tolvane::model_changes
