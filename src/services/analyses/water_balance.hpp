#pragma once
// The water balance of a run from Raven's watershed storage file: every column with its
// summary figures, and the closure terms of the basin's balance.
#include "core/json.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::analyses {

// "WatershedStorage.csv" when it is a regular file, else the first regular file by byte
// order of the name whose name ends in "watershedstorage.csv" (ASCII case ignored); Raven's
// EnSim form ("...WatershedStorage.tb0") where there is no CSV or where it is newer.
std::optional<std::filesystem::path> water_balance_file(const std::filesystem::path& output_dir);

// Raven's balance closes to rounding; a tenth of a percent of the inputs is a real leak.
inline constexpr double kClosureTolerance = 0.001;

// The one error of a balance, mm: the inputs less outflow, losses and the change of what is
// stored.
struct BalanceError {
  double mm = 0;
  std::optional<double> share;  // of the cumulative inputs, when there are any
  // Raven's own (its MB Error column, else kept against its Total); false: from the store
  // columns, where Raven wrote neither.
  bool raven = true;
  // What Raven's Total holds at the start and at the end beyond the file's columns (its
  // stores, glacier ice and the losses to the atmosphere), mm; none where the two agree to
  // the rounding of the printed figures.
  std::optional<double> uncounted_start, uncounted_end;

  bool closes() const;  // within kClosureTolerance of the inputs; true without inputs
  // {"mm", "percent", "closes", "tolerance_percent", "source": "raven" or "stores",
  // "uncounted_start", "uncounted_end"}
  json::object to_json() const;
};

// The balance of one watershed storage file: each column's figures and the closure terms
// ("cum_inputs_final", "storage_delta", "mb_error_final", ...) in the order they were found;
// glacier ice, not summed with the other stores, has its own ("glacier_ice_initial",
// "glacier_ice_final", "glacier_ice_delta").
struct WaterBalance {
  json::array timestamps;
  json::object components;
  std::vector<std::pair<std::string, double>> closure;
  std::optional<std::string> message;  // why there is no balance: no storage file
  // Whether the first row is the state at the start time (its rates empty, Raven's "---"),
  // not the end of the first step: the run then lasts from the first stamp to the last.
  bool opens_with_initial_state = false;
  // Raven wrote no initial state (:SuppressOutputICs): the state at the start is the first
  // row's with the first day's inputs, outflow, losses and error taken back.
  bool start_from_first_day = false;
  std::optional<BalanceError> error;

  // The closure term of that key; none when the file gave none.
  std::optional<double> closure_term(std::string_view key) const;
  // {"timestamps", "components", "closure" (null without terms)} and "message" when set.
  json::object to_json() const;
};

// Whether a column of the storage file is one of the basin's stores (summed into the stored
// water), not a flux, a cumulative term, Raven's total or glacier ice.
bool is_storage_column(std::string_view variable);

// The storage terms sum the stores row by row, over the rows where every store has a value.
// Under a first row that is the first day's, `glacier_ice_starts_empty` says the model's
// initial conditions give glacier ice none, so that Raven started it at zero; otherwise its
// first row stands for its start and the stores take the whole first day's change.
WaterBalance read_water_balance(const hydrograph_csv::Table& table, bool glacier_ice_starts_empty = true);

// The balance of a project's output (results_dir: the last completed run's); without a
// watershed storage file one with no terms and its message. Errors of the project store and of reading the file.
WaterBalance read_water_balance(const project_store::ProjectStore& store, std::string_view project_id);
// read_water_balance as JSON: {"timestamps": [], "components": {}, "closure": null,
// "message"} without a file.
json::object water_balance(const project_store::ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::analyses
