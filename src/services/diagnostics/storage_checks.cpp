// The storage stage of the diagnosis: Raven's total storage, stores that go negative and
// the largest mass-balance error, from the watershed storage file (CSV or EnSim form).
#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/diagnostics/post_run.hpp"
#include "services/results/ensim_output.hpp"
#include "services/results/output_files.hpp"
#include "services/results/output_tables.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tolvane::diagnostics {

namespace fs = std::filesystem;

namespace {

bool is_total(const std::string& lower) { return lower == "total [mm]"; }
bool is_mass_balance(const std::string& lower) { return lower.starts_with("mb error"); }

// The name before the bracketed unit: "glacier ice" of "Glacier Ice [mm]".
std::string_view bare_name(std::string_view lower) {
  return text::trim(lower.substr(0, lower.find('[')));
}

// Raven treats glacier ice as an unbounded reservoir: it runs deeply negative on healthy
// glaciated models, so it is not a store that can be overdrawn.
bool is_storage(const std::string& lower) {
  return lower.ends_with("[mm]") && !lower.starts_with("cum.") && lower.find("mb error") == std::string::npos &&
         !is_total(lower) && bare_name(lower) != "glacier ice";
}

std::optional<std::size_t> first_column(const std::vector<std::string>& lower, bool (*test)(const std::string&)) {
  for (std::size_t j = 0; j < lower.size(); ++j)
    if (test(lower[j])) return j;
  return std::nullopt;
}

std::string fixed3(double v) { return fmt::format("{:.3f}", v); }

}  // namespace

namespace {

// What a scan gathers column by column, whichever form the storage table was written in.
struct StorageTally {
  StorageScan scan;
  std::vector<std::string> headers, lower;
  std::vector<double> minimum;
  std::optional<std::size_t> total, mass_balance;

  void columns(std::vector<std::string> names) {
    headers = std::move(names);
    for (const auto& h : headers) lower.push_back(text::to_lower_ascii(h));
    minimum.assign(headers.size(), std::numeric_limits<double>::infinity());
    total = first_column(lower, is_total);
    mass_balance = first_column(lower, is_mass_balance);
  }

  void value(std::size_t j, double v) {
    if (j < minimum.size()) minimum[j] = std::min(minimum[j], v);
    if (total && j == *total) scan.totals.push_back(v);
    if (mass_balance && j == *mass_balance)
      scan.largest_mass_balance_error = std::max(scan.largest_mass_balance_error.value_or(0.0), std::fabs(v));
  }

  StorageScan done() {
    for (std::size_t j = 0; j < headers.size(); ++j) {
      if (!is_storage(lower[j]) || !(minimum[j] < 0.0)) continue;
      if (minimum[j] < kNegativeStorageMm) scan.negative_stores.emplace_back(headers[j], minimum[j]);
      else scan.shallow_dips.emplace_back(headers[j], minimum[j]);
    }
    return std::move(scan);
  }
};

}  // namespace

// Either form, CSV or EnSim (":WriteEnsimFormat", read into the columns its CSV form
// names), through the shared output tables: the non-finite stage reads the same table.
std::optional<StorageScan> scan_storage(const fs::path& path) {
  results::SharedTable table;
  try {
    table = results::output_tables().read(path);
  } catch (const AppError&) {
    return std::nullopt;
  }
  if (!table->header_line) return std::nullopt;
  StorageTally tally;
  std::vector<std::string> names;
  for (const auto& c : table->columns) names.push_back(c.variable);
  tally.columns(std::move(names));
  for (std::size_t j = 0; j < table->columns.size(); ++j)
    for (double v : table->columns[j].values)
      if (std::isfinite(v)) tally.value(j, v);
  return tally.done();
}

StorageResult storage_checks(const OutputFiles& files, Findings& findings) {
  StorageResult result;
  result.storage_analysis = {{"min_storage", nullptr}, {"max_storage", nullptr}, {"avg_storage", nullptr}};
  std::optional<StorageScan> scan;
  if (files.storage) scan = scan_storage(*files.storage);
  if (scan && !scan->totals.empty()) {
    const auto& t = scan->totals;
    auto [lo, hi] = std::minmax_element(t.begin(), t.end());
    double mean = std::accumulate(t.begin(), t.end(), 0.0) / static_cast<double>(t.size());
    result.storage_analysis = {
        {"min_storage", json::number(*lo)}, {"max_storage", json::number(*hi)}, {"avg_storage", json::number(mean)}};
  }
  std::optional<double> balance_error;
  bool negative = false;
  json::array dips;
  if (scan) {
    for (const auto& [header, lowest] : scan->negative_stores) {
      findings.warnings.push_back("Negative storage in " + header + " (minimum " + fixed3(lowest) + " mm)");
      negative = true;
    }
    for (const auto& [header, lowest] : scan->shallow_dips) dips.push_back(json::object{{"store", header}, {"minimum", lowest}});
    balance_error = scan->largest_mass_balance_error;
    if (balance_error && *balance_error > kMassBalanceLimitMm)
      findings.warnings.push_back("Mass-balance error reaches " + fixed3(*balance_error) + " mm");
  }
  result.water_balance_analysis = {
      {"has_negative_storage", negative},
      {"storage_dips", std::move(dips)},
      {"balance_error", balance_error ? json::number(*balance_error) : json::value(nullptr)}};
  return result;
}

}  // namespace tolvane::diagnostics
