// The water-balance section: Raven's closure terms in mm and mm/yr, with the checks a
// hydrologist makes first (closure within tolerance, no store below zero).
#include "services/analyses/water_balance.hpp"
#include "services/reporting/sections.hpp"
#include "services/reporting/wording.hpp"
#include "services/tabular/datetime.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::reporting {

using report_documents::Block;
using namespace section_text;

namespace {

// A store this far below zero is below it; Raven's rounding leaves tinier values.
constexpr double kBelowZero = -1e-6;

struct Term {
  std::string_view key;
  std::string_view label;
  bool per_year;  // a total over the run, also shown per year
};

constexpr std::array<Term, 7> kClosureTerms{{
    {"cum_inputs_final", "Inputs (precipitation)", true},
    {"cum_outflow_final", "Outflow", true},
    {"cum_losses_final", "Losses to the atmosphere (evapotranspiration)", true},
    {"storage_initial", "Water stored at start", false},
    {"storage_final", "Water stored at end", false},
    {"storage_delta", "Change in storage", false},
    {"mb_error_final", "Mass-balance error", false},
}};

std::optional<double> run_years(const json::array& stamps) {
  if (stamps.size() < 2 || !stamps.front().is_string() || !stamps.back().is_string()) return std::nullopt;
  const auto first = tabular::parse_date(stamps.front().as_string());
  const auto last = tabular::parse_date(stamps.back().as_string());
  if (!first || !last) return std::nullopt;
  const auto days = (std::chrono::sys_days(*last) - std::chrono::sys_days(*first)).count() + 1;
  return days > 0 ? std::optional<double>(static_cast<double>(days) / 365.25) : std::nullopt;
}

std::optional<BalanceChecks::NegativeStore> negative_store(std::string_view name, const json::value& entry) {
  const auto* values = entry.is_object() ? entry.as_object().if_contains("values") : nullptr;
  if (!values || !values->is_array()) return std::nullopt;
  // "Channel Storage [mm]": the unit is the table's, the name the store's.
  std::string_view plain = name;
  if (const auto unit = plain.rfind(" ["); unit != std::string_view::npos && plain.ends_with(']')) plain = plain.substr(0, unit);
  BalanceChecks::NegativeStore out{std::string(plain), 0, 0, 0, 0};
  bool any = false;
  for (const auto& v : values->as_array()) {
    const auto x = json::as_number(v);
    if (!x || !std::isfinite(*x)) continue;
    out.final = *x;
    out.lowest = any ? std::min(out.lowest, *x) : *x;
    any = true;
    ++out.days;
    if (*x < kBelowZero) ++out.days_below;
  }
  if (!any || out.days_below == 0) return std::nullopt;
  return out;
}

// Below this a balance term is rounding, said as such rather than in scientific notation.
constexpr double kNegligible = 0.001;

std::string mm(double v) {
  if (v != 0 && std::fabs(v) < kNegligible) return fmt::format("less than {} mm", wording::number(kNegligible));
  return fmt::format("{} mm", wording::number(v));
}

std::string percent_text(double v) {
  if (v != 0 && std::fabs(v) < kNegligible) return fmt::format("less than {} %", wording::number(kNegligible));
  return fmt::format("{} %", wording::number(v));
}

}  // namespace

bool BalanceChecks::closes() const { return !closure_share || std::fabs(*closure_share) <= kClosureTolerance; }

BalanceChecks balance_checks(const analyses::WaterBalance& balance) {
  BalanceChecks out;
  out.years = run_years(balance.timestamps);
  out.closure_error = balance.closure_term("mb_error_final");
  const auto inputs = balance.closure_term("cum_inputs_final");
  if (out.closure_error && inputs && *inputs > 0) out.closure_share = *out.closure_error / *inputs;
  for (const auto& [name, entry] : balance.components)
    if (analyses::is_storage_column(name))
      if (auto store = negative_store(name, entry)) out.negative.push_back(std::move(*store));
  return out;
}

namespace sections {

SectionResult water_balance(const SectionContext& context) {
  if (auto reason = missing_run(context)) return *reason;
  analyses::WaterBalance balance;
  try {
    balance = analyses::read_water_balance(context.inputs.projects, context.project_id);
  } catch (...) {
    return logged_failure("water_balance", "the watershed storage output", std::current_exception());
  }
  if (balance.closure.empty())
    return balance.message.value_or("Add WatershedStorage output to the run to report the water balance.");
  const auto checks = balance_checks(balance);
  std::vector<std::pair<std::string, std::string>> facts;
  for (const auto& t : kClosureTerms) {
    const auto v = balance.closure_term(t.key);
    if (!v || !std::isfinite(*v)) continue;
    std::string value = mm(*v);
    if (t.per_year && checks.years) value += fmt::format(" ({} mm/yr)", wording::number(*v / *checks.years));
    facts.emplace_back(t.label, std::move(value));
  }
  if (facts.empty()) return std::string("The water-balance output had no closure terms.");
  if (checks.years) facts.insert(facts.begin(), {"Length of the run", fmt::format("{} years", wording::fixed(*checks.years, 1))});

  std::vector<Block> blocks{
      Block::text("Totals over the run from Raven's watershed storage output, in mm of water over the basin. Stored "
                  "water is the sum of the basin's stores; Raven's own Total column also includes cumulative "
                  "evapotranspiration, so it is not used here."),
      Block::facts(std::move(facts))};
  if (checks.closure_share) {
    const double percent = *checks.closure_share * 100;
    blocks.push_back(Block::text(
        checks.closes()
            ? fmt::format("The balance closes: the mass-balance error is {} of the inputs, within the tolerance of {} %.",
                          percent_text(percent), wording::number(kClosureTolerance * 100))
            : fmt::format("Warning: the balance does not close. The mass-balance error of {} is {} of the inputs, "
                          "above the tolerance of {} %: water is gained or lost that no process accounts for.",
                          mm(*checks.closure_error), percent_text(percent), wording::number(kClosureTolerance * 100))));
  }
  if (!checks.negative.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& s : checks.negative)
      rows.push_back({s.name, mm(s.final), mm(s.lowest), fmt::format("{} of {}", wording::count(s.days_below), wording::count(s.days))});
    blocks.push_back(Block::text(
        "Warning: some stores hold less than no water on some days. A store below zero is not physical; it usually "
        "comes from a parameter or process that draws water the store does not have (capillary rise, evaporation or "
        "percolation out of an empty layer)."));
    blocks.push_back(Block::table({"Store", "At end", "Lowest", "Days below zero"}, std::move(rows), "Stores below zero"));
  }
  return blocks;
}

}  // namespace sections

}  // namespace tolvane::reporting
