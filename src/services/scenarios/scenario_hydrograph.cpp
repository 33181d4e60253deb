// The thinned hydrograph of one finished run, with the observations beside it.
#include "services/scenarios/comparison.hpp"

#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/pair_scores.hpp"
#include "services/statistics/thinning.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

HydrographLine hydrograph_line(const model_runner::SimulatedSeries& simulated,
                               const hydrograph_csv::Column* file_observed, const fs::path& model_dir) {
  const json::array observed = observed_values(simulated, file_observed, model_dir);
  HydrographLine line{simulated.timestamps, simulated.values, {}};
  line.simulated.resize(line.dates.size());
  line.observed.reserve(line.dates.size());
  for (std::size_t i = 0; i < line.dates.size(); ++i)
    line.observed.push_back(i < observed.size() ? json::as_number(observed[i]) : std::nullopt);
  return line;
}

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Every date of the lines once, in order.
std::vector<std::string_view> date_union(const std::vector<const HydrographLine*>& lines) {
  std::vector<std::string_view> dates;
  for (const auto* line : lines) dates.insert(dates.end(), line->dates.begin(), line->dates.end());
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  return dates;
}

// Where each date of the union is in the line, kNone where the line has no such date.
std::vector<std::size_t> positions_in(const HydrographLine& line, const std::vector<std::string_view>& dates) {
  std::unordered_map<std::string_view, std::size_t> at;
  at.reserve(line.dates.size());
  for (std::size_t i = 0; i < line.dates.size(); ++i) at.emplace(line.dates[i], i);
  std::vector<std::size_t> out(dates.size(), kNone);
  for (std::size_t k = 0; k < dates.size(); ++k)
    if (auto found = at.find(dates[k]); found != at.end()) out[k] = found->second;
  return out;
}

std::vector<std::optional<double>> on_union(const std::vector<std::optional<double>>& values,
                                            const std::vector<std::size_t>& positions) {
  std::vector<std::optional<double>> out(positions.size());
  for (std::size_t k = 0; k < positions.size(); ++k)
    if (positions[k] != kNone) out[k] = values[positions[k]];
  return out;
}

json::value number_or_null(const std::optional<double>& v) { return v ? json::value(json::number(*v)) : json::value(nullptr); }

}  // namespace

std::vector<json::object> thinned_together(const std::vector<const HydrographLine*>& lines) {
  const std::vector<std::string_view> dates = date_union(lines);
  std::vector<std::vector<std::size_t>> positions;
  std::vector<std::vector<std::optional<double>>> series;
  for (const auto* line : lines) {
    positions.push_back(positions_in(*line, dates));
    series.push_back(on_union(line->simulated, positions.back()));
    series.push_back(on_union(line->observed, positions.back()));
  }
  const auto kept = statistics::peak_preserving_indices(dates.size(), series, kHydrographPoints);
  std::vector<json::object> out;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    json::array dates_out, simulated_out, observed_out;
    for (std::size_t k : kept) {
      const std::size_t i = positions[l][k];
      if (i == kNone) continue;
      dates_out.emplace_back(lines[l]->dates[i]);
      simulated_out.emplace_back(number_or_null(lines[l]->simulated[i]));
      observed_out.emplace_back(number_or_null(lines[l]->observed[i]));
    }
    json::object hydrograph;
    hydrograph["dates"] = std::move(dates_out);
    hydrograph["simulated"] = std::move(simulated_out);
    hydrograph["observed"] = std::move(observed_out);
    out.push_back(std::move(hydrograph));
  }
  return out;
}

json::object scenario_hydrograph(const model_runner::SimulatedSeries& simulated,
                                 const hydrograph_csv::Column* file_observed, const fs::path& model_dir) {
  const HydrographLine line = hydrograph_line(simulated, file_observed, model_dir);
  return std::move(thinned_together({&line}).front());
}

json::value scenario_hydrograph(const fs::path& output_dir, const fs::path& model_dir) {
  const auto table = run_table(output_dir, model_dir);
  const auto simulated = table ? model_runner::simulated_series(*table) : std::nullopt;
  if (!simulated) return nullptr;
  return scenario_hydrograph(*simulated, own_observed(*table), model_dir);
}

}  // namespace tolvane::scenarios
