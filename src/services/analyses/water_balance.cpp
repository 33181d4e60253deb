#include "services/analyses/water_balance.hpp"

#include "core/line_stream.hpp"
#include "core/text.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/output_files.hpp"
#include "services/results/output_tables.hpp"
#include "services/statistics/descriptive.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tolvane::analyses {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoFile = "No watershed water-balance output was found.";

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// What a column of the storage file adds to the closure.
struct Classified {
  std::optional<std::string_view> term;  // the closure term it sets
  bool storage = false;                  // one of the basin's stores
  bool glacier_ice = false;              // the store kept as a term of its own
};

Classified classify(std::string_view variable) {
  std::string name = text::to_lower_ascii(variable);
  if (contains(name, "mb error")) return {"mb_error_final"};
  if (name.starts_with("cum")) {
    if (contains(name, "input")) return {"cum_inputs_final"};
    if (contains(name, "outflow")) return {"cum_outflow_final"};
    if (contains(name, "loss") || contains(name, "atmosphere")) return {"cum_losses_final"};
    return {};
  }
  if (name.starts_with("total")) return {"raven_total_final"};
  if (contains(name, "/d")) return {};
  if (name.starts_with("rainfall") || name.starts_with("snowfall")) return {};
  if (name.starts_with("atmos") && contains(name, "precip")) return {};
  if (name.starts_with("atmosphere")) return {"cum_atmosphere_final"};
  // Raven's glacier ice is an unbounded reservoir that runs deeply negative on healthy
  // glaciated models: summed with the other stores it would swamp them, so it is a term of
  // its own, and its loss (often the finding of such a study) is seen.
  if (text::trim(name.substr(0, name.find('['))) == "glacier ice") return {std::nullopt, false, true};
  return {std::nullopt, true};
}

std::vector<double> numbers_of(const std::vector<double>& values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (double v : values)
    if (!std::isnan(v)) out.push_back(v);
  return out;
}

json::value stat(const json::object& stats, std::string_view key) {
  const auto* v = stats.if_contains(key);
  return v ? *v : json::value(nullptr);
}

json::object component_entry(const hydrograph_csv::Column& column, const std::vector<double>& numbers) {
  json::object stats = statistics::descriptive(numbers);
  json::object e;
  e["values"] = json::numbers(column.values);
  e["mean"] = stat(stats, "mean");
  e["min"] = stat(stats, "min");
  e["max"] = stat(stats, "max");
  e["final"] = numbers.empty() ? json::value(nullptr) : json::number(numbers.back());
  return e;
}

// The stores' total of each row where every store has a value: a gap in one store drops
// that row, it does not shift the later rows of the others.
std::vector<double> storage_by_row(const std::vector<const hydrograph_csv::Column*>& stores) {
  std::vector<double> sums;
  if (stores.empty()) return sums;
  std::size_t rows = stores.front()->values.size();
  for (const auto* s : stores) rows = std::min(rows, s->values.size());
  for (std::size_t r = 0; r < rows; ++r) {
    double sum = 0.0;
    bool complete = true;
    for (const auto* s : stores) {
      double v = s->values[r];
      if (std::isnan(v)) {
        complete = false;
        break;
      }
      sum += v;
    }
    if (complete) sums.push_back(sum);
  }
  return sums;
}

// The columns the balance is kept by, row by row.
struct Ledger {
  std::vector<const hydrograph_csv::Column*> stores;
  const hydrograph_csv::Column* glacier = nullptr;
  const hydrograph_csv::Column* total = nullptr;
  const hydrograph_csv::Column* inputs = nullptr;
  const hydrograph_csv::Column* outflow = nullptr;
  const hydrograph_csv::Column* losses = nullptr;  // cumulative losses, else the atmosphere
  const hydrograph_csv::Column* mb_error = nullptr;

  void add(const hydrograph_csv::Column& column, const Classified& c) {
    if (c.storage) stores.push_back(&column);
    if (c.glacier_ice) glacier = &column;
    if (!c.term) return;
    const std::string_view term = *c.term;
    if (term == "raven_total_final") total = &column;
    if (term == "cum_inputs_final") inputs = &column;
    if (term == "cum_outflow_final") outflow = &column;
    if (term == "cum_losses_final" || (term == "cum_atmosphere_final" && !losses)) losses = &column;
    if (term == "mb_error_final") mb_error = &column;
  }
};

double at(const hydrograph_csv::Column* column, std::size_t row) {
  return column && row < column->values.size() ? column->values[row] : std::nan("");
}

// The stores' sum on a row; NaN where one has no value there.
double stores_at(const Ledger& l, std::size_t row) {
  double sum = l.stores.empty() ? std::nan("") : 0.0;
  for (const auto* s : l.stores) sum += at(s, row);
  return sum;
}

// Whether the first row is the end of the first step (:SuppressOutputICs): a rate there.
bool first_row_is_a_step(const hydrograph_csv::Table& table) {
  if (table.starts_with_initial_state()) return false;
  for (const auto& c : table.columns)
    if (contains(text::to_lower_ascii(c.variable), "/d") && !c.values.empty() && !std::isnan(c.values.front())) return true;
  return false;
}

// The first day's gain (the cumulative columns of the first row hold that day alone): of
// Raven's Total, inputs less outflow and Raven's error of the day; of the stores and glacier
// ice, that less the day's losses to the atmosphere, which the Total holds as a store.
// NaN where a figure of the day is missing.
double first_day_gain(const Ledger& l, bool of_total) {
  const double in = at(l.inputs, 0), out = at(l.outflow, 0);
  const double losses = l.losses && !of_total ? at(l.losses, 0) : 0.0, mb = l.mb_error ? at(l.mb_error, 0) : 0.0;
  return in - out - (std::isnan(mb) ? 0.0 : mb) - losses;
}

// What Raven's Total holds on a row beyond the file's stores, glacier ice and losses: 0
// within the rounding of figures printed to six digits, none where a figure is missing.
std::optional<double> uncounted_at(const Ledger& l, std::size_t row) {
  const double total = at(l.total, row), stores = stores_at(l, row);
  const double glacier = l.glacier ? at(l.glacier, row) : 0.0, losses = l.losses ? at(l.losses, row) : 0.0;
  if (std::isnan(total) || std::isnan(stores) || std::isnan(glacier) || std::isnan(losses)) return std::nullopt;
  double printed = std::fabs(total) + std::fabs(glacier) + std::fabs(losses);
  for (const auto* s : l.stores) printed += std::fabs(at(s, row));
  const double left = total - stores - glacier - losses;
  return std::fabs(left) > 1e-5 * printed + 1e-6 ? std::optional(left) : std::optional(0.0);
}

// The last row that holds every figure uncounted_at reads.
std::optional<std::size_t> last_complete_row(const Ledger& l, std::size_t rows) {
  for (std::size_t r = rows; r-- > 0;)
    if (uncounted_at(l, r)) return r;
  return std::nullopt;
}

}  // namespace

bool BalanceError::closes() const { return !share || std::fabs(*share) <= kClosureTolerance; }

json::object BalanceError::to_json() const {
  const auto optional = [](const std::optional<double>& v) { return v ? json::number(*v) : json::value(nullptr); };
  json::object o;
  o["mm"] = json::number(mm);
  o["percent"] = share ? json::number(*share * 100) : json::value(nullptr);
  o["closes"] = closes();
  o["tolerance_percent"] = kClosureTolerance * 100;
  o["source"] = raven ? "raven" : "stores";
  o["uncounted_start"] = optional(uncounted_start);
  o["uncounted_end"] = optional(uncounted_end);
  return o;
}

std::optional<fs::path> water_balance_file(const fs::path& output_dir) {
  return results::find_watershed_storage_file(output_dir, true);
}

bool is_storage_column(std::string_view variable) { return classify(variable).storage; }

std::optional<double> WaterBalance::closure_term(std::string_view key) const {
  for (const auto& [term, value] : closure)
    if (term == key) return value;
  return std::nullopt;
}

json::object WaterBalance::to_json() const {
  json::object terms;
  for (const auto& [term, value] : closure) terms[term] = json::number(value);
  json::object o;
  o["timestamps"] = timestamps;
  o["components"] = components;
  o["closure"] = terms.empty() ? json::value(nullptr) : json::value(std::move(terms));
  if (error) o["error"] = error->to_json();
  if (message) o["message"] = *message;
  return o;
}

namespace {

using Terms = std::vector<std::pair<std::string, double>>;

// Sets a term in the order found; a later value of the same term replaces it in place.
void set(Terms& terms, std::string_view term, double value) {
  for (auto& [key, v] : terms)
    if (key == term) {
      v = value;
      return;
    }
  terms.emplace_back(std::string(term), value);
}

// The storage and glacier terms: from the first row, or, where that row is the first day's,
// from the state before it, so that the change over the run is the whole run's.
void set_storage_terms(const hydrograph_csv::Table& table, const Ledger& l, bool glacier_ice_starts_empty,
                       WaterBalance& out) {
  std::vector<double> storage = storage_by_row(l.stores);
  const std::vector<double> ice = l.glacier ? numbers_of(l.glacier->values) : std::vector<double>{};
  // NaN where a term has no start: plain numbers, which the optimiser sees through.
  double stores_start = storage.empty() ? std::nan("") : storage.front();
  double ice_start = ice.empty() ? std::nan("") : ice.front();
  const double gain = first_row_is_a_step(table) ? first_day_gain(l, false) : std::nan("");
  const double stores0 = stores_at(l, 0), ice0 = l.glacier ? at(l.glacier, 0) : 0.0;
  if (!std::isnan(gain) && !std::isnan(stores0) && !std::isnan(ice0)) {
    const double ice_then = l.glacier && !glacier_ice_starts_empty ? ice0 : 0.0;
    stores_start = stores0 + ice0 - gain - ice_then;
    if (l.glacier) ice_start = ice_then;
    out.start_from_first_day = true;
  }
  if (!std::isnan(ice_start) && !ice.empty()) {
    set(out.closure, "glacier_ice_initial", ice_start);
    set(out.closure, "glacier_ice_final", ice.back());
    set(out.closure, "glacier_ice_delta", ice.back() - ice_start);
  }
  if (!std::isnan(stores_start) && !storage.empty()) {
    set(out.closure, "storage_initial", stores_start);
    set(out.closure, "storage_final", storage.back());
    set(out.closure, "storage_delta", storage.back() - stores_start);
  }
}

// Raven's Total at the start: its first row, less the first day's gain where that row is
// the first day's.
std::optional<double> total_at_start(const Ledger& l, bool from_first_day) {
  const double total = at(l.total, 0) - (from_first_day ? first_day_gain(l, true) : 0.0);
  return std::isnan(total) ? std::nullopt : std::optional(total);
}

// The one error: Raven's MB Error, else kept against Raven's Total, else left over by the
// store columns.
std::optional<BalanceError> balance_error(const Ledger& l, const WaterBalance& b, std::size_t rows) {
  const auto inputs = b.closure_term("cum_inputs_final"), outflow = b.closure_term("cum_outflow_final");
  BalanceError e;
  if (const auto mb = b.closure_term("mb_error_final")) {
    e.mm = *mb;
  } else if (const auto total = b.closure_term("raven_total_final"), start = total_at_start(l, b.start_from_first_day);
             total && start && inputs && outflow) {
    e.mm = *inputs - *outflow - (*total - *start);
  } else if (const auto stored = b.closure_term("storage_delta"); stored && inputs && outflow) {
    e.mm = *inputs - *outflow - b.closure_term("cum_losses_final").value_or(0.0) - *stored -
           b.closure_term("glacier_ice_delta").value_or(0.0);
    e.raven = false;
  } else {
    return std::nullopt;
  }
  if (inputs && *inputs > 0) e.share = e.mm / *inputs;
  const auto end = last_complete_row(l, rows);
  const auto at_start = uncounted_at(l, 0), at_end = end ? uncounted_at(l, *end) : std::nullopt;
  if (at_start && at_end && (*at_start != 0 || *at_end != 0)) {
    e.uncounted_start = at_start;
    e.uncounted_end = at_end;
  }
  return e;
}

}  // namespace

WaterBalance read_water_balance(const hydrograph_csv::Table& table, bool glacier_ice_starts_empty) {
  WaterBalance out;
  Ledger ledger;
  for (const auto& column : table.columns) {
    std::vector<double> numbers = numbers_of(column.values);
    out.components[column.variable] = component_entry(column, numbers);
    if (numbers.empty()) continue;
    const Classified c = classify(column.variable);
    if (c.term) set(out.closure, *c.term, numbers.back());
    if (c.glacier_ice)  // its terms stand in the order of its column
      for (const auto* term : {"glacier_ice_initial", "glacier_ice_final", "glacier_ice_delta"}) set(out.closure, term, 0.0);
    ledger.add(column, c);
  }
  set_storage_terms(table, ledger, glacier_ice_starts_empty, out);
  if (!out.closure_term("cum_losses_final"))
    if (const auto atmosphere = out.closure_term("cum_atmosphere_final")) set(out.closure, "cum_losses_final", *atmosphere);

  out.opens_with_initial_state = table.starts_with_initial_state();
  out.error = balance_error(ledger, out, table.timestamps.size());
  if (!table.columns.empty()) {
    out.timestamps.reserve(table.timestamps.size());
    for (std::size_t i = 0; i < table.timestamps.size(); ++i) out.timestamps.emplace_back(table.timestamps[i]);
  }
  return out;
}

namespace {

// Whether the model's initial conditions give glacier ice a state (a solution.rvc of an
// earlier run does): Raven starts it at zero otherwise.
bool initial_glacier_ice(const project_store::ProjectStore& store, std::string_view project_id) {
  const auto model = model_reader::read_project_or_empty(store, project_id);
  bool named = false;
  for (const auto* file : model.of_kind(model_reader::Kind::Rvc)) {
    files::for_each_line(file->path, [&](std::string_view line) {
      named = contains(line.substr(0, line.find('#')), "GLACIER_ICE");
      return !named;
    });
    if (named) return true;
  }
  return false;
}

}  // namespace

WaterBalance read_water_balance(const project_store::ProjectStore& store, std::string_view project_id) {
  auto file = water_balance_file(results::results_dir(store, project_id));
  if (!file) {
    WaterBalance none;
    none.message = std::string(kNoFile);
    return none;
  }
  const auto table = results::output_tables().read(*file);
  return read_water_balance(*table, !first_row_is_a_step(*table) || !initial_glacier_ice(store, project_id));
}

json::object water_balance(const project_store::ProjectStore& store, std::string_view project_id) {
  return read_water_balance(store, project_id).to_json();
}

}  // namespace tolvane::analyses
