// The hydrograph stage of the diagnosis: signs of a broken or implausible simulation in
// each series of Raven's hydrograph file.
#include "core/app_error.hpp"
#include "services/diagnostics/post_run.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/results/ensim_output.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/pair_scores.hpp"
#include "services/results/output_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tolvane::diagnostics {

namespace fs = std::filesystem;
using hydrograph_csv::Column;
using hydrograph_csv::Role;

namespace {

constexpr std::string_view kNoHydrographsDiagnostics =
    "No hydrographs: hydrograph output is turned off, so scores come from Raven's Diagnostics.csv.";
constexpr std::string_view kNoHydrographs = "No hydrograph output was found. Run the model first.";

// Flows this close below zero are rounding, not a fault.
constexpr double kNegativeFlowTolerance = -1e-9;
// More zero-flow steps than this share of the run is worth a warning.
constexpr double kZeroFlowShare = 0.2;
constexpr double kConstantTolerance = 1e-12;
constexpr double kExtremePeakRatio = 1000.0;

// A file that is no table (NUL bytes, a line of megabytes) is named in the errors.
results::SharedTable read_hydrographs_of(const std::optional<fs::path>& file, Findings& findings) {
  if (!file) return nullptr;
  try {
    // An EnSim table names every subbasin but holds values for the gauged ones only: read as
    // its CSV form, the columns it leaves empty are not there.
    if (results::is_ensim_file(*file)) return results::read_output_hydrographs(file->parent_path(), std::nullopt);
    // A file that does not start with column names is no hydrograph output, as one that cannot be read.
    auto table = results::output_tables().read(*file);
    return table->header_line ? table : nullptr;
  } catch (const AppError& e) {
    if (e.kind() == AppError::Kind::Conflict) findings.errors.push_back(e.text());
    return nullptr;
  }
}

std::uint64_t missing_after_first(const std::vector<double>& values) {
  if (values.size() < 2) return 0;
  return static_cast<std::uint64_t>(
      std::count_if(values.begin() + 1, values.end(), [](double v) { return std::isnan(v); }));
}

std::vector<double> numeric_values(const std::vector<double>& values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (double v : values)
    if (!std::isnan(v)) out.push_back(v);
  return out;
}

// Over the run's steps: Raven's initial state (the first row, unless :SuppressOutputICs) is none.
void check_zero_flow(const std::string& label, const Column& column, std::size_t first_step, HydrographResult& result,
                     Findings& findings) {
  const auto& values = column.values;
  const std::vector<double> numbers =
      numeric_values({values.begin() + static_cast<std::ptrdiff_t>(std::min(first_step, values.size())), values.end()});
  auto zeros = static_cast<std::uint64_t>(std::count(numbers.begin(), numbers.end(), 0.0));
  if (zeros == 0) return;
  result.zero_flow_days = std::max(result.zero_flow_days.value_or(0), zeros);
  if (static_cast<double>(zeros) > kZeroFlowShare * static_cast<double>(numbers.size()))
    findings.warnings.push_back(fmt::format("{}: zero flow on {} of {} steps", label, zeros, numbers.size()));
}

bool is_constant(const std::vector<double>& numbers) {
  if (numbers.size() < 3) return false;
  double mean = std::accumulate(numbers.begin(), numbers.end(), 0.0) / static_cast<double>(numbers.size());
  return std::all_of(numbers.begin(), numbers.end(),
                     [&](double v) { return std::fabs(v - mean) < kConstantTolerance; });
}

// The element at position n / 2 of the ascending order: the upper middle for an even n.
double median_of(std::vector<double> numbers) {
  auto mid = numbers.begin() + static_cast<std::ptrdiff_t>(numbers.size() / 2);
  std::nth_element(numbers.begin(), mid, numbers.end());
  return *mid;
}

void check_peak_ratio(const std::string& label, bool simulated, const std::vector<double>& numbers,
                      HydrographResult& result, Findings& findings) {
  double median = median_of(numbers);
  if (!(median > 0.0)) return;
  double ratio = *std::max_element(numbers.begin(), numbers.end()) / median;
  if (simulated && ratio > kExtremePeakRatio)
    findings.warnings.push_back(fmt::format("{}: peak is {:.0f}\u00d7 the median flow", label, ratio));
  result.extreme_ratio = result.extreme_ratio ? std::max(*result.extreme_ratio, ratio) : ratio;
}

void check_series(const Column& column, std::size_t first_step, HydrographResult& result, Findings& findings) {
  const bool simulated = column.role == Role::Simulated;
  const std::string& label = column.variable;
  if (auto missing = missing_after_first(column.values); simulated && missing > 0) {
    findings.errors.push_back(fmt::format("{}: {} missing/NaN values after the first step", label, missing));
    result.has_missing_values = true;
  }
  std::vector<double> numbers = numeric_values(column.values);
  if (numbers.empty()) return;
  double minimum = *std::min_element(numbers.begin(), numbers.end());
  if (simulated && minimum < kNegativeFlowTolerance) {
    findings.errors.push_back(fmt::format("{}: negative flow (minimum {:.4f})", label, minimum));
    result.has_negative_flows = true;
  }
  if (simulated) check_zero_flow(label, column, first_step, result, findings);
  if (is_constant(numbers)) {
    findings.warnings.push_back(fmt::format("{}: constant flow for the whole run", label));
    ++result.constant_series;
  }
  check_peak_ratio(label, simulated, numbers, result, findings);
}

}  // namespace

json::object HydrographResult::to_json() const {
  json::object o;
  o["has_negative_flows"] = has_negative_flows;
  o["has_nan_values"] = has_missing_values;
  o["extreme_ratio"] = extreme_ratio ? json::number(*extreme_ratio) : json::value(nullptr);
  o["zero_flow_days"] = zero_flow_days ? json::value(*zero_flow_days) : json::value(nullptr);
  o["constant_flow_periods"] = constant_series;
  return o;
}

OutputFiles OutputFiles::of(const fs::path& output_dir) {
  return {results::find_hydrograph_file(output_dir), results::find_watershed_storage_file(output_dir)};
}

HydrographResult hydrograph_checks(const OutputFiles& files, MissingHydrographs absence, Findings& findings) {
  HydrographResult result;
  const std::size_t errors = findings.errors.size();
  auto table = read_hydrographs_of(files.hydrographs, findings);
  if (!table && findings.errors.size() > errors) return result;
  if (!table) {
    if (absence == MissingHydrographs::RavenScores) findings.info.emplace_back(kNoHydrographsDiagnostics);
    else if (absence == MissingHydrographs::NotRun) findings.errors.emplace_back(kNoHydrographs);
    return result;
  }
  for (const auto& column : table->columns)
    if (column.role != Role::Forcing) check_series(column, table->first_step_row(), result, findings);
  return result;
}

}  // namespace tolvane::diagnostics
