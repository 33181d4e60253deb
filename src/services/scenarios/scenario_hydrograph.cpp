// The thinned hydrograph of one finished run, with the observations beside it.
#include "services/scenarios/comparison.hpp"

#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/pair_scores.hpp"
#include "services/statistics/thinning.hpp"

#include <exception>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvane::scenarios {

namespace fs = std::filesystem;

namespace {

// The observed values beside a run: the model folder's observations at the run's time
// stamps, else the run file's first observed column, else none.
json::array observed_values(const model_runner::SimulatedSeries& simulated, const hydrograph_csv::Column* file_observed,
                            const fs::path& model_dir) {
  const std::vector<std::string_view> stamps(simulated.timestamps.begin(), simulated.timestamps.end());
  if (auto inputs = hydrograph_csv::observed_series_from_inputs(model_dir, stamps)) {
    const json::value* values = json::find(*inputs, "values");
    return values && values->is_array() ? values->get_array() : json::array{};
  }
  json::array out;
  if (file_observed) {
    out.reserve(file_observed->values.size());
    for (double v : file_observed->values) out.emplace_back(json::number(v));
  }
  return out;
}

// The output folder's table with the model folder's observations where the file has none,
// as the run's score reads it; none when it can't be read.
results::SharedTable run_table(const fs::path& output_dir, const fs::path& model_dir) {
  try {
    return results::read_output_hydrographs(output_dir, model_dir);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The first observed column of the run's own file: one the table took from the model
// folder names its file.
const hydrograph_csv::Column* own_observed(const hydrograph_csv::Table& table) {
  const auto* observed = table.first(hydrograph_csv::Role::Observed);
  return observed && !observed->file ? observed : nullptr;
}

}  // namespace

json::object scenario_hydrograph(const model_runner::SimulatedSeries& simulated,
                                 const hydrograph_csv::Column* file_observed, const fs::path& model_dir) {
  const json::array observed = observed_values(simulated, file_observed, model_dir);
  std::vector<std::optional<double>> observed_numbers;
  observed_numbers.reserve(observed.size());
  for (const auto& v : observed) observed_numbers.push_back(json::as_number(v));
  const std::vector<std::vector<std::optional<double>>> series{simulated.values, std::move(observed_numbers)};
  const auto kept = statistics::peak_preserving_indices(simulated.timestamps.size(), series, kHydrographPoints);

  json::array dates, simulated_out, observed_out;
  dates.reserve(kept.size());
  simulated_out.reserve(kept.size());
  observed_out.reserve(kept.size());
  for (std::size_t i : kept) {
    dates.emplace_back(simulated.timestamps[i]);
    const bool present = i < simulated.values.size() && simulated.values[i];
    simulated_out.emplace_back(present ? json::number(*simulated.values[i]) : json::value(nullptr));
    observed_out.emplace_back(i < observed.size() ? observed[i] : json::value(nullptr));
  }
  json::object hydrograph;
  hydrograph["dates"] = std::move(dates);
  hydrograph["simulated"] = std::move(simulated_out);
  hydrograph["observed"] = std::move(observed_out);
  return hydrograph;
}

json::value scenario_hydrograph(const fs::path& output_dir, const fs::path& model_dir) {
  const auto table = run_table(output_dir, model_dir);
  const auto simulated = table ? model_runner::simulated_series(*table) : std::nullopt;
  if (!simulated) return nullptr;
  return scenario_hydrograph(*simulated, own_observed(*table), model_dir);
}

}  // namespace tolvane::scenarios
