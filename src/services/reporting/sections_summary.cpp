// The findings of an executive summary in a few sentences: the fit at the report's gauge,
// the volume bias, the low flows and the water balance.
#include "services/analyses/water_balance.hpp"
#include "services/reporting/sections.hpp"
#include "services/reporting/wording.hpp"
#include "services/results/metrics.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::reporting {

using report_documents::Block;
using namespace section_text;

namespace {

// Folds a missing metric and a NaN or infinite one into the same empty result, so the sentences
// below need to test presence alone.
std::optional<double> score(const results::PairScore& pair, std::string_view name) {
  const auto v = results::metric_value(pair.metrics, name);
  return v && std::isfinite(*v) ? v : std::nullopt;
}

// The NSE carries the sentence: without it there is none, while a missing KGE just drops its own
// clause.
std::optional<std::string> fit_sentence(const SectionContext& context, const results::PairScore& pair) {
  const auto nse = score(pair, "NSE");
  if (!nse) return std::nullopt;
  std::string out = fmt::format("At {}, the simulated flow fits the observed flow with an NSE of {} ({})",
                                gauge_with_source(context, pair.subbasin_id), wording::fixed(*nse, 2),
                                wording::nse_rating(*nse));
  if (const auto kge = score(pair, "KGE")) out += fmt::format(" and a KGE of {}", wording::fixed(*kge, 2));
  const auto records = pair_records(context, pair);
  // More steps with both flows than scored steps means some were left out, so both totals are
  // named. With 365 paired and 300 scored this branch is taken; equal counts take the shorter
  // ending.
  if (pair.both_count > pair.aligned_count)
    return out + fmt::format(", over the {} scored of {} with both flows (the model's observation weights "
                             "leave the others out).",
                             records.scored, records.paired);
  return out + fmt::format(", over {} with both flows.", records.scored);
}

std::optional<std::string> bias_sentence(const results::PairScore& pair) {
  const auto pbias = score(pair, "PBIAS");
  if (!pbias) return std::nullopt;
  // A bias this small would print as 0.0 % at one decimal, which cannot be called more or less. So
  // 0.04 reads as equal, and 0.06 as 0.1 % more.
  if (std::fabs(*pbias) < 0.05) return std::string("The simulated volume equals the observed one (PBIAS 0 %).");
  // The words carry the direction, so the first figure is the magnitude: -12.34 gives "12.3 %
  // less", with the signed figure in brackets after it.
  return fmt::format("Over the run the model makes {} % {} water than was observed (PBIAS {}).",
                     wording::fixed(std::fabs(*pbias), 1), *pbias > 0 ? "more" : "less", wording::change_percent(*pbias));
}

std::optional<std::string> low_flow_sentence(const SectionContext& context, const results::PairScore& pair) {
  const auto low = low_flows(context, pair);
  if (!low) return std::nullopt;
  std::string out = fmt::format("Low flows (Q95, the flow exceeded 95 % of the time) are simulated at {} {} against {} "
                                "{} observed",
                                wording::number(low->simulated), kFlowUnit, wording::number(low->observed), kFlowUnit);
  // The relative error may have no finite value; the two flows then stand without a percentage.
  if (const double e = low->error_percent(); std::isfinite(e)) out += fmt::format(" ({})", wording::change_percent(e));
  if (const auto log_nse = score(pair, "LOG_NSE"))
    out += fmt::format("; the log NSE is {}{}", wording::fixed(*log_nse, 2), subset_days(context, pair, "LOG_NSE"));
  return out + ".";
}

std::optional<std::string> balance_sentence(const SectionContext& context) {
  analyses::WaterBalance balance;
  // A balance that cannot be read costs the summary just this sentence: the failure is logged and
  // not passed on, so the findings on the flows still appear.
  try {
    balance = analyses::read_water_balance(context.inputs.projects, context.project_id);
  } catch (...) {
    logged_failure("summary", "the water balance", std::current_exception());
    return std::nullopt;
  }
  if (balance.closure.empty()) return std::nullopt;
  const auto checks = balance_checks(balance);
  std::string out;
  // The share is a fraction of the inputs, hence the factor of 100: 0.005 prints as 0.5 %. Without
  // a share `out` stays empty, and the stores below can still make a sentence of their own.
  if (checks.closure_share)
    out = checks.closes()
              ? std::string("The water balance closes within the tolerance of a tenth of a percent of the inputs.")
              : fmt::format("The water balance does not close: its error is {} % of the inputs.",
                            wording::number(*checks.closure_share * 100));
  if (!checks.negative.empty()) {
    if (!out.empty()) out += " ";
    out += checks.negative.size() == 1
               ? std::string("One of the model's stores goes more than 1 mm below zero on some days (see Water balance).")
               : fmt::format("{} of the model's stores go more than 1 mm below zero on some days (see Water balance).",
                             wording::count(checks.negative.size()));
  }
  // An empty string must not reach the caller as a finding, since joining it would leave a stray
  // space.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

namespace sections {

std::vector<Block> summary(const SectionContext& context) {
  std::vector<Block> blocks;
  if (!context.summary) return blocks;
  // A failed or stopped last run is the first finding: the figures that follow are older.
  std::vector<std::string> findings;
  if (auto failure = context.run_state.failure_note(); !failure.empty()) findings.push_back(std::move(failure));
  // Without a run there is nothing to score or balance. The list holds at most the failure note
  // here, so front() is that note.
  if (context.run_state.kind == RunState::Kind::Missing) {
    if (!findings.empty()) blocks.push_back(Block::text(std::move(findings.front())));
    return blocks;
  }
  if (const auto* pair = chosen_pair(context)) {
    // The list's elements are const, so the loop takes each by value to be able to move the string
    // out. Sentences without figures are skipped, and the rest keep this order.
    for (auto s : {fit_sentence(context, *pair), bias_sentence(*pair), low_flow_sentence(context, *pair)})
      if (s) findings.push_back(std::move(*s));
  } else {
    findings.emplace_back(context.run_read_failure
                              ? fmt::format("The run's flows could not be scored: {}", *context.run_read_failure)
                              : std::string("The run has no observed flows to score the model against."));
  }
  // The balance does not depend on a chosen pair, so it is added even when no flows could be
  // scored.
  if (auto s = balance_sentence(context)) findings.push_back(std::move(*s));
  std::string text;
  for (const auto& f : findings) text += (text.empty() ? "" : " ") + f;
  if (!text.empty()) blocks.push_back(Block::text(std::move(text)));
  return blocks;
}

}  // namespace sections

}  // namespace tolvane::reporting
