#include "services/rvp_params/bounds.hpp"
#include "services/rvp_params/rvp_document.hpp"
#include "services/rvp_params/soil_limits.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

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

// The kind a launcher checks its bounds against, as the start routes refuse them.
std::string_view value_kind_name(rvp_params::ValueKind kind) {
  switch (kind) {
    case rvp_params::ValueKind::NonNegative: return "non_negative";
    case rvp_params::ValueKind::Fraction: return "fraction";
    case rvp_params::ValueKind::Any: break;
  }
  return "any";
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
std::string redefinition_note(const RvpDocument& document, const std::vector<Redefined>& redefined,
                              std::string_view name) {
  auto at = [&](std::size_t line) {
    const auto [file, number] = document.where(line);
    return fmt::format("line {} of {}", number, file);
  };
  std::vector<std::string> passed_over;
  std::optional<std::size_t> used;
  for (const Redefined& r : redefined)
    if (r.name == name) {
      passed_over.push_back(at(r.line));
      used = std::max(used.value_or(0), r.used_line);
    }
  if (!used) return {};
  return fmt::format("{} is defined more than once: Raven uses the last definition, on {}, and not {}. Remove the "
                     "definitions Raven does not use.",
                     name, at(*used), text::join(passed_over, ", "));
}

}  // namespace

namespace {

// The offered range of SAT_WILT ends at the model's smallest field capacity, where Raven
// stops a run (soil_limits.hpp); a range already below it, or one that would close, stays.
void keep_below_capacity(json::object& o, std::optional<double> limit) {
  const auto lower = json::get_number(o, "suggested_min"), upper = json::get_number(o, "suggested_max");
  if (limit && lower && upper && *upper > *limit && *limit > *lower) o["suggested_max"] = json::number(*limit);
}

}  // namespace

json::array RvpDocument::list_parameters(std::string_view source) const {
  json::array rows;
  const std::optional<double> wilting_limit = largest_wilting_point(*this);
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
    row["value_kind"] = value_kind_name(rvp_params::value_kind(entry.name));
    const auto first = std::find_if(entry.cells.begin(), entry.cells.end(), [](const Cell& c) { return c.value.has_value(); });
    row["source"] = part(first->line) == 0 ? std::string(source) : label(part(first->line));
    row["classes"] = std::move(classes);
    if (auto note = redefinition_note(*this, redefinitions, entry.name); !note.empty()) row["note"] = std::move(note);
    if (text::iequals_ascii(entry.name, "SAT_WILT") && wilting_limit) {
      keep_below_capacity(row, wilting_limit);
      for (auto& c : row["classes"].as_array()) keep_below_capacity(c.as_object(), wilting_limit);
      // What a launcher checks a typed maximum against while FIELD_CAPACITY stays as it is.
      row["raven_max"] = json::number(*wilting_limit);
      row["raven_max_reason"] = fmt::format(
          "Raven stops every run whose SAT_WILT is above FIELD_CAPACITY, {} in this model. Set SAT_WILT's maximum to "
          "{} or less.",
          *wilting_limit, *wilting_limit);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tolvane::rvp_params
