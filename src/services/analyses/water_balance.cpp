#include "services/analyses/water_balance.hpp"

#include "core/text.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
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

}  // namespace

// Raven leaves every rate empty on the initial state's row, and writes them on every step's.
bool opens_with_initial_state(const hydrograph_csv::Table& table) {
  bool any_rate = false;
  for (const auto& c : table.columns) {
    if (!contains(text::to_lower_ascii(c.variable), "/d")) continue;
    if (c.values.size() < 2 || !std::isnan(c.values.front())) return false;
    any_rate = true;
  }
  return any_rate;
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
  if (message) o["message"] = *message;
  return o;
}

WaterBalance read_water_balance(const hydrograph_csv::Table& table) {
  WaterBalance out;
  // Set in the order found; a later column of the same term replaces the value in place.
  const auto set = [&](std::string_view term, double value) {
    for (auto& [key, v] : out.closure)
      if (key == term) {
        v = value;
        return;
      }
    out.closure.emplace_back(std::string(term), value);
  };
  std::vector<const hydrograph_csv::Column*> stores;
  for (const auto& column : table.columns) {
    std::vector<double> numbers = numbers_of(column.values);
    out.components[column.variable] = component_entry(column, numbers);
    if (numbers.empty()) continue;
    Classified c = classify(column.variable);
    if (c.term) set(*c.term, numbers.back());
    if (c.storage) stores.push_back(&column);
    if (c.glacier_ice) {
      set("glacier_ice_initial", numbers.front());
      set("glacier_ice_final", numbers.back());
      set("glacier_ice_delta", numbers.back() - numbers.front());
    }
  }
  std::vector<double> storage = storage_by_row(stores);
  if (!storage.empty()) {
    set("storage_initial", storage.front());
    set("storage_final", storage.back());
    set("storage_delta", storage.back() - storage.front());
  }
  if (!out.closure_term("cum_losses_final"))
    if (const auto atmosphere = out.closure_term("cum_atmosphere_final")) set("cum_losses_final", *atmosphere);

  out.opens_with_initial_state = opens_with_initial_state(table);
  if (!table.columns.empty()) {
    out.timestamps.reserve(table.timestamps.size());
    for (std::size_t i = 0; i < table.timestamps.size(); ++i) out.timestamps.emplace_back(table.timestamps[i]);
  }
  return out;
}

json::object water_balance_of(const hydrograph_csv::Table& table) { return read_water_balance(table).to_json(); }

WaterBalance read_water_balance(const project_store::ProjectStore& store, std::string_view project_id) {
  auto file = water_balance_file(results::results_dir(store, project_id));
  if (!file) {
    WaterBalance none;
    none.message = std::string(kNoFile);
    return none;
  }
  return read_water_balance(*results::output_tables().read(*file));
}

json::object water_balance(const project_store::ProjectStore& store, std::string_view project_id) {
  return read_water_balance(store, project_id).to_json();
}

}  // namespace tolvane::analyses
