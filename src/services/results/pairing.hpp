#pragma once
// Which simulated series each observed series is scored against: the user's stored
// choice for its pair id, else the same station in the column names, else the only pair.
#include "core/json.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::results {

// Pair id to simulated column name, in byte order of the id.
using PairOverrides = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view kPairOverridesFile = "performance-pair-overrides.json";

// The name without its unit and without the words that mark it observed or simulated,
// lower-cased: "Sub36 (observed) [m3/s]" and "Sub36 [m3/s]" both give "sub36".
std::string station_column_key(std::string_view name);
// "obs-sim-{k}".
std::string pair_id(std::size_t k);

// The stored overrides of a project (the overrides file, else the record's fallback key).
PairOverrides pair_overrides(const project_store::ProjectStore& store, std::string_view project_id);
// The same, or none when they cannot be read: for scores that must not fail.
PairOverrides pair_overrides_or_none(const project_store::ProjectStore& store, std::string_view project_id);
// Two-space JSON object, no trailing newline.
std::string overrides_text(const PairOverrides& overrides);

// The outcome of pairing one observed column of a table.
struct Pairing {
  std::string pair_id;
  const hydrograph_csv::Column* observed = nullptr;
  const hydrograph_csv::Column* simulated = nullptr;  // null: unpaired
  bool from_override = false;
};
// One entry per observed column, in table order.
std::vector<Pairing> pair_columns(const hydrograph_csv::Table& table, const PairOverrides& overrides);
// The "variable" of every simulated column, in order.
std::vector<std::string> simulated_options(const hydrograph_csv::Table& table);

// Sets (or, with no column, clears) the override of one pair id, stores the map and
// answers the metrics of `period` afterwards. Callers hold the application's write lock.
json::object update_pair_override(const project_store::ProjectStore& store, std::string_view project_id, std::string_view pair_id,
                                  std::optional<std::string_view> simulated_column,
                                  std::optional<std::string_view> period);

}  // namespace tolvane::results
