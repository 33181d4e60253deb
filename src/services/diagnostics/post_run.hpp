#pragma once
// The diagnosis after a run: what the last Raven run left in a project's output folder,
// checked stage by stage, with every finding as one sentence in the errors, warnings or
// information list.
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::hydrograph_csv {
struct Table;
}  // namespace tolvane::hydrograph_csv

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::diagnostics {

// The three finding lists every stage appends to, in the order it meets the causes.
struct Findings {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<std::string> info;
};

// The output files the stages read, looked for once for all of them: the hydrograph file
// (results::find_hydrograph_file) and the watershed storage file
// (results::find_watershed_storage_file) of the folder.
struct OutputFiles {
  std::optional<std::filesystem::path> hydrographs;
  std::optional<std::filesystem::path> storage;

  static OutputFiles of(const std::filesystem::path& output_dir);
};

// ---- Hydrograph checks ----------------------------------------------------------------

struct HydrographResult {
  bool has_negative_flows = false;
  bool has_missing_values = false;
  std::optional<double> extreme_ratio;
  std::optional<std::uint64_t> zero_flow_days;
  std::uint64_t constant_series = 0;

  // {"has_negative_flows", "has_nan_values", "extreme_ratio", "zero_flow_days",
  // "constant_flow_periods"}.
  json::object to_json() const;
};

// Why a folder may hold no hydrograph file: no run yet, hydrograph output turned off (Raven's
// diagnostics file holds the scores), or a cause another finding already gives.
enum class MissingHydrographs { NotRun, RavenScores, Explained };

// Missing values, negative flow, long zero flow, a flat line and extreme peaks in every
// series of the hydrograph file; without one, says why there are no hydrographs.
HydrographResult hydrograph_checks(const OutputFiles& files, MissingHydrographs absence, Findings& findings);

// ---- Non-finite value scan ------------------------------------------------------------

struct ColumnCount {
  std::string header;
  std::uint64_t count = 0;
};

// The value columns of a table holding at least one non-finite cell, in column order.
std::vector<ColumnCount> non_finite_columns(const hydrograph_csv::Table& table);
// The hydrograph file's and then the storage file's affected columns, one error each;
// true when there was any.
bool non_finite_scan(const OutputFiles& files, Findings& findings);

// ---- Storage and mass-balance checks --------------------------------------------------

// A store counts as negative below this many mm: channel and rivulet storage of healthy
// runs dip a little below zero from numerical noise.
inline constexpr double kNegativeStorageMm = -1.0;
// Larger mass-balance errors than this many mm are reported.
inline constexpr double kMassBalanceLimitMm = 1.0;

struct StorageScan {
  std::optional<double> largest_mass_balance_error;
  std::vector<double> totals;
  std::vector<std::pair<std::string, double>> negative_stores;  // header, minimum
  // Stores below zero by less than the allowance: not a warning, but never "no negative storage".
  std::vector<std::pair<std::string, double>> shallow_dips;  // header, minimum
};

// One pass over a watershed storage file; none when it cannot be opened or has no header.
std::optional<StorageScan> scan_storage(const std::filesystem::path& path);

struct StorageResult {
  json::object storage_analysis;        // {"min_storage", "max_storage", "avg_storage"}
  json::object water_balance_analysis;  // {"has_negative_storage", "balance_error"}
};
StorageResult storage_checks(const OutputFiles& files, Findings& findings);

// ---- The diagnosis --------------------------------------------------------------------

// {"status", "error_count", "warning_count", "info", "tolvane_qa", "raven_log",
// "hydrograph_analysis", "water_balance_analysis", "numerical_stability",
// "performance_metrics", "storage_analysis", "findings", "summary", "checked"}, "checked"
// being {"run_failed", "hydrographs", "storage", "numbers"}: which checks had output to
// read. Only the errors of
// the project store escape; every missing or unreadable file becomes a finding.
json::object diagnose(const project_store::ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::diagnostics
