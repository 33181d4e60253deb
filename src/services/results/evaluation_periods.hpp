#pragma once
// The named evaluation windows a model declares with ":EvaluationPeriod" in its primary
// .rvi, and Raven's rule for which rows fall inside one.
#include "core/json.hpp"
#include "services/tabular/datetime.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::results {

struct EvaluationPeriod {
  std::string name;  // upper-cased
  std::chrono::year_month_day start;
  std::chrono::year_month_day end;  // on or after start

  // Raven scores the rows stamped after the first day's midnight up to and including
  // the last day's midnight: each row holds the time step that ends at its stamp.
  bool contains(tabular::DateTime t) const;
};

// {"name", "start", "end"} with dates written YYYY-MM-DD.
json::object to_json(const EvaluationPeriod& period);

// The declarations of an .rvi text, in file order; malformed ones are skipped.
std::vector<EvaluationPeriod> parse_evaluation_periods(std::string_view rvi_text);
// Those of the project's primary .rvi; none when the project has no .rvi.
std::vector<EvaluationPeriod> load_evaluation_periods(const project_store::ProjectStore& store, std::string_view project_id);
// {"project_id", "periods"}.
json::object evaluation_periods(const project_store::ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::results
