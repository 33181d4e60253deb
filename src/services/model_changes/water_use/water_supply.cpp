#include "services/model_changes/water_use/water_supply.hpp"

#include "core/atomic_write.hpp"
#include "core/csv/scanner.hpp"
#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/tabular/datetime.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tolvane::model_changes::water_use {

namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Site {
  std::string name;
  std::size_t demand = 0;
  std::size_t delivery = 0;
};

using Day = std::chrono::local_days;

// Sums of one demand series and its deliveries over the counted rows. Days are calendar
// days: a day counts once however many of its steps had demand (or fell short).
struct Tally {
  double demand = 0;
  double delivered = 0;
  std::int64_t days_with_demand = 0;
  std::int64_t shortfall_days = 0;
  std::optional<Day> last_demand_day, last_shortfall_day;

  // `day`: the calendar day the row's step lies in; none counts the row as a day of its own.
  void add(double demand_value, double delivered_value, std::optional<Day> day) {
    if (!std::isfinite(demand_value) || !std::isfinite(delivered_value)) return;
    demand += demand_value;
    delivered += delivered_value;
    if (demand_value > 0) {
      count_day(days_with_demand, last_demand_day, day);
      if (delivered_value < 0.999 * demand_value) count_day(shortfall_days, last_shortfall_day, day);
    }
  }

  json::object summary(std::string_view name, std::size_t rows) const {
    const double n = static_cast<double>(std::max<std::size_t>(rows, 1));
    json::object o;
    o["name"] = name;
    o["mean_demand"] = json::number(demand / n);
    o["mean_delivered"] = json::number(delivered / n);
    o["percent_met"] = demand > 0 ? json::number(delivered / demand * 100) : json::value(nullptr);
    o["days_with_demand"] = days_with_demand;
    o["shortfall_days"] = shortfall_days;
    return o;
  }

 private:
  static void count_day(std::int64_t& days, std::optional<Day>& last, std::optional<Day> day) {
    if (day && last == day) return;
    ++days;
    last = day;
  }
};

// "1 day", "1 hour", "15 minutes": the length of the file's time step.
std::string step_text(std::chrono::seconds step) {
  const auto n = step.count();
  auto counted = [](long long k, std::string_view unit) {
    return std::to_string(k) + " " + std::string(unit) + (k == 1 ? "" : "s");
  };
  if (n % 86400 == 0) return counted(n / 86400, "day");
  if (n % 3600 == 0) return counted(n / 3600, "hour");
  if (n % 60 == 0) return counted(n / 60, "minute");
  return counted(n, "second");
}

// Each row's time stamp from its "date" and "hour" fields. Raven writes a step on the row
// stamped with the step's end, so a step's day is that of its start: the stamp less one
// step (the hourly step ending at midnight belongs to the day before).
class StepDays {
 public:
  explicit StepDays(const std::vector<std::string>& columns) {
    date_ = index_of(columns, "date");
    hour_ = index_of(columns, "hour");
  }

  // Reads the row's stamp; answers it, none when the row has no readable one. `time` is
  // the row's model time in days: a file without the row of time 0 (Raven leaves it out
  // for period-starting output) tells the step by its first row's time.
  std::optional<tabular::DateTime> stamp(const std::vector<std::string_view>& fields, double time) {
    if (!date_ || *date_ >= fields.size()) return std::nullopt;
    std::string text(fields[*date_]);
    if (hour_ && *hour_ < fields.size()) text += " " + std::string(fields[*hour_]);
    auto at = reader_.read(text);
    if (at && !step_) {
      if (previous_ && *at > *previous_) step_ = std::chrono::floor<std::chrono::seconds>(*at - *previous_);
      else if (!previous_ && std::isfinite(time) && time > 0 && time < 1e6)
        step_ = std::chrono::seconds{static_cast<long long>(std::llround(time * 86400))};
    }
    if (at) previous_ = at;
    return at;
  }

  // The day of the step a row stamped `at` holds; none until the step length is known.
  std::optional<Day> day_of(std::optional<tabular::DateTime> at) const {
    if (!at || !step_) return std::nullopt;
    return std::chrono::floor<std::chrono::days>(*at - *step_);
  }

  std::optional<std::chrono::seconds> step() const { return step_; }

 private:
  static std::optional<std::size_t> index_of(const std::vector<std::string>& columns, std::string_view name) {
    auto at = std::find(columns.begin(), columns.end(), name);
    if (at == columns.end()) return std::nullopt;
    return static_cast<std::size_t>(at - columns.begin());
  }

  std::optional<std::size_t> date_, hour_;
  tabular::ColumnDateReader reader_{tabular::DayOrder::MonthFirst};
  std::optional<tabular::DateTime> previous_;
  std::optional<std::chrono::seconds> step_;
};

// The run's demand file: the first "…Demands.csv" by name.
std::optional<fs::path> demand_file(const fs::path& output_dir) {
  std::optional<fs::path> first;
  std::error_code ec;
  for (fs::directory_iterator it(output_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code type_ec;
    if (!name.ends_with("Demands.csv") || !text::is_valid_utf8(name) || !it->is_regular_file(type_ec)) continue;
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

  csv::Scanner scanner(*text);
  if (!scanner.next()) return nullptr;
  std::vector<std::string> columns;
  for (auto cell : scanner.fields()) columns.emplace_back(text::trim(cell));
  const auto sites = find_sites(columns);
  if (sites.empty()) return nullptr;
  std::optional<std::size_t> time_column;
  if (auto at = std::find(columns.begin(), columns.end(), "time"); at != columns.end())
    time_column = static_cast<std::size_t>(at - columns.begin());

  std::vector<Tally> tallies(sites.size());
  Tally total;
  StepDays days(columns);
  std::size_t rows = 0;
  std::vector<std::string_view> fields;
  std::vector<double> row;
  while (scanner.next()) {
    fields.clear();
    row.clear();
    for (auto cell : scanner.fields()) {
      fields.push_back(text::trim(cell));
      row.push_back(raven_text::parse_number(fields.back()).value_or(kNaN));
    }
    const double time = time_column && *time_column < row.size() ? row[*time_column] : kNaN;
    const auto stamp = days.stamp(fields, time);
    // Raven opens the file with the state at time 0, before any step has run: its zero
    // demands are no day of the run.
    if (time == 0) continue;
    ++rows;
    const auto day = days.day_of(stamp);
    double demand_sum = 0, delivered_sum = 0;
    for (std::size_t s = 0; s < sites.size(); ++s) {
      const double demand = field_value(row, sites[s].demand), delivered = field_value(row, sites[s].delivery);
      tallies[s].add(demand, delivered, day);
      if (sites[s].demand < row.size()) demand_sum += demand;
      if (sites[s].delivery < row.size()) delivered_sum += delivered;
    }
    total.add(demand_sum, delivered_sum, day);
  }

  json::array demands;
  for (std::size_t s = 0; s < sites.size(); ++s) demands.push_back(tallies[s].summary(sites[s].name, rows));
  json::object out;
  out["demands"] = std::move(demands);
  out["total"] = total.summary("All withdrawals", rows);
  out["time_step"] = days.step() ? json::value(step_text(*days.step())) : json::value(nullptr);
  return out;
}

}  // namespace tolvane::model_changes::water_use
