// The water-balance section: Raven's closure terms in mm and mm/yr, with the checks a
// hydrologist makes first (closure within tolerance, no store below zero).
#include "services/analyses/water_balance.hpp"
#include "services/diagnostics/post_run.hpp"
#include "services/report_documents/user_text.hpp"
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


struct Term {
  std::string_view key;
  std::string_view label;
  bool per_year;  // a total over the run, also shown per year
};

constexpr std::array<Term, 10> kClosureTerms{{
    {"cum_inputs_final", "Inputs (precipitation)", true},
    {"cum_outflow_final", "Outflow", true},
    {"cum_losses_final", "Losses to the atmosphere (evapotranspiration)", true},
    {"storage_initial", "Water stored at start", false},
    {"storage_final", "Water stored at end", false},
    {"storage_delta", "Change in storage", false},
    {"glacier_ice_initial", "Glacier ice at start", false},
    {"glacier_ice_final", "Glacier ice at end", false},
    {"glacier_ice_delta", "Change in glacier ice", false},
    {"mb_error_final", "Mass-balance error", false},
}};

// Inputs less outflow and losses, and the change of the stores and of glacier ice: the
// terms the closing sentence weighs. Sets nothing without inputs, outflow or a storage change.
void net_terms(const analyses::WaterBalance& balance, BalanceChecks& out) {
  const auto inputs = balance.closure_term("cum_inputs_final");
  const auto outflow = balance.closure_term("cum_outflow_final");
  const auto stored = balance.closure_term("storage_delta");
  if (!inputs || !outflow || !stored) return;
  out.net_inputs = *inputs - *outflow - balance.closure_term("cum_losses_final").value_or(0.0);
  out.stored_change = *stored + balance.closure_term("glacier_ice_delta").value_or(0.0);
}

// The run's length: from its start to the end of its last step. A first row that is the
// initial state is the start itself, not a day of the run.
std::optional<double> run_years(const analyses::WaterBalance& balance) {
  const auto& stamps = balance.timestamps;
  if (stamps.size() < 2 || !stamps.front().is_string() || !stamps.back().is_string()) return std::nullopt;
  const auto first = tabular::parse_date(stamps.front().as_string());
  const auto last = tabular::parse_date(stamps.back().as_string());
  if (!first || !last) return std::nullopt;
  const auto days =
      (std::chrono::sys_days(*last) - std::chrono::sys_days(*first)).count() + (balance.opens_with_initial_state ? 0 : 1);
  return days > 0 ? std::optional<double>(static_cast<double>(days) / 365.25) : std::nullopt;
}

// Over the run's days: the initial state's row is none.
std::optional<BalanceChecks::NegativeStore> negative_store(std::string_view name, const json::value& entry,
                                                           std::size_t first_day) {
  const auto* values = entry.is_object() ? entry.as_object().if_contains("values") : nullptr;
  if (!values || !values->is_array()) return std::nullopt;
  // "Channel Storage [mm]": the unit is the table's, the name the store's.
  std::string_view plain = name;
  if (const auto unit = plain.rfind(" ["); unit != std::string_view::npos && plain.ends_with(']')) plain = plain.substr(0, unit);
  BalanceChecks::NegativeStore out{std::string(plain), 0, 0, 0, 0, 0};
  bool any = false;
  const auto& rows = values->as_array();
  for (std::size_t i = first_day; i < rows.size(); ++i) {
    const auto x = json::as_number(rows[i]);
    if (!x || !std::isfinite(*x)) continue;
    out.final = *x;
    out.lowest = any ? std::min(out.lowest, *x) : *x;
    any = true;
    ++out.days;
    // The diagnosis's rule, so that the report and Diagnostics count the same days: channel
    // storage of healthy runs dips a little below zero from numerical noise.
    if (*x < diagnostics::kNegativeStorageMm) ++out.days_below;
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

// The closing sentence: the one error, with its sign and its share of the inputs.
std::string closing_sentence(const analyses::WaterBalance& balance, const BalanceChecks& checks) {
  const std::string share = percent_text(*checks.closure_share * 100);
  const std::string tolerance = wording::number(kClosureTolerance * 100);
  if (checks.raven_error)
    return checks.closes()
               ? fmt::format("The balance closes: Raven's mass-balance error is {}, {} of the inputs, within the "
                             "tolerance of {} %.",
                             mm(*checks.closure_error), share, tolerance)
               : fmt::format("Warning: the balance does not close: Raven's mass-balance error is {}, {} of the "
                             "inputs, above the tolerance of {} %: water is gained or lost that no process accounts "
                             "for.",
                             mm(*checks.closure_error), share, tolerance);
  const std::string terms = fmt::format(
      "inputs less outflow and losses ({}) and the change in storage{} ({}) leave {}, {} of the inputs",
      mm(*checks.net_inputs), balance.closure_term("glacier_ice_delta") ? " and in glacier ice" : "",
      mm(*checks.stored_change), mm(*checks.closure_error), share);
  return checks.closes() ? fmt::format("The balance closes: {}, within the tolerance of {} %.", terms, tolerance)
                         : fmt::format("Warning: the balance does not close: {}, above the tolerance of {} %: water is "
                                       "gained or lost that the terms above do not account for.",
                                       terms, tolerance);
}

// Where Raven's Total holds water none of the file's columns hold, the stores' change above
// is not Raven's: by how much, beside the one error.
std::optional<std::string> uncounted_note(const analyses::BalanceError& error) {
  if (!error.uncounted_start || !error.uncounted_end) return std::nullopt;
  return fmt::format(
      "Raven's Total holds {} at the start and {} at the end that none of the file's store columns hold, so the "
      "change of the stores above differs from that of Raven's Total by {}; the error above is Raven's, kept against "
      "its Total.",
      mm(*error.uncounted_start), mm(*error.uncounted_end), mm(std::fabs(*error.uncounted_end - *error.uncounted_start)));
}

// What the figures are, and where the start comes from when Raven wrote no initial state.
std::string introduction(const analyses::WaterBalance& balance) {
  std::string out = fmt::format(
      "Totals over the run from Raven's watershed storage output, in mm of water over the basin. Stored water is the "
      "sum of the basin's stores{}.",
      balance.closure_term("glacier_ice_delta") ? ", glacier ice apart as a term of its own" : "");
  if (balance.error && balance.error->raven)
    out += " The mass-balance error is Raven's own, kept against its Total (which also holds the losses to the "
           "atmosphere).";
  if (balance.start_from_first_day)
    out += " Raven wrote no initial state (:SuppressOutputICs): the water stored at start is the first day's, with "
           "that day's inputs, outflow and losses taken back.";
  return out;
}

}  // namespace

bool BalanceChecks::closes() const { return !closure_share || std::fabs(*closure_share) <= kClosureTolerance; }

BalanceChecks balance_checks(const analyses::WaterBalance& balance) {
  BalanceChecks out;
  out.years = run_years(balance);
  net_terms(balance, out);
  if (balance.error) {
    out.closure_error = balance.error->mm;
    out.raven_error = balance.error->raven;
    out.closure_share = balance.error->share;
  }
  const std::size_t first_day = balance.opens_with_initial_state ? 1 : 0;
  std::optional<StepDays> step_days;  // read for the stores below zero alone
  for (const auto& [name, entry] : balance.components) {
    if (!analyses::is_storage_column(name)) continue;
    auto store = negative_store(name, entry, first_day);
    if (!store) continue;
    if (!step_days) step_days.emplace(balance.timestamps);
    const auto& values = entry.as_object().at("values").as_array();
    store->dates = step_days->days_where(first_day, values.size(), [&](std::size_t i) {
      const auto x = json::as_number(values[i]);
      return x && std::isfinite(*x);
    });
    out.negative.push_back(std::move(*store));
  }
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

  std::vector<Block> blocks{Block::text(introduction(balance)), Block::facts(std::move(facts))};
  if (checks.closure_share) blocks.push_back(Block::text(closing_sentence(balance, checks)));
  if (balance.error)
    if (auto note = uncounted_note(*balance.error)) blocks.push_back(Block::note(std::move(*note)));
  if (!checks.negative.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& s : checks.negative)
      rows.push_back({report_documents::shown_name(s.name), mm(s.final), mm(s.lowest), fmt::format("{} of {}", wording::count(s.days_below), wording::count(s.days))});
    blocks.push_back(Block::text(
        "Warning: some stores fall more than 1 mm below zero on some days. A store below zero is not physical; it "
        "usually "
        "comes from a parameter or process that draws water the store does not have (capillary rise, evaporation or "
        "percolation out of an empty layer)."));
    blocks.push_back(Block::table({"Store", "At end", "Lowest", wording::records_head(context.step_minutes) + " below \u22121 mm"}, std::move(rows),
                                   "Stores below \u22121 mm"));
  }
  return blocks;
}

}  // namespace sections

}  // namespace tolvane::reporting
