#pragma once
// A time window of a model: when its simulation starts and how many days it runs.
#include "services/tabular/datetime.hpp"

#include <optional>

namespace tolvane::model_changes {

struct Window {
  tabular::DateTime start;
  // Fractions allowed.
  double duration_days = 0;

  // The exclusive end: the start plus round(days × 86400) seconds. Nothing when that
  // instant cannot be represented (an absurd or non-finite length).
  std::optional<tabular::DateTime> end() const;
};

// `t` plus `seconds` whole seconds; nothing when the sum cannot be represented.
std::optional<tabular::DateTime> add_seconds(tabular::DateTime t, double seconds);

}  // namespace tolvane::model_changes
