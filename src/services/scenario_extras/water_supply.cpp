/*
 * Reads a run's demand file and sums, for each site and for the sites together, how much water was
 * asked for and how much was delivered. The header row pairs demand columns with delivery columns;
 * each later row, apart from one at time 0, feeds every site's Tally and one more Tally with the
 * row's sums. Where there is nothing to summarize, such as no file, an empty file or no site, the
 * answer is null.
 */
#include "services/scenario_extras/water_supply.hpp"

#include "core/atomic_write.hpp"
#include "core/text.hpp"
#include "services/hydrograph_csv/csv_scan.hpp"
#include "services/rvp_params/raven_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tolvane::scenario_extras {

namespace fs = std::filesystem;
namespace csv = hydrograph_csv::detail;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Site {
  std::string name;
  std::size_t demand = 0;
  std::size_t delivery = 0;
};

// Sums of one demand series and its deliveries over the counted rows.
struct Tally {
  double demand = 0;
  double delivered = 0;
  std::int64_t days_with_demand = 0;
  std::int64_t shortfall_days = 0;

  // A row counts only when both numbers are finite, so the two sums cover the same rows. The
  // factor lets a lack of up to 0.1 % pass: for a demand of 10, a delivery of 9.995 is met and
  // 9.98 is short.
  void add(double demand_value, double delivered_value) {
    if (!std::isfinite(demand_value) || !std::isfinite(delivered_value)) return;
    demand += demand_value;
    delivered += delivered_value;
    if (demand_value > 0) {
      ++days_with_demand;
      if (delivered_value < 0.999 * demand_value) ++shortfall_days;
    }
  }

  json::object summary(std::string_view name, std::size_t rows) const {
    // At least 1, so that a file without counted rows gives means of 0 and not a division by zero.
    const double n = static_cast<double>(std::max<std::size_t>(rows, 1));
    json::object o;
    o["name"] = name;
    o["mean_demand"] = json::number(demand / n);
    o["mean_delivered"] = json::number(delivered / n);
    // Taken from the sums, not averaged over days: 150 delivered of 200 asked gives 75. Without
    // any demand there is no percentage, hence null.
    o["percent_met"] = demand > 0 ? json::number(delivered / demand * 100) : json::value(nullptr);
    o["days_with_demand"] = days_with_demand;
    o["shortfall_days"] = shortfall_days;
    return o;
  }
};

// The run's demand file: the first "…Demands.csv" by name.
std::optional<fs::path> demand_file(const fs::path& output_dir) {
  std::optional<fs::path> first;
  std::error_code ec;
  for (fs::directory_iterator it(output_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code type_ec;
    if (!name.ends_with("Demands.csv") || !text::is_valid_utf8(name) || !it->is_regular_file(type_ec)) continue;
    // Directory order isn't fixed, so the smallest name is kept to make the choice repeatable.
    if (!first || it->path().filename() < first->filename()) first = it->path();
  }
  return first;
}

std::vector<Site> find_sites(const std::vector<std::string>& columns) {
  constexpr std::string_view kDemand = "(demand) [m3/s]";
  std::vector<Site> sites;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (!columns[c].ends_with(kDemand)) continue;
    std::string name(text::trim(std::string_view(columns[c]).substr(0, columns[c].size() - kDemand.size())));
    for (std::size_t d = 0; d < columns.size(); ++d)
      if (columns[d].starts_with(name) && columns[d].find("(delivery)") != std::string::npos) {
        // The name is moved out here, so the search has to stop at this first match. A demand
        // column without a delivery column becomes no site.
        sites.push_back({std::move(name), c, d});
        break;
      }
  }
  return sites;
}

double field_value(const std::vector<double>& row, std::size_t i) { return i < row.size() ? row[i] : kNaN; }

}  // namespace

json::value water_use_summary(const fs::path& output_dir) {
  const auto path = demand_file(output_dir);
  if (!path) return nullptr;
  const auto text = files::try_read_file(*path);
  if (!text || text->empty()) return nullptr;

  csv::CsvScanner scanner(*text);
  if (!scanner.next()) return nullptr;
  std::vector<std::string> columns;
  for (auto cell : scanner.fields()) columns.emplace_back(csv::trim_space(cell));
  const auto sites = find_sites(columns);
  if (sites.empty()) return nullptr;
  std::optional<std::size_t> time_column;
  if (auto at = std::find(columns.begin(), columns.end(), "time"); at != columns.end())
    time_column = static_cast<std::size_t>(at - columns.begin());

  std::vector<Tally> tallies(sites.size());
  Tally total;
  std::size_t rows = 0;
  std::vector<double> row;
  while (scanner.next()) {
    row.clear();
    // Text that isn't a number still takes a place, as NaN, which keeps the row's indexes in step
    // with the columns.
    for (auto cell : scanner.fields()) row.push_back(rvp_params::parse_number(csv::trim_space(cell)).value_or(kNaN));
    // Raven opens the file with the state at time 0, before any step has run: its zero
    // demands are no day of the run.
    if (time_column && *time_column < row.size() && row[*time_column] == 0) continue;
    ++rows;
    double demand_sum = 0, delivered_sum = 0;
    for (std::size_t s = 0; s < sites.size(); ++s) {
      const double demand = field_value(row, sites[s].demand), delivered = field_value(row, sites[s].delivery);
      tallies[s].add(demand, delivered);
      if (sites[s].demand < row.size()) demand_sum += demand;
      if (sites[s].delivery < row.size()) delivered_sum += delivered;
    }
    // The total is judged on the sums, so one site's surplus can cover another's lack: demands of
    // 5 and 5 with deliveries of 4 and 6 count as met here, though the first site has a shortfall
    // day.
    total.add(demand_sum, delivered_sum);
  }

  json::array demands;
  for (std::size_t s = 0; s < sites.size(); ++s) demands.push_back(tallies[s].summary(sites[s].name, rows));
  json::object out;
  out["demands"] = std::move(demands);
  out["total"] = total.summary("All withdrawals", rows);
  return out;
}

}  // namespace tolvane::scenario_extras
