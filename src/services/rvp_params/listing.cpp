#include "services/rvp_params/bounds.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <cmath>

namespace tolvane::rvp_params {
namespace {

// null when every value equals the first within 1e-12 (relative to its own magnitude,
// at least absolute); otherwise "shift" when any value is negative or NaN, else "scale".
json::value group_mode(const std::vector<double>& values) {
  double first = values.front();
  bool differ = std::any_of(values.begin() + 1, values.end(), [first](double v) {
    return !(std::fabs(v - first) <= 1e-12 * std::max(1.0, std::fabs(v)));
  });
  if (!differ) return nullptr;
  bool negative = std::any_of(values.begin(), values.end(), [](double v) { return v < 0 || std::isnan(v); });
  return negative ? "shift" : "scale";
}

void put_bounds(json::object& o, rvp_params::Bounds b) {
  o["suggested_min"] = json::number(b.lower);
  o["suggested_max"] = json::number(b.upper);
}

json::object class_row(const ParamEntry& entry, const std::string& class_name, double value) {
  json::object o;
  o["class_name"] = class_name;
  o["current_value"] = json::number(value);
  put_bounds(o, rvp_params::suggested_bounds(entry.name, std::span<const double>(&value, 1), entry.fraction_unit));
  return o;
}

// The sentence for the definitions of a parameter that later ones replace; empty when none.
std::string redefinition_note(const std::vector<Redefined>& redefined, std::string_view name, std::string_view source) {
  std::vector<std::string> lines;
  std::size_t used = 0;
  for (const Redefined& r : redefined)
    if (r.name == name) lines.push_back(std::to_string(r.line + 1)), used = std::max(used, r.used_line + 1);
  if (lines.empty()) return {};
  return fmt::format(
      "{} is defined more than once in {}: Raven uses the last definition (line {}) and not line{} {}. Remove the "
      "lines Raven does not use.",
      name, source, used, lines.size() > 1 ? "s" : "", text::join(lines, ", "));
}

}  // namespace

json::array RvpDocument::list_parameters(std::string_view source) const {
  json::array rows;
  std::vector<double> values;
  const std::vector<Redefined> redefinitions = redefined();
  for (ParamEntry& entry : entries()) {
    values.clear();
    json::array classes;
    for (const rvp_params::Cell& cell : entry.cells) {
      if (!cell.value) continue;
      values.push_back(*cell.value);
      if (cell.class_name) classes.push_back(class_row(entry, *cell.class_name, *cell.value));
    }
    if (values.empty()) continue;
    json::object row;
    row["name"] = entry.name;
    row["table"] = std::move(entry.table);
    row["current_value"] = json::number(values.front());
    put_bounds(row, rvp_params::suggested_bounds(entry.name, values, entry.fraction_unit));
    row["group_mode"] = group_mode(values);
    row["source"] = source;
    row["classes"] = std::move(classes);
    if (auto note = redefinition_note(redefinitions, entry.name, source); !note.empty()) row["note"] = std::move(note);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tolvane::rvp_params
